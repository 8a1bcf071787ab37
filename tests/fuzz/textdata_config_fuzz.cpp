// Configuration XML from outside text: flattened, layered and used to set up a logger.
#include <cstdint>
#include <string>

#include "foundation/qntp_logger.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_tperror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  QNTP_config *user = QNTP_config_new("tpconfig", -1);
  QNTP_config_load(user, text.data(), static_cast<int>(text.size()));
  // The same text in pieces, as the built-in texts are read.
  QNTP_config *pieces = QNTP_config_new("tpconfig", -1);
  std::string a = text.substr(0, text.size() / 2), b = text.substr(text.size() / 2);
  const char *parts[] = {a.c_str(), b.c_str(), ""};
  QNTP_config_loads(pieces, parts);
  QNTP_config_lookup_n(pieces, "log", 3);
  QNTP_config_lookup_idx(pieces, "x", 1, "a", 1, 2);
  QNTP_config_delete(pieces);

  QNTP_config *defaults = QNTP_config_new("tpconfig", -1);
  QNTP_config_loads(defaults, TPC_DEFAULT_CONFIG);
  QNTP_config_set_from_data(user, 1);
  QNTP_configsettings *s = QNTP_configsettings_new(defaults, user);
  QNTP_logger *lg = QNTP_logger_new("FUZZ", 4);
  QNTP_logger_set_config(lg, s);
  QNTP_logger_set_off(lg);
  QNTP_logger_delete(lg);
  QNTP_configsettings_delete(s);
  return 0;
}
