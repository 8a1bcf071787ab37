// Making encoder and decoder states, which follow one pattern: a checked allocation of the
// state's size, its initialisation on a mode, and the by-rate forms on the built-in 48 kHz mode
// with a resampling factor.
#ifndef QN_CODEC_QUENLT_STATE_MAKE_H
#define QN_CODEC_QUENLT_STATE_MAKE_H

#include "codec/quenlt_mode.h"

template <typename State, typename Init>
State *quenlt_state_create(const QUENLTMode *mode, int channels, int size, int *error, Init init) {
  State *st = static_cast<State *>(quenlt_state_alloc(mode, channels, size, error));
  return st ? init(st, mode, channels, error) : nullptr;
}

// Initialises st (or, with st null, creates a state through make) on the built-in mode for a
// sampling rate, whose resampling factor goes to st->*factor.
template <typename State, typename Make>
State *quenlt_state_by_rate(int32_t rate, int channels, int *error, int State::*factor, Make make) {
  const int f = quenlt_rate_factor_checked(rate, error);
  State *st = f ? make(quenlt_builtin_mode(), channels, error) : nullptr;
  if (st) st->*factor = f;
  return st;
}

#endif
