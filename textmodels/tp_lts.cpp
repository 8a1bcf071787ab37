#include "textmodels/tp_lts.h"

#include <stdexcept>

namespace qn::tp::LTS {

Parameters::Parameters(const std::string &asset_name, const std::shared_ptr<gen::Logger> &parent) {
  set_logger(parent);
  if (!asset_.parse_name_to_accent(asset_name, gen::asset_id::Voice)) {
    logger_->error("could not extract language and accent from model name: {}", asset_name);
    return;
  }
  logger_->info("loading model for {}", asset_);
}

Parameters::~Parameters() = default;

bool Parameters::set() const { return has_model(); }

void Parameters::set_logger(const std::shared_ptr<gen::Logger> &parent) {
  logger_ = parent ? parent->get_child(SYSTEM_NAME) : gen::get_logger("TP")->get_child(SYSTEM_NAME);
}

Runner::Runner(std::shared_ptr<Parameters> parameters, const std::shared_ptr<gen::Logger> &parent)
    : process::Runner<Parameters>(std::move(parameters), parent) {
  if (!parameters_ || !parameters_->has_model())
    logger_->error("could not find the type of runner to initialise");
}

std::string Runner::pronounce(const gen::UnicodeString &word) {
  (void)word;
  logger_->error("could not find the runner to use for pronounce");
  return std::string();
}

std::string Manager::pronounce(const std::string &language, const std::string &accent,
                               const gen::UnicodeString &word) {
  return pronounce(gen::Asset(language, accent, "", ""), word);
}

std::string Manager::pronounce(const gen::Asset &asset, const gen::UnicodeString &word) {
  try {
    std::shared_ptr<Runner> runner = tree_.at(Parameters::tree_key(asset));
    logger_->trace("pronouncing {} with {}", word, runner->parameters()->asset());
    return runner->pronounce(word);
  } catch (const std::out_of_range &) {
    logger_->warn("did not have any compatible assets for {}", asset);
    return std::string();
  }
}

}  // namespace qn::tp::LTS
