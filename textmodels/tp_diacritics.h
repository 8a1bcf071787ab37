// Diacritic restoration: the words of a phrase are rewritten with their marks restored by a
// sequence-to-sequence model that reads the whole phrase as one symbol sequence. Lookups ignore
// the accent (the models are per language and region).
#ifndef QN_TEXTMODELS_TP_DIACRITICS_H
#define QN_TEXTMODELS_TP_DIACRITICS_H

#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "dnn/qndnn_encdec.h"
#include "foundation/qntp_intarray.h"
#include "support/gen_reversible_map.h"
#include "support/gen_unicode_string.h"
#include "support/io_json.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_process.h"

namespace qn::tp::Diacritics {

class Parameters : public process::Parameters {
 public:
  static constexpr const char *SYSTEM_NAME = "DIACRITICS";
  static constexpr const char *TPDB_SEARCH = "diacritics:info";
  static gen::Asset tree_key(const gen::Asset &asset) { return asset.strip_accent(); }

  // The model named language[:region[:voice]] with an empty symbol map and no network yet.
  Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent);
  // The model of that name in the voice data: "<name>:diacritics:info" and the network
  // "<name>:diacritics"; throws std::runtime_error when either does not load or the network's
  // start token is not above 0. A name that gives no asset leaves an object without a network.
  Parameters(const io::Archive &archive, const std::string &asset_name,
             const std::shared_ptr<gen::Logger> &parent);
  ~Parameters() override;

  bool set() const override { return true; }
  void set_logger(const std::shared_ptr<gen::Logger> &parent) override;
  // False (after its messages) when the header is rejected.
  bool load_info_json(const io::JSON &json);

  std::int32_t start_id = 0;
  std::int32_t stop_id = 0;
  std::int32_t space_id = 0;
  // One code point <-> its symbol id; the same vocabulary serves input and output.
  gen::ReversibleMap<gen::UnicodeString> symbols;
  std::shared_ptr<QNDNN_EncoderDecoder> network;

 private:
  bool parse_name(const std::string &asset_name);
};

class Runner : public process::Runner<Parameters> {
 public:
  Runner(std::shared_ptr<Parameters> parameters, const std::shared_ptr<gen::Logger> &parent);
  ~Runner() override;
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  void start_phrase();
  // False when a code point of the word is not in the symbol map: the word is still added (as
  // id 0, so that the phrase keeps its words), and its restored form is never used.
  bool add_word(const gen::UnicodeString &word);
  void finish_phrase();
  // The next restored word of the finished phrase; false when none is left, it is empty, or the
  // word added at its place could not be encoded (the caller keeps its own text then).
  bool next_word(gen::UnicodeString &out);

  const QNTP_intarray *input_symbols() const { return input_; }
  // The predicted sequence that next_word reads; the network refills it at finish_phrase.
  QNTP_intarray *output_symbols() { return output_; }

 private:
  bool _encode_word(const gen::UnicodeString &word);

  gen::unicode::Form form_;
  const gen::ReversibleMap<gen::UnicodeString> &symbols_;
  std::int32_t start_id_;
  std::int32_t stop_id_;
  std::int32_t space_id_;
  QNDNN_EncoderDecoderExec *executor_ = nullptr;
  QNTP_intarray *input_;
  QNTP_intarray *output_;
  std::uint32_t read_position_;
  // Per word added to the phrase, whether all its characters were known; and how many words
  // next_word has handed out.
  std::vector<bool> encoded_;
  // Per word added, its letters with every combining mark removed: a prediction is taken only
  // where it is the same word with marks added, so a network that runs words together or splits
  // them cannot put another word in the text.
  std::vector<std::string> bases_;
  std::size_t words_read_ = 0;
};

class Manager : public process::Manager<Parameters, Runner> {
 public:
  void start_phrase(const gen::Asset &asset);
  bool add_word(const gen::Asset &asset, const gen::UnicodeString &word);
  void finish_phrase(const gen::Asset &asset);
  bool next_word(const gen::Asset &asset, gen::UnicodeString &out);
};

}  // namespace qn::tp::Diacritics

#endif
