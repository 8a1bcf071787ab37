// Audio buffer: the transcription (items, their names, times and accessors) and joining buffers.
//
// Names live one after another in the buffer's name text, in item order, so that the image form
// can store them as they lie. A PHONE name that ends in a blank or a digit followed by one more
// character ("ae 1", "ae12") carries a stress or variant suffix; callers are shown the phone
// itself, so the item gets a separate copy without the last two characters and keeps the whole
// name as its full name.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_internal.h"
#include "foundation/qntp_char.h"

namespace qn::abuf {

namespace {

// Points every item's names at the name text again after it moved.
void repoint_names(QNDR_abuf *buf) {
  for (int32_t i = 0; i < buf->trans_sz; ++i) {
    QNDR_abuf_trans *t = &buf->trans[i];
    char *whole = buf->text + t->text_offset;
    if (t->full_name)
      t->full_name = whole;
    else
      t->name = whole;
  }
}

// Room for extra more name bytes. The visible capacity grows in steps of at least 2000 bytes;
// the storage under it doubles.
bool reserve_text(QNDR_abuf *buf, int64_t extra) {
  int64_t need = static_cast<int64_t>(buf->text_sz) + extra;
  if (need > INT32_MAX) return false;
  if (buf->text_alloc == 0 && buf->text) {
    // Names that lie in an image: the buffer takes a copy of its own before it adds to them.
    int64_t cap = buf->text_sz > 0 ? buf->text_sz : 1;
    char *own = static_cast<char *>(std::calloc(static_cast<size_t>(cap), 1));
    if (!own) return false;
    std::memcpy(own, buf->text, static_cast<size_t>(buf->text_sz));
    buf->text = own;
    buf->text_alloc = static_cast<int32_t>(cap);
    buf->text_cap = 0;
    repoint_names(buf);
  }
  if (need <= buf->text_cap && buf->text_alloc > 0) return true;
  int64_t step = need - buf->text_cap;
  if (step < kTextStep) step = kTextStep;
  int64_t cap = static_cast<int64_t>(buf->text_cap) + step;
  if (cap > INT32_MAX) cap = INT32_MAX;
  if (cap > buf->text_alloc) {
    int64_t alloc = 2 * static_cast<int64_t>(buf->text_alloc);
    if (alloc < cap) alloc = cap;
    if (alloc > INT32_MAX) alloc = INT32_MAX;
    char *old = buf->text;
    char *grown = static_cast<char *>(std::realloc(buf->text_alloc > 0 ? old : nullptr,
                                                   static_cast<size_t>(alloc)));
    if (!grown) return false;
    std::memset(grown + buf->text_alloc, 0, static_cast<size_t>(alloc - buf->text_alloc));
    buf->text = grown;
    buf->text_alloc = static_cast<int32_t>(alloc);
    if (grown != old) repoint_names(buf);
  }
  buf->text_cap = static_cast<int32_t>(cap);
  return true;
}

// Room for one more item: the visible capacity grows by 300, the storage under it doubles.
bool reserve_item(QNDR_abuf *buf) {
  if (buf->trans_sz < buf->trans_cap) return true;
  int64_t cap = static_cast<int64_t>(buf->trans_cap) + kTransStep;
  if (cap > INT32_MAX / static_cast<int64_t>(sizeof(QNDR_abuf_trans))) return false;
  if (cap > buf->trans_alloc) {
    int64_t alloc = 2 * static_cast<int64_t>(buf->trans_alloc);
    if (alloc < cap) alloc = cap;
    void *grown = std::realloc(buf->trans, static_cast<size_t>(alloc) * sizeof(QNDR_abuf_trans));
    if (!grown) return false;
    std::memset(static_cast<QNDR_abuf_trans *>(grown) + buf->trans_alloc, 0,
                static_cast<size_t>(alloc - buf->trans_alloc) * sizeof(QNDR_abuf_trans));
    buf->trans = static_cast<QNDR_abuf_trans *>(grown);
    buf->trans_alloc = static_cast<int32_t>(alloc);
  }
  buf->trans_cap = static_cast<int32_t>(cap);
  return true;
}

}  // namespace

bool make_shown(uint32_t type, const char *name, int32_t len, char **shown) {
  *shown = nullptr;
  if (type != QNDR_ABUF_TRANS_TYPE_PHONE || len < 3) return true;
  char c = name[len - 2];
  if (c != ' ' && (c < '0' || c > '9')) return true;
  *shown = static_cast<char *>(std::malloc(static_cast<size_t>(len) - 1));
  if (!*shown) return false;
  std::memcpy(*shown, name, static_cast<size_t>(len) - 2);
  (*shown)[len - 2] = '\0';
  return true;
}

int32_t append_item(QNDR_abuf *buf, const char *name, int32_t len, uint32_t type) {
  if (type >= QNDR_ABUF_TRANS_TYPE_NO_TYPES) return -1;
  if (!name) {
    name = "";
    len = 0;
  }
  // A name ends at its first NUL whatever length is given, so that the name text always holds
  // exactly one terminated name per item.
  len = len < 0 ? static_cast<int32_t>(std::strlen(name)) : static_cast<int32_t>(strnlen(name, len));
  if (!reserve_text(buf, static_cast<int64_t>(len) + 1) || !reserve_item(buf)) return -1;
  char *shown;
  if (!make_shown(type, name, len, &shown)) return -1;
  char *whole = buf->text + buf->text_sz;
  std::memcpy(whole, name, static_cast<size_t>(len));
  whole[len] = '\0';
  int32_t idx = buf->trans_sz;
  QNDR_abuf_trans *t = &buf->trans[idx];
  std::memset(t, 0, sizeof *t);
  t->text_offset = buf->text_sz;
  t->name = shown ? shown : whole;
  t->full_name = shown ? whole : nullptr;
  t->type = type;
  t->start = -1.0f;
  t->end = -1.0f;
  t->start_sample = -1;
  t->end_sample = -1;
  t->sapi_viseme = -1;
  t->disney_viseme = -1;
  t->sapi_phoneid = -1;
  t->mac_phoneid = -1;
  t->pidx = -1;
  buf->text_sz += len + 1;
  buf->type_sz[type]++;
  buf->trans_sz++;
  return idx;
}

int32_t time_to_sample(float t, int32_t rate) {
  if (t == -1.0f || std::isnan(t)) return -1;
  if (t < 0.0f) return 0;
  double s = std::trunc(static_cast<double>(t) * rate);
  // An endless time at rate 0 gives no number: the first sample, as any other time there.
  if (std::isnan(s) || s < 0.0) return 0;
  if (s > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(s);
}

float kept_time(float t) {
  if (t == -1.0f || std::isnan(t)) return -1.0f;
  return t < 0.0f ? 0.0f : t;
}

float sample_to_time(int32_t s, int32_t rate) {
  if (s < 0 || rate <= 0) return -1.0f;
  return static_cast<float>(s) / static_cast<float>(rate);
}

void drop_items(QNDR_abuf *buf, int32_t from) {
  if (!buf->trans) return;
  for (int32_t i = from; i < buf->trans_sz; ++i) {
    QNDR_abuf_trans *t = &buf->trans[i];
    if (t->full_name) std::free(t->name);
    std::memset(t, 0, sizeof *t);
  }
}

}  // namespace qn::abuf

using namespace qn::abuf;

namespace {

// Returns a store to the given size when it grew past the keep threshold.
template <class T>
void shrink(T *&store, int32_t &cap, int32_t &alloc, int32_t keep, int32_t size) {
  if (cap <= keep || alloc == 0) return;
  void *small = std::realloc(store, static_cast<size_t>(size) * sizeof(T));
  if (!small) return;
  store = static_cast<T *>(small);
  std::memset(store, 0, static_cast<size_t>(size) * sizeof(T));
  cap = size;
  alloc = size;
}

}  // namespace

extern "C" {

int32_t QNDR_abuf_trans_append_sample_startend(QNDR_abuf *buf, const char *name, int32_t len,
                                               int32_t start_sample, int32_t end_sample,
                                               uint32_t type) {
  if (!buf) return -1;
  int32_t idx = append_item(buf, name, len, type);
  if (idx < 0) return -1;
  QNDR_abuf_trans *t = &buf->trans[idx];
  t->start_sample = start_sample < 0 ? -1 : start_sample;
  t->end_sample = end_sample < 0 ? -1 : end_sample;
  t->start = sample_to_time(t->start_sample, buf->srate);
  t->end = sample_to_time(t->end_sample, buf->srate);
  return idx;
}

int32_t QNDR_abuf_trans_append(QNDR_abuf *buf, const char *name, int32_t len, uint32_t type,
                               float start, float end) {
  if (!buf) return -1;
  int32_t idx = append_item(buf, name, len, type);
  if (idx < 0) return -1;
  QNDR_abuf_trans *t = &buf->trans[idx];
  t->start = kept_time(start);
  t->end = kept_time(end);
  t->start_sample = time_to_sample(start, buf->srate);
  t->end_sample = time_to_sample(end, buf->srate);
  return idx;
}

void QNDR_abuf_trans_clear(QNDR_abuf *buf) {
  if (!buf) return;
  drop_items(buf, 0);
  buf->trans_sz = 0;
  for (int32_t &n : buf->type_sz) n = 0;
  buf->trans_mk = 0;
  buf->trans_done = -1;
  shrink(buf->trans, buf->trans_cap, buf->trans_alloc, kTransKeep, kTransStep);
  if (buf->text_alloc == 0) {
    // Names in an image stay there; the buffer only forgets them.
    buf->text = nullptr;
    buf->text_cap = 0;
  } else {
    std::memset(buf->text, 0, static_cast<size_t>(buf->text_sz));
    shrink(buf->text, buf->text_cap, buf->text_alloc, kTextKeep, kTextStep);
  }
  buf->text_sz = 0;
}

void QNDR_abuf_limit_trans(QNDR_abuf *buf, float t) {
  if (!buf) return;
  int32_t keep = 0;
  for (int32_t i = 0; i < buf->trans_sz; ++i)
    if (buf->trans[i].start <= t) ++keep;
  if (keep == buf->trans_sz) return;
  // The kept items are the first ones (items are in start order); their names are the start of
  // the name text, so the names of the dropped items go with them.
  int32_t text_end = buf->trans[keep].text_offset;
  drop_items(buf, keep);
  buf->trans_sz = keep;
  for (int32_t &n : buf->type_sz) n = 0;
  for (int32_t i = 0; i < keep; ++i) buf->type_sz[buf->trans[i].type]++;
  if (buf->text_alloc > 0)
    std::memset(buf->text + text_end, 0, static_cast<size_t>(buf->text_sz - text_end));
  buf->text_sz = text_end;
}

QNDR_abuf_trans *QNDR_abuf_get_trans(const QNDR_abuf *buf, int32_t i) {
  if (!buf || i < 0 || i >= buf->trans_sz) return nullptr;
  return &buf->trans[i];
}

int32_t QNDR_abuf_trans_sz(const QNDR_abuf *buf) { return buf ? buf->trans_sz : 0; }
int32_t QNDR_abuf_trans_mk(const QNDR_abuf *buf) { return buf ? buf->trans_mk : 0; }
int32_t QNDR_abuf_trans_done(const QNDR_abuf *buf) { return buf ? buf->trans_done : -1; }

int32_t QNDR_abuf_trans_pidx2idx(const QNDR_abuf *buf, int32_t pidx) {
  if (!buf) return -1;
  for (int32_t i = 0; i < buf->trans_sz; ++i)
    if (buf->trans[i].type == QNDR_ABUF_TRANS_TYPE_PHONE && buf->trans[i].pidx == pidx) return i;
  return -1;
}

const char *QNDR_abuf_trans_name(const QNDR_abuf_trans *item) {
  return item && item->name ? item->name : QNTP_EMPTY_STRING;
}
uint32_t QNDR_abuf_trans_type(const QNDR_abuf_trans *item) {
  return item ? item->type : static_cast<uint32_t>(QNDR_ABUF_TRANS_TYPE_ERROR);
}
float QNDR_abuf_trans_start(const QNDR_abuf_trans *item) { return item ? item->start : -1.0f; }
float QNDR_abuf_trans_end(const QNDR_abuf_trans *item) { return item ? item->end : -1.0f; }
int32_t QNDR_abuf_trans_start_sample(const QNDR_abuf_trans *item) {
  return item ? item->start_sample : -1;
}
int32_t QNDR_abuf_trans_end_sample(const QNDR_abuf_trans *item) {
  return item ? item->end_sample : -1;
}
int32_t QNDR_abuf_trans_phone_stress(const QNDR_abuf_trans *item) {
  if (!item) return -1;
  return item->stress == 0 ? 0 : item->stress - '0';
}
uint32_t QNDR_abuf_trans_phone_sylval(const QNDR_abuf_trans *item) {
  return item ? item->sylval : 0;
}
int32_t QNDR_abuf_trans_sapi_viseme(const QNDR_abuf_trans *item) {
  return item ? item->sapi_viseme : -1;
}
int32_t QNDR_abuf_trans_disney_viseme(const QNDR_abuf_trans *item) {
  return item ? item->disney_viseme : -1;
}
int32_t QNDR_abuf_trans_sapi_phoneid(const QNDR_abuf_trans *item) {
  return item ? item->sapi_phoneid : -1;
}
int32_t QNDR_abuf_trans_mac_phoneid(const QNDR_abuf_trans *item) {
  return item ? item->mac_phoneid : -1;
}

void QNDR_add_word_end(QNDR_abuf *buf, float t) {
  if (!buf) return;
  for (int32_t i = buf->trans_sz - 1; i >= 0; --i) {
    if (buf->trans[i].type == QNDR_ABUF_TRANS_TYPE_WORD) {
      buf->trans[i].end = t;
      return;
    }
  }
}

QNDR_abuf *QNDR_abuf_append(QNDR_abuf *dst, const QNDR_abuf *src) {
  if (!dst || !src || dst == src) return dst;
  int32_t offset = dst->wav_sz;
  float shift = dst->srate > 0 ? static_cast<float>(offset) / static_cast<float>(dst->srate) : 0.0f;
  QNDR_abuf_append_abuf_wav(dst, src);
  for (int32_t i = 0; i < src->trans_sz; ++i) {
    const QNDR_abuf_trans *s = &src->trans[i];
    int32_t idx = append_item(dst, whole_name(s), -1, s->type);
    if (idx < 0) continue;
    QNDR_abuf_trans *t = &dst->trans[idx];
    auto moved = [offset](int32_t v) {
      if (v < 0) return -1;
      int64_t m = static_cast<int64_t>(v) + offset;
      return m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m);
    };
    t->start = s->start == -1.0f ? -1.0f : s->start + shift;
    t->end = s->end == -1.0f ? -1.0f : s->end + shift;
    t->start_sample = moved(s->start_sample);
    t->end_sample = moved(s->end_sample);
    t->stress = s->stress;
    t->sapi_viseme = s->sapi_viseme;
    t->disney_viseme = s->disney_viseme;
    t->sapi_phoneid = s->sapi_phoneid;
    t->mac_phoneid = s->mac_phoneid;
    t->sylval = s->sylval;
    t->pidx = s->pidx;
  }
  return dst;
}

}  // extern "C"
