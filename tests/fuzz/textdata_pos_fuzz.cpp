// Part-of-speech data from outside bytes: the stored form (both byte orders) and the text form,
// each then asked for the tags of a few words in every context form.
#include <cstdint>
#include <cstdio>
#include <string>

#include "textdata/qntp_pos.h"
#include "textdata/qntp_toxtoken.h"

static void use(QNTP_pos *pos) {
  if (!pos) return;
  const char *one = nullptr;
  QNTP_pos_getpos(nullptr, pos, "of", "course", &one);
  QNTP_voidparray *list = QNTP_voidparray_new();
  QNTP_dystrarray *tags = QNTP_dystrarray_new(0);
  QNTP_toxtoken *tk[3];
  // The middle word holds an underscore and a character reference, to try text that is more than
  // plain letters.
  const char *words[3] = {"the", "a_b&#95;", "walking"};
  for (int i = 0; i < 3; ++i) {
    tk[i] = QNTP_toxtoken_new();
    QNTP_toxtoken_set(tk[i], words[i], -1);
    QNTP_voidparray_add(list, tk[i]);
    // One empty tag is added for each token, which keeps the tags and the token list the same
    // length and in the same order.
    QNTP_dystrarray_add(tags, "", 0);
  }
  for (int form = 0; form <= 6; ++form) {
    QNTP_pos_ctxt w;
    // The context is set up once for each form and then reloaded for each of the three positions,
    // so positions 1 and 2 work on a structure that has already been used.
    QNTP_pos_init_ctxt(&w);
    for (int i = 0; i < 3; ++i) {
      QNTP_pos_load_ctxt(&w, list, tags, 1, i);
      QNTP_pos_getpos_ctxt(nullptr, nullptr, pos, &w, form);
    }
  }
  // The tokens are made here and freed here one by one; deleting the list is a separate step.
  for (int i = 0; i < 3; ++i) QNTP_toxtoken_delete(tk[i]);
  QNTP_voidparray_delete(list);
  QNTP_dystrarray_delete(tags);
  // With a null buffer the call only gives the size needed; the second call fills a buffer of that
  // size. The bound of 1 << 24 keeps the copy below 16 MiB.
  int64_t n = QNTP_pos_write(pos, nullptr, 0);
  if (n > 0 && n < (1 << 24)) {
    std::string b(static_cast<size_t>(n), '\0');
    QNTP_pos_write(pos, &b[0], 0);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  for (int swap = 0; swap <= 1 && size > 0; ++swap) {
    FILE *f = fmemopen(&bytes[0], bytes.size(), "rb");
    if (!f) break;
    QNTP_pos *pos = QNTP_pos_read(f, swap);
    std::fclose(f);
    use(pos);
    QNTP_pos_delete(pos);
  }
  QNTP_pos *t = QNTP_deserialise_pos(bytes.c_str());
  use(t);
  QNTP_pos_delete(t);
  return 0;
}
