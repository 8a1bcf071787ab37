// The per-channel home of the neural text models: one letter-to-sound manager and one
// diacritics manager. The engine hands a borrowed pointer to it to the text-processing channel
// (QNTP_tpc_set_cpp_text_channel), whose pronunciation and diacritics stages call the managers.
#ifndef QN_TEXTMODELS_TP_CHANNEL_H
#define QN_TEXTMODELS_TP_CHANNEL_H

#include <memory>

#include "support/gen_logger.h"
#include "textmodels/tp_data.h"
#include "textmodels/tp_diacritics.h"
#include "textmodels/tp_lts.h"

namespace qn::tp {

class Channel {
 public:
  // Logger "TP"; the managers log as TP.LTS and TP.DIACRITICS.
  Channel();
  // Logger: the parent's child "TP"; the managers log below it (CHAN.1.TP.LTS for CHAN.1).
  explicit Channel(const std::shared_ptr<gen::Logger> &parent);

  LTS::Manager &lts() { return lts_; }
  const LTS::Manager &lts() const { return lts_; }
  Diacritics::Manager &diacritics() { return diacritics_; }
  const Diacritics::Manager &diacritics() const { return diacritics_; }
  const std::shared_ptr<gen::Logger> &logger() const { return logger_; }

  // Adds one runner per model of the voice's data to each manager; runners of an earlier voice
  // stay at the keys the new one does not cover.
  void set_data(const TPData &data);
  void _set_child_loggers();

 private:
  std::shared_ptr<gen::Logger> logger_;
  LTS::Manager lts_;
  Diacritics::Manager diacritics_;
};

}  // namespace qn::tp

#endif
