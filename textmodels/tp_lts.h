// Letter-to-sound dispatch: a word is pronounced by the neural letter-to-sound model that fits
// its language and accent. Lookups ignore the region.
#ifndef QN_TEXTMODELS_TP_LTS_H
#define QN_TEXTMODELS_TP_LTS_H

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/gen_unicode_string.h"
#include "textmodels/io_archive.h"
#include "textmodels/tp_dnnlts.h"
#include "textmodels/tp_process.h"

namespace qn::tp::LTS {

class Parameters : public process::Parameters {
 public:
  static constexpr const char *SYSTEM_NAME = "LTS";
  static constexpr const char *TPDB_SEARCH = "lts:info";
  static gen::Asset tree_key(const gen::Asset &asset) { return asset.strip_region(); }

  // The model named language[:accent[:voice]], holding no neural model: such an object is not
  // set.
  Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent);
  // The model of that name in the voice data: its information object "<name>:lts:info" names
  // the type ("lts_type", "CART" when absent); "DNN" builds the neural model, whose failures
  // throw std::runtime_error. Other types leave the object not set. A neural model's memo,
  // "<name>:lts:memo" (a JSON object of words and the model's own pronunciations of them, made
  // when the data base is built), is read beside it when there is one; its text is parsed at
  // the first word asked of the memo.
  Parameters(const io::Archive &archive, const std::string &asset_name,
             const std::shared_ptr<gen::Logger> &parent);
  ~Parameters() override;

  bool set() const override;
  void set_logger(const std::shared_ptr<gen::Logger> &parent) override;
  bool has_model() const { return dnn_ != nullptr; }
  const DNNLTS_Parameters *dnn() const { return dnn_.get(); }
  // The memo's pronunciation of the word (in the model's normal form), if it holds the word.
  bool memo(const gen::UnicodeString &word, std::string *phones) const;
  size_t memo_size() const;

 private:
  bool parse_name(const std::string &asset_name);
  void load_memo(const io::Archive &archive, const std::string &asset_name);
  void parse_memo() const;
  const std::unordered_map<std::string, std::string> &memo_table() const;
  std::unique_ptr<DNNLTS_Parameters> dnn_;
  // The memo's JSON text as the data base holds it, until the first word asks for it; then
  // its table (runners of several channels share the parameters, hence the once-only parse).
  bool memo_held_ = false;
  mutable std::string memo_text_;
  mutable std::once_flag memo_parsed_;
  mutable std::unordered_map<std::string, std::string> memo_;
};

class Runner : public process::Runner<Parameters> {
 public:
  Runner(std::shared_ptr<Parameters> parameters, const std::shared_ptr<gen::Logger> &parent);
  // Phones joined by "_", or the empty text when no model can answer. The model answers a word
  // the same way every time, so its answers are remembered (up to kRemembered words, then the
  // memory starts afresh): a text asks for the same unknown words again and again. A word of
  // the parameters' memo is answered from it, as the model answered it when the memo was made.
  std::string pronounce(const gen::UnicodeString &word);
  // Answers the words the runner will soon be asked for ahead of time, those neither remembered
  // nor in the memo run through the model side by side, kBatch at a time: pronounce then
  // answers them from what it remembers. The answers are those pronounce would give.
  void prefetch(const std::vector<gen::UnicodeString> &words);
  DNNLTS_Runner *dnn() { return dnn_.get(); }

  static constexpr size_t kRemembered = 4096;
  // Words run through the model at once: enough that each weight read serves many of them,
  // few enough that their states stay in the processor's caches.
  static constexpr size_t kBatch = 32;

 private:
  std::unique_ptr<DNNLTS_Runner> dnn_;
  std::unordered_map<gen::UnicodeString, std::string> answers_;
};

class Manager : public process::Manager<Parameters, Runner> {
 public:
  // The asset is made of the two codes with no region and no voice.
  std::string pronounce(const std::string &language, const std::string &accent,
                        const gen::UnicodeString &word);
  std::string pronounce(const gen::Asset &asset, const gen::UnicodeString &word);
  // The runner's prefetch for the model of the two codes; nothing without one.
  void prefetch(const std::string &language, const std::string &accent,
                const std::vector<gen::UnicodeString> &words);
};

}  // namespace qn::tp::LTS

#endif
