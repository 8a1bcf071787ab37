// The engine's calls into parts of the layers below it that are not in the tree yet. Each
// function does what the engine needs of that part and, until it exists, answers "none": so far
// only the lattice's table of chosen units, which a channel's QNDREN_engine_chan_get_last_units
// hands out (null until then).
#ifndef QN_ENGINE_QNDREN_LAYERS_H
#define QN_ENGINE_QNDREN_LAYERS_H

#include "engine/qndren_internal.h"

namespace qn::eng::layers {

// ---- unit selection ----
// The text table of the units the lattice chose; null without a lattice.
const char *lattice_result(QNDR_spurt *spurt);

}  // namespace qn::eng::layers

#endif
