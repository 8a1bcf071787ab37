// The DNN voice: the voice-level part of parametric synthesis, loaded once per voice file and
// shared read-only by the drivers of every channel (synth/qndnn_dnnspurt.h). It holds the voice
// header ("TPOBJ_DNNHEADER:dnnvce", synth/qndnn_voiceheader.h), the acoustic network
// ("dnnvce:dnnacf"), one index record per DNN feature code that says where the feature's values
// lie in the network's input or output and how they are post-processed, and the vocoder's
// settings. And the DNN prosody model: the network "dnnpros" predicting per-phone duration, two
// F0 values and energy, with the output columns of those targets.
//
// Both are outside data. Every position an interface description names is checked at load
// against the size of the tensor it indexes, the F0 targets must give both their values, and
// the delta collections of a smoothed feature must be as long as the feature; a voice or model
// that fails any check does not load. Failures give NULL or 0 without a message (the header and
// the network loaders write their own lines).
//
// Every function tolerates NULL handles and answers with its failure value.
#ifndef QN_SYNTH_QNDNN_DNNVOICE_H
#define QN_SYNTH_QNDNN_DNNVOICE_H

#include <stdint.h>

#include "dnn/qndnn_types.h"
#include "foundation/qntp_dict.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_strarray.h"
#include "foundation/qntp_voidparray.h"
#include "synth/qndnn_voiceheader.h"
#include "synth/qndsp_lpcvoc.h"
#include "synth/qndsp_mlsa.h"
#include "synth/qndsp_srlpcvoc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Where the values of one DNN feature code lie and how they are post-processed.
typedef struct QNDNN_dnnftidx {
  uint32_t count;                  // number of values (variables of the collection)
  uint32_t acf;                    // QNDSP_ACF_TYPE; 0 for cep, pulse coefficients, misc, 1 to 6
  QNTP_doublematrix *variance;     // 1 x count, owned (codes 7 to 16): the squared output scaling
  QNTP_doublematrix *variance_d;   // the same for name + "_d", or NULL
  QNTP_doublematrix *variance_dd;  // the same for name + "_dd", or NULL
  const QNTP_doublematrix *global_variance;  // the header's, or NULL
  uint32_t varscaling;
  float varscalingbias;
  uint32_t mlpg;
  const QNTP_intarray *varidx;     // positions in the symbol's tensor (the symbol's array)
  const QNTP_intarray *varidx_d;   // or NULL
  const QNTP_intarray *varidx_dd;  // or NULL
} QNDNN_dnnftidx;

typedef struct QNDNN_dnnvoice {
  QNDNN_VoiceHeader *header;       // owned
  int16_t loaded;                  // the record look-ups answer only once set
  QNDNN_Net *network;              // owned: the acoustic network
  int32_t no_speech_features;
  int32_t energynorm, frameenergytgt;
  double energytgtbias;
  const QNTP_strarray *speech_features;  // the header's list
  QNTP_voidparray *records;        // slot k: QNDNN_dnnftidx of code k (1 to 16), or NULL; owned
  QNTP_dict *features;             // the names of codes 1 to 16 (index = code), owned
  int32_t input_size, output_size; // of the network's input and output tensors
  int32_t srate;
  double fshift;
  double energywinlength;
  int32_t fftlen;
  double sptvolume;
  double pos_resolution;
  QNDSP_mlsa *mlsa;                // owned, or NULL
  QNDSP_lpcvoc *lpcvoc;            // owned, or NULL: the LPC vocoder and the second stage's first
  QNDSP_srlpcvoc *srlpcvoc;        // owned, or NULL: the second stage
  int32_t vocoder;                 // QNDSP_VOCODER_TYPE; -1 when the header names none
  QNTP_logger *logger;             // not owned
} QNDNN_dnnvoice;

typedef struct QNDNN_dnnprosody {
  QNDNN_Net *network;  // owned
  int32_t dur_col, f0_col1, f0_col2, nrg_col;  // positions in the network's output
} QNDNN_dnnprosody;

// Loads the DNN voice of the data-base file at path with its vocoder (MLSA, LPC from
// "dnnlpcvoc", second-stage LPC from "dnnlpcvoc" and "dnnsrlpcvoc", or none); NULL when it has
// none or it does not fit (see above). An LPC vocoder must make one frame of the voice per
// frame step (frame size = sample rate x frame shift at its rate).
QNDNN_dnnvoice *QNDNN_dnnvoice_new(const char *path);
void QNDNN_dnnvoice_delete(QNDNN_dnnvoice *voice);
// The record of code 0 to 16; NULL for a voice not loaded, another code, or a feature the
// network lacks.
const QNDNN_dnnftidx *QNDNN_dnnvoice_get_dnnftidx(const QNDNN_dnnvoice *voice, int32_t code);
// The feature code of a name (length < 0: up to the NUL); 0 when none.
int32_t QNDNN_dnnvoice_feature_lookup_idx(const QNDNN_dnnvoice *voice, const char *name,
                                          int32_t length);
int32_t QNDNN_dnnvoice_srate(const QNDNN_dnnvoice *voice);
int32_t QNDNN_dnnvoice_vocoder_type(const QNDNN_dnnvoice *voice);  // -1 for NULL
void QNDNN_dnnvoice_set_logger(QNDNN_dnnvoice *voice, QNTP_logger *logger);
// "speech features: ...", energy normalisation, vocoder, srate, fftlen, fshift lines.
void QNDNN_dnnvoice_print(const QNDNN_dnnvoice *voice, QNTP_dystr *out);
void QNDNN_dnnvoice_printl(const QNDNN_dnnvoice *voice, QNTP_dystr *out);
void QNDNN_dnnvoice_printf(const QNDNN_dnnvoice *voice);

// An empty model (empty network, columns 0); NULL when memory runs out.
QNDNN_dnnprosody *QNDNN_dnnprosody_new(void);
// Loads "dnnpros" from the data-base file; 1, or 0 when the file lacks it or it does not fit.
int QNDNN_dnnprosody_load_tpdb(QNDNN_dnnprosody *model, const char *path);
QNDNN_NetExecutor *QNDNN_dnnprosody_new_executor(const QNDNN_dnnprosody *model);
void QNDNN_dnnprosody_delete(QNDNN_dnnprosody *model);

#ifdef __cplusplus
}
#endif

#endif
