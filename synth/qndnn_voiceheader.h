// The header of a DNN voice: how the acoustic network's output is read and turned into sound.
// Sample rate and frame shift, the speech features the network predicts, per-feature generation
// settings (variance scaling and its strength, smoothing by parameter generation, target global
// variances) and the vocoder with its settings.
//
// It is the data-base object "TPOBJ_DNNHEADER:" + a model name ("dnnvce" for the DNN voice), whose
// payload is a JSON object or, in older voice files, a legacy text of "key:value" lines. Both
// forms are read into the same fields and put through the same checks; a header that fails any
// read or check is invalid for good (valid() stays false), and a DNN voice refuses it. Values
// outside what the vocoders support (sample rates, frame lengths, FFT lengths, band midpoints,
// and at chk_model the network's orders) are refused with an "ERROR: " line on the standard
// error stream; the other checks only clear valid. The header is outside data: every count is
// taken from the bytes read, nothing is trusted.
//
// The header owns its midpoint list, its speech-feature list, the feature map and every entry's
// global-variance matrix. It is read-only once made and shared by the channels of its voice.
#ifndef QN_SYNTH_QNDNN_VOICEHEADER_H
#define QN_SYNTH_QNDNN_VOICEHEADER_H

#include <stdint.h>

#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_strarray.h"

#ifdef __cplusplus
extern "C" {
#endif

// Codes of the inputs and outputs of DNN networks: 1 to 6 network inputs and prosody targets,
// 7 to 16 speech features (acoustic parameters).
typedef enum QNDNN_FEATURE {
  QNDNN_FEATURE_NULL = 0,
  QNDNN_FEATURE_INPUT_FEATURE = 1,
  QNDNN_FEATURE_F0_TGT = 2,
  QNDNN_FEATURE_DUR_TGT = 3,
  QNDNN_FEATURE_NRG_TGT = 4,
  QNDNN_FEATURE_POS_FROM_PHN_START = 5,
  QNDNN_FEATURE_POS_FROM_PHN_END = 6,
  QNDNN_FEATURE_MCEP = 7,
  QNDNN_FEATURE_CEP = 8,
  QNDNN_FEATURE_LSF = 9,
  QNDNN_FEATURE_BLSF = 10,
  QNDNN_FEATURE_PVOICE = 11,
  QNDNN_FEATURE_LF0 = 12,
  QNDNN_FEATURE_BNDAP = 13,
  QNDNN_FEATURE_PULSE_COEFFICIENTS = 14,
  QNDNN_FEATURE_ENERGY = 15,
  QNDNN_FEATURE_MISC = 16
} QNDNN_FEATURE;

#define QNDNN_FEATURE_COUNT 17
// "(null)", "input_feature", "f0_tgt", ... "misc", indexed by code.
extern const char *const QNDNN_FEATURE_NAMES[QNDNN_FEATURE_COUNT];
// The name of a code in 0 .. 16; "(null)" for any other code.
const char *QNDNN_feature_name(int32_t code);

// The keys of the header, in both forms.
typedef enum QNDNN_VOICEHEADER_FIELD {
  QNDNN_VOICEHEADER_FIELD_UNKNOWN = 0,
  QNDNN_VOICEHEADER_FIELD_SRATE = 1,
  QNDNN_VOICEHEADER_FIELD_FSHIFT = 2,
  QNDNN_VOICEHEADER_FIELD_FFTLEN = 3,
  QNDNN_VOICEHEADER_FIELD_POS_RESOLUTION = 4,
  QNDNN_VOICEHEADER_FIELD_SPTVOLUME = 5,
  QNDNN_VOICEHEADER_FIELD_ENERGYWINLENGTH = 6,
  QNDNN_VOICEHEADER_FIELD_ENERGYTGTBIAS = 7,
  QNDNN_VOICEHEADER_FIELD_VOCODER = 8,
  QNDNN_VOICEHEADER_FIELD_ALPHA = 9,
  QNDNN_VOICEHEADER_FIELD_PADEORDER = 10,
  QNDNN_VOICEHEADER_FIELD_BNDAP_MIDPOINTS = 11,
  QNDNN_VOICEHEADER_FIELD_BANDLSFS = 12,
  QNDNN_VOICEHEADER_FIELD_SPEECHFEATURES = 13,
  QNDNN_VOICEHEADER_FIELD_ENERGYNORM = 14,
  QNDNN_VOICEHEADER_FIELD_FRAMEENERGYTGT = 15,
  QNDNN_VOICEHEADER_FIELD_GLOBAL_VARIANCE = 16,
  QNDNN_VOICEHEADER_FIELD_VARSCALING = 17,
  QNDNN_VOICEHEADER_FIELD_VARSCALINGBIAS = 18,
  QNDNN_VOICEHEADER_FIELD_MLPG = 19,
  QNDNN_VOICEHEADER_FIELD_VERSION = 20,
  QNDNN_VOICEHEADER_FIELD_TYPE = 21,
  QNDNN_VOICEHEADER_FIELD_NAME = 22
} QNDNN_VOICEHEADER_FIELD;

#define QNDNN_VOICEHEADER_FIELD_COUNT 23
extern const char *const QNDNN_VOICEHEADER_FIELD_NAMES[QNDNN_VOICEHEADER_FIELD_COUNT];

// Limits of what the vocoders support, checked when a header is read.
#define QNDNN_VOICEHEADER_MAX_SRATE 384000
#define QNDNN_VOICEHEADER_MAX_FSHIFT 1.0
#define QNDNN_VOICEHEADER_MAX_FFTLEN 65536
// The lowest F0 of the MLSA vocoder's voiced frames, which sets its longest period.
#define QNDNN_VOICEHEADER_MLSA_MINF0 70.0

#ifdef __cplusplus
}

#include <map>
#include <memory>
#include <string>

namespace qn::dnn {

class VoiceHeader {
 public:
  // Generation settings of one speech feature.
  struct FeatureInfo {
    QNTP_doublematrix *global_variance = nullptr;  // 1 x n target variances, owned; or none
    bool varscaling = false;
    float varscalingbias = 0.5f;
    bool mlpg = false;

    FeatureInfo() = default;
    FeatureInfo(const FeatureInfo &) = delete;
    FeatureInfo &operator=(const FeatureInfo &) = delete;
    ~FeatureInfo();
  };

  // The defaults alone, valid, nothing read (for readers of a payload in memory).
  VoiceHeader();
  // Reads "TPOBJ_DNNHEADER:" + name from the data base container at path. Invalid when either
  // argument is NULL, the file cannot be opened, or the object is missing or fails a check.
  VoiceHeader(const char *path, const char *name);
  VoiceHeader(const VoiceHeader &) = delete;
  VoiceHeader &operator=(const VoiceHeader &) = delete;
  ~VoiceHeader();

  // Reads a payload: JSON when the bytes parse as JSON, the legacy text otherwise, then the
  // checks. An empty payload is an empty legacy text (and so fails the checks). Returns valid().
  // Call once, on a header made by the default constructor.
  bool read_payload(const char *bytes, uint64_t size);

  bool valid() const { return valid_; }
  bool has_speech_feature(const char *name) const;
  // The fields of name's entry; false, 0.0, false and NULL when it has none.
  bool varscaling(const char *name) const;
  float varscalingbias(const char *name) const;
  bool mlpg(const char *name) const;
  const QNTP_doublematrix *global_var(const char *name) const;
  // The header checked against the acoustic network's interface: the prosody-target inputs and
  // the collections of the speech features (with their deltas when smoothed, and as many
  // values as the global variance when variance-scaled), and the orders the vocoder takes from
  // them. false for a NULL network or an invalid header; a failure clears valid.
  bool chk_model(const QNDNN_Net *network);

  // The field whose name equals text ignoring ASCII case; 0 when none does.
  static int32_t field_idx(const char *text);
  // The name of a field 1 .. 22; "(unknown)" otherwise.
  static const char *field_name(int32_t field);

  // Fields, in the order of the stored description.
  std::string path;  // the file's path, kept after a valid JSON read
  int32_t srate = 0;
  double fshift = 0.0;
  int32_t fftlen = 0;
  double pos_resolution = 0.01;
  double sptvolume = 0.9;
  double energywinlength = 0.02;
  double energytgtbias = 0.4;
  double alpha = 0.0;
  bool bandlsfs = false;
  bool energynorm = true;
  bool frameenergytgt = true;
  QNTP_intarray *bndap_midpoints = nullptr;  // owned; or none
  int32_t vocoder = -1;                      // QNDSP_VOCODER_TYPE; -1 when none was named
  QNTP_strarray *speechfeatures = nullptr;   // owned; or none
  std::map<std::string, std::unique_ptr<FeatureInfo>> features;

 private:
  bool valid_ = true;
  bool json_form_ = false;
  void invalidate() { valid_ = false; }
  void refuse(const char *message);
  FeatureInfo *entry(const std::string &name);
  void read_json(const void *root);
  void read_legacy(const char *text, uint64_t size);
  void check();
};

}  // namespace qn::dnn

typedef qn::dnn::VoiceHeader QNDNN_VoiceHeader;
#endif

#endif
