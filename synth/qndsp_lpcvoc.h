// The LPC neural vocoder: 16-bit-scale samples from per-frame acoustic parameters (a band
// cepstrum with its energy, a pitch parameter and a pitch correlation). A frame network turns
// each frame's features into conditioning vectors; a sample network, run once per output sample,
// draws the excitation as a mu-law code; each sample is the linear prediction from the frame's
// LPC coefficients (QNDSP_lpc_from_cepstrum) plus the excitation, and a de-emphasis filter with
// clipping protection gives the output, which never leaves -32767 .. 32767.
//
// QNDSP_lpcvoc holds a voice's settings (from the header object
// "TPOBJ_LPCVOCHEADER:dnnlpcvoc:header", a JSON object of numbers) and its two networks
// ("dnnlpcvoc:frame", "dnnlpcvoc:sample"); read-only once loaded and shared by the channels of a
// voice. QNDSP_lpcvoc_state, made from it per channel, is driven frame by frame.
//
// Timing: with initial delay D and padding P, the frame network steps P + 1 times for the first
// frame and once for each later one; steps 1 to D + P produce nothing; from then on each step
// adds frame size samples (the first producing step: LPC order + 1 zeros, then the rest of the
// frame generated). With a flush at the end T frames give exactly T x frame size samples, and
// output frame k is made with the LPC coefficients and gain of input frame k.
//
// The pitch parameter p stands for a period of p x 50 + 100 samples at the vocoder's own rate.
//
// Headers and networks are outside data. A header is refused at load, with an "ERROR: " line on
// the standard error stream, when its orders exceed what the band and LPC tables hold, when the
// bands overrun the half spectrum of frame size + overlap size, or when a count is beyond the
// bounds of the internal header; load_tpdb also refuses networks that do not fit the header's
// frame layout, and new_state refuses (NULL) settings or networks that do not fit.
//
// The flat functions tolerate NULL (integers 0, NULL objects) and let no exception out.
#ifndef QN_SYNTH_QNDSP_LPCVOC_H
#define QN_SYNTH_QNDSP_LPCVOC_H

#include <stdint.h>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_str2doublearray.h"

#ifdef __cplusplus
namespace qn::dnn {
class LpcVocoder;
class LpcVocoderState;
class LpcVocoderHeader;
}  // namespace qn::dnn
typedef qn::dnn::LpcVocoder QNDSP_lpcvoc;
typedef qn::dnn::LpcVocoderState QNDSP_lpcvoc_state;
typedef qn::dnn::LpcVocoderHeader QNDSP_lpcvoc_header;
extern "C" {
#else
typedef struct QNDSP_lpcvoc QNDSP_lpcvoc;
typedef struct QNDSP_lpcvoc_state QNDSP_lpcvoc_state;
typedef struct QNDSP_lpcvoc_header QNDSP_lpcvoc_header;
#endif

// ---- pitch parameter ----

// The pitch parameter of a frame whose F0 is multiplied by factor: the period p x 50 + 100 divided
// by the factor, in single precision, at the vocoder's one rate. A factor of 0 (no change) or one
// that is not a positive finite number leaves p.
float QNDSP_lpcvoc_pitch_scale(float pitch, float factor);
// The pitch parameter of an F0 of f0 Hz at rate: (rate / f0 - 100) / 50; 0 for f0 <= 0.
float QNDSP_lpcvoc_pitch_from_f0(float f0, int32_t rate);

// ---- the vocoder ----

// Defaults: frame and overlap size 160, cepstral order 18, pitch indices 36, 37, 38, zeros 18 to
// 36, delay 2, padding 2, LPC order 16, pre-emphasis 0.85, minimum de-emphasis 0.1, boost factor
// 1.5, version 0; two empty networks. NULL when memory runs out.
QNDSP_lpcvoc *QNDSP_lpcvoc_new(void);
void QNDSP_lpcvoc_delete(QNDSP_lpcvoc *v);
// A state (owned by the caller); NULL when the settings or the networks do not fit.
QNDSP_lpcvoc_state *QNDSP_lpcvoc_new_state(const QNDSP_lpcvoc *v);
// The header, then the two networks, from a data base container; 1 or 0.
int QNDSP_lpcvoc_load_tpdb(QNDSP_lpcvoc *v, const char *path);
int QNDSP_lpcvoc_load_header(QNDSP_lpcvoc *v, const char *path);
int QNDSP_lpcvoc_load_header_json(QNDSP_lpcvoc *v, const char *text);
int QNDSP_lpcvoc_load_frame_net_json(QNDSP_lpcvoc *v, const char *text);
int QNDSP_lpcvoc_load_frame_net_parameters_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *table);
int QNDSP_lpcvoc_load_frame_net_initial_conditions_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *table);
int QNDSP_lpcvoc_load_sample_net_json(QNDSP_lpcvoc *v, const char *text);
int QNDSP_lpcvoc_load_sample_net_parameters_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *table);
int QNDSP_lpcvoc_load_sample_net_initial_conditions_lookup(QNDSP_lpcvoc *v, const QNTP_str2doublearray *table);
// Settings (0 for NULL).
uint64_t QNDSP_lpcvoc_frame_size(const QNDSP_lpcvoc *v);
uint64_t QNDSP_lpcvoc_overlap_size(const QNDSP_lpcvoc *v);
uint64_t QNDSP_lpcvoc_cep_order(const QNDSP_lpcvoc *v);
uint64_t QNDSP_lpcvoc_lpc_order(const QNDSP_lpcvoc *v);
int32_t QNDSP_lpcvoc_init_delay(const QNDSP_lpcvoc *v);
int32_t QNDSP_lpcvoc_init_padding(const QNDSP_lpcvoc *v);
int32_t QNDSP_lpcvoc_version(const QNDSP_lpcvoc *v);
double QNDSP_lpcvoc_preemph(const QNDSP_lpcvoc *v);
double QNDSP_lpcvoc_boost_factor(const QNDSP_lpcvoc *v);

// ---- the header reader (stateless; the object only names the reader) ----

QNDSP_lpcvoc_header *QNDSP_lpcvoc_header_new(void);
void QNDSP_lpcvoc_header_delete(QNDSP_lpcvoc_header *h);
// The header object of the data base container at path into v's settings; 1 or 0.
int QNDSP_lpcvoc_header_read(QNDSP_lpcvoc_header *h, QNDSP_lpcvoc *v, const char *path);
// A JSON text into v's settings; 1 or 0.
int QNDSP_lpcvoc_header_load_json(QNDSP_lpcvoc_header *h, QNDSP_lpcvoc *v, const char *text);

// ---- the per-utterance state ----

void QNDSP_lpcvoc_state_delete(QNDSP_lpcvoc_state *s);
void QNDSP_lpcvoc_state_reset(QNDSP_lpcvoc_state *s);
// One frame: the cepstrum row must hold cepstral order - 1 values (else nothing happens and the
// result is 0). Samples are appended to out; returns the samples this call generated (the skip
// zeros of the first producing frame not counted).
uint64_t QNDSP_lpcvoc_state_vocode_frame(QNDSP_lpcvoc_state *s, const QNTP_doublearray *cep, QNTP_doublearray *out,
                                         double pitch, double correlation, double energy);
// The frames still queued, on the last frame's features with the energy set to 0; samples
// appended (0 right after a reset).
uint64_t QNDSP_lpcvoc_state_flush(QNDSP_lpcvoc_state *s, QNTP_doublearray *out);
// A whole utterance: reset, one frame per row (T = the fewest of the three vectors' lengths and
// the cepstrum's rows), flush; out is emptied first. Returns the samples counted as above.
uint64_t QNDSP_lpcvoc_state_vocode_matrix(QNDSP_lpcvoc_state *s, const QNTP_doublematrix *pitch,
                                          const QNTP_doublematrix *correlation, const QNTP_doublematrix *energy,
                                          const QNTP_doublematrix *cep, QNTP_doublearray *out);
// Inspection (0 for NULL).
double QNDSP_lpcvoc_state_deemph(const QNDSP_lpcvoc_state *s);
int32_t QNDSP_lpcvoc_state_frame_counter(const QNDSP_lpcvoc_state *s);
int32_t QNDSP_lpcvoc_state_last_excitation(const QNDSP_lpcvoc_state *s);

#ifdef __cplusplus
}

#include <deque>
#include <memory>
#include <vector>

namespace qn::dnn {

namespace lpc {
struct Nets;
struct StateBase;

// The frame and the sample network of an LPC vocoder with their six loaders (both vocoders).
class NetPair {
 public:
  NetPair();
  NetPair(const NetPair &) = delete;
  NetPair &operator=(const NetPair &) = delete;
  ~NetPair();
  bool load_frame_net_json(const char *text);
  bool load_frame_net_parameters_lookup(const QNTP_str2doublearray *table);
  bool load_frame_net_initial_conditions_lookup(const QNTP_str2doublearray *table);
  bool load_sample_net_json(const char *text);
  bool load_sample_net_parameters_lookup(const QNTP_str2doublearray *table);
  bool load_sample_net_initial_conditions_lookup(const QNTP_str2doublearray *table);

  std::unique_ptr<Nets> nets;
};
}  // namespace lpc

class LpcVocoder : public lpc::NetPair {
 public:
  LpcVocoder();
  ~LpcVocoder();

  bool load_tpdb(const char *path);
  bool load_header(const char *path);
  bool load_header_json(const char *text);
  // The header's values are usable (printing why not).
  bool check_settings() const;
  // Settings and networks fit together (printing why not).
  bool check() const;
  LpcVocoderState *new_state() const;

  uint64_t frame_size = 160;
  uint64_t overlap_size = 160;
  uint64_t cep_order = 18;
  int32_t pitch_in_idx = 36;
  int32_t pitch_gain_idx = 37;
  int32_t pitch_out_idx = 38;
  int32_t zero_start = 18;
  int32_t zero_end = 36;
  int32_t init_delay = 2;
  int32_t init_padding = 2;
  uint64_t lpc_order = 16;
  float preemph = 0.85f;
  float min_deemph = 0.1f;
  double boost_factor = 1.5;
  int32_t version = 0;
};

class LpcVocoderHeader {
 public:
  static bool read(LpcVocoder &v, const char *path);
  static bool load_json(LpcVocoder &v, const char *text);
};

class LpcVocoderState {
 public:
  explicit LpcVocoderState(const LpcVocoder &v);
  LpcVocoderState(const LpcVocoderState &) = delete;
  LpcVocoderState &operator=(const LpcVocoderState &) = delete;
  ~LpcVocoderState();

  bool ok() const;
  void reset();
  uint64_t vocode_frame(double pitch, double correlation, double energy, const QNTP_doublearray *cep,
                        QNTP_doublearray *out);
  uint64_t flush(QNTP_doublearray *out);
  uint64_t vocode_matrix(const QNTP_doublematrix *pitch, const QNTP_doublematrix *correlation,
                         const QNTP_doublematrix *energy, const QNTP_doublematrix *cep, QNTP_doublearray *out);
  // After each step of the frame network.
  void frame_callback();

  std::unique_ptr<lpc::StateBase> base;
  int32_t init_delay, delay, init_padding;
  int32_t skip = 0;
  int32_t frame_counter = 0;
  uint64_t frame_size, overlap_size, lpc_order, cep_order;
  double deemph = 0.0, nominal_deemph, preemph, min_deemph, boost_factor;
  int32_t pitch_in, pitch_out, pitch_gain, zero_start, zero_end;
  std::vector<float> lpc;      // in use
  std::vector<float> lpc_new;  // of the newest frame
  double prev_out = 0.0;
  std::vector<double> history;  // newest first
  std::deque<std::vector<float>> lpc_queue;
  int32_t last_exc = 128;
  std::vector<float> cep_buf;
};

}  // namespace qn::dnn

#endif

#endif
