/*
 * Advances a gated recurrent unit by one step, with recurrent weights stored as a diagonal plus
 * blocks of 16 instead of a full matrix. The n input columns are three parts of h columns laid end
 * to end, and recur and the diagonal share that layout. check_sizes has
 * SparseColumnTensor::validate walk the index list with bounds tests; bind then builds the
 * structure with a constructor that repeats the walk without them, so the check must come first.
 * forward sums the recurrent part into recur and hands it to gru_gates_step together with the
 * input.
 */
#include "dnn/dnn_layers_sparse_gru.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "dnn/dnn_layers_gru.h"
#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"

namespace qn::dnn::layers {

namespace {

// A whole number in [0, limit): the float form of a count or an index.
bool whole_below(float v, uint64_t limit) {
  // NaN fails the first comparison, 2.5 the second and infinity the last. The limit is compared as
  // a double because a float could round a large one up and let through a value that is too big.
  return v >= 0.0f && std::trunc(v) == v && static_cast<double>(v) < static_cast<double>(limit);
}

}  // namespace

// The list holds, for each run of 16 columns, a count followed by that many indices. For n = 32,
// the list 2, 0, 5, 1, 3 means two blocks for columns 0 to 15, fed by h values 0 and 5, and one
// for columns 16 to 31, fed by value 3. The weights follow in the same order, 16 per block.
SparseColumnTensor::SparseColumnTensor(uint64_t n, const float *indices, const float *weights) : n_(n) {
  uint64_t p = 0, w = 0;
  for (uint64_t c0 = 0; c0 < n; c0 += 16) {
    uint64_t count = static_cast<uint64_t>(indices[p++]);
    if (count) groups_.push_back(Group{c0, count, 0});
    for (uint64_t k = 0; k < count; ++k) {
      Block b;
      b.index = static_cast<uint64_t>(indices[p++]);
      std::memcpy(b.weights, weights + w, sizeof b.weights);
      w += 16;
      blocks_.push_back(b);
    }
  }
  // Each start is the number of blocks before the group, 0 and 2 in the example above. Groups
  // without blocks were dropped and would add nothing, so the starts still fit.
  uint64_t start = 0;
  for (Group &g : groups_) {
    g.start = start;
    start += g.count;
  }
}

bool SparseColumnTensor::validate(uint64_t n, uint64_t h, const float *indices, uint64_t indices_size,
                                  uint64_t weights_size) {
  if (!indices) return false;
  const uint64_t blocks = weights_size / 16;
  uint64_t p = 0, seen = 0;
  for (uint64_t c0 = 0; c0 < n; c0 += 16) {
    if (p >= indices_size || !whole_below(indices[p], indices_size)) return false;
    uint64_t count = static_cast<uint64_t>(indices[p++]);
    // Subtracting keeps the tests free of overflow: p is at most indices_size and seen at most
    // blocks at this point, so neither difference can wrap.
    if (count > indices_size - p || count > blocks - seen) return false;
    for (uint64_t k = 0; k < count; ++k)
      if (!whole_below(indices[p++], h)) return false;
    seen += count;
  }
  // Leftover indices or blocks are refused too, as the list would then not describe these weights.
  return seen == blocks && p == indices_size;
}

LPCSparseGRU::LPCSparseGRU(const Net *net, const std::string &name) : Layer(net, name) {
  type_ = "lpc_sparse_gru";
}

Layer *LPCSparseGRU::unbound_copy() const {
  // The sparse structure is not copied: every copy builds its own when it is bound.
  auto *c = new LPCSparseGRU(net_, name_);
  c->input_ = input_;
  c->output_ = output_;
  c->diag_weights_ = diag_weights_;
  c->recurrent_weights_ = recurrent_weights_;
  c->biases_ = biases_;
  c->zrh_ = zrh_;
  c->recur_ = recur_;
  c->indices_ = indices_;
  c->activation_ = activation_;
  return c;
}

bool LPCSparseGRU::bound() const { return in_ && out_ && zrh_t_ && recur_t_ && indices_data_; }

bool LPCSparseGRU::set_property(const std::string &key, const SpecValue &value) {
  if (key == "input") input_ = spec_text(value);
  else if (key == "output") output_ = spec_text(value);
  else if (key == "diag_weights") diag_weights_ = spec_text(value);
  else if (key == "recurrent_weights") recurrent_weights_ = spec_text(value);
  else if (key == "biases") biases_ = spec_text(value);
  else if (key == "zrh") zrh_ = spec_text(value);
  else if (key == "recur") recur_ = spec_text(value);
  else if (key == "indices") indices_ = spec_text(value);
  else if (key == "activation") return assign_activation(&activation_, value);
  else return unknown_property("LPCSparseGRU", key);
  return true;
}

bool LPCSparseGRU::check_sizes(bool verbose) const {
  bool ok_i = _check_tensor_in_state("input", input_);
  bool ok_o = _check_tensor_in_state("output", output_);
  bool ok_z = _check_tensor_in_state("zrh", zrh_);
  bool ok_r = _check_tensor_in_state("recur", recur_);
  bool ok_d = _check_tensor_in_param("diag_weights", diag_weights_);
  bool ok_w = _check_tensor_in_param("recurrent_weights", recurrent_weights_);
  bool ok_x = _check_tensor_in_param("indices", indices_);
  bool ok_b = _check_tensor_in_param("biases", biases_);
  bool ok = ok_i && ok_o && ok_z && ok_r && ok_d && ok_w && ok_x && ok_b;
  uint64_t n = state_size(input_, ok_i), h = state_size(output_, ok_o);
  uint64_t z = state_size(zrh_, ok_z), r = state_size(recur_, ok_r);
  uint64_t d = param_size(diag_weights_, ok_d), w = param_size(recurrent_weights_, ok_w);
  uint64_t x = param_size(indices_, ok_x), b = param_size(biases_, ok_b);
  // Together with n = 3h, this forces h to be a multiple of 16 as well, so a group of 16 columns
  // does not straddle two of the three parts.
  if (n && n % 16) {
    report("ERROR: '", name_, "' : 'input' size (", n, ")", " must be exactly divisiable by 16", "\n");
    ok = false;
  }
  if (d && d % 16) {
    report("ERROR: '", name_, "' : 'diag_weights' size (", d, ")", " must be exactly divisiable by 16", "\n");
    ok = false;
  }
  if (n && h && n != 3 * h) {
    report("ERROR: '", name_, "' : 'output' size (", h, ")", " and 'input' size (", n, ")",
           " do not match, input should be 3 * output\n");
    ok = false;
  }
  if (z && n && z < n) {
    report("ERROR: '", name_, "' : 'zrh' size (", z, ")", " and 'input' size (", n, ")",
           " do not match, zrh should be at least the same size as input\n");
    ok = false;
  }
  if (r && n && r < n) {
    report("ERROR: '", name_, "' : 'recur' size (", r, ")", " and 'input' size (", n, ")",
           " do not match, recur should be at least the same size as input\n");
    ok = false;
  }
  // The biases are two halves of n values; bind points bh_ at the second, which starts the
  // recurrent sums.
  if (b && n && b != 2 * n) {
    report("ERROR: '", name_, "' : 'biases' size (", b, ")", " and 'input' size (", n, ")",
           " do not match, biases should be 2 * input\n");
    ok = false;
  }
  if (d && n && d != n) {
    report("ERROR: '", name_, "' : 'diag_weights' size (", d, ")", " and 'input' size (", n, ")",
           " do not match, should be the same size\n");
    ok = false;
  }
  // One count per 16 columns plus one index per block: n = 96 and 160 weights need 6 + 10 = 16
  // entries.
  if (w && n && x && x != n / 16 + w / 16) {
    report("ERROR: '", name_, "' : 'recurrent_weights' size (", w, "),", " 'input' size (", n, "), and ",
           " 'indices' size (", x, ")", " do not match, the following must be true:",
           " indices_sz - recurrent_weights_sz/16 == input_sz / 16\n");
    return false;
  }
  // Runs after the other checks have passed, because the walk relies on their sizes and on the
  // parameter having been found.
  if (ok) {
    const QNDNN_tensor *t = net_->get_parameter(indices_);
    if (!SparseColumnTensor::validate(n, h, QNDNN_tensor_ptr(t), x, w)) {
      report("ERROR: '", name_, "' : 'indices' ('", indices_, "') do not describe the blocks of 'recurrent_weights' ('",
             recurrent_weights_, "'): counts and indices must be whole numbers, indices below the output size (", h,
             ") and the counts must add up to ", w / 16, "\n");
      return false;
    }
  }
  if (ok && verbose) {
    listing_header();
    listing("    input              : '", input_, "' (", n, ")\n", "    output             : '", output_, "' (", h,
            ")\n", "    diag_weights       : '", diag_weights_, "' (", d, ")\n", "    recurrent_weights  : '",
            recurrent_weights_, "' (", w, ")\n", "    zrh                : '", zrh_, "' (", z, ")\n",
            "    recur              : '", recur_, "' (", r, ")\n", "    indices            : '", indices_, "' (", x,
            ")\n", "    biases             : '", biases_, "' (", b, ")\n");
    if (activation_) listing("    activation         : '", QNDNN_activation_name(activation_), "'\n");
  }
  return ok;
}

void LPCSparseGRU::bind(State *state) {
  begin_bind(state);
  float *x = nullptr;
  _set_tensor_from_state("input", input_, &in_, &x, &n_, state);
  x_ = x;
  _set_tensor_from_state("output", output_, &out_, &h_, &h_size_, state);
  _set_tensor_from_state("zrh", zrh_, &zrh_t_, &zrh_data_, nullptr, state);
  _set_tensor_from_state("recur", recur_, &recur_t_, &recur_data_, nullptr, state);
  _set_tensor_from_param("recurrent_weights", recurrent_weights_, nullptr, &rw_, nullptr);
  _set_tensor_from_param("diag_weights", diag_weights_, nullptr, &diag_, nullptr);
  const float *biases = nullptr;
  _set_tensor_from_param("biases", biases_, nullptr, &biases, nullptr);
  bh_ = biases + n_;
  _set_tensor_from_param("indices", indices_, nullptr, &indices_data_, nullptr);
  if (QNDNN_tensor_overlap(in_, out_)) {
    report("ERROR: '", name_, "' : input and output state cannot overlap\n");
    throw std::bad_function_call();
  }
  // Built once per layer object and kept over later binds; a bind for another size of input
  // (which the structure was not checked against) builds it anew.
  if (!sparse_ || sparse_->size() != n_) sparse_ = std::make_shared<SparseColumnTensor>(n_, indices_data_, rw_);
}

// The sums start from the biases, then gain the diagonal and the blocks, both multiplied by the h_
// left from the previous step. gru_gates_step is handed h_ to work on, so it has to stay after
// these loops. Float sums depend on their order, so rearranging the additions can change the last
// bits.
void LPCSparseGRU::forward() {
  const uint64_t n = n_, hs = h_size_;
  float *recur = recur_data_;
  std::memcpy(zrh_data_, x_, static_cast<size_t>(n) * sizeof(float));
  std::memcpy(recur, bh_, static_cast<size_t>(n) * sizeof(float));
  // The three parts share h_ but have their own diagonals: with hs = 16, recur[19] gains diag_[19]
  // x h_[3].
  for (uint64_t g = 0; g < 3; ++g)
    for (uint64_t j = 0; j < hs; ++j) recur[g * hs + j] = recur[g * hs + j] + (diag_[g * hs + j] * h_[j]);
  const auto &blocks = sparse_->blocks();
  for (const SparseColumnTensor::Group &g : sparse_->groups()) {
    // The 16 sums of a group stay in registers while its blocks are added.
    float acc[16];
    std::memcpy(acc, recur + g.first, sizeof acc);
    // A block spreads one h value over 16 neighbouring columns: index 5 in the group at column 16
    // adds its 16 weights, times h_[5], to columns 16 to 31.
    for (uint64_t k = g.start; k < g.start + g.count; ++k) {
      const SparseColumnTensor::Block &b = blocks[k];
      const float hk = h_[b.index];
      for (int i = 0; i < 16; ++i) acc[i] = acc[i] + (b.weights[i] * hk);
    }
    std::memcpy(recur + g.first, acc, sizeof acc);
  }
  gru_gates_step(zrh_data_, recur, h_, hs, activation_);
}

}  // namespace qn::dnn::layers
