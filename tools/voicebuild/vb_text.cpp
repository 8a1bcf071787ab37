/*
 * Turns a sentence's markup into one XML document per phrase, numbers the words each phrase holds,
 * and reads such a document back into a spurt. The constructor ties data base, channel, text
 * models and a callback together; while text is processed, that callback fills a shared list,
 * which the phrase method empties before and after each run. Because of this list and the
 * channel's state, one pipeline object handles one text at a time. Phrasing at recorded pauses
 * runs the pipeline once to see where it breaks by itself, and again only if breaks have to be
 * added.
 */
#include "tools/voicebuild/vb_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/qntp_dystr.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_channel.h"
#include "textmodels/tp_data.h"
#include "textproc/qntp_tpc.h"
#include "tools/qn_text_pieces.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_aphone_apply.h"
#include "unitsel/qndr_syl.h"

namespace voicebuild {

struct TextPipeline::Models {
  // Members are destroyed in reverse order, so the channel goes before the data it was given, and
  // the data before the archive it was loaded from.
  std::unique_ptr<qn::io::Archive> archive;
  std::unique_ptr<qn::tp::TPData> data;
  std::unique_ptr<qn::tp::Channel> channel;
};

struct PhraseSink {
  static void on_phrase(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
    TextPipeline *t = static_cast<TextPipeline *>(userdata);
    QNTP_dystr *xml = QNTP_dystr_new("", 0);
    QNTP_toxspurt_xml(spurt, xml);
    t->collected_.emplace_back(QNTP_dystr_cstr(xml), QNTP_dystr_sz(xml));
    QNTP_dystr_delete(xml);
  }
};

namespace {

// The document with its spurt_id attribute set to id.
std::string with_spurt_id(const std::string &xml, const std::string &id) {
  const std::string key = "spurt_id='";
  const size_t head_end = xml.find('>');
  const size_t at = xml.find(key);
  // Only a match inside the first tag counts; the same text further on belongs to another element
  // or to content, and the document is then returned unchanged.
  if (at == std::string::npos || at > head_end) return xml;
  const size_t v = at + key.size();
  const size_t end = xml.find('\'', v);
  if (end == std::string::npos) return xml;
  return xml.substr(0, v) + id + xml.substr(end);
}

// An apostrophe continues a word but cannot start one, as the scan below opens a word on a letter
// only: "can't" is one word.
bool word_char(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '\''; }

}  // namespace

TextPipeline::TextPipeline(const std::string &tpdb) : models_(std::make_unique<Models>()) {
  db_ = QNTP_tpdb_new(nullptr);
  if (!db_ || !QNTP_tpdb_load(db_, tpdb.c_str())) {
    QNTP_tpdb_delete(db_);
    db_ = nullptr;
    return;
  }
  QNTP_tpc *tpc = QNTP_tpc_newtype(db_, nullptr, 1, "voicebuild", QNTP_TPC_TYPE_FULL);
  // With tpc_ still null, ok() reports failure, while db_ stays set for the destructor to release.
  if (!tpc) return;
  tpc_ = tpc;
  models_->archive = std::make_unique<qn::io::Archive>(db_, nullptr);
  models_->data = std::make_unique<qn::tp::TPData>();
  models_->data->load_all(*models_->archive);
  models_->channel = std::make_unique<qn::tp::Channel>();
  models_->channel->set_data(*models_->data);
  // The channel is handed over as a raw pointer and models_ keeps ownership, so models_ has to
  // outlive the tpc.
  QNTP_tpc_set_cpp_text_channel(tpc, models_->channel.get());
  QNTP_tpc_set_phrase_callback(tpc, PhraseSink::on_phrase, this, nullptr, nullptr);
}

TextPipeline::~TextPipeline() {
  // The tpc goes first because it was given the models' channel, and the data base last because
  // the archive was built on it.
  QNTP_tpc_delete(static_cast<QNTP_tpc *>(tpc_));
  models_.reset();
  QNTP_tpdb_delete(db_);
}

bool TextPipeline::ok() const { return db_ && tpc_; }

QNTP_phoneset *TextPipeline::phoneset() const { return QNTP_tpc_get_ipa(static_cast<QNTP_tpc *>(tpc_)); }

std::vector<Phrase> TextPipeline::phrases(const std::string &text, bool markup,
                                          const std::string &id) {
  std::vector<Phrase> out;
  if (!ok()) return out;
  QNTP_tpc *tpc = static_cast<QNTP_tpc *>(tpc_);
  QNTP_tpc_reset(tpc, markup ? 1 : 0, "voicebuild");
  collected_.clear();
  qntools::process_in_pieces(tpc, text);
  // The words of each phrase, as the spurt XML reader counts them.
  QNDR_spurt *counter = QNDR_spurt_new(nullptr);
  // Runs on across phrases, so phrases of 3 and 4 words get the ranges [0, 3) and [3, 7).
  int32_t words = 0;
  for (const std::string &xml : collected_) {
    Phrase p;
    p.xml = with_spurt_id(xml, id);
    QNDR_spurt_clear(counter);
    QNDR_spurt_parse(counter, p.xml.c_str(), static_cast<int32_t>(p.xml.size()));
    p.first_word = words;
    words += QNDR_spurt_no_words(counter);
    p.end_word = words;
    out.push_back(p);
  }
  QNDR_spurt_delete(counter);
  collected_.clear();
  return out;
}

bool read_phrase(QNDR_spurt *s, const Phrase &ph) {
  QNDR_spurt_clear(s);
  QNDR_spurt_parse(s, ph.xml.c_str(), static_cast<int32_t>(ph.xml.size()));
  QNDR_spurt_set_pronunciations(s);
  QNDR_voice_aphone_apply_all(s);
  QNDR_syl_max_onset(s);
  QNDR_spurt_parse_phonexml(s);
  QNDR_spurt_find_forced_prosody(s);
  // The steps above are not checked one by one; the status reached and the error type decide for
  // all of them.
  return QNDR_spurt_status(s) == QNDR_SPURT_PHONEXML_END && QNDR_spurt_error_type(s) == 0;
}

std::string insert_breaks(const std::string &markup, const std::vector<int32_t> &before_words) {
  static const std::string kBreak = "<break strength='weak'/> ";
  std::vector<size_t> places;
  int32_t word = -1;
  size_t lex_open = std::string::npos;  // a lex start tag just before this point
  for (size_t i = 0; i < markup.size();) {
    if (markup[i] == '<') {
      const size_t close = markup.find('>', i);
      if (close == std::string::npos) break;
      // In "Go <lex ph='x'>on</lex>" the word "on" has index 1 and starts at offset 15, but its
      // break goes to offset 3, before the element. Any other tag or character between the start
      // tag and the word clears this.
      lex_open = markup.compare(i, 4, "<lex") == 0 ? i : std::string::npos;
      i = close + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(markup[i]))) {
      ++word;
      if (std::find(before_words.begin(), before_words.end(), word) != before_words.end())
        places.push_back(lex_open != std::string::npos ? lex_open : i);
      while (i < markup.size() && word_char(markup[i])) ++i;
      lex_open = std::string::npos;
      continue;
    }
    lex_open = std::string::npos;
    ++i;
  }
  std::string out = markup;
  // The places are in rising order, so inserting from the back leaves the offsets still to be used
  // valid.
  for (auto it = places.rbegin(); it != places.rend(); ++it) out.insert(*it, kBreak);
  return out;
}

std::vector<Phrase> phrases_at_pauses(TextPipeline &text, const std::string &markup,
                                      const std::string &id,
                                      const std::vector<int32_t> &words_before_pause) {
  std::vector<Phrase> first = text.phrases(markup, true, id);
  std::vector<int32_t> missing;
  for (int32_t w : words_before_pause) {
    bool ours = false;
    // If the first pass begins phrases at words 0 and 5 and the recording pauses before words 3
    // and 5, only 3 is missing and gets a break.
    for (const Phrase &p : first) ours = ours || (p.first_word == w && w > 0);
    if (!ours) missing.push_back(w);
  }
  if (missing.empty()) return first;
  return text.phrases(insert_breaks(markup, missing), true, id);
}

}  // namespace voicebuild
