// The whole channel on arbitrary input: the first byte picks the channel type, the second the
// size of the pieces the text is fed in. Spurts must be numbered 1, 2, ... within a job, and
// every spurt must write as spurt XML, under the sanitizers without a fault.
#include <stdint.h>
#include <stdlib.h>

#include "foundation/qntp_dystr.h"
#include "textdata/qntp_toxspurt_xml.h"
#include "textproc/qntp_cbout.h"
#include "textproc/qntp_tpc.h"

namespace {

struct Seen {
  uint32_t next = 1;
  QNTP_dystr *xml = QNTP_dystr_new(nullptr, 0);
};

void on_phrase(QNTP_cbout *, void *u, QNTP_toxspurt *spurt, int *, int *) {
  Seen *seen = static_cast<Seen *>(u);
  if (QNTP_cbout_sptid(spurt) != seen->next) abort();
  seen->next += 1;
  QNTP_toxspurt_xml(spurt, seen->xml);
}

int on_app(void *, const char *tag, int length) {
  if (!tag || length < 0) abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint32_t type = data[0] % QNTP_TPC_NTYPES;
  size_t piece = 1 + static_cast<size_t>(data[1]) * 17;
  const char *text = reinterpret_cast<const char *>(data + 2);
  size_t n = size - 2;
  QNTP_tpc *c = QNTP_tpc_newtype(nullptr, nullptr, data[0] & 0x80 ? 0 : 1, "fz", type);
  if (!c) return 0;
  Seen seen;
  QNTP_tpc_set_phrase_callback(c, on_phrase, &seen, nullptr, nullptr);
  if (data[0] & 0x40) QNTP_tpc_set_application_callback(c, on_app, &seen);
  for (int job = 0; job < 2; ++job) {
    seen.next = 1;
    for (size_t at = 0; at < n; at += piece) {
      size_t len = n - at < piece ? n - at : piece;
      QNTP_tpc_process(c, text + at, static_cast<int>(len), 0);
    }
    QNTP_tpc_process(c, "", 0, 1);
  }
  QNTP_tpc_norm(c, "<speak>a</speak>");
  QNTP_dystr_delete(seen.xml);
  QNTP_tpc_delete(c);
  return 0;
}
