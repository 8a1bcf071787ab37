// What the DNN feature manager's sources share: the pieces of features and question sets the
// reader, the writer and the automatic questions all make.
#ifndef QN_UNITSEL_QNDR_DNNMGR_INTERNAL_H
#define QN_UNITSEL_QNDR_DNNMGR_INTERNAL_H

#include <stdint.h>

#include "unitsel/qndr_dnnmgr.h"

namespace qn::dnnmgr {

// A feature of the name (NULL when memory runs out).
QNDR_dnnfeat *feat_new(const char *name, int32_t continuous, float min, float max);
// A question set appended to the feature: the name (NULL: the feature's name, "_" and its
// number), the embedding name or NULL. NULL when memory runs out.
QNDR_dnnqs *qs_add(QNDR_dnnfeat *feat, const char *name, const char *embedding);
QNDR_dnnqs *last_qs(const QNDR_dnnfeat *feat);
// Adds a value (a value present keeps its id); with a weight the set becomes weighted. In a
// weighted set, the weight of value id k lies at position k - 1 and a value given without a
// weight answers 1.0.
bool qs_add_value(QNDR_dnnqs *qs, const char *value, int32_t length, bool weighted, float weight);
// A token of character data: "value" or "value:weight".
bool qs_add_token(QNDR_dnnqs *qs, const char *token, int32_t length);
// Splits text at white space, feeding each token to the feature's last question set.
void add_tokens(QNDR_dnnfeat *feat, const char *text, int64_t length);

// The questions of features that have neither, the value maps of the voice-level features and
// their defaults: what follows the reading of a text.
void complete(QNDR_dnnmgr *mgr);
void reader_delete(QNDR_dnnmgr_reader *reader);

}  // namespace qn::dnnmgr

#endif
