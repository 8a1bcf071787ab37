// The second-stage LPC vocoder: raises the 16-bit-scale samples of the first stage (the LPC
// neural vocoder at its own rate) by 2 to 32000 Hz or by 3 to 48000 Hz. Every first-stage sample
// is kept; a sample network, conditioned by a frame network on the same frame parameters, draws
// the samples in between as mu-law corrections to a linear interpolation, each held to
// -32767 .. 32767.
//
// QNDSP_srlpcvoc holds a voice's settings (from "TPOBJ_SRLPCVOCHEADER:dnnsrlpcvoc:header", a
// JSON object of numbers; note the keys "frame_sz" and "overlap_sz") and its two networks
// ("dnnsrlpcvoc:frame", "dnnsrlpcvoc:sample"); QNDSP_srlpcvoc_state is the per-utterance state,
// driven frame by frame after the first stage.
//
// Timing: the output runs one first-stage sample behind (its first sample is the 0 of the
// reset); with an initial delay of 2, first-stage frame k is raised at the state's step k + 3,
// and T frames give T x frame size x 2 (or 3) samples after both vocoders' flushes.
//
// Headers and networks are outside data: a sample rate other than 32000 or 48000 (which the
// sample loop cannot make) is refused at load with an "ERROR: " line, as are orders and counts
// beyond the tables and bounds that the first stage checks, and networks that do not fit the
// frame layout. The flat functions tolerate NULL and let no exception out.
#ifndef QN_SYNTH_QNDSP_SRLPCVOC_H
#define QN_SYNTH_QNDSP_SRLPCVOC_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_str2doublearray.h"

#ifdef __cplusplus
namespace qn::dnn {
class SrLpcVocoder;
class SrLpcVocoderState;
class SrLpcVocoderHeader;
}  // namespace qn::dnn
typedef qn::dnn::SrLpcVocoder QNDSP_srlpcvoc;
typedef qn::dnn::SrLpcVocoderState QNDSP_srlpcvoc_state;
typedef qn::dnn::SrLpcVocoderHeader QNDSP_srlpcvoc_header;
extern "C" {
#else
typedef struct QNDSP_srlpcvoc QNDSP_srlpcvoc;
typedef struct QNDSP_srlpcvoc_state QNDSP_srlpcvoc_state;
typedef struct QNDSP_srlpcvoc_header QNDSP_srlpcvoc_header;
#endif

// Defaults: delay 2, frame and overlap size 160, LPC order 16, cepstral order 18, pre-emphasis 0,
// sample rate 32000, zeros 18 to 36, version 0; two empty networks. NULL when memory runs out.
QNDSP_srlpcvoc *QNDSP_srlpcvoc_new(void);
void QNDSP_srlpcvoc_delete(QNDSP_srlpcvoc *v);
QNDSP_srlpcvoc_state *QNDSP_srlpcvoc_new_state(const QNDSP_srlpcvoc *v);
int QNDSP_srlpcvoc_load_tpdb(QNDSP_srlpcvoc *v, const char *path);
int QNDSP_srlpcvoc_load_header(QNDSP_srlpcvoc *v, const char *path);
int QNDSP_srlpcvoc_load_header_json(QNDSP_srlpcvoc *v, const char *text);
int QNDSP_srlpcvoc_load_frame_net_json(QNDSP_srlpcvoc *v, const char *text);
int QNDSP_srlpcvoc_load_frame_net_parameters_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *table);
int QNDSP_srlpcvoc_load_frame_net_initial_conditions_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *table);
int QNDSP_srlpcvoc_load_sample_net_json(QNDSP_srlpcvoc *v, const char *text);
int QNDSP_srlpcvoc_load_sample_net_parameters_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *table);
int QNDSP_srlpcvoc_load_sample_net_initial_conditions_lookup(QNDSP_srlpcvoc *v, const QNTP_str2doublearray *table);
int32_t QNDSP_srlpcvoc_sample_rate(const QNDSP_srlpcvoc *v);  // 0 for NULL
uint64_t QNDSP_srlpcvoc_frame_size(const QNDSP_srlpcvoc *v);
int32_t QNDSP_srlpcvoc_init_delay(const QNDSP_srlpcvoc *v);

QNDSP_srlpcvoc_header *QNDSP_srlpcvoc_header_new(void);
void QNDSP_srlpcvoc_header_delete(QNDSP_srlpcvoc_header *h);
int QNDSP_srlpcvoc_header_read(QNDSP_srlpcvoc_header *h, QNDSP_srlpcvoc *v, const char *path);

void QNDSP_srlpcvoc_state_delete(QNDSP_srlpcvoc_state *s);
void QNDSP_srlpcvoc_state_reset(QNDSP_srlpcvoc_state *s);
// One frame: whole runs of frame size samples of first (the first stage's output, consumed from
// its front; a shorter rest waits for the next call) are queued, the frame network steps once;
// samples appended to out; the samples this call produced.
uint64_t QNDSP_srlpcvoc_state_vocode_frame(QNDSP_srlpcvoc_state *s, const QNTP_doublearray *cep,
                                           QNTP_doublearray *first, QNTP_doublearray *out, double pitch,
                                           double correlation, double energy);
uint64_t QNDSP_srlpcvoc_state_flush(QNDSP_srlpcvoc_state *s, QNTP_doublearray *out, QNTP_doublearray *first);
// Reset, one frame per row (first-stage rows of at least frame size values), flush.
uint64_t QNDSP_srlpcvoc_state_vocode_matrix(QNDSP_srlpcvoc_state *s, const QNTP_doublematrix *pitch,
                                            const QNTP_doublematrix *correlation, const QNTP_doublematrix *energy,
                                            const QNTP_doublematrix *cep, const QNTP_doublematrix *first,
                                            QNTP_doublearray *out);

#ifdef __cplusplus
}

#include <deque>
#include <memory>
#include <vector>

#include "synth/qndsp_lpcvoc.h"

namespace qn::dnn {

class SrLpcVocoder : public lpc::NetPair {
 public:
  SrLpcVocoder();
  ~SrLpcVocoder();

  bool load_tpdb(const char *path);
  bool load_header(const char *path);
  bool load_header_json(const char *text);
  bool check_settings() const;
  bool check() const;
  SrLpcVocoderState *new_state() const;

  int32_t init_delay = 2;
  uint64_t frame_size = 160;
  uint64_t overlap_size = 160;
  uint64_t lpc_order = 16;
  uint64_t cep_order = 18;
  float preemph = 0.0f;
  int32_t sample_rate = 32000;
  int32_t zero_start = 18;
  int32_t zero_end = 36;
  int32_t version = 0;
};

class SrLpcVocoderHeader {
 public:
  static bool read(SrLpcVocoder &v, const char *path);
  static bool load_json(SrLpcVocoder &v, const char *text);
};

class SrLpcVocoderState {
 public:
  explicit SrLpcVocoderState(const SrLpcVocoder &v);
  SrLpcVocoderState(const SrLpcVocoderState &) = delete;
  SrLpcVocoderState &operator=(const SrLpcVocoderState &) = delete;
  ~SrLpcVocoderState();

  bool ok() const;
  void reset();
  uint64_t vocode_frame(double pitch, double correlation, double energy, const QNTP_doublearray *cep,
                        QNTP_doublearray *first, QNTP_doublearray *out);
  uint64_t flush(QNTP_doublearray *out, QNTP_doublearray *first);
  uint64_t vocode_matrix(const QNTP_doublematrix *pitch, const QNTP_doublematrix *correlation,
                         const QNTP_doublematrix *energy, const QNTP_doublematrix *cep,
                         const QNTP_doublematrix *first, QNTP_doublearray *out);
  void frame_callback();

  std::unique_ptr<lpc::StateBase> base;
  int32_t init_delay, delay;
  int32_t skip = 0;
  int32_t frame_counter = 0;
  int32_t sample_rate;
  uint64_t frame_size, overlap_size, lpc_order, cep_order;
  double deemph = 0.0, nominal_deemph = 0.0, preemph;
  int32_t zero_start, zero_end;
  int64_t features_size;
  std::vector<double> chunk;
  double prev_in = 0.0;
  std::vector<double> history;
  std::deque<std::vector<double>> chunks;
  int32_t last_exc = 128;

 private:
  // Whole runs of frame size samples at the front of first into the chunk queue, each with a gain.
  void queue_chunks(QNTP_doublearray *first, double g);
};

}  // namespace qn::dnn

#endif

#endif
