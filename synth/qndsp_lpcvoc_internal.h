// What the two LPC vocoders share: their pair of networks with the six loaders, the reading of a
// header object of JSON numbers, the checks of the settings both take from their headers, and
// the executors, queues and feature arrays of a state with the hand-over of the frame network's
// conditioning to the sample network.
#ifndef QN_SYNTH_QNDSP_LPCVOC_INTERNAL_H
#define QN_SYNTH_QNDSP_LPCVOC_INTERNAL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dnn/qndnn_executor.h"
#include "dnn/qndnn_net.h"
#include "foundation/qngen_doublequeue.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_str2doublearray.h"

struct cJSON;

namespace qn::dnn::lpc {

// Bounds of header values beyond which no voice of ours goes; larger values are refused at load
// rather than allowed to size buffers or loops.
constexpr int64_t kMaxFrameSize = 16384;
constexpr int64_t kMaxDelay = 64;
constexpr int64_t kMaxZeros = 4096;

// The frame and the sample network of a vocoder, owned.
struct Nets {
  Nets();
  Nets(const Nets &) = delete;
  Nets &operator=(const Nets &) = delete;
  ~Nets();
  // Loads "<prefix>:frame" and "<prefix>:sample" from a data base container.
  bool load_tpdb(const char *path, const char *prefix);
  QNDNN_Net *frame;
  QNDNN_Net *sample;
};

// One numeric member of a header: its key and where it goes.
struct HeaderKey {
  const char *key;
  enum Kind { kInt32, kUint64, kFloat, kDouble } kind;
  void *field;
};

// Reads the JSON payload of object from the data base container at path into text; prints
// "ERROR: <who>::read '<path>' does not exist" when the file cannot be opened. False for a
// missing object too.
bool read_header_text(const char *path, const char *object, const char *who, std::string &text);
// Sets every key present whose value is a number (integers from the integer value, floats and
// doubles from the number); members that are no number print "WARN: <who>::set_item field
// '<key>' is not a number" when warn is set and are ignored otherwise. False when the text does
// not parse as JSON.
bool apply_header_json(const char *text, const HeaderKey *keys, int nkeys, const char *who, bool warn);

// Settings both vocoders take from their headers, checked before they are used; each refusal
// prints one "ERROR: <who>::check ..." line. The frame layout is e, the cepstrum (cep_order - 1
// values), the zeros from zero_start to zero_end - 1, and the three pitch values.
bool check_common(const char *who, int64_t frame_size, int64_t overlap_size, int64_t cep_order,
                  int64_t lpc_order, int64_t zero_start, int64_t zero_end, int64_t init_delay);
int64_t frame_features(int64_t cep_order, int64_t zero_start, int64_t zero_end);
// The networks fit the layout: frame input of frame_features values with "gru_a_cond" and
// "gru_b_cond" state tensors; sample input of 3 values, at least one output, "gru_a_features",
// "gru_b_features" and the layer "pdf_to_exc"; and every layer's sizes check (QNDNN_Net_check_sizes).
bool check_nets(const char *who, const Nets &nets, int64_t features);

// The per-utterance machinery of both vocoders' states.
struct StateBase {
  StateBase(const Nets &nets, QNDNN_NetExecutor_callback callback, void *user);
  StateBase(const StateBase &) = delete;
  StateBase &operator=(const StateBase &) = delete;
  ~StateBase();
  // False when an executor could not be made.
  bool ok() const { return frame_exec && sample_exec; }
  // Frame features: e, c, zeros over [zero_start, zero_end), p, g and the pitch period.
  bool build_features(double p, double g, double e, const QNTP_doublearray *c, int64_t zero_start,
                      int64_t zero_end);
  // The frame network's conditioning into the sample network and the sampling layer's boost.
  void hand_over(float boost);
  // One step of the sample network on (a, b, c); its first output.
  double sample_step(double a, double b, double c);
  void reset_executors();

  QNDNN_NetExecutor *frame_exec = nullptr;
  QNDNN_NetExecutor *sample_exec = nullptr;
  QNGEN_doublequeue *gains = nullptr;
  QNTP_doublearray *features = nullptr;
  std::vector<double> sample_in;
  std::vector<double> sample_out;
  QNTP_doublearray *output = nullptr;  // the caller's, not owned
  uint64_t produced = 0;
  bool any_frame = false;  // a frame was given since the reset
};

// Empties a double queue.
void drain(QNGEN_doublequeue *q);

}  // namespace qn::dnn::lpc

#endif
