/*
 * Stands in for the lattice's unit table by answering null.
 */
#include "engine/qndren_layers.h"

namespace qn::eng::layers {

const char *lattice_result(QNDR_spurt *) { return nullptr; }

}  // namespace qn::eng::layers
