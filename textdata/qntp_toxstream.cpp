/*
 * Walks arrays of token or spurt pointers to reset their records, find tokens that have normalised
 * text, or dump everything as text. The arrays hold only borrowed pointers, so the release calls
 * clear the records but leave the array's own entries in place. The searches share one test for a
 * real token, and the spurt dump goes through the token dump for each spurt.
 */
#include "textdata/qntp_toxstream.h"

#include <cstdio>

#include "foundation/qntp_dump.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_voidparray.h"

namespace {

QNTP_toxtoken *token_at(QNTP_toxstream *s, int i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(s, static_cast<uint32_t>(i)));
}

int size_of(QNTP_array *s) { return static_cast<int>(QNTP_voidparray_sz(s)); }

// A token with no normalised text, such as one that only carries tags, does not count as real.
bool real(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return n && n[0];
}

}  // namespace

extern "C" {

int QNTP_toxstream_release_tox(QNTP_toxstream *stream) {
  int n = size_of(stream);
  for (int i = 0; i < n; ++i) QNTP_toxtoken_clear(token_at(stream, i));
  return n;
}

int QNTP_toxspstream_release_tox(QNTP_toxspstream *stream) {
  int n = size_of(stream);
  for (int i = 0; i < n; ++i)
    QNTP_toxspurt_clear(static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(stream, i)));
  return n;
}

// Index 0 is not tested, so a result of 0 means that no later token is real.
int QNTP_toxstream_last_realtk(QNTP_toxstream *stream) {
  for (int i = size_of(stream) - 1; i >= 1; --i)
    if (real(token_at(stream, i))) return i;
  return 0;
}

// The start index itself counts and a negative one becomes 0; -1 means nothing was found.
int QNTP_toxstream_next_realtkidx(QNTP_toxstream *stream, int i) {
  int n = size_of(stream);
  for (int k = i < 0 ? 0 : i; k < n; ++k)
    if (real(token_at(stream, k))) return k;
  return -1;
}

QNTP_toxtoken *QNTP_toxstream_next_realtk(QNTP_toxstream *stream, int i) {
  int k = QNTP_toxstream_next_realtkidx(stream, i);
  return k < 0 ? nullptr : token_at(stream, k);
}

// Also inclusive of i. An index past the end is pulled back to the last token, while a negative
// one gives NULL.
QNTP_toxtoken *QNTP_toxstream_prev_realtk(QNTP_toxstream *stream, int i) {
  if (i < 0) return nullptr;
  int n = size_of(stream);
  if (i >= n) i = n - 1;
  for (int k = i; k >= 0; --k)
    if (real(token_at(stream, k))) return token_at(stream, k);
  return nullptr;
}

int QNTP_toxstream_print(QNTP_toxstream *stream, QNTP_dystr *out) {
  int n = size_of(stream);
  for (int i = 0; i < n; ++i) QNTP_toxtoken_print(token_at(stream, i), out);
  return n;
}

int QNTP_toxstream_printf(QNTP_toxstream *stream) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 1024);
  if (!s) return 0;
  int n = QNTP_toxstream_print(stream, s);
  QNTP_dump_printf("%s\n", QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
  return n;
}

int QNTP_toxspstream_print(QNTP_toxspstream *stream, QNTP_dystr *out) {
  int n = size_of(stream);
  for (int i = 0; i < n; ++i) {
    QNTP_toxspurt *sp = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(stream, i));
    if (!sp) continue;
    QNTP_toxstream_print(sp->tokens, out);
    // A phrases count of 0 means the spurt has no phrase position to print.
    if (sp->phrases != 0) {
      QNTP_dystr_append(out, "PHRASE ", 7);
      QNTP_dystr_appendint(out, sp->phrase);
      QNTP_dystr_append(out, " of ", 4);
      QNTP_dystr_appendint(out, sp->phrases);
      QNTP_dystr_append(out, "\n", 1);
    } else {
      QNTP_dystr_append(out, "PHRASE\n", 7);
    }
  }
  return n;
}

int QNTP_toxspstream_printf(QNTP_toxspstream *stream) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 1024);
  if (!s) return 0;
  int n = QNTP_toxspstream_print(stream, s);
  QNTP_dump_printf("%s\n", QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
  return n;
}

}  // extern "C"
