// "filedump" (FileDump): appends the values of one state tensor to a text file at every step,
// one line per step (values in index order, "%g" formatting, one blank apart); it computes
// nothing and changes no tensor.
//
// The file name comes from voice data, so it never chooses where the file goes: dumping is off
// (the layer binds and writes nothing) unless the network was given a dump directory
// (Net::set_dump_directory), and then the file is that directory joined with the plain name of
// "filename" (any directory part dropped). An empty name, or one with no plain name left, cannot
// be opened: bind writes the message and throws. With dumping on, the file is opened for
// appending (created when missing) when binding and at every step, so each line is complete on
// disk when the step ends; a step that cannot open it throws std::bad_function_call.
#ifndef QN_DNN_DNN_LAYERS_FILEDUMP_H
#define QN_DNN_DNN_LAYERS_FILEDUMP_H

#include "dnn/dnn_layer.h"

namespace qn::dnn::layers {

class FileDump : public Layer {
 public:
  FileDump(const Net *net, const std::string &name);
  QNDNN_LAYER_OPERATIONS

  // The last path component of name ("" when none is left, for "", ".", ".." and names ending in
  // a separator).
  static std::string plain_name(const std::string &name);
  // Where the file goes: empty while dumping is off.
  const std::string &path() const { return path_; }

 private:
  [[noreturn]] void cannot_open() const;

  std::string tensor_, filename_, path_;
  const float *data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace qn::dnn::layers

#endif
