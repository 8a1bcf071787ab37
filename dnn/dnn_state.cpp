/*
 * Turns the tensor names, sizes and offsets of a network into one block of floats with a view per
 * name, plus a second block that holds the starting contents. The constructor settles all offsets
 * before it allocates, because the total is known only then. Afterwards reset and set_init copy
 * whole blocks in opposite directions, so pointers from get_tensor stay usable across both. urand
 * and randint draw from one shared generator, so the order in which they are called decides the
 * numbers each gets.
 */
#include "dnn/dnn_state.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "dnn/dnn_net.h"
#include "dnn/dnn_util.h"

namespace qn::dnn {

State::State(const Net *net) : net_(net) {
  if (!net) throw std::invalid_argument("no network");
  const QNTP_strarray *names = net->state_tensor_names_array();
  uint32_t n = QNTP_strarray_sz(names);
  // Explicitly placed tensors first, then the appended ones behind all of them.
  uint64_t total = 0;
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = QNTP_strarray_idx(names, i);
    int32_t declared = net->tensor_offset(name);
    uint64_t size = net->tensor_size(name);
    if (declared < 0) continue;
    uint64_t end = static_cast<uint64_t>(declared) + size;
    // The test on size alone matters because the 64-bit sum can wrap: offset 1 with size 2^64 - 1
    // gives end 0, which the second test would accept.
    if (size > kMaxStateFloats || end > kMaxStateFloats)
      throw std::runtime_error("could not allocate memory for global memory");
    offsets_[name] = static_cast<uint64_t>(declared);
    sizes_[name] = size;
    // The total is the furthest end, not the sum of sizes, so gaps and overlaps are allowed: size
    // 4 at offset 0 and size 2 at offset 10 give 12, and an appended tensor of size 3 then starts
    // at 12 and makes it 15.
    if (end > total) total = end;
  }
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = QNTP_strarray_idx(names, i);
    if (net->tensor_offset(name) >= 0) continue;
    uint64_t size = net->tensor_size(name);
    if (size > kMaxStateFloats || total + size > kMaxStateFloats)
      throw std::runtime_error("could not allocate memory for global memory");
    offsets_[name] = total;
    sizes_[name] = size;
    total += size;
  }
  total_ = total;
  try {
    // With a total of 0 no block and no view is made, so get_tensor returns null even for declared
    // names.
    if (total_ > 0) {
      global_ = QNDNN_tensor_new(total_, 0, nullptr, 0);
      if (!global_) throw std::runtime_error("could not allocate memory for global memory");
      init_ = QNDNN_tensor_new(total_, 0, nullptr, 0);
      if (!init_) throw std::runtime_error("could not allocate memory for combined initial state tensor");
      for (uint32_t i = 0; i < n; ++i) {
        std::string name = QNTP_strarray_idx(names, i);
        QNDNN_tensor *view = QNDNN_tensor_relative_tensor(sizes_[name], offsets_[name], global_);
        if (!view) throw std::runtime_error("could create all tensors in the global memory");
        tensors_[name] = view;
        const QNDNN_tensor *ic = net->initial_condition(name);
        if (ic) {
          if (QNDNN_tensor_sz(ic) != sizes_[name])
            throw std::invalid_argument("initial condition and tensor size do not match!");
          // Where tensors overlap, the initial condition of the one declared later overwrites the
          // shared floats.
          QNDNN_tensor_copyoffset(ic, init_, offsets_[name]);
        }
      }
    }
    seed_ = 0;
    generator_ = std::make_unique<std::mt19937>(seed_);
    if (init_) QNDNN_tensor_copy(init_, global_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the tensors made so
    // far are freed here.
    release();
    throw;
  }
}

State::~State() { release(); }

void State::release() {
  // The views point into the global block, so they go first.
  for (auto &kv : tensors_) QNDNN_tensor_delete(kv.second);
  tensors_.clear();
  QNDNN_tensor_delete(global_);
  global_ = nullptr;
  QNDNN_tensor_delete(init_);
  init_ = nullptr;
  generator_.reset();
}

QNDNN_tensor *State::get_tensor(const std::string &name) const {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : it->second;
}

QNDNN_tensor *State::get_tensor(const char *name) const {
  return name ? get_tensor(std::string(name)) : nullptr;
}

bool State::has_tensor(const std::string &name) const { return tensors_.count(name) != 0; }

// An unknown name gives 0, the same as a tensor placed at the start; has_tensor tells them apart.
uint64_t State::tensor_offset(const std::string &name) const {
  auto it = offsets_.find(name);
  return it == offsets_.end() ? 0 : it->second;
}

void State::reset() {
  if (init_) QNDNN_tensor_copy(init_, global_);
  generator_->seed(seed_);
}

// The seed is left alone, so a later reset restores these contents but restarts the same random
// sequence.
void State::set_init() {
  if (global_) QNDNN_tensor_copy(global_, init_);
}

float State::urand() {
  uint32_t u = static_cast<uint32_t>((*generator_)());
  // The factor is 2^-32 as a float: u = 2147483648 gives 0.5.
  return static_cast<float>(u) * 2.3283064e-10f;
}

int32_t State::randint() {
  uint32_t u = static_cast<uint32_t>((*generator_)());
  return static_cast<int32_t>(u & 0x7FFFFFFFu);
}

void State::print(QNTP_dystr *out) const {
  if (!out) return;
  for (const auto &kv : tensors_) {
    std::string line = "    Tensor: '" + kv.first + "' (" + std::to_string(QNDNN_tensor_sz(kv.second)) + ")\n";
    QNTP_dystr_append(out, line.c_str(), static_cast<int64_t>(line.size()));
  }
}

void State::printl(QNTP_dystr *out) const {
  if (!out) return;
  std::string s = "{\"state_tensors\":[";
  bool first = true;
  for (const auto &kv : tensors_) {
    if (!first) s += ",";
    first = false;
    s += "{\"name\":\"" + kv.first + "\",\"size\":" + std::to_string(QNDNN_tensor_sz(kv.second)) +
         ",\"offset\":" + std::to_string(tensor_offset(kv.first)) + "}";
  }
  s += "]}";
  QNTP_dystr_append(out, s.c_str(), static_cast<int64_t>(s.size()));
}

void State::dump() const {
  util::print_dump([this](QNTP_dystr *s) { print(s); });
}

}  // namespace qn::dnn
