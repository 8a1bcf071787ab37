/*
 * Fills a table of function pointers with the unit-selection layer's functions, so that a caller
 * holding the table can create, query and delete these objects through it.
 */
#include "unitsel/qndr_unitsel_parts.h"

#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_diag.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_prnmgr.h"

extern "C" {

// Assigns its own entries and touches no others, so tables of several layers can be filled one
// after another.
void QNDR_unitsel_register_parts(QNDR_voice_parts *parts) {
  if (!parts) return;
  parts->featmgr_delete = QNDR_featmgr_delete;
  parts->featmgr_width = QNDR_featmgr_width;
  parts->featmgr_runwidth = QNDR_featmgr_runwidth;
  parts->featmgr_keeps_diag = QNDR_featmgr_keeps_diag;
  parts->diag_new = QNDR_diag_new;
  parts->diag_clear = QNDR_diag_clear;
  parts->diag_delete = QNDR_diag_delete;
  parts->cfmgr_delete = QNDR_cfmgr_delete;
  parts->cfmgr_finalise = QNDR_cfmgr_finalise;
  parts->ltcmgr_new = QNDR_ltcmgr_new;
  parts->ltcmgr_reset_voice = QNDR_ltcmgr_reset_voice;
  parts->ltcmgr_set_exclude = QNDR_ltcmgr_set_exclude;
  parts->ltcmgr_delete = QNDR_ltcmgr_delete;
  parts->prnmgr_new = QNDR_prnmgr_new;
  parts->prnmgr_delete = QNDR_prnmgr_delete;
  parts->dnnmgr_delete = QNDR_dnnmgr_delete;
}

const QNDR_voice_parts *QNDR_unitsel_parts(void) {
  // Built once, on the first call, and kept until the program ends, so callers must not free it.
  static const QNDR_voice_parts table = [] {
    // Zeroed first, so entries this layer does not set are null.
    QNDR_voice_parts p = {};
    QNDR_unitsel_register_parts(&p);
    return p;
  }();
  return &table;
}

}  // extern "C"
