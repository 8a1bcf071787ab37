#include "textmodels/tp_diacritics.h"

#include <stdexcept>

namespace qn::tp::Diacritics {

Parameters::Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent) {
  set_logger(parent);
  if (!asset_.parse_name_to_region(asset_name, gen::asset_id::Voice)) {
    logger_->error("could not extract language and region from model name: {}", asset_name);
    return;
  }
  logger_->info("loading model for {}", asset_);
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
  if (!input_ || !output_) {
    QNTP_intarray_delete(input_);
    QNTP_intarray_delete(output_);
    throw std::bad_alloc();
  }
}

Runner::~Runner() {
  QNTP_intarray_delete(input_);
  QNTP_intarray_delete(output_);
}

void Runner::start_phrase() {
  logger_->info("starting new phrase prediction");
  read_position_ = 0;
  QNTP_intarray_clear(input_);
  QNTP_intarray_add(input_, start_id_);
}

bool Runner::add_word(const gen::UnicodeString &word) {
  logger_->info("adding {} to the diacritic predictor", word);
  if (word.form() != form_) {
    logger_->trace("changing unicode normal form");
    return _encode_word(gen::UnicodeString(word, form_));
  }
  return _encode_word(word);
}

bool Runner::_encode_word(const gen::UnicodeString &word) {
  if (QNTP_intarray_sz(input_) != 1) QNTP_intarray_add(input_, space_id_);
  bool all_known = true;
  for (auto it = word.codepoint_begin(), end = word.codepoint_end(); it != end; ++it) {
    auto found = symbols_.forward.find(*it);
    if (found != symbols_.forward.end()) {
      logger_->trace("encoding character: {} as {}", *it, found->second);
      QNTP_intarray_add(input_, found->second);
    } else {
      logger_->debug("unknown character {}", *it);
      QNTP_intarray_add(input_, 0);
      all_known = false;
    }
  }
  return all_known;
}

void Runner::finish_phrase() {
  logger_->info("finishing phrase prediction");
  QNTP_intarray_add(input_, stop_id_);
  // Without a network there is no prediction: the output stays as it was.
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
    out.append(symbol.c_str(), symbol.num_bytes() - 1);
    ++read_position_;
  }
  if (out.num_bytes() <= 1) return false;
  logger_->trace("predicted word after diacritisation: {}", out);
  return true;
}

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
    return runner->next_word(out);
  } catch (const std::out_of_range &) {
    logger_->trace("did not have any compatible assets for {}", asset);
    return false;
  }
}

}  // namespace qn::tp::Diacritics
