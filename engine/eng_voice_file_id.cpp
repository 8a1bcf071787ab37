/*
 * Digests the path text into the inherited MD5 value and logs an error when that fails.
 */
#include "engine/eng_voice_file_id.h"

#include "support/gen_logger.h"

namespace qn::eng {

VoiceFileIdentifier::VoiceFileIdentifier(const std::string &path) {
  if (!calculate_text_md5(path))
    gen::get_logger("ENG")->get_child("VoiceManager")->error(
        "could not calculate the MD5 of the voice path.");
}

}  // namespace qn::eng
