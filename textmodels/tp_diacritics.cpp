/*
 * Restores diacritics a phrase at a time: words are spelled out as symbol ids, an encoder-decoder
 * network converts the whole id sequence, and the result is read back word by word. Parameters
 * takes the symbol map, the marker ids and the network from the archive; Runner holds the id
 * arrays of the phrase in progress; Manager picks the runner by asset key. The calls go
 * start_phrase, add_word for each word, finish_phrase, then next_word once per word added, because
 * predictions are matched to words by position. A false from next_word means that the original
 * word stands.
 */
#include "textmodels/tp_diacritics.h"

#include <stdexcept>

#include <utf8proc.h>

namespace qn::tp::Diacritics {

Parameters::Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent) {
  set_logger(parent);
  parse_name(asset_name);
}

bool Parameters::parse_name(const std::string &asset_name) {
  if (!asset_.parse_name_to_region(asset_name, gen::asset_id::Voice)) {
    logger_->error("could not extract language and region from model name: {}", asset_name);
    return false;
  }
  logger_->info("loading model for {}", asset_);
  return true;
}

// A name that does not parse leaves the object without symbols or network and throws nothing,
// while a bad description throws, which TPData's loading loop catches and logs. The logger is set
// first because parse_name already writes to it.
Parameters::Parameters(const io::Archive &archive, const std::string &asset_name,
                       const std::shared_ptr<gen::Logger> &parent) {
  set_logger(parent);
  if (!parse_name(asset_name)) return;
  auto info = archive.get_object<io::JSON>(
      io::archive::Object("TPOBJ_JSON", asset_name + ":diacritics:info"));
  if (!load_info_json(*info)) {
    logger_->error("cannot load info json for: {}", asset_name);
    throw std::runtime_error("failed to load Diacritic info JSON");
  }
  logger_->debug("loaded info json");
  network = process::load_network(archive, asset_name + ":diacritics", *logger_,
                                  "failed to load encoder decoder network for diacritic system");
}

bool Parameters::load_info_json(const io::JSON &json) {
  using namespace io::json;
  logger_->trace("loading header");
  // Checking goes on after a failure, so a single load logs each missing marker.
  bool accepted = true;
  io::JSON encodings = json.child_object("encodings", true);
  if (encodings.tree()) {
    if (ValueUpdater<gen::ReversibleMap<gen::UnicodeString>>(encodings, "symbols", symbols, true)
            .error())
      accepted = false;
  } else {
    accepted = false;
  }
  const cJSON *start = get_valid_object(json, "START_TOKEN", chk_is_string, true);
  const cJSON *stop = get_valid_object(json, "STOP_TOKEN", chk_is_string, true);
  // Turns a marker into its id. The text comes from the JSON token if there is one, otherwise from
  // the literal; when the symbol is not in the map, *id keeps its former value.
  auto lookup = [&](const cJSON *token, const char *text, std::int32_t *id) {
    const char *key = token ? token->valuestring : text;
    if (!key) return false;
    auto found = symbols.forward.find(gen::UnicodeString(key, gen::unicode::NONE));
    if (found == symbols.forward.end()) return false;
    *id = found->second;
    return true;
  };
  if (!start || !lookup(start, nullptr, &start_id)) {
    logger_->error("start token not in symbol map");
    accepted = false;
  }
  if (!stop || !lookup(stop, nullptr, &stop_id)) {
    logger_->error("stop token not in symbol map");
    accepted = false;
  }
  if (!lookup(nullptr, " ", &space_id)) {
    logger_->error("space character not in symbol map");
    accepted = false;
  }
  logger_->trace("start token token id is {}", start_id);
  logger_->trace("stop token token id is {}", stop_id);
  logger_->trace("space token token id is {}", space_id);
  // Joining the whole map into one string is work worth doing only when the trace line will be
  // written.
  if (logger_->should_log(spdlog::level::trace)) {
    std::string map;
    for (const auto &entry : symbols.forward)
      map += (map.empty() ? "" : ", ") + std::string(entry.first.c_str()) + ": " +
             std::to_string(entry.second);
    logger_->trace("symbol map: {}", "{" + map + "}");
  }
  return accepted;
}

Parameters::~Parameters() = default;

void Parameters::set_logger(const std::shared_ptr<gen::Logger> &parent) {
  logger_ = parent ? parent->get_child(SYSTEM_NAME) : gen::get_logger("TP")->get_child(SYSTEM_NAME);
}

namespace {
// The runner refers to its parameters' symbol map; a runner made without parameters uses this
// empty one.
const gen::ReversibleMap<gen::UnicodeString> kNoSymbols;
}  // namespace

// The argument has been moved into the base class by the time the members are set, so they read
// parameters_. symbols_ is a reference into that object, not a copy.
Runner::Runner(std::shared_ptr<Parameters> parameters, const std::shared_ptr<gen::Logger> &parent)
    : process::Runner<Parameters>(std::move(parameters), parent),
      form_(gen::unicode::NFD),
      symbols_(parameters_ ? parameters_->symbols : kNoSymbols),
      start_id_(parameters_ ? parameters_->start_id : 0),
      stop_id_(parameters_ ? parameters_->stop_id : 0),
      space_id_(parameters_ ? parameters_->space_id : 0),
      input_(QNTP_intarray_new()),
      output_(QNTP_intarray_new()),
      read_position_(0) {
  logger_->trace("creating runner");
  if (parameters_ && parameters_->network)
    executor_ = QNDNN_EncoderDecoder_new_executor(parameters_->network.get());
  // The destructor does not run for an object whose constructor throws, so what was already
  // created is released here.
  if (!input_ || !output_) {
    QNDNN_EncoderDecoderExec_delete(executor_);
    QNTP_intarray_delete(input_);
    QNTP_intarray_delete(output_);
    throw std::bad_alloc();
  }
}

// The executor was made from a raw pointer to the network; this body runs before the base class
// lets go of the parameters that hold it.
Runner::~Runner() {
  QNTP_intarray_delete(input_);
  QNTP_intarray_delete(output_);
  QNDNN_EncoderDecoderExec_delete(executor_);
}

void Runner::start_phrase() {
  logger_->info("starting new phrase prediction");
  read_position_ = 0;
  words_read_ = 0;
  encoded_.clear();
  bases_.clear();
  QNTP_intarray_clear(input_);
  // _encode_word recognises the first word of a phrase by this lone start id.
  QNTP_intarray_add(input_, start_id_);
}

namespace {

// The word's letters without their marks: decomposed, with every combining character dropped.
std::string base_letters(const gen::UnicodeString &word) {
  // Decomposed, "é" is "e" followed by a combining accent, and only "e" is kept. A letter that has
  // no decomposition, such as "ø", stays itself and does not equal "o".
  gen::UnicodeString decomposed(word, gen::unicode::NFD);
  std::string out;
  for (auto it = decomposed.codepoint_begin(), end = decomposed.codepoint_end(); it != end; ++it) {
    utf8proc_int32_t cp = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(it->c_str()), -1, &cp);
    const utf8proc_category_t cat = utf8proc_category(cp);
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME)
      continue;
    out += it->c_str();
  }
  return out;
}

}  // namespace

bool Runner::add_word(const gen::UnicodeString &word) {
  logger_->info("adding {} to the diacritic predictor", word);
  bool known;
  // Symbols are looked up one code point at a time, so the word must be in the decomposed form,
  // with its marks as separate code points.
  if (word.form() != form_) {
    logger_->trace("changing unicode normal form");
    known = _encode_word(gen::UnicodeString(word, form_));
  } else {
    known = _encode_word(word);
  }
  // Both lists gain one entry per word, known or not, since next_word indexes them by word number.
  encoded_.push_back(known);
  bases_.push_back(base_letters(word));
  return known;
}

bool Runner::_encode_word(const gen::UnicodeString &word) {
  // A length of 1 means that only the start id is there, so no space precedes the first word. With
  // start 1, stop 2, space 3 and a, b, c as 5, 6, 7, the words "ab" and "c" become 1 5 6 3 7, and
  // finish_phrase adds the 2.
  if (QNTP_intarray_sz(input_) != 1) QNTP_intarray_add(input_, space_id_);
  bool all_known = true;
  for (auto it = word.codepoint_begin(), end = word.codepoint_end(); it != end; ++it) {
    auto found = symbols_.forward.find(*it);
    if (found != symbols_.forward.end()) {
      logger_->trace("encoding character: {} as {}", *it, found->second);
      QNTP_intarray_add(input_, found->second);
    } else {
      logger_->debug("unknown character {}", *it);
      // The character still takes up a place in the input, and the false result makes next_word
      // discard the prediction for this word.
      QNTP_intarray_add(input_, 0);
      all_known = false;
    }
  }
  return all_known;
}

void Runner::finish_phrase() {
  logger_->info("finishing phrase prediction");
  QNTP_intarray_add(input_, stop_id_);
  // Without a network there is no prediction: the output stays as it was. A prediction cut at
  // the network's maximum length still gives the words before the cut.
  if (executor_) QNDNN_EncoderDecoderExec_convert(executor_, input_, output_);
  // Widened to a signed type before the subtraction, so an empty output logs -1 and does not wrap
  // around.
  logger_->trace("output contains {} characters",
                 static_cast<std::int64_t>(QNTP_intarray_sz(output_)) - 1);
}

bool Runner::next_word(gen::UnicodeString &out) {
  out.clear();
  const std::uint32_t n = QNTP_intarray_sz(output_);
  if (read_position_ == n) {
    logger_->warn("no more words to retrieve");
    return false;
  }
  // Collects symbols up to a space, the stop id or the end of the output. For 1 5 6 3 7 2,
  // numbered as in _encode_word, the first call skips the 1, takes 5 and 6 and stops past the 3;
  // the second takes 7 and jumps to the end at the 2; a third finds nothing left.
  while (read_position_ < n) {
    const std::int32_t id = QNTP_intarray_idx(output_, read_position_);
    if (id == start_id_) {
      logger_->trace("ignoring start token at index: {}", read_position_);
      ++read_position_;
      continue;
    }
    if (id == space_id_) {
      logger_->trace("found word boundary at index {}", read_position_);
      ++read_position_;
      break;
    }
    if (id == stop_id_) {
      logger_->trace("found end at index {}", read_position_);
      read_position_ = n;
      break;
    }
    // An unknown id throws std::out_of_range and leaves the read position on it.
    const gen::UnicodeString &symbol = symbols_.reverse.at(id);
    // num_bytes() counts the terminating zero, hence the 1 taken off here and the test for at most
    // 1 as "empty" below.
    out.append(symbol.c_str(), symbol.num_bytes() - 1);
    ++read_position_;
  }
  // Counted before the checks, so a rejected word still uses up its number and the following ones
  // stay aligned with encoded_ and bases_.
  const std::size_t word = words_read_++;
  if (word < encoded_.size() && !encoded_[word]) {
    // The model read this word with unknown characters: what it wrote is not the word.
    logger_->debug("keeping word {}: it holds characters outside the symbol map", word);
    out.clear();
    return false;
  }
  if (out.num_bytes() <= 1) return false;
  // The prediction may change marks but not letters: for "cafe", "café" passes and "cave" is
  // refused. A word beyond those added has nothing to be compared with and is refused too.
  if (word >= bases_.size() || base_letters(out) != bases_[word]) {
    logger_->debug("keeping word {}: the prediction {} is another word", word, out);
    out.clear();
    return false;
  }
  logger_->trace("predicted word after diacritisation: {}", out);
  return true;
}

// at() throws when no runner is registered under the asset's key, which here means just a trace
// line and no prediction. The four calls of one phrase need assets that give the same key, as the
// phrase's state lives in the runner.
void Manager::start_phrase(const gen::Asset &asset) {
  try {
    std::shared_ptr<Runner> runner = tree_.at(Parameters::tree_key(asset));
    logger_->trace("starting phrase for diacritic predictor for {}", runner->parameters()->asset());
    runner->start_phrase();
  } catch (const std::out_of_range &) {
    logger_->trace("did not have any compatible assets for {}", asset);
  }
}

bool Manager::add_word(const gen::Asset &asset, const gen::UnicodeString &word) {
  try {
    std::shared_ptr<Runner> runner = tree_.at(Parameters::tree_key(asset));
    logger_->trace("adding {} to the diacritic predictor for {}", word,
                   runner->parameters()->asset());
    return runner->add_word(word);
  } catch (const std::out_of_range &) {
    logger_->trace("did not have any compatible assets for {}", asset);
    return false;
  }
}

void Manager::finish_phrase(const gen::Asset &asset) {
  try {
    std::shared_ptr<Runner> runner = tree_.at(Parameters::tree_key(asset));
    logger_->trace("finishing phrase for diacritic predictor for {}",
                   runner->parameters()->asset());
    runner->finish_phrase();
  } catch (const std::out_of_range &) {
    logger_->trace("did not have any compatible assets for {}", asset);
  }
}

bool Manager::next_word(const gen::Asset &asset, gen::UnicodeString &out) {
  try {
    std::shared_ptr<Runner> runner = tree_.at(Parameters::tree_key(asset));
    logger_->trace("getting next word from diacritic predictor for {}",
                   runner->parameters()->asset());
    // The handler below also receives the out_of_range that the runner throws for an id outside
    // the symbol map, so that case returns false as well.
    return runner->next_word(out);
  } catch (const std::out_of_range &) {
    logger_->trace("did not have any compatible assets for {}", asset);
    return false;
  }
}

}  // namespace qn::tp::Diacritics
