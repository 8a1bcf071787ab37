// The run-time memory of one running network: every state tensor it declares lives in one block
// of floats (the global memory), handed out as views by name; a second block of the same size
// holds the initial state that a reset returns to; a Mersenne twister (MT19937, seed 0) feeds the
// sampling layers.
//
// Layout: tensors with a declared offset >= 0 sit at that offset; the others follow all of them,
// back to back, in declaration order. Views of tensors declared to overlap do overlap.
// Construction throws std::runtime_error ("could not allocate memory for global memory", ...)
// or std::invalid_argument ("initial condition and tensor size do not match!"); afterwards no
// operation fails. The flat handle QNDNN_NetState is this object.
#ifndef QN_DNN_DNN_STATE_H
#define QN_DNN_DNN_STATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "dnn/qndnn_tensor.h"
#include "foundation/qntp_dystr.h"

namespace qn::dnn {

class Net;

// The most floats a state block may hold (256 MiB): descriptions come from voice data, and a
// declared size past this is refused before anything is allocated.
constexpr uint64_t kMaxStateFloats = uint64_t(1) << 26;

class State {
 public:
  explicit State(const Net *net);
  ~State();
  State(const State &) = delete;
  State &operator=(const State &) = delete;

  // The view of that name, or null. Callers that run per step keep the pointer instead.
  QNDNN_tensor *get_tensor(const std::string &name) const;
  QNDNN_tensor *get_tensor(const char *name) const;
  bool has_tensor(const std::string &name) const;
  // The whole block; null when the network declares no state floats.
  QNDNN_tensor *global_memory() const { return global_; }
  uint64_t total() const { return total_; }
  // The network the state was made for.
  const Net *net() const { return net_; }
  uint64_t tensor_offset(const std::string &name) const;

  // Initial state back into the global memory, and the generator reseeded.
  void reset();
  // The current global memory becomes what later resets return to.
  void set_init();
  // float(u) x 2^-32 of the next 32-bit output u: in [0, 1] (the rounding can give 1.0).
  float urand();
  // The low 31 bits of the next 32-bit output: 0 .. 2147483647.
  int32_t randint();

  // "    Tensor: 'name' (size)" per tensor in name order; dump writes it as a printed dump (the
  // standard output), the flat QNDNN_NetState_printf.
  void print(QNTP_dystr *out) const;
  // {"state_tensors":[{"name":..,"size":..,"offset":..},...]} in name order.
  void printl(QNTP_dystr *out) const;
  void dump() const;

 private:
  const Net *net_;
  QNDNN_tensor *global_ = nullptr;
  QNDNN_tensor *init_ = nullptr;
  uint64_t total_ = 0;
  std::map<std::string, QNDNN_tensor *> tensors_;
  std::map<std::string, uint64_t> offsets_;
  std::map<std::string, uint64_t> sizes_;
  uint32_t seed_ = 0;
  std::unique_ptr<std::mt19937> generator_;

  void release();
};

}  // namespace qn::dnn

#endif
