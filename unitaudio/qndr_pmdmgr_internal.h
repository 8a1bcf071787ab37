// What the request manager's sources share.
#ifndef QN_UNITAUDIO_QNDR_PMDMGR_INTERNAL_H
#define QN_UNITAUDIO_QNDR_PMDMGR_INTERNAL_H

#include <stdint.h>

#include "unitaudio/qndr_pmdmgr.h"

namespace qn::ua::pmod {

// The smallest energy gain a request writes: silence in 16-bit samples.
constexpr float kSilentGain = 0.000001f;

// The type of a value from its first character ("+" or "-" Relative, "a" Absolute, else
// Multiplier).
int32_t value_type(const char *value);
// True outside [0.99, 1.01]: a factor that asks for a change.
bool outside_unity(float x);
// Prosody group g of a phone (0 target, 1 signal processing, 2 vocoder, 3 modification).
QNDR_pros_group *group_of(QNDR_spurt_phone_rec *phone, uint32_t g);
// The field becomes field x x when it holds a positive value, else x.
void combine(float *field, float x);

}  // namespace qn::ua::pmod

#endif
