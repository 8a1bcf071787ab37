// "lpc_sparse_gru" (LPCSparseGRU): the GRU step of the LPC vocoders' sample networks. The input
// holds the 3H projected gate inputs (as for "gru3"); the recurrent weights are a diagonal part
// (one weight per gate value and state element of the same index) plus a block-sparse part:
// blocks of 16 consecutive gate values that each depend on one state element.
//
// The sparse structure ("indices", whole numbers held as floats): for each group of 16 gate
// values in order, the number of blocks of the group, then that many state-element indices;
// "recurrent_weights" holds the 16 weights of every block in the same order. The structure comes
// from voice data: every count and index is checked when the layer is bound (whole, not
// negative, every index below H, the counts adding up to the blocks the weights hold).
#ifndef QN_DNN_DNN_LAYERS_SPARSE_GRU_H
#define QN_DNN_DNN_LAYERS_SPARSE_GRU_H

#include <memory>
#include <vector>

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class SparseColumnTensor {
 public:
  struct Group {
    uint64_t first;   // first gate value of the group
    uint64_t count;   // blocks of the group
    uint64_t start;   // position of its first block
  };
  struct Block {
    uint64_t index;   // the state element the block reads
    float weights[16];
  };

  // Reads the structure of n gate values; n = 0 gives an empty one. The indices must have been
  // validated (validate below) against the sizes they are read with.
  SparseColumnTensor(uint64_t n, const float *indices, const float *weights);
  // True when the indices describe a structure of n gate values over h state elements, reading
  // exactly indices_size index floats and the weight_size / 16 blocks the weights hold.
  static bool validate(uint64_t n, uint64_t h, const float *indices, uint64_t indices_size,
                       uint64_t weights_size);

  const std::vector<Group> &groups() const { return groups_; }
  const std::vector<Block> &blocks() const { return blocks_; }
  uint64_t size() const { return n_; }

 private:
  uint64_t n_;
  std::vector<Group> groups_;
  std::vector<Block> blocks_;
};

class LPCSparseGRU : public Layer {
 public:
  LPCSparseGRU(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

 private:
  std::string input_, output_, diag_weights_, recurrent_weights_, biases_, zrh_, recur_, indices_;
  int32_t activation_ = 0;
  QNDNN_tensor *in_ = nullptr, *out_ = nullptr, *zrh_t_ = nullptr, *recur_t_ = nullptr;
  const float *x_ = nullptr, *diag_ = nullptr, *bh_ = nullptr, *indices_data_ = nullptr, *rw_ = nullptr;
  float *h_ = nullptr, *zrh_data_ = nullptr, *recur_data_ = nullptr;
  uint64_t n_ = 0, h_size_ = 0;
  std::shared_ptr<SparseColumnTensor> sparse_;
};

}  // namespace qn::dnn::layers

#endif
