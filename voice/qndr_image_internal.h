// Reading the parts of a voice image that the voice layer reads itself (lexicons, letter-to-sound
// models and their managers): a cursor that hands out the bytes of an image only while they are
// there, every request checked in 64 bits against what is left.
#ifndef QN_VOICE_QNDR_IMAGE_INTERNAL_H
#define QN_VOICE_QNDR_IMAGE_INTERNAL_H

#include <stdint.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_storedio.h"

namespace qn::voice {

struct ImageCursor {
  const char *base;
  uint64_t size;
  uint64_t at = 0;

  ImageCursor(const char *image, uint64_t bytes) : base(image), size(bytes) {}

  uint64_t left() const { return size - at; }
  const char *here() const { return base + at; }
  // The next n bytes; false, with nothing taken, when fewer are left.
  bool take(uint64_t n, const char **where) {
    if (n > left()) return false;
    *where = base + at;
    at += n;
    return true;
  }
  // The next n records of width bytes each, the product formed in 64 bits.
  bool take_array(uint32_t n, uint32_t width, const char **where) {
    return take(static_cast<uint64_t>(n) * width, where);
  }
  bool u32(uint32_t *v) {
    const char *p;
    if (!take(4, &p)) return false;
    *v = qn::io::get_u32(p, 0);
    return true;
  }
  // A dictionary image read completely within the bytes left (stride 1), or NULL with nothing
  // taken; a dictionary whose reading stopped at a bad word is refused with the rest.
  QNTP_dict *dict() {
    if (left() < 4) return nullptr;
    QNTP_dict *d = QNTP_dict_new_const(here(), left());
    if (!d) return nullptr;
    uint64_t sz = QNTP_dict_data_sz(d);
    if (d->mode != QNTP_DICT_MODE_READ || sz > left()) {
      QNTP_dict_delete(d);
      return nullptr;
    }
    QNTP_dict_set_loc(d, 1);
    at += sz;
    return d;
  }
};

}  // namespace qn::voice

#endif
