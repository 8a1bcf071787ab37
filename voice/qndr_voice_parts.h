// The parts table: how a voice and its spurts reach the objects they hold whose code lives in a
// layer above them.
//
// A voice owns managers read from its image (features, cost functions, unit audio, DNN input
// features, the audio library); a spurt owns its lattice, pruning, prosody-modification
// requests, feature diagnostics, unit-audio decoder, scratch audio and signal tracks.
// The voice and the spurt keep them as typed handles and call them only through this table, so
// that the layers that define them (unit selection, unit audio, audio) fill it in without the
// voice or the spurt changing. The entries have the signatures of those families' own functions,
// which are registered as they are.
//
// Whoever builds or loads a voice installs one table on it (QNDR_voice_set_parts); every spurt
// made for the voice takes the voice's table and frees what it made with that same table. A
// missing table, or a missing entry, means the object is absent: the spurt makes no lattice, the
// voice reports no feature width, and so on. Tables are never copied: the pointer must stay
// valid while any voice or spurt uses it (a static table of the layer that fills it).
#ifndef QN_VOICE_QNDR_VOICE_PARTS_H
#define QN_VOICE_QNDR_VOICE_PARTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QNDR_voice QNDR_voice;
typedef struct QNDR_spurt QNDR_spurt;

// Held by the voice.
typedef struct QNDR_featmgr QNDR_featmgr;
typedef struct QNDR_cfmgr QNDR_cfmgr;
typedef struct QNDR_audmgr QNDR_audmgr;
typedef struct QNDR_dnnmgr QNDR_dnnmgr;
// The voice's lexicons and letter-to-sound models live in this layer (qndr_lexmgr.h,
// qndr_ltsmgr.h): the voice frees them itself, with no entry here.
typedef struct QNDR_lexmgr QNDR_lexmgr;
typedef struct QNDR_ltsmgr QNDR_ltsmgr;
typedef struct QNDR_abuf_library QNDR_abuf_library;
typedef struct QNDNN_dnnvoice QNDNN_dnnvoice;
// Held by a spurt.
typedef struct QNDR_ltcmgr QNDR_ltcmgr;
typedef struct QNDR_prnmgr QNDR_prnmgr;
typedef struct QNDR_pmdmgr QNDR_pmdmgr;
typedef struct QNDR_diag QNDR_diag;
typedef struct QNDR_unitdec QNDR_unitdec;
typedef struct QNDR_abuf QNDR_abuf;
typedef struct QNDR_track QNDR_track;
typedef struct QNDNN_dnnspurt QNDNN_dnnspurt;

typedef struct QNDR_voice_parts {
  // Feature manager (unit selection): full width W of a token vector, run width of a spurt's
  // feature row, whether it keeps diagnostics records.
  void (*featmgr_delete)(QNDR_featmgr *mgr);
  int32_t (*featmgr_width)(const QNDR_voice *voice);
  int32_t (*featmgr_runwidth)(const QNDR_voice *voice);
  int (*featmgr_keeps_diag)(const QNDR_voice *voice);
  // Cost-function manager (unit selection); finalise returns 1 when the manager is complete.
  void (*cfmgr_delete)(QNDR_cfmgr *mgr);
  int (*cfmgr_finalise)(QNDR_voice *voice);
  // Unit-audio store (unit audio). release_file unmaps the audio the store keeps in a temporary
  // file, closes the file and removes it; the store's own delete does not.
  void (*audmgr_release_file)(QNDR_voice *voice);
  void (*audmgr_delete)(QNDR_audmgr *store);
  int32_t (*audmgr_samplerate)(const QNDR_voice *voice);
  void (*dnnmgr_delete)(QNDR_dnnmgr *mgr);
  void (*abuf_library_delete)(QNDR_abuf_library *library);

  // Lattice (unit selection): made for a spurt whose voice is set; set_exclude stores the
  // exclusion prefix a "usel" element names (at most 17 bytes, not NUL-terminated).
  QNDR_ltcmgr *(*ltcmgr_new)(QNDR_spurt *spurt);
  void (*ltcmgr_reset_voice)(QNDR_ltcmgr *lattice, QNDR_voice *voice);
  void (*ltcmgr_set_exclude)(QNDR_ltcmgr *lattice, const char *prefix, int32_t length);
  void (*ltcmgr_delete)(QNDR_ltcmgr *lattice);
  QNDR_prnmgr *(*prnmgr_new)(QNDR_voice *voice);
  void (*prnmgr_delete)(QNDR_prnmgr *pruning);
  // Prosody-modification requests (unit audio).
  QNDR_pmdmgr *(*pmdmgr_new)(void);
  void (*pmdmgr_set_target_type)(QNDR_pmdmgr *mgr, uint32_t type);
  void (*pmdmgr_delete)(QNDR_pmdmgr *mgr);
  // Feature diagnostics records (unit selection): n records.
  QNDR_diag *(*diag_new)(int32_t n);
  void (*diag_clear)(QNDR_diag *records, int32_t n);
  void (*diag_delete)(QNDR_diag *records);
  // Made by the unit-audio store on first use; the spurt only empties and frees them.
  void (*unitdec_delete)(QNDR_unitdec *decoder);
  void (*abuf_clear)(QNDR_abuf *buffer);
  void (*abuf_delete)(QNDR_abuf *buffer);
  void (*track_delete)(QNDR_track *track);
  // Unit-audio store: the silence and mark items of one place of the spurt appended to a
  // buffer's transcription (place 0 before the first word, 1 after the last, 2 after the word);
  // the spurt's transcription of finished phones asks it for the marks around the words.
  void (*add_trans_mark_sil)(QNDR_spurt *spurt, QNDR_abuf *buffer, int32_t place, int32_t word,
                             float time);
  // Lattice (unit selection): the token id that slot unit holds (its chosen nominee's candidate
  // index); 1 with *tkid set, 0 when the lattice has no such slot. The spurt XML writer lists
  // these per word.
  int (*ltcmgr_unit_tkid)(const QNDR_ltcmgr *lattice, int32_t unit, int32_t *tkid);
} QNDR_voice_parts;

#ifdef __cplusplus
}
#endif

#endif
