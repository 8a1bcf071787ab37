/*
 * Appends the values of one state tensor to a text file at each step, if the network has a dump
 * directory. bind settles the path and tries to open it once; an empty path tells forward that
 * dumping is off. The file is opened and closed within each call, so no handle has to be kept,
 * copied or released.
 */
#include "dnn/dnn_layers_filedump.h"

#include <cstdio>
#include <functional>

#include "dnn/dnn_net.h"
#include "dnn/dnn_state.h"

namespace qn::dnn::layers {

FileDump::FileDump(const Net *net, const std::string &name) : Layer(net, name) { type_ = "filedump"; }

Layer *FileDump::unbound_copy() const {
  auto *c = new FileDump(net_, name_);
  c->tensor_ = tensor_;
  c->filename_ = filename_;
  return c;
}

bool FileDump::bound() const { return data_ && !filename_.empty(); }

bool FileDump::set_property(const std::string &key, const SpecValue &value) {
  if (key == "tensor") tensor_ = spec_text(value);
  else if (key == "filename") filename_ = spec_text(value);
  else return unknown_property("FileDump", key);
  return true;
}

bool FileDump::check_sizes(bool verbose) const {
  if (!_check_tensor_in_state("tensor", tensor_)) return false;
  if (verbose) {
    listing_header();
    listing("    tensor : '", tensor_, "' (", state_size(tensor_, true), ")\n", "    filename : '", filename_, "'\n");
  }
  return true;
}

std::string FileDump::plain_name(const std::string &name) {
  size_t cut = name.find_last_of("/\\");
  std::string plain = cut == std::string::npos ? name : name.substr(cut + 1);
  if (plain == "." || plain == "..") plain.clear();
  return plain;
}

void FileDump::cannot_open() const {
  report("ERROR: '", name_, "' : 'filename' : '", filename_, "' cannot be opened\n");
  throw std::bad_function_call();
}

void FileDump::bind(State *state) {
  begin_bind(state);
  float *data = nullptr;
  _set_tensor_from_state("tensor", tensor_, nullptr, &data, &size_, state);
  data_ = data;
  // Emptied before the code below can throw or return, so that a new bind without a dump directory
  // ends earlier dumping.
  path_.clear();
  std::string plain = plain_name(filename_);
  // Tested before the directory, so a name with no plain part is refused even while dumping is
  // off.
  if (plain.empty()) cannot_open();
  const std::string &dir = net_->dump_directory();
  if (dir.empty()) return;
  path_ = dir + "/" + plain;
  // A path that cannot be opened shows up here rather than at the first step; append mode leaves
  // existing lines in place.
  FILE *f = std::fopen(path_.c_str(), "a");
  if (!f) cannot_open();
  std::fclose(f);
}

void FileDump::forward() {
  if (path_.empty()) return;
  FILE *f = std::fopen(path_.c_str(), "a");
  if (!f) cannot_open();
  for (uint64_t i = 0; i < size_; ++i) std::fprintf(f, i ? " %g" : "%g", static_cast<double>(data_[i]));
  std::fputc('\n', f);
  std::fflush(f);
  std::fclose(f);
}

}  // namespace qn::dnn::layers
