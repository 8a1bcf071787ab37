// Diacritic restoration: the words of a phrase are rewritten with their marks restored by a
// sequence-to-sequence model that reads the whole phrase as one symbol sequence. Lookups ignore
// the accent (the models are per language and region).
#ifndef QN_TEXTMODELS_TP_DIACRITICS_H
#define QN_TEXTMODELS_TP_DIACRITICS_H

#include <cstdint>
#include <memory>
#include <string>

#include "support/gen_reversible_map.h"
#include "support/gen_unicode_string.h"
#include "textmodels/tp_process.h"
#include "foundation/qntp_intarray.h"

namespace qn::tp::Diacritics {

class Parameters : public process::Parameters {
 public:
  static constexpr const char *SYSTEM_NAME = "DIACRITICS";
  static constexpr const char *TPDB_SEARCH = "diacritics:info";
  static gen::Asset tree_key(const gen::Asset &asset) { return asset.strip_accent(); }

  // The model named language[:region[:voice]] with an empty symbol map and no network yet.
  Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent);
  ~Parameters() override;

  bool set() const override { return true; }
  void set_logger(const std::shared_ptr<gen::Logger> &parent) override;

  std::int32_t start_id = 0;
  std::int32_t stop_id = 0;
  std::int32_t space_id = 0;
  // One code point <-> its symbol id; the same vocabulary serves input and output.
  gen::ReversibleMap<gen::UnicodeString> symbols;
};

class Runner : public process::Runner<Parameters> {
 public:
  Runner(std::shared_ptr<Parameters> parameters, const std::shared_ptr<gen::Logger> &parent);
  ~Runner() override;
  Runner(const Runner &) = delete;
  Runner &operator=(const Runner &) = delete;

  void start_phrase();
  // False when a code point of the word is not in the symbol map (the word is still added).
  bool add_word(const gen::UnicodeString &word);
  void finish_phrase();
  // The next restored word of the finished phrase; false when none is left or it is empty.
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
  QNTP_intarray *input_;
  QNTP_intarray *output_;
  std::uint32_t read_position_;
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
