/*
 * Exposes a parsed network description and its symbols to C through opaque handles, each function
 * forwarding to one method of the object behind the handle. Null handles give 0, null or no
 * action, and the operations run in guards turn exceptions into the same values. An interface is
 * created empty-handed by new, filled by parse from XML text, queried and finally deleted. Symbols
 * are only read here, through const handles.
 */
#include "dnn/qndnn_interface.h"

#include "dnn/dnn_interface.h"
#include "dnn/qndnn_guard.h"

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;
using qn::dnn::flat::text;

extern "C" {

QNDNN_Interface *QNDNN_Interface_new(void) {
  // The type is named because nullptr alone would not deduce a usable pointer type. A failing
  // allocation or constructor thus ends as a null handle.
  return guard<QNDNN_Interface *>(nullptr, [] { return new qn::dnn::Interface(); });
}

void QNDNN_Interface_delete(QNDNN_Interface *iface) {
  guard_void([&] { delete iface; });
}

void QNDNN_Interface_clear(QNDNN_Interface *iface) {
  if (iface) guard_void([&] { iface->clear(); });
}

int QNDNN_Interface_parse(QNDNN_Interface *iface, const char *xml, uint64_t length) {
  if (!iface) return 0;
  // The length travels with the text and is narrowed to size_t for the method; the text pointer
  // itself is passed on untested.
  return guard(0, [&] { return iface->parse(xml, static_cast<size_t>(length)) ? 1 : 0; });
}

// For the numeric getters a 0 may be the stored value or a null handle, so the handle must be
// tested where that matters.
int QNDNN_Interface_arch(const QNDNN_Interface *iface) { return iface ? iface->arch() : 0; }
int QNDNN_Interface_batch_sz(const QNDNN_Interface *iface) { return iface ? iface->batch_size() : 0; }
int QNDNN_Interface_no_rnn_hidden(const QNDNN_Interface *iface) { return iface ? iface->rnn_hidden() : 0; }
int QNDNN_Interface_history_length(const QNDNN_Interface *iface) { return iface ? iface->history_length() : 0; }
// The && covers the null handle and the flag at once, and the result is exactly 1 or 0.
int QNDNN_Interface_isgluon(const QNDNN_Interface *iface) { return iface && iface->gluon() ? 1 : 0; }
int QNDNN_Interface_isloaded(const QNDNN_Interface *iface) { return iface && iface->loaded() ? 1 : 0; }
int QNDNN_Interface_no_inputs(const QNDNN_Interface *iface) { return iface ? iface->no_inputs() : 0; }
int QNDNN_Interface_no_outputs(const QNDNN_Interface *iface) { return iface ? iface->no_outputs() : 0; }

const char *QNDNN_Interface_input_name(const QNDNN_Interface *iface, int index) {
  // The index is forwarded as it is, so any range check belongs to the method.
  return iface ? iface->input_name(index) : nullptr;
}

const char *QNDNN_Interface_output_name(const QNDNN_Interface *iface, int index) {
  return iface ? iface->output_name(index) : nullptr;
}

void QNDNN_Interface_print(const QNDNN_Interface *iface, QNTP_dystr *out) {
  if (iface) guard_void([&] { iface->print(out); });
}

void QNDNN_Interface_printl(const QNDNN_Interface *iface, QNTP_dystr *out) {
  if (iface) guard_void([&] { iface->printl(out); });
}

void QNDNN_Interface_printf(const QNDNN_Interface *iface) {
  if (iface) guard_void([&] { iface->dump(); });
}

// name() has to return a reference to a string the symbol keeps, since a pointer into a temporary
// would dangle on return.
const char *QNDNN_Symbol_name(const QNDNN_Symbol *symbol) { return symbol ? symbol->name().c_str() : nullptr; }
const QNTP_intarray *QNDNN_Symbol_shape(const QNDNN_Symbol *symbol) { return symbol ? symbol->shape() : nullptr; }
uint32_t QNDNN_Symbol_sz(const QNDNN_Symbol *symbol) { return symbol ? symbol->size() : 0; }
uint32_t QNDNN_Symbol_no_collections(const QNDNN_Symbol *symbol) { return symbol ? symbol->no_collections() : 0; }

int QNDNN_Symbol_has_collection(const QNDNN_Symbol *symbol, const char *name) {
  if (!symbol) return 0;
  // A null name throws in text() and comes back as 0, just like a collection that is absent.
  return guard(0, [&] { return symbol->has_collection(text(name)) ? 1 : 0; });
}

const QNTP_intarray *QNDNN_Symbol_collection_varidx(const QNDNN_Symbol *symbol, const char *name) {
  if (!symbol) return nullptr;
  // Null stands for a null symbol, a null name or an exception in the search, so callers must test
  // the result before reading indices from it.
  return guard<const QNTP_intarray *>(nullptr, [&] { return symbol->collection_varidx(text(name)); });
}

const QNTP_intarray *QNDNN_Symbol_log_applied(const QNDNN_Symbol *symbol) {
  return symbol ? symbol->log_applied() : nullptr;
}
const QNTP_doublearray *QNDNN_Symbol_offset(const QNDNN_Symbol *symbol) { return symbol ? symbol->offset() : nullptr; }
const QNTP_doublearray *QNDNN_Symbol_scaling(const QNDNN_Symbol *symbol) {
  return symbol ? symbol->scaling() : nullptr;
}
const QNTP_doublevector *QNDNN_Symbol_offset_vec(const QNDNN_Symbol *symbol) {
  return symbol ? symbol->offset_vec() : nullptr;
}
const QNTP_doublevector *QNDNN_Symbol_scaling_vec(const QNDNN_Symbol *symbol) {
  return symbol ? symbol->scaling_vec() : nullptr;
}

void QNDNN_Symbol_print(const QNDNN_Symbol *symbol, QNTP_dystr *out) {
  // The guard keeps a failure while building text from crossing into C; the caller is not told of
  // it.
  if (symbol) guard_void([&] { symbol->print(out); });
}

void QNDNN_Symbol_printl(const QNDNN_Symbol *symbol, QNTP_dystr *out) {
  if (symbol) guard_void([&] { symbol->printl(out); });
}

}  // extern "C"
