// The handle types of the flat network interface. Each handle is the runtime object itself,
// passed by pointer: to C++ callers the qn::dnn classes, to C callers opaque structures.
#ifndef QN_DNN_QNDNN_TYPES_H
#define QN_DNN_QNDNN_TYPES_H

#include "dnn/qndnn_tensor.h"

#ifdef __cplusplus
namespace qn::dnn {
class Net;
class VariableOutLenNet;
class Executor;
class VariableOutLenExecutor;
class State;
class Interface;
class Symbol;
class EncoderDecoder;
class EncoderDecoderExec;
class AttenionSpec;
class AttentionExec;
}  // namespace qn::dnn
typedef qn::dnn::Net QNDNN_Net;
typedef qn::dnn::VariableOutLenNet QNDNN_VariableOutLenNet;
typedef qn::dnn::Executor QNDNN_NetExecutor;
typedef qn::dnn::VariableOutLenExecutor QNDNN_VariableOutLenExecutor;
typedef qn::dnn::State QNDNN_NetState;
typedef qn::dnn::Interface QNDNN_Interface;
typedef qn::dnn::Symbol QNDNN_Symbol;
typedef qn::dnn::EncoderDecoder QNDNN_EncoderDecoder;
typedef qn::dnn::EncoderDecoderExec QNDNN_EncoderDecoderExec;
typedef qn::dnn::AttenionSpec QNDNN_AttenionSpec;
typedef qn::dnn::AttentionExec QNDNN_AttentionExec;
#else
typedef struct QNDNN_Net QNDNN_Net;
typedef struct QNDNN_VariableOutLenNet QNDNN_VariableOutLenNet;
typedef struct QNDNN_NetExecutor QNDNN_NetExecutor;
typedef struct QNDNN_VariableOutLenExecutor QNDNN_VariableOutLenExecutor;
typedef struct QNDNN_NetState QNDNN_NetState;
typedef struct QNDNN_Interface QNDNN_Interface;
typedef struct QNDNN_Symbol QNDNN_Symbol;
typedef struct QNDNN_EncoderDecoder QNDNN_EncoderDecoder;
typedef struct QNDNN_EncoderDecoderExec QNDNN_EncoderDecoderExec;
typedef struct QNDNN_AttenionSpec QNDNN_AttenionSpec;
typedef struct QNDNN_AttentionExec QNDNN_AttentionExec;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Called after every executor step with the executor's own state: it may read and write state
// tensors (what it writes is what the next step sees), draw random numbers and step other
// executors, but must not delete the executor that calls it.
typedef void (*QNDNN_NetExecutor_callback)(QNDNN_NetState *state, void *user);
// Called once when a variable-length executor reads its stop token.
typedef void (*QNDNN_NetExecutor_stop_callback)(void *user);

#ifdef __cplusplus
}
#endif

#endif
