// The flat interface of encoder-decoder models (QNDNN_EncoderDecoder_*), their executors
// (QNDNN_EncoderDecoderExec_*), attention descriptions (QNDNN_AttenionSpec_*) and attention
// executors (QNDNN_AttentionExec_*), under the family rule of qndnn_net.h.
//
// Use: new, load_json (the model JSON), the four tables, new_executor; then convert any number of
// symbol sequences (each conversion resets every state first). An executor must not outlive
// its model.
#ifndef QN_DNN_QNDNN_ENCDEC_H
#define QN_DNN_QNDNN_ENCDEC_H

#include <stdint.h>

#include "dnn/qndnn_f32table.h"
#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_str2doublearray.h"

typedef struct cJSON cJSON;

#ifdef __cplusplus
extern "C" {
#endif

QNDNN_EncoderDecoder *QNDNN_EncoderDecoder_new(void);
void QNDNN_EncoderDecoder_delete(QNDNN_EncoderDecoder *model);
int QNDNN_EncoderDecoder_load_json(QNDNN_EncoderDecoder *model, const char *text);
int QNDNN_EncoderDecoder_load_cjson(QNDNN_EncoderDecoder *model, const cJSON *object);
int QNDNN_EncoderDecoder_load_encoder_parameters_lookup(QNDNN_EncoderDecoder *model, const QNTP_str2doublearray *t);
int QNDNN_EncoderDecoder_load_encoder_initial_conditions_lookup(QNDNN_EncoderDecoder *model,
                                                                const QNTP_str2doublearray *t);
int QNDNN_EncoderDecoder_load_decoder_parameters_lookup(QNDNN_EncoderDecoder *model, const QNTP_str2doublearray *t);
int QNDNN_EncoderDecoder_load_decoder_initial_conditions_lookup(QNDNN_EncoderDecoder *model,
                                                                const QNTP_str2doublearray *t);
// The parameters used in place from a float table, which the model takes: it is freed with the
// model, or at once when the load fails (0, also for a null table).
int QNDNN_EncoderDecoder_load_encoder_parameters_f32(QNDNN_EncoderDecoder *model, QNDNN_f32table *t);
int QNDNN_EncoderDecoder_load_decoder_parameters_f32(QNDNN_EncoderDecoder *model, QNDNN_f32table *t);
// Null when it cannot be built (an attention type other than "seq2seq", sizes that disagree, a
// layer that does not bind).
QNDNN_EncoderDecoderExec *QNDNN_EncoderDecoder_new_executor(const QNDNN_EncoderDecoder *model);

// Deletes the attention executor, the decoder executor and the encoder executor, in that order.
void QNDNN_EncoderDecoderExec_delete(QNDNN_EncoderDecoderExec *exec);
// The output symbols (cleared first, or null); 1 when the stop token ended them, 0 for a null
// input, a failing encoder step or max_length symbols without the stop token.
int QNDNN_EncoderDecoderExec_convert(QNDNN_EncoderDecoderExec *exec, const QNTP_intarray *input, QNTP_intarray *output);
int QNDNN_EncoderDecoderExec_forward(QNDNN_EncoderDecoderExec *exec, const QNTP_doublematrix *input);
// With an input one encoder step; with null the decoder loop.
int QNDNN_EncoderDecoderExec_step_forward(QNDNN_EncoderDecoderExec *exec, const QNTP_doublearray *input);
int QNDNN_EncoderDecoderExec_step_forwardptr(QNDNN_EncoderDecoderExec *exec, const double *input);
void QNDNN_EncoderDecoderExec_reset_state(QNDNN_EncoderDecoderExec *exec);
int QNDNN_EncoderDecoderExec_set_encoder_callback(QNDNN_EncoderDecoderExec *exec, QNDNN_NetExecutor_callback cb,
                                                  void *user);
int QNDNN_EncoderDecoderExec_set_decoder_callback(QNDNN_EncoderDecoderExec *exec, QNDNN_NetExecutor_callback cb,
                                                  void *user);
int QNDNN_EncoderDecoderExec_set_decoder_stop_callback(QNDNN_EncoderDecoderExec *exec,
                                                       QNDNN_NetExecutor_stop_callback cb, void *user);

// A spec with empty state names; null for a null type.
QNDNN_AttenionSpec *QNDNN_AttenionSpec_new(const char *type, uint64_t encoder_state_sz, uint64_t decoder_state_sz,
                                           uint64_t decoder_input_sz);
void QNDNN_AttenionSpec_delete(QNDNN_AttenionSpec *spec);
void QNDNN_AttenionSpec_change_sizes(QNDNN_AttenionSpec *spec, uint64_t encoder_state_sz, uint64_t decoder_state_sz,
                                     uint64_t decoder_input_sz);
void QNDNN_AttenionSpec_change_type(QNDNN_AttenionSpec *spec, const char *type);
int QNDNN_AttenionSpec_load_json(QNDNN_AttenionSpec *spec, const cJSON *object);
QNDNN_AttentionExec *QNDNN_AttenionSpec_new_executor(const QNDNN_AttenionSpec *spec);

void QNDNN_AttentionExec_delete(QNDNN_AttentionExec *exec);
int QNDNN_AttentionExec_process_encoder_output(QNDNN_AttentionExec *exec, const QNDNN_tensor *tensor);
int QNDNN_AttentionExec_process_decoder_output(QNDNN_AttentionExec *exec, const QNDNN_tensor *tensor);
QNDNN_tensor *QNDNN_AttentionExec_next_decoder_input(QNDNN_AttentionExec *exec);
void QNDNN_AttentionExec_reset_state(QNDNN_AttentionExec *exec);

#ifdef __cplusplus
}
#endif

#endif
