// Neural letter-to-sound: the characters of a word become a sequence of phones through a
// sequence-to-sequence encoder-decoder. The parameters hold one model read from the voice data
// (its information object "<asset>:lts:info": character map, phone set, start and stop tokens,
// normal form; and the network "<asset>:lts"); a runner applies them word by word with its own
// executor and symbol arrays, so it belongs to one channel. A pronunciation is the phone names
// joined by "_", or the empty text when the model gives none: a conversion that ran to the
// network's maximum length without its stop token is no pronunciation, and the caller falls
// back on its other letter-to-sound means.
#ifndef QN_TEXTMODELS_TP_DNNLTS_H
#define QN_TEXTMODELS_TP_DNNLTS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dnn/qndnn_encdec.h"
#include "foundation/qntp_intarray.h"
#include "support/gen_logger.h"
#include "support/gen_reversible_map.h"
#include "support/gen_unicode_string.h"
#include "support/io_json.h"
#include "textmodels/io_archive.h"

namespace qn::tp {

class DNNLTS_Parameters {
 public:
  // Empty parameters, logger "DNN".
  DNNLTS_Parameters();
  // Empty parameters, logger: the parent's child "DNN".
  explicit DNNLTS_Parameters(const std::shared_ptr<gen::Logger> &parent);
  // Reads "<asset_name>:lts:info" and the network "<asset_name>:lts"; throws std::runtime_error
  // when either does not load or the network's start token is not above 0.
  DNNLTS_Parameters(const io::Archive &archive, const std::string &asset_name,
                    const std::shared_ptr<gen::Logger> &parent);

  // False (after its messages) when the header is rejected.
  bool load_lts_json(const io::JSON &json);
  bool load_lts_json(const std::shared_ptr<io::JSON> &json);

  bool set() const { return network != nullptr; }
  gen::unicode::Form unicode_form() const { return unicode_form_; }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

  std::int32_t start_char = 0;
  std::int32_t stop_char = 0;
  std::int32_t start_phone = 0;
  std::int32_t stop_phone = 0;
  std::uint64_t max_pron_len = 0;
  std::map<gen::UnicodeString, std::int32_t> character_map;
  gen::ReversibleMap<std::string> phoneset;
  std::shared_ptr<QNDNN_EncoderDecoder> network;

 private:
  gen::unicode::Form unicode_form_ = gen::unicode::NONE;
  std::shared_ptr<gen::Logger> logger_;
};

class DNNLTS_Runner {
 public:
  // Logger TP.LTS.DNN.
  explicit DNNLTS_Runner(const DNNLTS_Parameters &parameters);
  // Logger: the given logger's child "DNN" (TP.LTS.DNN when it is empty).
  DNNLTS_Runner(const DNNLTS_Parameters &parameters, const std::shared_ptr<gen::Logger> &logger);
  ~DNNLTS_Runner();
  DNNLTS_Runner(const DNNLTS_Runner &) = delete;
  DNNLTS_Runner &operator=(const DNNLTS_Runner &) = delete;

  // Phones joined by "_"; empty when the conversion did not end with the stop token or no
  // executor could be made. Characters outside the map are encoded as 0.
  std::string pronounce(const gen::UnicodeString &word);
  // Each word's pronounce, the words run through the network side by side (the same answers).
  std::vector<std::string> pronounce_all(const std::vector<gen::UnicodeString> &words);
  gen::unicode::Form unicode_form() const { return unicode_form_; }

  const QNTP_intarray *input_symbols() const { return input_; }
  const QNTP_intarray *output_symbols() const { return output_; }

 private:
  void _init(const DNNLTS_Parameters &parameters);
  // Encodes a word already in the model's form, converts and decodes it.
  std::string _convert(const gen::UnicodeString &word);
  // The symbols of a word already in the model's form, between the start and stop characters.
  void _encode(const gen::UnicodeString &word, QNTP_intarray *symbols) const;
  // The phones of a conversion's output symbols.
  std::string _decode(const QNTP_intarray *symbols) const;

  std::int32_t start_char_ = 0, stop_char_ = 0, start_phone_ = 0, stop_phone_ = 0;
  std::uint64_t max_pron_len_ = 0;
  gen::unicode::Form unicode_form_ = gen::unicode::NONE;
  const std::map<gen::UnicodeString, std::int32_t> &character_map_;
  const gen::ReversibleMap<std::string> &phoneset_;
  std::shared_ptr<gen::Logger> logger_;
  QNDNN_EncoderDecoderExec *executor_ = nullptr;
  QNTP_intarray *input_ = nullptr;
  QNTP_intarray *output_ = nullptr;
  // One input and one output per word of pronounce_all, kept for the next call.
  std::vector<QNTP_intarray *> inputs_, outputs_;
};

}  // namespace qn::tp

#endif
