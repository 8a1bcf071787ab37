// The encoder state of the unit-audio codec: fixed settings, the part a reset clears, then the
// per-channel arrays and the per-frame scratch, in one allocation sized from the mode.
#ifndef QN_CODEC_QUENLT_ENCODER_STATE_H
#define QN_CODEC_QUENLT_ENCODER_STATE_H

#include <stdint.h>

#include "codec/quenlt_mode.h"

struct QUENLTEncoder {
  const QUENLTMode *mode;
  int overlap;
  int channels;
  int stream_channels;
  int force_intra;
  int clip;
  int complexity;
  int upsample;
  int start, end;
  int32_t bitrate;
  int vbr;
  int constrained_vbr;
  // A reset clears everything from here to the end of the allocation.
  uint32_t rng;
  int spread_decision;
  int delayedIntra;
  int tonal_average;
  int lastCodedBands;
  int consec_transient;
  int32_t vbr_reservoir;
  int32_t vbr_drift;
  int32_t vbr_offset;
  int32_t vbr_count;
  float preemph_memE[2];
  float data[1];
};

#endif
