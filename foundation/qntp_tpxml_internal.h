// What the XML tokenizer keeps to itself but its tests read: the tag patterns read without the
// library.
#ifndef QN_FOUNDATION_QNTP_TPXML_INTERNAL_H
#define QN_FOUNDATION_QNTP_TPXML_INTERNAL_H

#include <stdint.h>

namespace qn::tp {

// The token at text[0..n) (valid UTF-8) as the empty, close and open tag patterns would take it:
// the first of the three slots that matches, in their order, with the match's length in *len; or
// -1 when this reading leaves the tag to the library (the library may still match it then).
int tpxml_ascii_tag(const char *text, int64_t n, int64_t *len);

}  // namespace qn::tp

#endif  // QN_FOUNDATION_QNTP_TPXML_INTERNAL_H
