// The flat interface of network interface descriptions (QNDNN_Interface_*) and their input and
// output symbols (QNDNN_Symbol_*), under the family rule of qndnn_net.h. Symbols belong to their
// interface (or to the network that holds it).
#ifndef QN_DNN_QNDNN_INTERFACE_H
#define QN_DNN_QNDNN_INTERFACE_H

#include <stdint.h>

#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublevector.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_intarray.h"

#ifdef __cplusplus
extern "C" {
#endif

// An empty interface, not loaded.
QNDNN_Interface *QNDNN_Interface_new(void);
void QNDNN_Interface_delete(QNDNN_Interface *iface);
void QNDNN_Interface_clear(QNDNN_Interface *iface);
// Parses a whole document of length bytes; 1 when loaded.
int QNDNN_Interface_parse(QNDNN_Interface *iface, const char *text, uint64_t length);
// Architecture 0 "unknown", 1 "feedforward", 2 "RNN", 3 "LSTM", 4 "gru".
int QNDNN_Interface_arch(const QNDNN_Interface *iface);
int QNDNN_Interface_batch_sz(const QNDNN_Interface *iface);
int QNDNN_Interface_no_rnn_hidden(const QNDNN_Interface *iface);
int QNDNN_Interface_history_length(const QNDNN_Interface *iface);
int QNDNN_Interface_isgluon(const QNDNN_Interface *iface);
int QNDNN_Interface_isloaded(const QNDNN_Interface *iface);
// The number of symbols; -1 when not loaded, 0 for a null handle.
int QNDNN_Interface_no_inputs(const QNDNN_Interface *iface);
int QNDNN_Interface_no_outputs(const QNDNN_Interface *iface);
const char *QNDNN_Interface_input_name(const QNDNN_Interface *iface, int index);
const char *QNDNN_Interface_output_name(const QNDNN_Interface *iface, int index);
void QNDNN_Interface_print(const QNDNN_Interface *iface, QNTP_dystr *out);
void QNDNN_Interface_printl(const QNDNN_Interface *iface, QNTP_dystr *out);
void QNDNN_Interface_printf(const QNDNN_Interface *iface);

const char *QNDNN_Symbol_name(const QNDNN_Symbol *symbol);
// The dimensions, in document order.
const QNTP_intarray *QNDNN_Symbol_shape(const QNDNN_Symbol *symbol);
// The product of the dimensions (1 for no shape).
uint32_t QNDNN_Symbol_sz(const QNDNN_Symbol *symbol);
uint32_t QNDNN_Symbol_no_collections(const QNDNN_Symbol *symbol);
int QNDNN_Symbol_has_collection(const QNDNN_Symbol *symbol, const char *name);
// Positions in the symbol's variable list of the collection's variables, or null.
const QNTP_intarray *QNDNN_Symbol_collection_varidx(const QNDNN_Symbol *symbol, const char *name);
// One 0/1 per variable, or null when no variable has a logarithm applied.
const QNTP_intarray *QNDNN_Symbol_log_applied(const QNDNN_Symbol *symbol);
// One value per variable, or null when all offsets are 0 (all scalings 1).
const QNTP_doublearray *QNDNN_Symbol_offset(const QNDNN_Symbol *symbol);
const QNTP_doublearray *QNDNN_Symbol_scaling(const QNDNN_Symbol *symbol);
// The same as row-vector views, or null.
const QNTP_doublevector *QNDNN_Symbol_offset_vec(const QNDNN_Symbol *symbol);
const QNTP_doublevector *QNDNN_Symbol_scaling_vec(const QNDNN_Symbol *symbol);
void QNDNN_Symbol_print(const QNDNN_Symbol *symbol, QNTP_dystr *out);
void QNDNN_Symbol_printl(const QNDNN_Symbol *symbol, QNTP_dystr *out);

#ifdef __cplusplus
}
#endif

#endif
