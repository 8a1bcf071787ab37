/*
 * Turns a word into symbol ids, runs them through an encoder-decoder and joins the predicted phone
 * ids into text. The parameters are filled once, header first and network second. A runner copies
 * their ids and normal form when it is built but keeps references to their two maps, so the
 * parameters must outlive it and their maps must stay unchanged. Single words and batches share
 * the same encoding and decoding and differ only in the arrays they use. Each conversion
 * overwrites those arrays, so calls on one runner must not overlap.
 */
#include "textmodels/tp_dnnlts.h"

#include <sstream>
#include <memory>
#include <stdexcept>

#include "dnn/dnn_encdec.h"
#include "textmodels/tp_process.h"

namespace qn::tp {

namespace {

// Writes a map as one line for the trace log, such as {a: 3, b: 4}; an empty map gives {}.
template <class Map>
std::string render(const Map &map) {
  std::ostringstream out;
  out << "{";
  bool first = true;
  for (const auto &entry : map) {
    out << (first ? "" : ", ") << entry.first << ": " << entry.second;
    first = false;
  }
  out << "}";
  return out.str();
}

const char *form_name(gen::unicode::Form form) {
  switch (form) {
    case gen::unicode::NFC: return "NFC";
    case gen::unicode::NFD: return "NFD";
    case gen::unicode::NFKC: return "NFKC";
    case gen::unicode::NFKD: return "NFKD";
    default: return "NONE";
  }
}

}  // namespace

DNNLTS_Parameters::DNNLTS_Parameters() : logger_(gen::get_logger("DNN")) {}

DNNLTS_Parameters::DNNLTS_Parameters(const std::shared_ptr<gen::Logger> &parent)
    : logger_(parent ? parent->get_child("DNN") : gen::get_logger("DNN")) {}

DNNLTS_Parameters::DNNLTS_Parameters(const io::Archive &archive, const std::string &asset_name,
                                     const std::shared_ptr<gen::Logger> &parent)
    : DNNLTS_Parameters(parent) {
  logger_->debug("loading specification from archive for {}", asset_name);
  auto info = archive.get_object<io::JSON>(io::archive::Object("TPOBJ_JSON", asset_name + ":lts:info"));
  // The header is checked before the network is fetched, so a rejected one ends the load early.
  if (!load_lts_json(info)) {
    logger_->error("failed to load LTS info JSON");
    throw std::runtime_error("failed to load LTS info JSON");
  }
  logger_->trace("loaded info json");
  network = process::load_network(archive, asset_name + ":lts", *logger_,
                                  "failed to load encoder decoder network for DNN LTS system");
}

bool DNNLTS_Parameters::load_lts_json(const std::shared_ptr<io::JSON> &json) {
  // A null pointer goes through the same checks as a default-constructed document instead of being
  // dereferenced.
  return load_lts_json(json ? *json : io::JSON());
}

bool DNNLTS_Parameters::load_lts_json(const io::JSON &json) {
  using namespace io::json;
  logger_->trace("loading header");
  const cJSON *root = json.tree();
  // Once cleared, this is not set again: the checks run on after a failure so that one load
  // reports as many problems as it can. Fields read before or after the failure keep their new
  // values, so an object whose header was rejected must not be used.
  bool accepted = true;
  // When no valid length comes back, max_pron_len keeps its earlier value and the header is not
  // rejected for it.
  if (const cJSON *max = get_valid_object(root, "max_pron_len", chk_is_positive, true))
    max_pron_len = static_cast<std::uint64_t>(max->valueint);
  const cJSON *form = get_valid_object(root, "unicode_form", chk_is_string, true);
  const std::string form_text = form ? form->valuestring : "";
  unicode_form_ = gen::unicode::string2form(form_text);
  if (unicode_form_ == gen::unicode::NONE) {
    logger_->error("unknown unicode form: '{}', must be one of 'NFC', 'NFD', 'NFKC', or 'NFKD'",
                   form_text);
    accepted = false;
  }
  const cJSON *start = get_valid_object(root, "START_TOKEN", chk_is_string, true);
  const cJSON *stop = get_valid_object(root, "STOP_TOKEN", chk_is_string, true);
  const std::string start_text = start ? start->valuestring : "";
  const std::string stop_text = stop ? stop->valuestring : "";
  // Both maps must be filled before the token lookups below, which search them.
  if (ValueUpdater<std::map<gen::UnicodeString, std::int32_t>>(root, "character_map", character_map, true)
          .error())
    accepted = false;
  if (ValueUpdater<gen::ReversibleMap<std::string>>(root, "phoneset", phoneset, true).error())
    accepted = false;
  // Every lookup is tried, so that each missing token is reported.
  auto in_map = [&](const std::string &token, std::int32_t *id) {
    auto found = character_map.find(gen::UnicodeString(token, gen::unicode::NONE));
    if (found == character_map.end()) return false;
    *id = found->second;
    return true;
  };
  auto in_phones = [&](const std::string &token, std::int32_t *id) {
    auto found = phoneset.forward.find(token);
    if (found == phoneset.forward.end()) return false;
    *id = found->second;
    return true;
  };
  // One token text must be in both maps, though its ids may differ: a start token can be 1 among
  // the characters and 5 among the phones. Testing the pointer first keeps an absent token from
  // being looked up as the empty text.
  if (!start || !in_map(start_text, &start_char)) {
    logger_->error("start token not in character map");
    accepted = false;
  }
  if (!stop || !in_map(stop_text, &stop_char)) {
    logger_->error("stop token not in character map");
    accepted = false;
  }
  if (!start || !in_phones(start_text, &start_phone)) {
    logger_->error("start token not in phoneset set");
    accepted = false;
  }
  if (!stop || !in_phones(stop_text, &stop_phone)) {
    logger_->error("stop token not in phoneset set");
    accepted = false;
  }
  if (!accepted) logger_->error("could not load header");
  auto header = logger_->get_child("Header");
  header->trace("START_TOKEN: '{}' (character {}, phone {})", start_text, start_char, start_phone);
  header->trace("STOP_TOKEN: '{}' (character {}, phone {})", stop_text, stop_char, stop_phone);
  header->trace("unicode_form: {}", form_name(unicode_form_));
  header->trace("max_pron_len: {}", max_pron_len);
  // Rendering walks both maps in full, so it is done only when the trace level will show the
  // result.
  if (header->should_log(spdlog::level::trace)) {
    header->trace("character_map: {}", render(character_map));
    header->trace("phoneset: {}", render(phoneset.forward));
  }
  return accepted;
}

// ---- the runner ------------------------------------------------------------------------------

DNNLTS_Runner::DNNLTS_Runner(const DNNLTS_Parameters &parameters)
    : DNNLTS_Runner(parameters, nullptr) {}

DNNLTS_Runner::DNNLTS_Runner(const DNNLTS_Parameters &parameters,
                             const std::shared_ptr<gen::Logger> &logger)
    : character_map_(parameters.character_map),
      phoneset_(parameters.phoneset),
      logger_(logger ? logger->get_child("DNN")
                     : gen::get_logger("TP")->get_child("LTS")->get_child("DNN")) {
  _init(parameters);
}

void DNNLTS_Runner::_init(const DNNLTS_Parameters &parameters) {
  logger_->trace("creating runner");
  start_char_ = parameters.start_char;
  stop_char_ = parameters.stop_char;
  start_phone_ = parameters.start_phone;
  stop_phone_ = parameters.stop_phone;
  max_pron_len_ = parameters.max_pron_len;
  unicode_form_ = parameters.unicode_form();
  // Parameters without a network give a null executor; the runner can still be built, and its
  // conversions then return the empty text.
  executor_ = parameters.network ? QNDNN_EncoderDecoder_new_executor(parameters.network.get()) : nullptr;
  input_ = QNTP_intarray_new();
  output_ = QNTP_intarray_new();
  // The destructor does not run for an object whose constructor throws, so whatever was made is
  // released here. The executor is null too when there is no network.
  if (!input_ || !output_) {
    QNDNN_EncoderDecoderExec_delete(executor_);
    QNTP_intarray_delete(input_);
    QNTP_intarray_delete(output_);
    throw std::bad_alloc();
  }
}

DNNLTS_Runner::~DNNLTS_Runner() {
  for (QNTP_intarray *a : inputs_) QNTP_intarray_delete(a);
  for (QNTP_intarray *a : outputs_) QNTP_intarray_delete(a);
  QNTP_intarray_delete(input_);
  QNTP_intarray_delete(output_);
  QNDNN_EncoderDecoderExec_delete(executor_);
}

std::string DNNLTS_Runner::pronounce(const gen::UnicodeString &word) {
  logger_->info("predicting {}", word);
  // The map is searched by single code points, so the word must be in the model's form to match:
  // an e with an acute accent is one code point in NFC but two in NFD, the letter and its
  // combining mark.
  if (word.form() != unicode_form_) {
    logger_->trace("changing unicode normal form");
    return _convert(gen::UnicodeString(word, unicode_form_));
  }
  return _convert(word);
}

// With start 1, stop 2 and "a" mapped to 5, the word "a" followed by an unknown character becomes
// 1 5 0 2. The 0 holds the unknown character's place, so the sequence keeps the word's length. An
// empty word becomes 1 2.
void DNNLTS_Runner::_encode(const gen::UnicodeString &word, QNTP_intarray *symbols) const {
  QNTP_intarray_clear(symbols);
  QNTP_intarray_add(symbols, start_char_);
  for (auto it = word.codepoint_begin(), end = word.codepoint_end(); it != end; ++it) {
    auto found = character_map_.find(*it);
    if (found != character_map_.end()) {
      logger_->trace("encoding character: {} as {}", *it, found->second);
      QNTP_intarray_add(symbols, found->second);
    } else {
      logger_->debug("unknown character {}", *it);
      QNTP_intarray_add(symbols, 0);
    }
  }
  QNTP_intarray_add(symbols, stop_char_);
}

// With start 1, stop 2, 7 for "k" and 9 for "a", the symbols 1 7 9 2 become "k_a". The separator
// goes in only once a phone has been written, so skipped ids leave neither a leading nor a doubled
// "_".
std::string DNNLTS_Runner::_decode(const QNTP_intarray *symbols) const {
  std::string pron;
  logger_->trace("predicted pronunciation size: '{}'", QNTP_intarray_sz(symbols));
  for (std::uint32_t i = 0; i < QNTP_intarray_sz(symbols); ++i) {
    const std::int32_t id = QNTP_intarray_idx(symbols, i);
    if (id == start_phone_ || id == stop_phone_) continue;
    auto found = phoneset_.reverse.find(id);
    if (found == phoneset_.reverse.end()) {
      logger_->warn("unknown phone id {}", id);
      continue;
    }
    if (!pron.empty()) pron += "_";
    pron += found->second;
  }
  logger_->debug("predicted pronunciation: '{}'", pron);
  return pron;
}

std::string DNNLTS_Runner::_convert(const gen::UnicodeString &word) {
  // Encoding comes before the executor test, so input_symbols() shows this word even when nothing
  // can be converted.
  _encode(word, input_);
  // A conversion that ended without the stop token (at the network's maximum length) is a
  // runaway, not a pronunciation.
  if (!executor_ || !QNDNN_EncoderDecoderExec_convert(executor_, input_, output_)) {
    logger_->debug("no pronunciation: the conversion did not reach the stop token");
    return std::string();
  }
  return _decode(output_);
}

std::vector<std::string> DNNLTS_Runner::pronounce_all(const std::vector<gen::UnicodeString> &words) {
  std::vector<std::string> prons(words.size());
  if (words.empty()) return prons;
  // Without an executor there is nothing to batch; going through pronounce gives the same empty
  // answers and the same messages as single calls.
  if (!executor_) {
    for (size_t q = 0; q < words.size(); ++q) prons[q] = pronounce(words[q]);
    return prons;
  }
  // The arrays grow to the largest batch seen and are not shrunk. Both vectors grow together, so
  // index q pairs a word's input with its output.
  while (inputs_.size() < words.size()) {
    QNTP_intarray *in = QNTP_intarray_new(), *out = QNTP_intarray_new();
    // Neither array is in the vectors yet, so the destructor would not free them; one may have
    // been made while the other failed.
    if (!in || !out) {
      QNTP_intarray_delete(in);
      QNTP_intarray_delete(out);
      throw std::bad_alloc();
    }
    inputs_.push_back(in);
    outputs_.push_back(out);
  }
  for (size_t q = 0; q < words.size(); ++q) {
    logger_->info("predicting {}", words[q]);
    if (words[q].form() != unicode_form_)
      _encode(gen::UnicodeString(words[q], unicode_form_), inputs_[q]);
    else
      _encode(words[q], inputs_[q]);
  }
  // A plain array, because std::vector<bool> packs its bits and has no bool pointer to hand over.
  std::unique_ptr<bool[]> ended(new bool[words.size()]);
  // The arrays may outnumber the words after an earlier, larger batch; the count limits the run to
  // the first words.size() of them. A false result fails the whole batch, whereas a single word
  // that did not finish shows only in its own flag.
  if (!executor_->convert_all(inputs_.data(), outputs_.data(), ended.get(), words.size()))
    throw std::runtime_error("the letter-to-sound conversion of several words failed");
  for (size_t q = 0; q < words.size(); ++q) {
    // The word's entry stays the empty text it was created with, and the others keep their
    // positions.
    if (!ended[q]) {
      logger_->debug("no pronunciation: the conversion did not reach the stop token");
      continue;
    }
    prons[q] = _decode(outputs_[q]);
  }
  return prons;
}

}  // namespace qn::tp
