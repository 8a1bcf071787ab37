// Sequence-to-sequence conversion of symbol strings (letters to phones, undiacritised to
// diacritised letters): an encoder network, a variable-length decoder network and an attention
// step between them.
//
// Model JSON: {"version": 1, "encoder": <symbol JSON of a plain network>, "decoder": <symbol
// JSON with a valid variable-length block>, "attention": {"version": 1, "type": "seq2seq",
// "encoder_state": name, "decoder_state": name}, "max_length": n >= 1}; parameters and initial
// conditions are loaded separately for the encoder and the decoder. A load builds new networks
// and keeps them only when everything loaded, so a failure leaves nothing half-built.
//
// Conversion: every state is reset, the encoder steps once per input symbol (its input tensor
// holds one float), the attention passes on the encoder state after the last symbol as the
// decoder's first input, then the decoder steps on its own state, one output symbol (its token,
// truncated) per step, until the stop token (never part of the output) or max_length symbols.
// The only attention kind, "seq2seq", carries one context vector; the three sizes it joins
// must agree. The flat handles QNDNN_EncoderDecoder, QNDNN_EncoderDecoderExec,
// QNDNN_AttenionSpec and QNDNN_AttentionExec are these objects.
#ifndef QN_DNN_DNN_ENCDEC_H
#define QN_DNN_DNN_ENCDEC_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "foundation/qntp_intarray.h"

struct cJSON;

namespace qn::dnn {

// The most output symbols one conversion may be asked for: a description asking for more is
// refused, so that a decoder that never stops ends in bounded time.
constexpr uint64_t kMaxDecodeSteps = uint64_t(1) << 20;

class AttentionExec {
 public:
  virtual ~AttentionExec();
  virtual bool process_encoder_output(const QNDNN_tensor *tensor) = 0;
  virtual bool process_decoder_output(const QNDNN_tensor *tensor) = 0;
  virtual QNDNN_tensor *next_decoder_input() = 0;
  virtual void reset_state() = 0;
};

namespace att {

// One context vector: the encoder's state after the last input, then the decoder's own state.
class Seq2Seq : public AttentionExec {
 public:
  // std::invalid_argument "all tensor sizes must be the same" or "tensor size must be larger
  // than zero".
  Seq2Seq(uint64_t encoder_state, uint64_t decoder_state, uint64_t decoder_input);
  ~Seq2Seq() override;
  bool process_encoder_output(const QNDNN_tensor *tensor) override;
  bool process_decoder_output(const QNDNN_tensor *tensor) override;
  QNDNN_tensor *next_decoder_input() override { return context_; }
  void reset_state() override;

 private:
  QNDNN_tensor *context_ = nullptr;
};

}  // namespace att

class AttenionSpec {
 public:
  AttenionSpec() = default;
  AttenionSpec(std::string type, uint64_t encoder_state, uint64_t decoder_state, uint64_t decoder_input);
  // "version" 1 and the strings "type", "encoder_state" and "decoder_state"; false otherwise.
  bool load_json(const cJSON *object);
  // A Seq2Seq for the type "seq2seq", null for any other (its construction may throw).
  AttentionExec *new_executor() const;
  void change_sizes(uint64_t encoder_state, uint64_t decoder_state, uint64_t decoder_input);
  void change_type(const std::string &type) { type_ = type; }

  const std::string &type() const { return type_; }
  uint64_t encoder_state_size() const { return encoder_state_size_; }
  uint64_t decoder_state_size() const { return decoder_state_size_; }
  uint64_t decoder_input_size() const { return decoder_input_size_; }
  const std::string &encoder_state() const { return encoder_state_; }
  const std::string &decoder_state() const { return decoder_state_; }

 private:
  std::string type_;
  uint64_t encoder_state_size_ = 0, decoder_state_size_ = 0, decoder_input_size_ = 0;
  std::string encoder_state_, decoder_state_;
};

class EncoderDecoderExec;

class EncoderDecoder {
 public:
  EncoderDecoder();
  ~EncoderDecoder();
  EncoderDecoder(const EncoderDecoder &) = delete;
  EncoderDecoder &operator=(const EncoderDecoder &) = delete;

  bool load_json(const char *text);
  bool load_json(const char *text, size_t length);
  bool load_json(const cJSON *object);
  bool load_encoder_parameters_lookup(const QNTP_str2doublearray *table);
  bool load_encoder_initial_conditions_lookup(const QNTP_str2doublearray *table);
  bool load_decoder_parameters_lookup(const QNTP_str2doublearray *table);
  bool load_decoder_initial_conditions_lookup(const QNTP_str2doublearray *table);
  // The parameters used in place from float tables the model keeps (Net::load_parameters_f32).
  bool load_encoder_parameters_f32(std::shared_ptr<const QNDNN_f32table> table);
  bool load_decoder_parameters_f32(std::shared_ptr<const QNDNN_f32table> table);
  // Throws when the executor cannot be built.
  EncoderDecoderExec *new_executor() const;

  const Net &encoder() const { return *encoder_; }
  const VariableOutLenNet &decoder() const { return *decoder_; }
  Net &encoder() { return *encoder_; }
  VariableOutLenNet &decoder() { return *decoder_; }
  const AttenionSpec &attention() const { return attention_; }
  uint64_t max_length() const { return max_length_; }

 private:
  std::unique_ptr<Net> encoder_;
  std::unique_ptr<VariableOutLenNet> decoder_;
  AttenionSpec attention_;
  uint64_t max_length_ = 0;
};

class EncoderDecoderExec {
 public:
  explicit EncoderDecoderExec(const EncoderDecoder *model);
  ~EncoderDecoderExec();
  EncoderDecoderExec(const EncoderDecoderExec &) = delete;
  EncoderDecoderExec &operator=(const EncoderDecoderExec &) = delete;

  // True when the stop token ended the output; false for a null input, a failing encoder step,
  // or max_length symbols without the stop token (those stay in the output).
  bool convert(const QNTP_intarray *input, QNTP_intarray *output);
  // count conversions at once, each as convert would make it: ended[q] is convert's result for
  // inputs[q], outputs[q] its output (every output is cleared first). The words run side by
  // side through the encoder and the decoder, so that each weight read serves all of them; each
  // output value is still built in the one-word order, so the results are the same bits. The
  // user callbacks are not called: with one set, or with a network the side-by-side steps do
  // not cover (only embedding, gru, copy, concat, dense and argmax layers, as their description
  // was loaded), the words go one by one through convert. False for null arrays or a null
  // input, output or ended; the executor is left reset.
  bool convert_all(const QNTP_intarray *const *inputs, QNTP_intarray *const *outputs, bool *ended,
                   uint64_t count);
  // Whether convert_all runs words side by side with this model.
  bool runs_side_by_side() const;
  // Encoder steps over the rows, then the decoder loop (no output collected, no resets).
  bool forward(const QNTP_doublematrix *input);
  // With an input one encoder step; with null the decoder loop.
  bool step_forward(const QNTP_doublearray *input);
  bool step_forward(const QNDNN_tensor *input);
  bool step_forwardptr(const double *input);
  void reset();

  void set_encoder_callback(QNDNN_NetExecutor_callback callback, void *user);
  void set_decoder_callback(QNDNN_NetExecutor_callback callback, void *user);
  void set_decoder_stop_callback(QNDNN_NetExecutor_stop_callback callback, void *user);

  Executor &encoder() { return *encoder_; }
  VariableOutLenExecutor &decoder() { return *decoder_; }

 private:
  static void encoder_relay(State *state, void *self);
  static void decoder_relay(State *state, void *self);
  static void decoder_stop_relay(void *self);
  bool decode(QNTP_intarray *output);
  struct Batch;
  struct BatchNet;
  void plan_side_by_side(const EncoderDecoder *model);
  void run_batch(BatchNet &net, const std::vector<uint32_t> &rows);

  std::unique_ptr<Executor> encoder_;
  std::unique_ptr<VariableOutLenExecutor> decoder_;
  std::unique_ptr<AttentionExec> attention_;
  QNDNN_tensor *encoder_state_ = nullptr;
  QNDNN_tensor *decoder_state_ = nullptr;
  uint64_t max_length_ = 0;
  uint64_t counter_ = 0;
  bool stopped_ = false;
  QNDNN_NetExecutor_callback user_encoder_ = nullptr;
  QNDNN_NetExecutor_callback user_decoder_ = nullptr;
  QNDNN_NetExecutor_stop_callback user_stop_ = nullptr;
  void *user_encoder_ptr_ = nullptr;
  void *user_decoder_ptr_ = nullptr;
  void *user_stop_ptr_ = nullptr;
  std::unique_ptr<Batch> batch_;
};

}  // namespace qn::dnn

#endif
