/*
 * Wires the two model managers to the channel's logger and feeds them a voice's parameter lists.
 */
#include "textmodels/tp_channel.h"

namespace qn::tp {

Channel::Channel() : logger_(gen::get_logger("TP")) {}

Channel::Channel(const std::shared_ptr<gen::Logger> &parent)
    : logger_(parent ? parent->get_child("TP") : gen::get_logger("TP")) {
  _set_child_loggers();
}

void Channel::set_data(const TPData &data) {
  logger_->debug("updating text processing data");
  // A class without models yields an empty list here, not an error.
  lts_.add_runners(data.list<LTS::Parameters>());
  diacritics_.add_runners(data.list<Diacritics::Parameters>());
}

void Channel::_set_child_loggers() {
  lts_.set_parent_logger(logger_);
  diacritics_.set_parent_logger(logger_);
}

}  // namespace qn::tp
