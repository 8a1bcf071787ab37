// Audio buffer: the text and JSON dumps of buffers and items, and the type-name tables.
#include <cstdio>
#include <cstring>

#include "audio/qndr_abuf.h"
#include "foundation/qntp_dump.h"

extern "C" {

const char *const QNDR_ABUF_TRANS_TYPE_NAMES[6] = {"PHONE", "WORD", "MARK", "ERROR", "NO_TYPES",
                                                   nullptr};
const char *const QNDR_ABUF_TRANS_TYPE_NAMES_PADDED[4] = {"PHONE", "WORD ", "MARK ", "ERROR"};

}  // extern "C"

namespace {

// The type words of the JSON form, by item type.
const char *const kJsonTypes[4] = {"phoneme", "word", "mark", "error"};

void append_times(QNTP_dystr *out, const char *format, float start, float end) {
  char num[64];
  int n = std::snprintf(num, sizeof num, format, static_cast<double>(start), static_cast<double>(end));
  if (n > 0) QNTP_dystr_append(out, num, n < static_cast<int>(sizeof num) ? n : static_cast<int>(sizeof num) - 1);
}

// The dump made by print, written to the standard output followed by the given end.
template <class T>
void print_to_stdout(const T *what, void (*print)(const T *, QNTP_dystr *), const char *end) {
  if (!what) return;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  if (!s) return;
  print(what, s);
  QNTP_dump_write(QNTP_dystr_cstr(s), -1);
  QNTP_dump_write(end, -1);
  QNTP_dystr_delete(s);
}

}  // namespace

extern "C" {

void QNDR_abuf_trans_print(const QNDR_abuf_trans *item, QNTP_dystr *out) {
  if (!item || !out) return;
  const char *type = item->type < 4 ? QNDR_ABUF_TRANS_TYPE_NAMES_PADDED[item->type]
                                    : QNDR_ABUF_TRANS_TYPE_NAMES[QNDR_ABUF_TRANS_TYPE_NO_TYPES];
  QNTP_dystr_append2(out, type, -1, "  ", 2);
  append_times(out, "%.3f %.3f", item->start, item->end);
  QNTP_dystr_append2(out, " ", 1, QNDR_abuf_trans_name(item), -1);
}

void QNDR_abuf_trans_printf(const QNDR_abuf_trans *item) {
  print_to_stdout(item, QNDR_abuf_trans_print, "");
}

void QNDR_abuf_trans_printl(const QNDR_abuf_trans *item, QNTP_dystr *out) {
  if (!item || !out) return;
  if (item->type >= 4) {
    QNTP_dystr_append(out, "{\"error\":\"unknown QNDR_abuf_trans type\"}", -1);
    return;
  }
  QNTP_dystr_append3(out, "{\"type\":\"", -1, kJsonTypes[item->type], -1, "\",\"name\":", -1);
  // Names come from the caller's markup (marks, words): escaped, the listing stays valid JSON.
  QNTP_dystr_append_json(out, QNDR_abuf_trans_name(item));
  append_times(out, ",\"start\":%.3f,\"end\":%.3f}", item->start, item->end);
}

void QNDR_abuf_print(const QNDR_abuf *buf, QNTP_dystr *out) {
  if (!buf || !out) return;
  char head[128];
  int n = std::snprintf(head, sizeof head, "abuf: %d samples at %d Hz, %d items\n", buf->wav_sz,
                        buf->srate, buf->trans_sz);
  if (n > 0) QNTP_dystr_append(out, head, n);
  for (int32_t i = 0; i < buf->trans_sz; ++i) {
    QNDR_abuf_trans_print(&buf->trans[i], out);
    QNTP_dystr_append(out, "\n", 1);
  }
}

void QNDR_abuf_printf(const QNDR_abuf *buf) { print_to_stdout(buf, QNDR_abuf_print, "\n"); }

void QNDR_abuf_printl(const QNDR_abuf *, QNTP_dystr *) {}

}  // extern "C"
