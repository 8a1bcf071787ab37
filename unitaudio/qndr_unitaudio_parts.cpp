/*
 * Connects the unit-audio layer to a voice by storing its functions in the voice's parts table,
 * through which the voice layer can call them. A caller can have its own table filled, or take the
 * ready-made one that holds these entries alone.
 */
#include "unitaudio/qndr_unitaudio_parts.h"

#include "audio/qndr_abuf.h"
#include "audio/qndr_track.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_pmdmgr.h"
#include "unitaudio/qndr_unitdec.h"

extern "C" {

void QNDR_unitaudio_register_parts(QNDR_voice_parts *parts) {
  if (!parts) return;
  parts->audmgr_release_file = QNDR_audmgr_release_file;
  parts->audmgr_delete = QNDR_audmgr_delete;
  parts->audmgr_samplerate = QNDR_audmgr_samplerate;
  parts->add_trans_mark_sil = QNDR_add_trans_mark_sil;
  parts->pmdmgr_new = QNDR_pmdmgr_new;
  parts->pmdmgr_set_target_type = QNDR_pmdmgr_set_target_type;
  parts->pmdmgr_delete = QNDR_pmdmgr_delete;
  parts->unitdec_delete = QNDR_unitdec_delete;
  if (!parts->abuf_clear) parts->abuf_clear = QNDR_abuf_clear;
  if (!parts->abuf_delete) parts->abuf_delete = QNDR_abuf_delete;
  if (!parts->track_delete) parts->track_delete = QNDR_track_delete;
}

const QNDR_voice_parts *QNDR_unitaudio_parts(void) {
  // Built on the first call and shared afterwards; the language guarantees a single initialisation
  // even with concurrent first calls.
  static const QNDR_voice_parts parts = [] {
    QNDR_voice_parts p = {};
    QNDR_unitaudio_register_parts(&p);
    return p;
  }();
  return &parts;
}

}  // extern "C"
