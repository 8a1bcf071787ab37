/*
 * Fetches a named encoder-decoder network from the archive and returns it only if its decoder's
 * start token is above 0; otherwise it logs the reason and throws with the caller's text, so
 * callers never receive a null pointer.
 */
#include "textmodels/tp_process.h"

#include <stdexcept>

#include "dnn/dnn_encdec.h"

namespace qn::tp::process {

std::shared_ptr<QNDNN_EncoderDecoder> load_network(const io::Archive &archive, const std::string &name,
                                                   gen::Logger &logger, const char *failure) {
  auto network = archive.get_composite_object<QNDNN_EncoderDecoder>(name);
  if (!network) {
    logger.error("failed to load encoder decoder network");
    throw std::runtime_error(failure);
  }
  const std::int32_t start = network->decoder().start_token();
  if (start <= 0) {
    logger.error("network start token must be above 0, not {}", start);
    throw std::runtime_error(failure);
  }
  logger.trace("loaded network");
  return network;
}

}  // namespace qn::tp::process
