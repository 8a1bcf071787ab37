// The flat interface of executors (QNDNN_NetExecutor_*), variable-length executors
// (QNDNN_VariableOutLenExecutor_*) and their states (QNDNN_NetState_*), under the family rule
// of qndnn_net.h: null handles and every exception give the failure value.
//
// A step allocates nothing; the step callback runs on the stepping thread after the layers and
// after the output was written out (for a variable-length executor before the token test), with
// the executor's own state: it may read and write state tensors, draw random numbers and step
// other executors, but must not delete the executor that calls it.
#ifndef QN_DNN_QNDNN_EXECUTOR_H
#define QN_DNN_QNDNN_EXECUTOR_H

#include <stdint.h>

#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_dystr.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- executors ----
void QNDNN_NetExecutor_delete(QNDNN_NetExecutor *exec);
// The executor's own state, valid while the executor lives.
QNDNN_NetState *QNDNN_NetExecutor_current_state(const QNDNN_NetExecutor *exec);
uint32_t QNDNN_NetExecutor_history_length(const QNDNN_NetExecutor *exec);
uint64_t QNDNN_NetExecutor_input_sz(const QNDNN_NetExecutor *exec);
uint64_t QNDNN_NetExecutor_output_sz(const QNDNN_NetExecutor *exec);
void QNDNN_NetExecutor_reset_state(QNDNN_NetExecutor *exec);
// The step callback and its user pointer (null: none); 1, or 0 for a null handle.
int QNDNN_NetExecutor_set_callback(QNDNN_NetExecutor *exec, QNDNN_NetExecutor_callback callback, void *user);
// Changes the executor's own copy of the layer and binds its layers again.
int QNDNN_NetExecutor_set_layer_property_cstr(QNDNN_NetExecutor *exec, const char *layer, const char *key, const char *value);
int QNDNN_NetExecutor_set_layer_property_numeric(QNDNN_NetExecutor *exec, const char *layer, const char *key, float value);
// min(sizes) floats of the tensor into the state tensor of that name.
int QNDNN_NetExecutor_set_value(QNDNN_NetExecutor *exec, const char *name, const QNDNN_tensor *value);
// One step per input row (output resized to rows x output size, or null).
int QNDNN_NetExecutor_forward(QNDNN_NetExecutor *exec, const QNTP_doublematrix *input, QNTP_doublematrix *output);
// The same results, a network of dense layers run in blocks of rows (the input matrix is read
// ahead of the callbacks, which must leave it alone); other networks step by step.
int QNDNN_NetExecutor_forward_blocks(QNDNN_NetExecutor *exec, const QNTP_doublematrix *input,
                                     QNTP_doublematrix *output);
// One step: the input array's length must equal the input size; the output array (or null) is
// resized to the output size.
int QNDNN_NetExecutor_step_forward(QNDNN_NetExecutor *exec, const QNTP_doublearray *input, QNTP_doublearray *output);
// Raw buffers of exactly the input and output sizes (output may be null).
int QNDNN_NetExecutor_step_forwardptr(QNDNN_NetExecutor *exec, const double *input, double *output);

// ---- variable-length executors ----
void QNDNN_VariableOutLenExecutor_delete(QNDNN_VariableOutLenExecutor *exec);
// The executor's own state, valid while the executor lives.
QNDNN_NetState *QNDNN_VariableOutLenExecutor_current_state(const QNDNN_VariableOutLenExecutor *exec);
uint32_t QNDNN_VariableOutLenExecutor_history_length(const QNDNN_VariableOutLenExecutor *exec);
uint64_t QNDNN_VariableOutLenExecutor_input_sz(const QNDNN_VariableOutLenExecutor *exec);
uint64_t QNDNN_VariableOutLenExecutor_output_sz(const QNDNN_VariableOutLenExecutor *exec);
void QNDNN_VariableOutLenExecutor_reset_state(QNDNN_VariableOutLenExecutor *exec);
// The step callback and its user pointer (null: none); 1, or 0 for a null handle.
int QNDNN_VariableOutLenExecutor_set_callback(QNDNN_VariableOutLenExecutor *exec, QNDNN_NetExecutor_callback callback, void *user);
// Changes the executor's own copy of the layer and binds its layers again.
int QNDNN_VariableOutLenExecutor_set_layer_property_cstr(QNDNN_VariableOutLenExecutor *exec, const char *layer, const char *key, const char *value);
int QNDNN_VariableOutLenExecutor_set_layer_property_numeric(QNDNN_VariableOutLenExecutor *exec, const char *layer, const char *key, float value);
// min(sizes) floats of the tensor into the state tensor of that name.
int QNDNN_VariableOutLenExecutor_set_value(QNDNN_VariableOutLenExecutor *exec, const char *name, const QNDNN_tensor *value);
// One step per row, then the finishing run; its result.
int QNDNN_VariableOutLenExecutor_forward(QNDNN_VariableOutLenExecutor *exec, const QNTP_doublematrix *input);
// One step with input, or with null the finishing run (stepping on its own state up to the
// time-out); 1 while step counter < timeout, that is after a stop, 0 after a time-out.
int QNDNN_VariableOutLenExecutor_step_forward(QNDNN_VariableOutLenExecutor *exec, const QNTP_doublearray *input);
int QNDNN_VariableOutLenExecutor_step_forwardptr(QNDNN_VariableOutLenExecutor *exec, const double *input);
// The token tensor's first float truncated to an integer.
int QNDNN_VariableOutLenExecutor_current_token(const QNDNN_VariableOutLenExecutor *exec);
// Clears the step counter and the stop.
void QNDNN_VariableOutLenExecutor_ignore_last_stop(QNDNN_VariableOutLenExecutor *exec);
int QNDNN_VariableOutLenExecutor_set_stop_callback(QNDNN_VariableOutLenExecutor *exec,
                                                   QNDNN_NetExecutor_stop_callback callback, void *user);

// ---- the state of a running executor ----
// Deletes a state; never one that an executor owns (QNDNN_*_current_state).
void QNDNN_NetState_delete(QNDNN_NetState *state);
QNDNN_tensor *QNDNN_NetState_get_tensor(const QNDNN_NetState *state, const char *name);
int QNDNN_NetState_has_tensor(const QNDNN_NetState *state, const char *name);
QNDNN_tensor *QNDNN_NetState_global_memory(const QNDNN_NetState *state);
void QNDNN_NetState_reset(QNDNN_NetState *state);
void QNDNN_NetState_set_init(QNDNN_NetState *state);
// Float in [0, 1]; 0.0 for a null state.
float QNDNN_NetState_urand(QNDNN_NetState *state);
// Integer in 0 .. 2147483647.
int32_t QNDNN_NetState_randint(QNDNN_NetState *state);
void QNDNN_NetState_print(const QNDNN_NetState *state, QNTP_dystr *out);
void QNDNN_NetState_printl(const QNDNN_NetState *state, QNTP_dystr *out);
void QNDNN_NetState_printf(const QNDNN_NetState *state);

#ifdef __cplusplus
}
#endif

#endif
