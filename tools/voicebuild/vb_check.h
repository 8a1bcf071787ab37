// Checks of a voice by unit selection: a sentence goes through the text pipeline and every
// synthesis stage up to the lattice search (syllables, phone values, rule-based prosody,
// features, rules, pruning, target and join costs, the path) and, when asked, the concatenation
// of the chosen units into audio, as the engine's unit-selection driver runs them for a phrase
// without pipelining. The chosen tokens are read back: where they come from and how many joins
// of the path are natural (the right token follows the left one in the same recording) rather
// than real joins of two recordings.
#ifndef QN_TOOLS_VOICEBUILD_VB_CHECK_H
#define QN_TOOLS_VOICEBUILD_VB_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/voicebuild/vb_text.h"
#include "voice/qndr_voice.h"

namespace voicebuild {

struct ChosenUnit {
  std::string sptid;    // the recording
  int32_t srcs = 0, srcm = 0, srce = 0;  // stored start, middle and end (fixed point)
  bool natural = false;  // follows the unit before it in its recording
};

struct Selection {
  bool ok = false;        // every phrase found a complete path
  std::string message;
  int32_t phrases = 0;
  int32_t units = 0;      // lattice slots over all phrases
  int32_t joins = 0;      // slots after the first of each phrase
  int32_t natural = 0;    // of those, natural joins
  int32_t from = 0;       // units taken from the recording named by prefer (if given)
  int32_t borrowed = 0;   // units whose type has no tokens and borrows another's
  std::vector<std::vector<ChosenUnit>> path;  // per phrase
  // With rendering: the phrases' audio one after the other at the voice's rate, and where each
  // phrase's audio starts and how many samples of silence the phrase begins with (its pause).
  std::vector<int16_t> audio;
  std::vector<int64_t> phrase_start;
  std::vector<int32_t> phrase_pause;
};

// Selects units for a text (markup or plain) with the voice; prefer names a recording whose units
// are counted in `from`.
Selection select_units(QNDR_voice *voice, TextPipeline &text, const std::string &input, bool markup,
                       const std::string &prefer = "", bool render = false);
// The same for phrases the text pipeline made already.
Selection select_units(QNDR_voice *voice, const std::vector<Phrase> &phrases,
                       const std::string &prefer = "", bool render = false);

}  // namespace voicebuild

#endif
