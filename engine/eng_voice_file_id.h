// The identity of a voice file: the MD5 digest of its path text exactly as the caller spelled it
// (not made absolute or canonical, so two spellings of one file are two identities). Ordered,
// so that it can key a map, and printed in logs as 32 lower-case hexadecimal digits. A path
// whose digest fails keeps the all-zero digest, which the voice manager never finds again.
#ifndef QN_ENGINE_ENG_VOICE_FILE_ID_H
#define QN_ENGINE_ENG_VOICE_FILE_ID_H

#include <string>

#include <fmt/format.h>

#include "support/gen_md5_digest.h"

namespace qn::eng {

class VoiceFileIdentifier : public gen::MD5Digest {
 public:
  VoiceFileIdentifier() = default;
  explicit VoiceFileIdentifier(const std::string &path);
};

}  // namespace qn::eng

template <>
struct fmt::formatter<qn::eng::VoiceFileIdentifier> : fmt::formatter<std::string> {
  template <class Context>
  auto format(const qn::eng::VoiceFileIdentifier &id, Context &ctx) const {
    return fmt::formatter<std::string>::format(id.hex(), ctx);
  }
};

#endif
