/*
 * Steps a network over one shared state: the input is copied into its tensor, the layers run, the
 * output is copied out, then the callback is called. A plan decides whether dense layers may take
 * many rows together; forward_blocks uses it or falls back to single rows. The variable-length
 * executor takes one step when given an input, and when given null steps on until the stop token
 * or its timeout. State carries over between steps, so unrelated sequences need a reset between
 * them.
 */
#include "dnn/dnn_executor.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "dnn/dnn_layers_matrix.h"
#include "dnn/dnn_net.h"
#include "dnn/dnn_util.h"

namespace qn::dnn {

void QNDNN_NetExecutor_default_callback(State *, void *) {}
void QNDNN_NetExecutor_default_stop_callback(void *) {}

// The order matters: layers must bind before they can be tested, and plan_blocks needs input_,
// output_ and run_ filled in.
Executor::Executor(const Net *net) {
  state_.reset(net->new_state());
  layers_ = net->new_layers();
  for (auto &l : layers_) l->bind(state_.get());
  for (auto &l : layers_)
    if (!l->bound()) throw std::bad_function_call();
  // Whatever the layers wrote while binding becomes part of what a reset returns to.
  state_->set_init();
  input_ = state_->get_tensor(net->input_tensor());
  output_ = state_->get_tensor(net->output_tensor());
  history_length_ = net->history_length();
  for (auto &l : layers_) run_.push_back(l.get());
  plan_blocks();
}

namespace {

// The ranges are half-open, so buffers that merely touch do not count: for floats 0 to 3 and 4 to
// 7 the second test is 4 < 0 + 4, false.
bool overlap(const float *a, uint64_t na, const float *b, uint64_t nb) { return a < b + nb && b < a + na; }

}  // namespace

// Rows can run together only when no row needs a value from the row before it. So each layer must
// be dense and read the network input or the output of a layer ahead of it; reading its own or a
// later output would need the previous row's value. A failed check leaves block_ empty, which
// sends forward_blocks to forward.
void Executor::plan_blocks() {
  // First the check, which allocates nothing (set_layer_property calls this between steps).
  auto dense = [this](size_t k) { return dynamic_cast<layers::Dense *>(run_[k]); };
  // Gives -1 for the network input, the index of the earlier layer whose output matches in address
  // and size, or -2 for neither. Earlier layers are cast without a null test, so they must have
  // passed the loop below first.
  auto source_of = [&](size_t k) {
    const layers::Dense *d = dense(k);
    if (d->input_data() == input_->data && d->input_size() == input_->size) return -1;
    for (size_t e = 0; e < k; ++e)
      if (d->input_data() == dense(e)->output_data() && d->input_size() == dense(e)->output_size())
        return static_cast<int>(e);
    return -2;
  };
  bool ok = input_ && output_ && !run_.empty();
  bool output_found = false;
  for (size_t k = 0; ok && k < run_.size(); ++k) {
    const layers::Dense *d = dense(k);
    if (!d || !d->output_data() || !d->input_data()) {
      ok = false;
      break;
    }
    // Its output is written by it alone and overwrites neither the input nor a tensor read or
    // written before it; its input is the network's input or an earlier output, whole.
    const float *out = d->output_data();
    const uint64_t o = d->output_size();
    ok = !overlap(out, o, input_->data, input_->size) && source_of(k) != -2;
    for (size_t e = 0; ok && e < k; ++e) ok = !overlap(out, o, dense(e)->output_data(), dense(e)->output_size());
    // Some layer must write the whole output tensor, or run_blocks would have no fresh output to
    // copy for each row.
    if (out == output_->data && o == output_->size) output_found = true;
  }
  if (!ok || !output_found) {
    block_.clear();
    return;
  }
  block_.resize(run_.size());
  for (size_t k = 0; k < run_.size(); ++k) {
    block_[k].dense = dense(k);
    block_[k].source = source_of(k);
    // Row q starts at q times the layer's output size: with an output of 3, row 2 starts at float
    // 6.
    block_[k].rows.resize(kBlockRows * block_[k].dense->output_size());
  }
  block_input_.resize(kBlockRows * input_->size);
}

// A block's rows are all computed before the first of its callbacks, so what a callback writes to
// the state does not reach later rows of that block.
bool Executor::run_blocks(const QNTP_doublematrix *input, QNTP_doublematrix *output, int32_t rows) {
  const uint64_t n = input_->size;
  for (int32_t r0 = 0; r0 < rows; r0 += static_cast<int32_t>(kBlockRows)) {
    const uint64_t count = std::min<uint64_t>(kBlockRows, static_cast<uint64_t>(rows - r0));
    for (uint64_t q = 0; q < count; ++q) {
      const double *v = QNTP_doublematrix_get_row_ptr(input, r0 + static_cast<int32_t>(q));
      float *f = block_input_.data() + q * n;
      for (uint64_t i = 0; i < n; ++i) f[i] = static_cast<float>(v[i]);
    }
    // A source index is always below the layer's own, so its rows are already filled when they are
    // read here.
    for (BlockLayer &b : block_) {
      const float *in = b.source < 0 ? block_input_.data() : block_[static_cast<size_t>(b.source)].rows.data();
      b.dense->forward_rows(in, b.rows.data(), count);
    }
    // Row by row, the state as that row's step leaves it, then its output and its callback.
    for (uint64_t q = 0; q < count; ++q) {
      std::memcpy(input_->data, block_input_.data() + q * n, n * sizeof(float));
      for (BlockLayer &b : block_) {
        const uint64_t o = b.dense->output_size();
        std::memcpy(b.dense->output_data(), b.rows.data() + q * o, o * sizeof(float));
      }
      if (output)
        QNDNN_tensor_copy_to_doubles(output_, QNTP_doublematrix_get_row_ptr(output, r0 + static_cast<int32_t>(q)),
                                     output_sz());
      call_step();
    }
  }
  return true;
}

Executor::~Executor() = default;

void Executor::set_callback(QNDNN_NetExecutor_callback callback, void *user) {
  callback_ = callback;
  user_ = user;
}

void Executor::reset() { state_->reset(); }

// The output is copied before the callback, so the caller gets the layers' values even if the
// callback then changes the state.
bool Executor::step_forward(const QNTP_doublearray *input, QNTP_doublearray *output) {
  if (!input || !input_ || QNTP_doublearray_sz(input) != input_sz()) return false;
  QNDNN_tensor_copy_from_doublearray(input, input_);
  run_layers();
  if (output) QNDNN_tensor_copy_to_doublearray(output_, output);
  call_step();
  return true;
}

bool Executor::step_forward(const QNDNN_tensor *input, QNDNN_tensor *output) {
  if (!input || !input_) return false;
  QNDNN_tensor_copy(input, input_);
  run_layers();
  if (output) QNDNN_tensor_copy(output_, output);
  call_step();
  return true;
}

bool Executor::step_forwardptr(const double *input, double *output) {
  if (!input) return false;
  QNDNN_tensor_copy_from_doubles(input, input_sz(), input_);
  run_layers();
  if (output) QNDNN_tensor_copy_to_doubles(output_, output, output_sz());
  call_step();
  return true;
}

// Returns the row count, or 0 on failure. The output is resized before any step runs, so a failure
// here leaves the state as it was.
int32_t Executor::prepare_rows(const QNTP_doublematrix *input, QNTP_doublematrix *output) {
  if (!input || !input_ || QNTP_doublematrix_m(input) < 1 ||
      static_cast<uint64_t>(QNTP_doublematrix_n(input)) != input_sz())
    return 0;
  const int32_t rows = QNTP_doublematrix_m(input);
  if (output) {
    if (output_sz() > INT32_MAX || !QNTP_doublematrix_resize(output, rows, static_cast<int32_t>(output_sz())))
      return 0;
  }
  return rows;
}

bool Executor::forward(const QNTP_doublematrix *input, QNTP_doublematrix *output) {
  const int32_t rows = prepare_rows(input, output);
  if (rows < 1) return false;
  for (int32_t r = 0; r < rows; ++r) {
    QNDNN_tensor_copy_from_doubles(QNTP_doublematrix_get_row_ptr(input, r), input_sz(), input_);
    run_layers();
    if (output) QNDNN_tensor_copy_to_doubles(output_, QNTP_doublematrix_get_row_ptr(output, r), output_sz());
    call_step();
  }
  return true;
}

bool Executor::forward_blocks(const QNTP_doublematrix *input, QNTP_doublematrix *output) {
  if (block_.empty()) return forward(input, output);
  const int32_t rows = prepare_rows(input, output);
  if (rows < 1) return false;
  return run_blocks(input, output, rows);
}

// Changes the current state only: set_init is not called again, so the value does not become part
// of the initial state.
bool Executor::set_value(const std::string &name, const QNDNN_tensor *value) {
  QNDNN_tensor *t = value ? state_->get_tensor(name) : nullptr;
  if (!t) return false;
  QNDNN_tensor_copy(value, t);
  return true;
}

bool Executor::set_layer_property(const std::string &layer, const std::string &key, const SpecValue &value) {
  Layer *target = nullptr;
  for (auto &l : layers_)
    if (l->name() == layer) {
      target = l.get();
      break;
    }
  if (!target || !target->set_property(key, value)) return false;
  bool ok = true;
  // A layer that fails to bind does not end the loop; the others are still bound again and the
  // result is false.
  for (auto &l : layers_) {
    try {
      l->bind(state_.get());
    } catch (const std::bad_function_call &) {
      ok = false;
    }
    if (!l->bound()) ok = false;
  }
  // Binding may have changed the addresses and sizes the old plan was built on, so it is made
  // again even after a failure.
  plan_blocks();
  return ok;
}

bool Executor::set_layer_property(const std::string &layer, const std::string &key, const std::string &text) {
  return set_layer_property(layer, key, SpecValue(text));
}

bool Executor::set_layer_property(const std::string &layer, const std::string &key, float number) {
  return set_layer_property(layer, key, SpecValue(number));
}

// ---- variable output length ------------------------------------------------------------------

VariableOutLenExecutor::VariableOutLenExecutor(const VariableOutLenNet *net)
    : Executor(net),
      stop_token_(net->stop_token()),
      start_token_(static_cast<float>(net->start_token())),
      timeout_(net->timeout()) {
  token_ = state_->get_tensor(net->token_tensor());
  // Written after the initial state was taken, so a reset writes it again.
  QNDNN_tensor_set(token_, 0, start_token_);
}

void VariableOutLenExecutor::set_stop_callback(QNDNN_NetExecutor_stop_callback callback, void *user) {
  stop_callback_ = callback;
  stop_user_ = user;
}

int32_t VariableOutLenExecutor::current_token() const { return util::trunc_i32(QNDNN_tensor_idx(token_, 0)); }

// Unlike reset, this leaves the network state alone, so decoding can go on from where it stopped.
void VariableOutLenExecutor::ignore_last_stop() {
  counter_ = 0;
  stopped_ = false;
}

void VariableOutLenExecutor::reset() {
  counter_ = 0;
  stopped_ = false;
  state_->reset();
  if (start_token_ > 0.0f) QNDNN_tensor_set(token_, 0, start_token_);
}

// Once stopped, further steps call neither callback until the flag is cleared. The flag is tested
// again after call_step in case the callback itself ran this executor to its stop.
void VariableOutLenExecutor::after_step() {
  if (stopped_) return;
  call_step();
  if (stopped_) return;
  if (current_token() == stop_token_) {
    stopped_ = true;
    if (stop_callback_) stop_callback_(stop_user_);
  }
}

// No new input is written, so the network runs on its own state. The counter rises only after a
// step without a stop: with a timeout of 3, a stop token on the third step leaves it at 2 and
// gives true, while three steps without one bring it to 3 and give false.
bool VariableOutLenExecutor::finishing_run() {
  counter_ = 0;
  while (counter_ < timeout_) {
    run_layers();
    if (stopped_) break;
    call_step();
    if (stopped_) break;
    if (current_token() == stop_token_) {
      stopped_ = true;
      if (stop_callback_) stop_callback_(stop_user_);
      break;
    }
    ++counter_;
  }
  return counter_ < timeout_;
}

// Single steps do not raise the counter. The result turns false when an earlier finishing run used
// up the timeout and nothing has cleared the counter since.
bool VariableOutLenExecutor::step_forward(const QNTP_doublearray *input) {
  if (!input) return finishing_run();
  if (!input_ || QNTP_doublearray_sz(input) != input_sz()) return false;
  QNDNN_tensor_copy_from_doublearray(input, input_);
  run_layers();
  after_step();
  return counter_ < timeout_;
}

bool VariableOutLenExecutor::step_forward(const QNDNN_tensor *input) {
  if (!input) return finishing_run();
  if (!input_ || QNDNN_tensor_sz(input) != input_sz()) return false;
  QNDNN_tensor_copy(input, input_);
  run_layers();
  after_step();
  return counter_ < timeout_;
}

bool VariableOutLenExecutor::step_forwardptr(const double *input) {
  if (!input) return finishing_run();
  QNDNN_tensor_copy_from_doubles(input, input_sz(), input_);
  run_layers();
  after_step();
  return counter_ < timeout_;
}

// The rows are fed as given inputs, then the network runs on alone; a false from a row ends the
// call before that finishing run.
bool VariableOutLenExecutor::forward(const QNTP_doublematrix *input) {
  if (!input || !input_ || QNTP_doublematrix_m(input) < 1 ||
      static_cast<uint64_t>(QNTP_doublematrix_n(input)) != input_sz())
    return false;
  for (int32_t r = 0; r < QNTP_doublematrix_m(input); ++r)
    if (!step_forwardptr(QNTP_doublematrix_get_row_ptr(input, r))) return false;
  return finishing_run();
}

}  // namespace qn::dnn
