// Spurt XML: the text in which one utterance of text processing leaves for synthesis. Synthesis
// reads exactly this layout (element and attribute order, quoting, tabs and line feeds), so it
// is fixed byte for byte.
//
// Texts and attribute values are escaped ("&amp;", "&lt;", "&gt;", "&apos;"), so that nothing a
// caller writes can open markup of its own in the seam between the two halves. A "lex" element
// without a syllabified pronunciation is written inside a comment, and no "--" is left in such
// a comment's body.
#ifndef QN_TEXTDATA_QNTP_TOXSPURT_XML_H
#define QN_TEXTDATA_QNTP_TOXSPURT_XML_H

#include "foundation/qntp_dystr.h"
#include "textdata/qntp_toxspurt.h"

#ifdef __cplusplus
extern "C" {
#endif

// Empties out and writes the spurt into it; a spurt without tokens writes nothing.
void QNTP_toxspurt_xml(QNTP_toxspurt *spurt, QNTP_dystr *out);

#ifdef __cplusplus
}
#endif

#endif
