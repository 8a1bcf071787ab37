// The caller's text becomes one markup document for the engine, as a sequence of pieces on the
// synthesizer's text queue: "<doc>", then the text in signal elements that carry rate, pitch and
// volume, wrapped in the tags of the speaking modes, with a sentence mark after every '!', '?'
// and '.', and with every embedded command block (between the command delimiters, "[[" and "]]"
// by default) removed and replaced by its markup (sync marks, breaks, new settings). Generation
// closes the document with "</doc>".
//
// After every piece of inserted markup an offset mark "<mark name='qndr_emb_%.8ld'/>" records the
// net balance since the previous one: the caller characters left out (command blocks) minus the
// characters inserted, the mark itself included. A position in the text the engine receives plus
// the sum of the marks before it is the position in the caller's string. Lengths count UTF-16
// units of the caller's string; the markup is ASCII.
//
// Commands change working copies of the modes, rate, pitch and volume for the one text; only
// "dlim" changes the settings themselves (the delimiters, for the rest of the text and for
// later texts). An empty delimiter counts as absent: with no opening delimiter no command block
// is recognised, and with no closing delimiter a block runs to the end of the text.
#ifndef QN_HOST_QN6_TEXT_ENCODING_H
#define QN_HOST_QN6_TEXT_ENCODING_H

#include <cstdint>
#include <optional>

#include "host/platform/platform_string.h"
#include "host/qn6_apple_text_queue.h"

extern "C" {
extern const char *const QNDR_CHAR_BEGIN;
extern const char *const QNDR_CHAR_END;
extern const char *const QNDR_CTXT_WSKP_BEGIN;
extern const char *const QNDR_CTXT_WSKP_END;
extern const char *const QNDR_CTXT_TSKP_BEGIN;
extern const char *const QNDR_CTXT_TSKP_END;
extern const char *const QNDR_EMPH_REDUCED_BEGIN;
extern const char *const QNDR_EMPH_MODERATE_BEGIN;
extern const char *const QNDR_EMPH_STRONG_BEGIN;
extern const char *const QNDR_EMPH_END;
extern const char *const QNDR_NMBR_BEGIN;
extern const char *const QNDR_NMBR_END;
extern const char *const QNDR_MARK_SENTENCE;
}

// The four speaking modes.
struct apple_speak_mode {
  int32_t charMode = 0;   // 0 normal, 1 literal: characters one by one
  int32_t ctxtMode = 0;   // 0 normal, 1 word skip, 2 text skip
  int32_t emphLevel = 0;  // -1 reduced, 0 none, 1 moderate, 2 strong
  int32_t nmbrMode = 0;   // 0 normal, 1 literal: numbers digit by digit
};

// The synthesizer's settings that encoding reads (and, for the delimiters, writes).
struct QN6SpeechSettings {
  float speechRate = 150.0f;
  float speechRateMult = 1.0f / 150.0f;
  float pitchBase = 50.0f;
  float pitchBaseMult = 0.02f;
  float volume = 1.0f;
  apple_speak_mode speakMode;
  std::optional<qn::gen::platform::String> openDelim = qn::gen::platform::String::literal("[[");
  std::optional<qn::gen::platform::String> closeDelim = qn::gen::platform::String::literal("]]");
  qn::gen::platform::CharacterSet endSentenceCharacterSet = qn::gen::platform::CharacterSet::of_ascii("!?.");
};

class QN6TextEncoder {
 public:
  QN6TextEncoder(QN6SpeechSettings &settings, QN6AppleTextQueue &textqueue)
      : settings_(settings), textqueue_(textqueue) {}

  // Clears the text queue and fills it with the text's pieces.
  void encodeText(const qn::gen::platform::String &text);
  // Pushes the begin (0) or end (1) tags of the mode and returns minus their total length; any
  // other value pushes nothing and returns 0.
  int64_t addModeTags(int which, const apple_speak_mode &mode);
  // Pushes caller text, with a sentence mark and its offset mark after each sentence end.
  void pushWords(const qn::gen::platform::String &words);
  // Carries out the commands of the block text[from, to) on the working copies and returns
  // minus the length of the markup it pushed.
  int64_t processEmbeddedCommand(const qn::gen::platform::String &text, int64_t from, int64_t to,
                                 apple_speak_mode *mode, float *rate, float *pitch, float *volume);

  // The offset mark that balances net characters, its own length included (two marks in the
  // one case where no single mark can hold the value in its own length).
  void pushOffsetMark(int64_t net);

 private:
  void push(const char *markup);
  void push(const qn::gen::platform::String &piece);
  qn::gen::platform::String signalElement(float rate, float pitch, float volume) const;

  QN6SpeechSettings &settings_;
  QN6AppleTextQueue &textqueue_;
};

#endif
