// Outside markup through the tokeniser in every mode and piece size, and its output through the
// token parser. In the repairing modes every output must be valid UTF-8 without a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/qntp_utf8.h"
#include "tests/textproc/stage_fixture.h"
#include "textdata/qntp_toxstream.h"
#include "textproc/qntp_tokenise.h"
#include "textproc/qntp_toxparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static const char *const modes[] = {"strict_utf8_xml", "strict_xml", "lax", "lax_iso"};
  // Bits 0 and 1 pick the mode, bits 2 to 7 the piece size, and bit 7 also sets plain. So 0x85
  // gives strict_xml, pieces of 1 + 33 * 7 = 232 bytes, and plain.
  int mode = data[0] & 3;
  size_t piece = 1 + ((data[0] >> 2) & 63) * 7;
  bool plain = (data[0] & 0x80) != 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  stagetest::Channel ch(std::string("<tpconfig><tokenise processing_mode='") + modes[mode] +
                            "' context_size='" + std::to_string(1 + (size % 300)) +
                            "'/></tpconfig>",
                        plain ? 0 : 1);
  QNTP_logger_set_off(ch.get()->logger);
  QNTP_tokenise *tk = QNTP_tokenise_new(ch.get());
  QNTP_toxparse *tp = QNTP_toxparse_new(ch.get());
  size_t at = 0;
  // Runs once even for empty text, so a call with flag 1 is made for every input that gets here.
  do {
    size_t n = std::min(piece, text.size() - at);
    bool last = at + n >= text.size();
    const char *chunk = text.data() + at;
    int len = static_cast<int>(n);
    int flag = last ? 1 : 0;
    // When a call on the last piece reports an application tag, further calls with no new text and
    // flag 2 follow until none is reported, and the cap keeps this finite. After an earlier piece
    // the next one is simply fed.
    for (int guard = 0; guard < 100000; ++guard) {
      QNTP_dystr *out = QNTP_tokenise_process(tk, chunk, len, flag);
      int32_t olen = static_cast<int32_t>(QNTP_dystr_sz(out));
      int32_t code = 0;
      // Mode 0 is left out because it is not a repairing mode; -1 is the checker's answer for
      // valid text.
      if (mode >= 1 && olen > 0 && QNTP_check_utf8(QNTP_dystr_cstr(out), olen, &code) != -1)
        abort();
      int32_t tl = 0;
      int found = 0, content = 0;
      QNTP_tokenise_application_tag(tk, &tl, &found, &content);
      QNTP_toxstream *s = QNTP_toxparse_process(tp, QNTP_dystr_cstr(out), olen,
                                                found ? 2 : flag);
      QNTP_toxstream_release_tox(s);
      if (!found || !last) break;
      chunk = "";
      len = 0;
      flag = 2;
    }
    at += n;
  } while (at < text.size());
  QNTP_tokenise_reset(tk, ch.get());
  QNTP_toxparse_reset(tp);
  QNTP_toxparse_delete(tp);
  QNTP_tokenise_delete(tk);
  return 0;
}
