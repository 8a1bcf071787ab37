#include "unitsel/qndr_ltcmgr_report.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_mem.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_ltcmgr.h"
#include "voice/qndr_buf.h"

namespace {

const char kHeader[] =
    "diphone next_best tkidx sptid srcs srcm srce vce_p1 vce_p2 tgt_cost cum_cost no_slots pipebreak p1_word\n";

// The buffer grows by at least its first size at an addition and keeps any addition that leaves
// it some room: pieces this small always go in whole, however long the text they come from.
const size_t kPiece = 256;

void add_text(QNDR_buf *buf, const char *text, size_t len) {
  char piece[kPiece + 1];
  for (size_t at = 0; at < len; at += kPiece) {
    const size_t n = len - at < kPiece ? len - at : kPiece;
    memcpy(piece, text + at, n);
    piece[n] = '\0';
    QNDR_buf_add(buf, piece);
  }
}

// One line formatted at the length its fields need: a word or recording id of any length keeps
// the line's end, so that the next slot's line starts on a line of its own.
void add_line(QNDR_buf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add_line(QNDR_buf *buf, const char *format, ...) {
  char small[192];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) return add_text(buf, small, static_cast<size_t>(n));
  char *big = static_cast<char *>(QNTP_malloc(static_cast<size_t>(n) + 1));
  if (!big) return;
  va_start(args, format);
  vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  add_text(buf, big, static_cast<size_t>(n));
  QNTP_free(big);
}

const char *field(const char *text) { return text && text[0] ? text : QNTP_HYPHEN; }

// The word of the unit's phone, from the voice's word dictionary or the spurt's own.
const char *word_of(const QNDR_spurt *s, const QNDR_ltc_slot *slot) {
  const int32_t p = slot->phone;
  if (p < 0 || p >= s->n_phone) return QNTP_HYPHEN;
  const int32_t w = s->phones[p].word;
  if (w < 0 || w >= s->n_word) return QNTP_HYPHEN;
  return field(QNDR_spurt_word_text(s, s->words[w].id));
}

}  // namespace

extern "C" {

const char *TEMP_lattice_result(QNDR_spurt *spurt) {
  QNDR_ltcmgr *m = spurt ? spurt->ltc : nullptr;
  if (!m || (spurt->unittype != 0 && spurt->unittype != 2)) return nullptr;
  QNDR_buf *info = spurt->infobuf;
  QNDR_buf_clear(info);
  QNDR_buf_add(info, kHeader);
  const char *const names[5] = {"srcs", "srcm", "srce", "vce_p1", "vce_p2"};
  const QNDR_feat *feats[5];
  for (int i = 0; i < 5; ++i) {
    feats[i] = QNDR_feat_featstr(m->voice, names[i], -1);
    if (feats[i] && (feats[i]->offset < 0 || feats[i]->offset >= m->width)) feats[i] = nullptr;
  }
  for (int32_t t = 0; t < m->n_slots; ++t) {
    QNDR_ltc_slot *sl = &m->slots[t];
    const QNDR_ltc_nominee &nm = sl->nominee;
    if (!nm.tk) break;
    float v[5];
    for (int i = 0; i < 5; ++i) v[i] = feats[i] ? QNDR_feat_int2ext_float(feats[i], nm.tk[feats[i]->offset]) : 0.0f;
    add_line(info, "%s_%s %d %d %s %.6f %.6f %.6f %.6f %.6f %.3f %.3f %d %d %s\n",
             field(QNDR_ltcmgr_p1(spurt, sl)), field(QNDR_ltcmgr_p2(spurt, sl)), QNDR_ltcmgr_nb(m->voice, sl),
             nm.cidx, field(QNDR_ltcmgr_slot_sptid(spurt, &nm)), v[0], v[1], v[2], v[3], v[4], nm.tgt, nm.cum,
             sl->n_nom, QNDR_ltcmgr_pipe(sl) ? 1 : 0, word_of(spurt, sl));
  }
  return QNDR_buf_get(info);
}

}  // extern "C"
