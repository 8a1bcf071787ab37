// The text side of the voice builder: a sentence's markup through our own text pipeline (the
// en-us data base, a channel of the full type, the data base's neural text models, as a voice's
// channel has them) into one spurt XML document per phrase, with the phrases cut where the
// recording pauses.
//
// Festival phrases a sentence its own way and pauses at its phrase breaks, often where our
// phrasing sees none. A unit that crossed such a pause would hold silence where its phones
// claim speech, and the phrase-final speech before the pause is what our own phrase ends need.
// So the builder puts a weak break element before every word that follows a recorded pause and
// that our pipeline does not begin a phrase with; where our pipeline breaks and the recording
// does not pause, the units at that phrase edge are left out of the voice.
#ifndef QN_TOOLS_VOICEBUILD_VB_TEXT_H
#define QN_TOOLS_VOICEBUILD_VB_TEXT_H

#include <memory>
#include <string>
#include <vector>

#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_tpdb.h"
#include "utterance/qndr_spurt.h"

namespace voicebuild {

struct Phrase {
  std::string xml;          // the phrase's spurt XML
  int32_t first_word = 0;   // the sentence's words this phrase holds: [first_word, end_word)
  int32_t end_word = 0;
};

class TextPipeline {
 public:
  // Opens the data base; ok() tells whether it and the channel could be made.
  explicit TextPipeline(const std::string &tpdb);
  ~TextPipeline();
  TextPipeline(const TextPipeline &) = delete;
  TextPipeline &operator=(const TextPipeline &) = delete;
  bool ok() const;
  QNTP_tpdb *db() const { return db_; }
  // The channel's phone set (the data base's, read by its pronunciation stage); NULL without.
  QNTP_phoneset *phoneset() const;
  // The phrases of one markup text (markup == false: plain text), each document's spurt_id
  // set to the given id. Empty when the channel gives nothing.
  std::vector<Phrase> phrases(const std::string &text, bool markup, const std::string &id);

 private:
  struct Models;
  QNTP_tpdb *db_ = nullptr;
  void *tpc_ = nullptr;
  std::unique_ptr<Models> models_;
  std::vector<std::string> collected_;
  friend struct PhraseSink;
};

// A phrase read into the spurt (cleared first) as the engine's synthesis driver reads one: the
// spurt XML, the words' pronunciations, archiphones, syllables, phone XML and forced prosody.
// True when the spurt stands at QNDR_SPURT_PHONEXML_END without an error.
bool read_phrase(QNDR_spurt *spurt, const Phrase &phrase);

// The markup with a weak break element before each of the words whose indices are given
// (counted over the runs of letters outside tags; a word wrapped in a lex element gets the break
// before the element). Indices past the last word are ignored.
std::string insert_breaks(const std::string &markup, const std::vector<int32_t> &before_words);

// The sentence's phrases with breaks where the recording pauses: words_before_pause lists, for
// every recorded pause between two words, the index of the word after it.
std::vector<Phrase> phrases_at_pauses(TextPipeline &text, const std::string &markup,
                                      const std::string &id,
                                      const std::vector<int32_t> &words_before_pause);

}  // namespace voicebuild

#endif
