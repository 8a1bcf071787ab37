#include "dnn/dnn_executor.h"

#include <functional>

#include "dnn/dnn_net.h"
#include "dnn/dnn_util.h"

namespace qn::dnn {

void QNDNN_NetExecutor_default_callback(State *, void *) {}
void QNDNN_NetExecutor_default_stop_callback(void *) {}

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
}

Executor::~Executor() = default;

void Executor::set_callback(QNDNN_NetExecutor_callback callback, void *user) {
  callback_ = callback;
  user_ = user;
}

void Executor::reset() { state_->reset(); }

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

bool Executor::forward(const QNTP_doublematrix *input, QNTP_doublematrix *output) {
  if (!input || !input_ || QNTP_doublematrix_m(input) < 1 ||
      static_cast<uint64_t>(QNTP_doublematrix_n(input)) != input_sz())
    return false;
  const int32_t rows = QNTP_doublematrix_m(input);
  if (output) {
    if (output_sz() > INT32_MAX || !QNTP_doublematrix_resize(output, rows, static_cast<int32_t>(output_sz())))
      return false;
  }
  for (int32_t r = 0; r < rows; ++r) {
    QNDNN_tensor_copy_from_doubles(QNTP_doublematrix_get_row_ptr(input, r), input_sz(), input_);
    run_layers();
    if (output) QNDNN_tensor_copy_to_doubles(output_, QNTP_doublematrix_get_row_ptr(output, r), output_sz());
    call_step();
  }
  return true;
}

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
  for (auto &l : layers_) {
    try {
      l->bind(state_.get());
    } catch (const std::bad_function_call &) {
      ok = false;
    }
    if (!l->bound()) ok = false;
  }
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

void VariableOutLenExecutor::after_step() {
  if (stopped_) return;
  call_step();
  if (stopped_) return;
  if (current_token() == stop_token_) {
    stopped_ = true;
    if (stop_callback_) stop_callback_(stop_user_);
  }
}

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

bool VariableOutLenExecutor::forward(const QNTP_doublematrix *input) {
  if (!input || !input_ || QNTP_doublematrix_m(input) < 1 ||
      static_cast<uint64_t>(QNTP_doublematrix_n(input)) != input_sz())
    return false;
  for (int32_t r = 0; r < QNTP_doublematrix_m(input); ++r)
    if (!step_forwardptr(QNTP_doublematrix_get_row_ptr(input, r))) return false;
  return finishing_run();
}

}  // namespace qn::dnn
