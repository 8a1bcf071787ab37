// The line loop of the user-file readers (abbreviations, lexicons): the file is taken a line at
// a time, a long line in pieces of the reader's line size, until its end or until the byte limit
// the caller gave is spent.
#ifndef QN_TEXTDATA_QNTP_USERFILE_INTERNAL_H
#define QN_TEXTDATA_QNTP_USERFILE_INTERNAL_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/qntp_file.h"

namespace qn::tp {

// Hands each piece to handle(piece, length). limit < 0: no limit. The bytes a piece took are
// measured by the file position where it can be asked, else by the piece's length, so a piece
// holding a NUL still counts every byte it took.
template <size_t LineSize, typename Handle>
void for_each_user_line(FILE *file, int32_t limit, Handle handle) {
  char piece[LineSize + 1];
  int64_t consumed = 0;
  for (;;) {
    if (limit >= 0 && consumed >= limit) break;
    int64_t before = ftello(file);
    QNTP_fgets(piece, sizeof piece, file);
    int64_t after = ftello(file);
    int64_t got = (before >= 0 && after >= before) ? after - before
                                                   : static_cast<int64_t>(std::strlen(piece));
    if (got <= 0) break;
    consumed += got;
    handle(piece, static_cast<int32_t>(std::strlen(piece)));
  }
}

}  // namespace qn::tp

#endif
