/*
 * Exposes the encoder-decoder model, its executor and the attention objects as plain C functions
 * over opaque handles. Each handle is the C++ object itself, so a call tests it for null and
 * forwards to the method, turning a bool result into 1 or 0. Calls that may throw run inside guard
 * or guard_void, which get the failure value where there is one. A model or an attention spec is
 * created and loaded first, then asked for an executor, which does the running and has its own
 * delete function.
 */
#include "dnn/qndnn_encdec.h"

#include "dnn/dnn_encdec.h"
#include "dnn/qndnn_guard.h"

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;
using qn::dnn::flat::text;

extern "C" {

QNDNN_EncoderDecoder *QNDNN_EncoderDecoder_new(void) {
  // The result type is spelled out because a bare nullptr does not name the pointer type wanted.
  return guard<QNDNN_EncoderDecoder *>(nullptr, [] { return new qn::dnn::EncoderDecoder(); });
}

void QNDNN_EncoderDecoder_delete(QNDNN_EncoderDecoder *model) {
  // Deleting null does nothing in C++, so no test is needed here or in the other delete functions.
  guard_void([&] { delete model; });
}

int QNDNN_EncoderDecoder_load_json(QNDNN_EncoderDecoder *model, const char *json) {
  if (!model) return 0;
  return guard(0, [&] { return model->load_json(json) ? 1 : 0; });
}

int QNDNN_EncoderDecoder_load_cjson(QNDNN_EncoderDecoder *model, const cJSON *object) {
  if (!model) return 0;
  // Calls the load_json overload for an already parsed object; the one above takes text. The
  // pointer type alone selects between them.
  return guard(0, [&] { return model->load_json(object) ? 1 : 0; });
}

int QNDNN_EncoderDecoder_load_encoder_parameters_lookup(QNDNN_EncoderDecoder *model, const QNTP_str2doublearray *t) {
  if (!model) return 0;
  return guard(0, [&] { return model->load_encoder_parameters_lookup(t) ? 1 : 0; });
}

int QNDNN_EncoderDecoder_load_encoder_initial_conditions_lookup(QNDNN_EncoderDecoder *model,
                                                                const QNTP_str2doublearray *t) {
  if (!model) return 0;
  return guard(0, [&] { return model->load_encoder_initial_conditions_lookup(t) ? 1 : 0; });
}

namespace {

// Shared body of the two f32 loaders, with encoder choosing the side. It takes ownership of t
// whatever the outcome: the caller must neither delete nor use the table after the call, even when
// the result is 0. The lookup loaders differ, as they only receive a const pointer.
int load_f32(QNDNN_EncoderDecoder *model, QNDNN_f32table *t, bool encoder) {
  try {
    // Should the shared owner not be made, it deletes the table itself.
    std::shared_ptr<const QNDNN_f32table> table(t, QNDNN_f32table_delete);
    // This test has to come after the shared owner is made. Returning earlier for a null model
    // would leak the table the caller has already given up.
    if (!model || !t) return 0;
    // Only the chosen branch is evaluated, so the table is moved once. It is freed when its last
    // shared owner lets go.
    return (encoder ? model->load_encoder_parameters_f32(std::move(table))
                    : model->load_decoder_parameters_f32(std::move(table)))
               ? 1
               : 0;
  } catch (...) {
    // An exception must not cross into C callers, so every failure becomes 0; by then the table
    // belongs to a shared owner or has been deleted.
    return 0;
  }
}

}  // namespace

int QNDNN_EncoderDecoder_load_encoder_parameters_f32(QNDNN_EncoderDecoder *model, QNDNN_f32table *t) {
  return load_f32(model, t, true);
}

int QNDNN_EncoderDecoder_load_decoder_parameters_f32(QNDNN_EncoderDecoder *model, QNDNN_f32table *t) {
  return load_f32(model, t, false);
}

int QNDNN_EncoderDecoder_load_decoder_parameters_lookup(QNDNN_EncoderDecoder *model, const QNTP_str2doublearray *t) {
  if (!model) return 0;
  return guard(0, [&] { return model->load_decoder_parameters_lookup(t) ? 1 : 0; });
}

int QNDNN_EncoderDecoder_load_decoder_initial_conditions_lookup(QNDNN_EncoderDecoder *model,
                                                                const QNTP_str2doublearray *t) {
  if (!model) return 0;
  return guard(0, [&] { return model->load_decoder_initial_conditions_lookup(t) ? 1 : 0; });
}

QNDNN_EncoderDecoderExec *QNDNN_EncoderDecoder_new_executor(const QNDNN_EncoderDecoder *model) {
  if (!model) return nullptr;
  // The caller owns the new executor and releases it with QNDNN_EncoderDecoderExec_delete.
  return guard<QNDNN_EncoderDecoderExec *>(nullptr, [&] { return model->new_executor(); });
}

void QNDNN_EncoderDecoderExec_delete(QNDNN_EncoderDecoderExec *exec) {
  guard_void([&] { delete exec; });
}

int QNDNN_EncoderDecoderExec_convert(QNDNN_EncoderDecoderExec *exec, const QNTP_intarray *input,
                                     QNTP_intarray *output) {
  if (!exec) return 0;
  // Only exec is tested here; input and output reach convert as given, null included.
  return guard(0, [&] { return exec->convert(input, output) ? 1 : 0; });
}

int QNDNN_EncoderDecoderExec_forward(QNDNN_EncoderDecoderExec *exec, const QNTP_doublematrix *input) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->forward(input) ? 1 : 0; });
}

int QNDNN_EncoderDecoderExec_step_forward(QNDNN_EncoderDecoderExec *exec, const QNTP_doublearray *input) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->step_forward(input) ? 1 : 0; });
}

int QNDNN_EncoderDecoderExec_step_forwardptr(QNDNN_EncoderDecoderExec *exec, const double *input) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->step_forwardptr(input) ? 1 : 0; });
}

void QNDNN_EncoderDecoderExec_reset_state(QNDNN_EncoderDecoderExec *exec) {
  // Nothing is returned, so a caller cannot tell a null exec from a completed reset.
  if (exec) guard_void([&] { exec->reset(); });
}

int QNDNN_EncoderDecoderExec_set_encoder_callback(QNDNN_EncoderDecoderExec *exec, QNDNN_NetExecutor_callback cb,
                                                  void *user) {
  if (!exec) return 0;
  // The callback is not examined, so the 1 below says only that exec was not null; a null cb gives
  // 1 as well. The user pointer is passed along unread. The two setters that follow work the same
  // way.
  exec->set_encoder_callback(cb, user);
  return 1;
}

int QNDNN_EncoderDecoderExec_set_decoder_callback(QNDNN_EncoderDecoderExec *exec, QNDNN_NetExecutor_callback cb,
                                                  void *user) {
  if (!exec) return 0;
  exec->set_decoder_callback(cb, user);
  return 1;
}

int QNDNN_EncoderDecoderExec_set_decoder_stop_callback(QNDNN_EncoderDecoderExec *exec,
                                                       QNDNN_NetExecutor_stop_callback cb, void *user) {
  if (!exec) return 0;
  exec->set_decoder_stop_callback(cb, user);
  return 1;
}

QNDNN_AttenionSpec *QNDNN_AttenionSpec_new(const char *type, uint64_t encoder_state_sz, uint64_t decoder_state_sz,
                                           uint64_t decoder_input_sz) {
  // A null type is refused before anything is allocated, while the three sizes go to the
  // constructor unchecked.
  if (!type) return nullptr;
  return guard<QNDNN_AttenionSpec *>(nullptr, [&] {
    return new qn::dnn::AttenionSpec(type, encoder_state_sz, decoder_state_sz, decoder_input_sz);
  });
}

void QNDNN_AttenionSpec_delete(QNDNN_AttenionSpec *spec) {
  guard_void([&] { delete spec; });
}

void QNDNN_AttenionSpec_change_sizes(QNDNN_AttenionSpec *spec, uint64_t encoder_state_sz, uint64_t decoder_state_sz,
                                     uint64_t decoder_input_sz) {
  // The order is encoder state, decoder state, decoder input, as in the constructor call. All
  // three have the same integer type, so the compiler will not notice a swap.
  if (spec) spec->change_sizes(encoder_state_sz, decoder_state_sz, decoder_input_sz);
}

void QNDNN_AttenionSpec_change_type(QNDNN_AttenionSpec *spec, const char *type) {
  // A null type leaves the spec as it was, and the caller is not told.
  if (spec && type) guard_void([&] { spec->change_type(type); });
}

int QNDNN_AttenionSpec_load_json(QNDNN_AttenionSpec *spec, const cJSON *object) {
  if (!spec) return 0;
  return guard(0, [&] { return spec->load_json(object) ? 1 : 0; });
}

QNDNN_AttentionExec *QNDNN_AttenionSpec_new_executor(const QNDNN_AttenionSpec *spec) {
  if (!spec) return nullptr;
  // The spec is const here, and the executor is a separate object that needs its own
  // QNDNN_AttentionExec_delete.
  return guard<QNDNN_AttentionExec *>(nullptr, [&] { return spec->new_executor(); });
}

void QNDNN_AttentionExec_delete(QNDNN_AttentionExec *exec) {
  guard_void([&] { delete exec; });
}

int QNDNN_AttentionExec_process_encoder_output(QNDNN_AttentionExec *exec, const QNDNN_tensor *tensor) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->process_encoder_output(tensor) ? 1 : 0; });
}

int QNDNN_AttentionExec_process_decoder_output(QNDNN_AttentionExec *exec, const QNDNN_tensor *tensor) {
  if (!exec) return 0;
  return guard(0, [&] { return exec->process_decoder_output(tensor) ? 1 : 0; });
}

QNDNN_tensor *QNDNN_AttentionExec_next_decoder_input(QNDNN_AttentionExec *exec) {
  // Hands out the executor's own pointer without making a copy at this level; a null exec gives
  // null.
  return exec ? exec->next_decoder_input() : nullptr;
}

void QNDNN_AttentionExec_reset_state(QNDNN_AttentionExec *exec) {
  if (exec) exec->reset_state();
}

}  // extern "C"
