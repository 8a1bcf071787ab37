// The voice-level features of a voice's managers, by role: names, sizes, defaults and the
// values the last fills wrote.
#include <cstring>
#include <string>

#include "unitsel/qndr_dnnmgr.h"

namespace {

// Role 2 acoustic, 1 prosody, else main; a missing prosody or acoustic manager falls back.
const QNDR_dnnmgr *manager(const QNDR_voice *voice, int32_t role) { return QNDR_dnnmgr_of_role(voice, role); }

// Gives null for a null manager as well as for an index outside the list, so callers test one
// pointer for both. The sign test comes before the unsigned cast, which would turn -1 into a huge
// index.
QNDR_dnnfx *feature(const QNDR_dnnmgr *m, int32_t k) {
  if (!m || k < 0 || static_cast<uint32_t>(k) >= QNTP_voidparray_sz(m->dnnfx)) return nullptr;
  return static_cast<QNDR_dnnfx *>(QNTP_voidparray_idx(m->dnnfx, k));
}

// Ids count from 1 in list order, so id 3 is index 2. An unknown name gives -1, which feature()
// turns into null.
int32_t index_of(const QNDR_dnnmgr *m, const char *name, int32_t length) {
  if (!m || !name) return -1;
  const int32_t id = QNTP_dict_lookup_word(m->dnnfx_names, name, length);
  return id > 0 ? id - 1 : -1;
}

}  // namespace

extern "C" {

int32_t QNDR_dnnmgr_no_dnnfx(const QNDR_voice *voice, int32_t role) {
  const QNDR_dnnmgr *m = manager(voice, role);
  return m ? static_cast<int32_t>(QNTP_voidparray_sz(m->dnnfx)) : 0;
}

const char *QNDR_dnnmgr_dnnfx_name(const QNDR_voice *voice, int32_t role, int32_t k) {
  const QNDR_dnnfx *fx = feature(manager(voice, role), k);
  return fx ? fx->name : nullptr;
}

int32_t QNDR_dnnmgr_dnnfx_sz(const QNDR_voice *voice, int32_t role, int32_t k) {
  const QNDR_dnnfx *fx = feature(manager(voice, role), k);
  return fx ? fx->size : 0;
}

// When the role falls back, this changes the main manager's own feature, so the new default shows
// in every role that shares it. The numeric defaults are recomputed only if the text is accepted.
void QNDR_dnnmgr_dnnfx_set_default(QNDR_voice *voice, int32_t role, int32_t k, const char *text,
                                   int32_t length) {
  QNDR_dnnfx *fx = feature(manager(voice, role), k);
  if (!fx || !text) return;
  if (QNDR_dnnfx_set_default_text(fx, text, length)) QNDR_dnnfx_compute_defaults(fx);
}

void QNDR_dnnmgr_dnnfx_set_default_by_name(QNDR_voice *voice, int32_t role, const char *name,
                                           int32_t name_length, const char *text, int32_t length) {
  // An unknown name arrives as index -1 and changes nothing.
  QNDR_dnnmgr_dnnfx_set_default(voice, role, index_of(manager(voice, role), name, name_length), text, length);
}

double QNDR_dnnmgr_dnnfx_default(const QNDR_voice *voice, int32_t role, int32_t k, int32_t j) {
  const QNDR_dnnfx *fx = feature(manager(voice, role), k);
  if (!fx || j < 0 || j >= fx->size) return -1.0;
  return fx->defaults[j];
}

double QNDR_dnnmgr_dnnfx_default_by_name(const QNDR_voice *voice, int32_t role, const char *name,
                                         int32_t name_length, int32_t j) {
  return QNDR_dnnmgr_dnnfx_default(voice, role, index_of(manager(voice, role), name, name_length), j);
}

double QNDR_dnnmgr_dnnfx_value(const QNDR_spurt *spurt, int32_t role, int32_t row, int32_t k,
                               int32_t j) {
  // Other roles must be refused first, because the choices below treat anything but 1 as role 2.
  if (!spurt || (role != 1 && role != 2) || row < 0 || k < 0 || j < 0) return -1.0;
  const QNDR_voice *voice = QNDR_spurt_voice(spurt);
  if (!voice) return -1.0;
  // The role's own manager: a fill that fell back to the main one has no features of the role.
  const QNDR_dnnmgr *m = role == 1 ? voice->dnnmgr_pros : voice->dnnmgr_acf;
  const QNTP_doublematrix *matrix = role == 1 ? spurt->last_pros_input : spurt->last_acf_input;
  const QNDR_dnnfx *fx = feature(m, k);
  // A negative column is refused before j is added, since -1 with j = 1 would otherwise read
  // column 0.
  if (!fx || !matrix || j >= fx->size || fx->column < 0) return -1.0;
  const int32_t column = fx->column + j;
  // The kept matrix sets the limits: a feature at column 120 with j = 2 needs at least 123
  // columns.
  if (row >= QNTP_doublematrix_m(matrix) || column >= QNTP_doublematrix_n(matrix)) return -1.0;
  return QNTP_doublematrix_get(matrix, row, column);
}

}  // extern "C"
