// The XML tokenizer on arbitrary bytes, whole and in pieces with a small context: every report
// must be valid UTF-8 without NUL bytes and within the delivered limits, and a tag read without
// the library must be the token the library's first matching tag pattern gives.
#include <pcre.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_tpxml_internal.h"

namespace {

const pcre *utf8_judge() {
  static const pcre *re = [] {
    const char *err;
    int off;
    return pcre_compile("", PCRE_UTF8, &err, &off, nullptr);
  }();
  return re;
}

// PCRE's own check is the judge of what reaches the handlers.
void check_text(const char *s, int n, int max) {
  if (n < 0 || n > max) abort();
  if (n > 0 && memchr(s, 0, static_cast<size_t>(n))) abort();
  int ov[3];
  int rc = pcre_exec(utf8_judge(), nullptr, n > 0 ? s : "", n, 0, 0, ov, 3);
  if (rc == PCRE_ERROR_BADUTF8 || rc == PCRE_ERROR_SHORTUTF8) abort();
}

int on_data(void *, const char *s, int n) {
  check_text(s, n, 0x7FFFFFFF);
  return 1;
}

int on_start(void *, const char *name, const char **atts) {
  check_text(name, static_cast<int>(strlen(name)), QNTP_TPXML_MAX_NAME);
  for (int i = 0; atts[i]; i += 2) {
    if (!atts[i + 1]) abort();
    check_text(atts[i], static_cast<int>(strlen(atts[i])), QNTP_TPXML_MAX_NAME);
    check_text(atts[i + 1], static_cast<int>(strlen(atts[i + 1])), QNTP_TPXML_MAX_VALUE);
  }
  return 1;
}

int on_end(void *, const char *name) {
  check_text(name, static_cast<int>(strlen(name)), QNTP_TPXML_MAX_NAME);
  return 1;
}

int on_cdata(void *) { return 1; }

// At every "<" of valid text: the tag reader's slot and length, when it takes the tag, are the
// library's.
void check_tags(const char *text, int n) {
  int ov[3];
  if (pcre_exec(utf8_judge(), nullptr, n > 0 ? text : "", n, 0, 0, ov, 3) < 0) return;
  const int kTags[] = {QNTP_TPXML_XMLEmpty, QNTP_TPXML_XMLClose, QNTP_TPXML_XMLOpen};
  for (const char *p = static_cast<const char *>(memchr(text, '<', static_cast<size_t>(n))); p;
       p = static_cast<const char *>(memchr(p + 1, '<', static_cast<size_t>(text + n - p - 1)))) {
    int left = static_cast<int>(text + n - p);
    int64_t len = 0;
    int got = qn::tp::tpxml_ascii_tag(p, left, &len);
    if (got < 0) continue;
    int want = -1, want_len = 0, ovl[30];
    for (int slot : kTags) {
      if (QNTP_tpxml_regex_exec(slot, p, left, ovl, 30) > 0) {
        want = slot;
        want_len = ovl[1];
        break;
      }
    }
    if (got != want || len != want_len) abort();
  }
}

QNTP_tpxml *make(uint32_t context) {
  QNTP_tpxml *t = QNTP_tpxml_new();
  QNTP_tpxml_set_element_handler(t, on_start, on_end);
  QNTP_tpxml_set_character_data_handler(t, on_data);
  QNTP_tpxml_set_entity_handler(t, on_data);
  QNTP_tpxml_set_cdata_section_handler(t, on_cdata, on_cdata);
  QNTP_tpxml_set_context_size(t, context);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char *text = reinterpret_cast<const char *>(data);
  int n = static_cast<int>(size);
  check_tags(text, n);
  QNTP_tpxml *t = make(QNTP_TPXML_DEFAULT_CONTEXT);
  if (QNTP_tpxml_parse(t, text, n, 1) != 1) abort();
  QNTP_tpxml_delete(t);

  // Pieces: the first byte chooses the context, the second the piece length.
  if (size >= 2) {
    t = make(data[0] % 48);
    int step = 1 + data[1] % 32;
    for (int at = 0; at < n; at += step)
      QNTP_tpxml_parse(t, text + at, at + step <= n ? step : n - at, 0);
    QNTP_tpxml_parse(t, nullptr, 0, 1);
    QNTP_tpxml_reset(t);
    QNTP_tpxml_parse(t, text, n, 0);
    QNTP_tpxml_delete(t);
  }
  const char *rest = text;
  const char *key, *value;
  int kl, vl;
  int left = n;
  while (left > 0 && (rest = QNTP_get_keyval(rest, left, &key, &kl, &value, &vl)) != nullptr) {
    if (kl < 0 || vl < 0 || key < text || value + vl > text + n) abort();
    left = n - static_cast<int>(rest - text);
  }
  return 0;
}
