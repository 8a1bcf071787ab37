/*
 * Turns C calls on opaque handles into method calls on the executor and state objects behind them,
 * reporting success as 1 and failure as 0. A null handle is answered before the object is touched,
 * and work that may throw runs in a guard, which turns the exception into the same failure value.
 * A caller therefore cannot tell a null handle from a refused or failing operation. The two
 * executor kinds get their common functions from one macro, while stepping is written out for each
 * because the signatures differ: one kind takes an output argument, the other only an input.
 */
#include "dnn/qndnn_executor.h"

#include "dnn/dnn_executor.h"
#include "dnn/qndnn_guard.h"

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;
using qn::dnn::flat::text;

// The ## operator pastes T into the handle type and the function names, so T = NetExecutor gives
// QNDNN_NetExecutor_delete taking a QNDNN_NetExecutor, and T must be a class with all the methods
// called here. Deleting needs no null test because delete on null does nothing. text() is called
// inside the guarded lambda on purpose: it throws on a null layer, key or value, and the guard
// turns that into 0. The text and the numeric property setter call the same method name and differ
// by the type of the value argument.
#define QNDNN_EXEC_FAMILY(T)                                                                            \
  void QNDNN_##T##_delete(QNDNN_##T *exec) {                                                           \
    guard_void([&] { delete exec; });                                                                   \
  }                                                                                                     \
  QNDNN_NetState *QNDNN_##T##_current_state(const QNDNN_##T *exec) { return exec ? exec->state() : nullptr; } \
  uint32_t QNDNN_##T##_history_length(const QNDNN_##T *exec) { return exec ? exec->history_length() : 0; } \
  uint64_t QNDNN_##T##_input_sz(const QNDNN_##T *exec) { return exec ? exec->input_sz() : 0; }         \
  uint64_t QNDNN_##T##_output_sz(const QNDNN_##T *exec) { return exec ? exec->output_sz() : 0; }       \
  void QNDNN_##T##_reset_state(QNDNN_##T *exec) {                                                      \
    if (exec) guard_void([&] { exec->reset(); });                                                      \
  }                                                                                                     \
  int QNDNN_##T##_set_callback(QNDNN_##T *exec, QNDNN_NetExecutor_callback callback, void *user) {     \
    if (!exec) return 0;                                                                                \
    exec->set_callback(callback, user);                                                                 \
    return 1;                                                                                           \
  }                                                                                                     \
  int QNDNN_##T##_set_layer_property_cstr(QNDNN_##T *exec, const char *layer, const char *key,        \
                                          const char *value) {                                         \
    if (!exec) return 0;                                                                                \
    return guard(0, [&] { return exec->set_layer_property(text(layer), text(key), text(value)) ? 1 : 0; }); \
  }                                                                                                     \
  int QNDNN_##T##_set_layer_property_numeric(QNDNN_##T *exec, const char *layer, const char *key,     \
                                             float value) {                                             \
    if (!exec) return 0;                                                                                \
    return guard(0, [&] { return exec->set_layer_property(text(layer), text(key), value) ? 1 : 0; }); \
  }                                                                                                     \
  int QNDNN_##T##_set_value(QNDNN_##T *exec, const char *name, const QNDNN_tensor *value) {           \
    if (!exec) return 0;                                                                                \
    return guard(0, [&] { return exec->set_value(text(name), value) ? 1 : 0; });                      \
  }

extern "C" {

// No semicolon follows, because the expansion consists of whole function definitions. A function
// added to the macro appears for both kinds and needs a declaration for each in the header.
QNDNN_EXEC_FAMILY(NetExecutor)
QNDNN_EXEC_FAMILY(VariableOutLenExecutor)

int QNDNN_NetExecutor_forward(QNDNN_NetExecutor *exec, const QNTP_doublematrix *input, QNTP_doublematrix *output) {
  // The null test has to stand apart from the guard: a guard catches exceptions, not an access
  // through a null pointer.
  if (!exec) return 0;
  // The literal 0 makes the guard's result type int, so the method's outcome is mapped to 1 or 0
  // inside the lambda.
  return guard(0, [&] { return exec->forward(input, output) ? 1 : 0; });
}

int QNDNN_NetExecutor_forward_blocks(QNDNN_NetExecutor *exec, const QNTP_doublematrix *input,
                                     QNTP_doublematrix *output) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->forward_blocks(input, output) ? 1 : 0; });
}

int QNDNN_NetExecutor_step_forward(QNDNN_NetExecutor *exec, const QNTP_doublearray *input, QNTP_doublearray *output) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->step_forward(input, output) ? 1 : 0; });
}

int QNDNN_NetExecutor_step_forwardptr(QNDNN_NetExecutor *exec, const double *input, double *output) {
  if (!exec) return 0;
  // No lengths come with raw pointers, so nothing here can check them; the caller sizes the
  // buffers from QNDNN_NetExecutor_input_sz and QNDNN_NetExecutor_output_sz, counted in doubles.
  return guard(0, [&] { return exec->step_forwardptr(input, output) ? 1 : 0; });
}

int QNDNN_VariableOutLenExecutor_forward(QNDNN_VariableOutLenExecutor *exec, const QNTP_doublematrix *input) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->forward(input) ? 1 : 0; });
}

int QNDNN_VariableOutLenExecutor_step_forward(QNDNN_VariableOutLenExecutor *exec, const QNTP_doublearray *input) {
  if (!exec) return 0;
  // A null input is passed on rather than refused, since it selects the finishing run; an added
  // null test would cut that off. A result of 0 can mean a time-out, an exception or a null
  // handle.
  return guard(0, [&] { return exec->step_forward(input) ? 1 : 0; });
}

int QNDNN_VariableOutLenExecutor_step_forwardptr(QNDNN_VariableOutLenExecutor *exec, const double *input) {
  if (!exec) return 0;
  // Here too null is a request and not an error, so the pointer goes through untested.
  return guard(0, [&] { return exec->step_forwardptr(input) ? 1 : 0; });
}

int QNDNN_VariableOutLenExecutor_current_token(const QNDNN_VariableOutLenExecutor *exec) {
  // The 0 for a null handle looks the same as a real token 0, so callers that need the difference
  // must test the handle themselves.
  return exec ? exec->current_token() : 0;
}

void QNDNN_VariableOutLenExecutor_ignore_last_stop(QNDNN_VariableOutLenExecutor *exec) {
  if (exec) exec->ignore_last_stop();
}

int QNDNN_VariableOutLenExecutor_set_stop_callback(QNDNN_VariableOutLenExecutor *exec,
                                                   QNDNN_NetExecutor_stop_callback callback, void *user) {
  if (!exec) return 0;
  // The user pointer is handed over together with the callback, so replacing one always replaces
  // the other.
  exec->set_stop_callback(callback, user);
  return 1;
}

void QNDNN_NetState_delete(QNDNN_NetState *state) {
  guard_void([&] { delete state; });
}

QNDNN_tensor *QNDNN_NetState_get_tensor(const QNDNN_NetState *state, const char *name) {
  if (!state || !name) return nullptr;
  // The result type is spelled out because a bare nullptr would deduce std::nullptr_t, which
  // cannot carry the tensor pointer. The name has been tested above and goes in as a plain C
  // string, without text().
  return guard<QNDNN_tensor *>(nullptr, [&] { return state->get_tensor(name); });
}

int QNDNN_NetState_has_tensor(const QNDNN_NetState *state, const char *name) {
  if (!state) return 0;
  // A null name throws in text() and so reads as "no such tensor", the same answer as for a null
  // state.
  return guard(0, [&] { return state->has_tensor(text(name)) ? 1 : 0; });
}

QNDNN_tensor *QNDNN_NetState_global_memory(const QNDNN_NetState *state) {
  return state ? state->global_memory() : nullptr;
}

void QNDNN_NetState_reset(QNDNN_NetState *state) {
  if (state) state->reset();
}

void QNDNN_NetState_set_init(QNDNN_NetState *state) {
  if (state) state->set_init();
}

float QNDNN_NetState_urand(QNDNN_NetState *state) { return state ? state->urand() : 0.0f; }

int32_t QNDNN_NetState_randint(QNDNN_NetState *state) { return state ? state->randint() : 0; }

void QNDNN_NetState_print(const QNDNN_NetState *state, QNTP_dystr *out) {
  // There is no failure value to return, so an exception while printing ends the call silently and
  // the text may be incomplete.
  if (state) guard_void([&] { state->print(out); });
}

void QNDNN_NetState_printl(const QNDNN_NetState *state, QNTP_dystr *out) {
  if (state) guard_void([&] { state->printl(out); });
}

void QNDNN_NetState_printf(const QNDNN_NetState *state) {
  if (state) guard_void([&] { state->dump(); });
}

}  // extern "C"
