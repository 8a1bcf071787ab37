// The voice builder: a diphone unit-selection voice made with the voice's own building
// operations from a set of recordings (data/voice/README.md) and the en-us data base.
//
// The steps, in order:
// 1. The phone table: silence ("pau", phone id 1, the phone an unknown or empty pronunciation
//    becomes) and the data base's phones with their classes and properties; the onsets of the
//    data base's syllabification data.
// 2. The feature architecture (run features for the target costs, build features for the
//    source positions, pitch marks and join measurements).
// 3. Every sentence: its markup through our text pipeline, cut into phrases where the
//    recording pauses; every phrase read into a spurt as synthesis reads it, its phones checked
//    against the recording's and given the recording's durations, F0 and energies, and its
//    features computed in building mode with the measured values of every unit: the units
//    become the voice's tokens. Units that would not hold what their phones say (a phrase edge
//    without a recorded pause) are left out.
// 4. Token statistics per unit type, next-best redirects for every type without tokens, the
//    rule-based prosody block and the phones' average durations, all measured on the tokens.
// 5. Cost functions, the phone-substitution matrix and the join penalties.
// 6. The unit audio: every recording as one stretch, as 16-bit PCM or coded with Opus.
// 7. The header values that let the engine choose the voice.
//
// Everything depends only on the inputs: sentences in index order, per-sentence work on several
// threads gathered in index order, no clock, no random numbers. The same inputs give the same
// voice, byte for byte.
#ifndef QN_TOOLS_VOICEBUILD_VB_VOICE_H
#define QN_TOOLS_VOICEBUILD_VB_VOICE_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "textdata/qntp_maxonset.h"
#include "textdata/qntp_phoneset.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_text.h"
#include "utterance/qndr_spurt.h"
#include "voice/qndr_voice.h"

namespace voicebuild {

struct BuildOptions {
  std::string recordings;  // a set's folder (index.tsv, manifest/, wav/)
  std::string tpdb;        // the en-us data base
  int32_t codec = 16;      // unit audio: 0 16-bit PCM, 16 Opus
  int32_t jobs = 4;        // threads for the per-sentence work
  std::string voice_name = "slt";
  std::string voice_id = "slt_en_us_16k";
  int32_t limit = 0;       // sentences to use (0: all)
};

struct BuildReport {
  int32_t sentences = 0;        // read from the index
  int32_t sentences_used = 0;   // whose phones matched the recording
  int32_t phrases = 0;
  int64_t tokens = 0;
  int64_t units_left_out = 0;   // phrase edges without a recorded pause
  int32_t unit_types = 0;
  int32_t types_with_tokens = 0;
  int32_t types_redirected = 0;
  int64_t audio_bytes = 0;
  double recorded_seconds = 0.0;
  std::vector<std::string> messages;  // sentences refused and why
};

// The voice built in memory (type 1, building finished, with the parts table of a loaded voice,
// ready for the lattice and to be written); NULL when it cannot be built, with the reason in
// report.messages.
QNDR_voice *build_voice(const BuildOptions &options, BuildReport &report);

// The voice file: the data base's objects, the build's figures as "TPOBJ_JSON:NAME:voice:build"
// and the voice's image as "TPOBJ_USELVOICE:NAME" (NAME the voice's name), starting on a
// 4-byte boundary. 1, or 0 with the reason in error.
bool write_voice_file(QNDR_voice *voice, const BuildOptions &options, const BuildReport &report,
                      const std::string &path, std::string &error);
// The same for any voice: the data base tpdb, the figures as lines of "name<TAB>value" (numbers),
// and further objects (name, file of the payload) put in before the voice.
bool write_voice_file(QNDR_voice *voice, const std::string &tpdb, const std::string &voice_name,
                      const std::string &voice_id, const std::string &figures,
                      const std::vector<std::pair<std::string, std::string>> &objects,
                      const std::string &path, std::string &error);

// Runs each(k) for every k below n on `jobs` threads (the calling thread one of them), each k
// once; each(k) must touch only what belongs to k.
void for_each_index(size_t n, int32_t jobs, const std::function<void(size_t)> &each);

// One "name<TAB>value" line of figures, printf-style, appended to out.
void add_figure(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The pieces other voice builders share:
// - the phone table of steps 1 (silence and the data base's phones, the onsets), finalising the
//   voice's phone model; 1, or 0 with the reason in error;
bool set_phone_table(QNDR_voice *voice, const QNTP_phoneset *set, const QNTP_maxonset *onsets,
                     std::string &error);
// - a phrase read into the spurt as synthesis reads it and matched to the recording: at[p] is
//   the manifest phone of spurt phone p. 1, or 0 with the reason in message;
bool match_phrase(QNDR_spurt *spurt, const Recording &recording, const Phrase &phrase,
                  std::vector<int32_t> &at, std::string &message);
// - the header values of step 7 (VOICE_TYPE USEL, ENCODING after the codec).
void set_header(QNDR_voice *voice, const BuildOptions &options, int32_t rate);

// One line per figure of the report.
std::string report_text(const BuildReport &report);

}  // namespace voicebuild

#endif
