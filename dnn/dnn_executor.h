// Executors run one network step by step: each owns a state and bound copies of the network's
// layers; a step copies the input vector into the input tensor, runs every layer once in network
// order, copies the output tensor out and calls the step callback, which may inspect or change
// the state (what it writes is what the next step sees).
//
// A VariableOutLenExecutor runs a variable-length network: after each step it reads the token
// tensor's first float (truncated toward zero) and stops when it equals the stop token, calling
// the stop callback once; without input (the finishing run) it keeps stepping on its own state
// up to the time-out. Once stopped it still runs its layers but calls no callback and reads no
// token until ignore_last_stop or a reset.
//
// forward_blocks runs a network made only of dense layers (each reading the input or an earlier
// dense layer's output, none writing over another's) several rows at a time, reading each weight
// once for the rows of a block; before each row's callback the state is given exactly the
// values that row's own step leaves in it, so callbacks and later steps see what one step per
// row gives, bit for bit (a step of such a network reads nothing it did not write first). Only
// the input matrix is read ahead of the callbacks: for callers whose callback leaves it alone.
// Other networks go one step per row, as forward.
//
// A step allocates nothing and looks no name up; construction throws when the state cannot be
// made or a layer cannot be bound. An executor must not outlive its network. The flat handles
// QNDNN_NetExecutor and QNDNN_VariableOutLenExecutor are these objects.
#ifndef QN_DNN_DNN_EXECUTOR_H
#define QN_DNN_DNN_EXECUTOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dnn/dnn_layer.h"
#include "dnn/dnn_state.h"
#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"

namespace qn::dnn {

namespace layers {
class Dense;
}
class Net;
class VariableOutLenNet;

// The default callbacks, which do nothing.
void QNDNN_NetExecutor_default_callback(State *state, void *user);
void QNDNN_NetExecutor_default_stop_callback(void *user);

class Executor {
 public:
  explicit Executor(const Net *net);
  virtual ~Executor();
  Executor(const Executor &) = delete;
  Executor &operator=(const Executor &) = delete;

  // One step. False, with nothing run, for a null input or one whose length differs from the
  // input tensor's size; the output array is resized to the output size.
  bool step_forward(const QNTP_doublearray *input, QNTP_doublearray *output);
  // The tensor form: min(sizes) floats in and out.
  bool step_forward(const QNDNN_tensor *input, QNDNN_tensor *output);
  // Raw buffers of exactly the input and output sizes; false only for a null input.
  bool step_forwardptr(const double *input, double *output);
  // One step per input row; false for a null input, no rows or a column count other than the
  // input size. The output matrix, when given, is resized to rows x output size.
  bool forward(const QNTP_doublematrix *input, QNTP_doublematrix *output);
  // The same results, in blocks of rows where the network allows it (see above); the callback
  // must change neither the input matrix nor this executor's layers.
  bool forward_blocks(const QNTP_doublematrix *input, QNTP_doublematrix *output);
  // Whether forward_blocks runs this network in blocks.
  bool runs_in_blocks() const { return !block_.empty(); }

  // min(sizes) floats of the tensor into the state tensor of that name.
  bool set_value(const std::string &name, const QNDNN_tensor *value);
  // Changes this executor's own copy of the layer and binds all its layers again; false when no
  // layer has the name, the layer refuses, or a layer then fails to bind.
  bool set_layer_property(const std::string &layer, const std::string &key, const SpecValue &value);
  bool set_layer_property(const std::string &layer, const std::string &key, const std::string &text);
  bool set_layer_property(const std::string &layer, const std::string &key, float number);

  uint64_t input_sz() const { return QNDNN_tensor_sz(input_); }
  uint64_t output_sz() const { return QNDNN_tensor_sz(output_); }
  State *state() const { return state_.get(); }
  uint32_t history_length() const { return history_length_; }
  void set_callback(QNDNN_NetExecutor_callback callback, void *user);
  // The state's reset (and, for a variable-length executor, its start token).
  virtual void reset();

 protected:
  void run_layers() {
    for (Layer *l : run_) l->forward();
  }
  void call_step() {
    if (callback_) callback_(state_.get(), user_);
  }

  // Rows a block of forward runs at once, when the network allows it: enough that the weights,
  // read from memory again for every block (the vocoder runs between blocks), serve many rows.
  static constexpr uint64_t kBlockRows = 64;
  struct BlockLayer {
    layers::Dense *dense;
    int source;  // -1: the network's input; else the block layer whose rows it reads
    std::vector<float> rows;
  };
  // Fills block_ when every layer allows running rows in blocks; empties it otherwise.
  void plan_blocks();
  bool run_blocks(const QNTP_doublematrix *input, QNTP_doublematrix *output, int32_t rows);
  // forward's checks and the output's resizing; the row count, or 0.
  int32_t prepare_rows(const QNTP_doublematrix *input, QNTP_doublematrix *output);

  QNDNN_tensor *input_ = nullptr;
  QNDNN_tensor *output_ = nullptr;
  std::vector<BlockLayer> block_;
  std::vector<float> block_input_;
  std::unique_ptr<State> state_;
  std::vector<std::unique_ptr<Layer>> layers_;
  std::vector<Layer *> run_;
  QNDNN_NetExecutor_callback callback_ = QNDNN_NetExecutor_default_callback;
  void *user_ = nullptr;
  uint32_t history_length_ = 0;
};

class VariableOutLenExecutor : public Executor {
 public:
  explicit VariableOutLenExecutor(const VariableOutLenNet *net);

  // One step with input, or with a null input the finishing run. The result is
  // step counter < timeout: after a stop true, after a time-out false. Size mismatches give false.
  bool step_forward(const QNTP_doublearray *input);
  bool step_forward(const QNDNN_tensor *input);
  bool step_forwardptr(const double *input);
  // One step per row, then the finishing run; its result.
  bool forward(const QNTP_doublematrix *input);

  int32_t current_token() const;
  bool stopped() const { return stopped_; }
  uint64_t step_counter() const { return counter_; }
  // Clears the stop and the step counter.
  void ignore_last_stop();
  // Also clears counter and stop, and writes the start token when it is above 0.
  void reset() override;
  void set_stop_callback(QNDNN_NetExecutor_stop_callback callback, void *user);

 private:
  void after_step();
  bool finishing_run();

  int32_t stop_token_;
  float start_token_;
  uint64_t timeout_;
  QNDNN_tensor *token_ = nullptr;
  uint64_t counter_ = 0;
  bool stopped_ = false;
  QNDNN_NetExecutor_stop_callback stop_callback_ = QNDNN_NetExecutor_default_stop_callback;
  void *stop_user_ = nullptr;
};

}  // namespace qn::dnn

#endif
