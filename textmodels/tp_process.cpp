#include "textmodels/tp_process.h"

#include "dnn/dnn_encdec.h"

namespace qn::tp::process {

bool network_usable(const QNDNN_EncoderDecoder *network, gen::Logger &logger) {
  if (!network) return false;
  const std::int32_t start = network->decoder().start_token();
  if (start > 0) return true;
  logger.error("network start token must be above 0, not {}", start);
  return false;
}

}  // namespace qn::tp::process
