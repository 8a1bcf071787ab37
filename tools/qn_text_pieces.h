// How the tools hand text to a text-processing channel: as the engine does, in pieces of its
// chunk size (512 bytes), none ending inside a UTF-8 character, the last with the final flag,
// so that what a tool gets back is what a voice's channel would make of the same text.
#ifndef QN_TOOLS_QN_TEXT_PIECES_H
#define QN_TOOLS_QN_TEXT_PIECES_H

#include <cstddef>
#include <string>

#include "textproc/qntp_tpc.h"

namespace qntools {

constexpr size_t kTextPiece = 512;

// The end of the piece that starts at from: cut before a byte that continues a UTF-8 sequence.
inline size_t piece_end(const std::string &s, size_t from) {
  size_t end = from + kTextPiece;
  if (end >= s.size()) return s.size();
  size_t e = end;
  while (e > from && (static_cast<unsigned char>(s[e]) & 0xC0) == 0x80) --e;
  return e > from ? e : end;
}

// The whole text through the channel, piece after piece (an empty text as one final piece).
inline void process_in_pieces(QNTP_tpc *tpc, const std::string &text) {
  size_t at = 0;
  do {
    const size_t end = piece_end(text, at);
    QNTP_tpc_process(tpc, text.data() + at, static_cast<int>(end - at), end >= text.size());
    at = end;
  } while (at < text.size());
}

}  // namespace qntools

#endif
