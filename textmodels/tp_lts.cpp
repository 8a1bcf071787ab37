/*
 * Finds a word's pronunciation in three places, in order: the answers a runner remembers, the memo
 * held by its parameters, and the network. Loading picks the kind of model from the information
 * object and builds the network and memo only for "DNN". Prefetching fills the same table of
 * answers that later calls read, but in batches. The manager chooses the runner by language and
 * accent and returns the empty text when none fits.
 */
#include "textmodels/tp_lts.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <stdexcept>

#include "foundation/qntp_fixedbuf.h"
#include "textdata/qntp_tpdb_io.h"

namespace qn::tp::LTS {

Parameters::Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent) {
  // The logger comes first because parse_name reports through it.
  set_logger(parent);
  parse_name(asset_name);
}

bool Parameters::parse_name(const std::string &asset_name) {
  if (!asset_.parse_name_to_accent(asset_name, gen::asset_id::Voice)) {
    logger_->error("could not extract language and accent from model name: {}", asset_name);
    return false;
  }
  logger_->info("loading model for {}", asset_);
  return true;
}

Parameters::Parameters(const io::Archive &archive, const std::string &asset_name,
                       const std::shared_ptr<gen::Logger> &parent) {
  set_logger(parent);
  // A name that does not parse is only logged; dnn_ stays null, so set() returns false.
  if (!parse_name(asset_name)) return;
  auto info = archive.get_object<io::JSON>(io::archive::Object("TPOBJ_JSON", asset_name + ":lts:info"));
  logger_->debug("loaded json");
  std::string type = "CART";
  if (const cJSON *t = io::json::get_valid_object(*info, "lts_type", io::json::chk_is_string, false))
    type = t->valuestring;
  logger_->debug("creating a '{}' lts system", type);
  if (type == "DNN") {
    try {
      dnn_ = std::make_unique<DNNLTS_Parameters>(archive, asset_name, logger_);
    } catch (...) {
      logger_->error("exception was raised when creating LTS system");
      throw;
    }
    // Read only once the neural model exists, since memo() answers nothing without it and takes
    // the normal form of its keys from it.
    load_memo(archive, asset_name);
  } else if (type == "CART") {
    logger_->warn("CART not yet implemented");
  } else {
    logger_->error("unknown type of lts system '{}'", type);
  }
}

Parameters::~Parameters() = default;

// The memo's bytes are read with the model, so that the data base is never read again after
// load; they are parsed on the first word the memo is asked about. A sentence whose words the
// lexicons all know never needs them, and start-up spent most of the model's time building
// the memo's table.
void Parameters::load_memo(const io::Archive &archive, const std::string &asset_name) {
  const io::archive::Object object("TPOBJ_JSON", asset_name + ":lts:memo");
  const char *file = archive.tpdb() ? QNTP_tpdb_filename(archive.tpdb()) : nullptr;
  if (!file) return;
  QNTP_fixedbuf *payload = QNTP_tpdb_obj_extract_fixedbuf(file, object.fullname().c_str());
  // When the object does not exist either, memo_held_ stays false and parse_memo returns without a
  // warning.
  if (!payload) {
    // An object that is there but does not read is a memo of no object, reported as such.
    memo_held_ = QNTP_tpdb_has_obj(file, object.fullname().c_str()) != 0;
    return;
  }
  // Copied by length, so the payload needs no terminator and can be freed straight away.
  memo_text_.assign(static_cast<const char *>(QNTP_fixedbuf_get(payload)), payload->size);
  QNTP_fixedbuf_delete(payload);
  memo_held_ = true;
}

// Members whose value is no string are passed over; a memo that is no JSON object is none.
void Parameters::parse_memo() const {
  if (!memo_held_) return;
  // Empty text leaves root null, which cJSON_IsObject answers with false and cJSON_Delete ignores.
  cJSON *root = memo_text_.empty() ? nullptr : cJSON_Parse(memo_text_.c_str());
  // The parsed tree has its own copies of the strings, so the text can go; swapping with a
  // temporary releases its storage, which clear() need not do.
  std::string().swap(memo_text_);
  if (!cJSON_IsObject(root)) {
    logger_->warn("the letter-to-sound memo is no JSON object");
    cJSON_Delete(root);
    return;
  }
  // When a word occurs twice, the later pronunciation replaces the earlier one.
  for (const cJSON *m = root->child; m; m = m->next)
    if (m->string && cJSON_IsString(m) && m->valuestring) memo_[m->string] = m->valuestring;
  cJSON_Delete(root);
  logger_->debug("letter-to-sound memo of {} words", memo_.size());
}

const std::unordered_map<std::string, std::string> &Parameters::memo_table() const {
  // Threads that arrive during the first parse wait for it to end. After that the table is only
  // read, so the returned reference needs no lock.
  std::call_once(memo_parsed_, [this] { parse_memo(); });
  return memo_;
}

size_t Parameters::memo_size() const { return memo_table().size(); }

bool Parameters::memo(const gen::UnicodeString &word, std::string *phones) const {
  if (!dnn_) return false;
  const std::unordered_map<std::string, std::string> &table = memo_table();
  // Leaving early for an empty table saves normalising the word for a search that cannot succeed.
  if (table.empty()) return false;
  const gen::unicode::Form form = dnn_->unicode_form();
  // Keys are compared byte for byte, so a word in another normal form is converted first or it
  // would miss its entry. On a miss, *phones is left untouched.
  auto found = word.form() == form ? table.find(word.c_str())
                                   : table.find(gen::UnicodeString(word, form).c_str());
  if (found == table.end()) return false;
  *phones = found->second;
  return true;
}

bool Parameters::set() const { return has_model(); }

void Parameters::set_logger(const std::shared_ptr<gen::Logger> &parent) {
  logger_ = parent ? parent->get_child(SYSTEM_NAME) : gen::get_logger("TP")->get_child(SYSTEM_NAME);
}

Runner::Runner(std::shared_ptr<Parameters> parameters, const std::shared_ptr<gen::Logger> &parent)
    : process::Runner<Parameters>(std::move(parameters), parent) {
  // Tests the base class's member, because the constructor argument has been moved from.
  if (parameters_ && parameters_->has_model())
    dnn_ = std::make_unique<DNNLTS_Runner>(*parameters_->dnn(), logger_);
  else
    logger_->error("could not find the type of runner to initialise");
}

std::string Runner::pronounce(const gen::UnicodeString &word) {
  if (dnn_) {
    auto known = answers_.find(word);
    if (known != answers_.end()) return known->second;
    std::string phones;
    if (!parameters_->memo(word, &phones)) phones = dnn_->pronounce(word);
    // Emptied before the insert, so the table never exceeds kRemembered: with 4096 answers held,
    // the next new word starts again at one. Empty answers are kept too, which spares a word the
    // model cannot pronounce from being run again each time.
    if (answers_.size() >= kRemembered) answers_.clear();
    answers_.emplace(word, phones);
    return phones;
  }
  logger_->error("could not find the runner to use for pronounce");
  return std::string();
}

void Runner::prefetch(const std::vector<gen::UnicodeString> &words) {
  if (!dnn_) return;
  std::vector<gen::UnicodeString> batch;
  std::string phones;
  // Runs the gathered words and stores their answers by position. If the table is emptied midway,
  // earlier answers are lost, and pronounce simply works those out again.
  auto run = [&] {
    if (batch.empty()) return;
    std::vector<std::string> answers = dnn_->pronounce_all(batch);
    for (size_t q = 0; q < batch.size(); ++q) {
      if (answers_.size() >= kRemembered) answers_.clear();
      answers_.emplace(std::move(batch[q]), std::move(answers[q]));
    }
    batch.clear();
  };
  for (const gen::UnicodeString &word : words) {
    // The memo's answer is discarded here, as pronounce will ask the memo itself. The search for
    // duplicates is linear but covers at most 31 waiting words.
    if (answers_.count(word) || parameters_->memo(word, &phones) ||
        std::find(batch.begin(), batch.end(), word) != batch.end())
      continue;
    batch.push_back(word);
    if (batch.size() == kBatch) run();
  }
  // Runs the remainder: 70 new words go as 32, 32 and then 6 here.
  run();
}

std::string Manager::pronounce(const std::string &language, const std::string &accent,
                               const gen::UnicodeString &word) {
  return pronounce(gen::Asset(language, accent, "", ""), word);
}

std::string Manager::pronounce(const gen::Asset &asset, const gen::UnicodeString &word) {
  try {
    // A lookup that finds no fit throws std::out_of_range, which becomes the warning and empty
    // text below.
    std::shared_ptr<Runner> runner = tree_.at(Parameters::tree_key(asset));
    logger_->trace("pronouncing {} with {}", word, runner->parameters()->asset());
    return runner->pronounce(word);
  } catch (const std::out_of_range &) {
    logger_->warn("did not have any compatible assets for {}", asset);
    return std::string();
  }
}

void Manager::prefetch(const std::string &language, const std::string &accent,
                       const std::vector<gen::UnicodeString> &words) {
  std::shared_ptr<Runner> runner;
  try {
    runner = tree_.at(Parameters::tree_key(gen::Asset(language, accent, "", "")));
  } catch (const std::out_of_range &) {
    return;  // pronounce reports the missing model when it is asked
  }
  // Called outside the try block, so an exception from the model's run is not mistaken for a
  // missing model.
  if (runner) runner->prefetch(words);
}

}  // namespace qn::tp::LTS
