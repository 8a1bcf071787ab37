// A loaded neural network: its state tensor declarations, its ordered layers (unbound templates),
// its parameter tensors, the initial conditions of state tensors, its input and output tensor
// names and its interface description. A network does not run: it makes executors, each with its
// own state and bound copies of the layers, so one network serves any number of independent
// runs. A VariableOutLenNet also knows a token tensor, start and stop tokens and a time-out, for
// decoders whose output length is found while they run.
//
// Loading: load_json (symbol JSON), load_parameters_lookup, load_initial_conditions_lookup,
// load_interfacexml, or load_tpdb for the four data-base objects of a model named M:
// "TPOBJ_QNDRDNNSYMBOLS:M", "TPOBJ_STR2DBLARRAY:M:params", "TPOBJ_STR2DBLARRAY:M:init" and
// "TPOBJ_DNNINTERFACE:M". Loading reports by false; a failed load leaves whatever was added
// before the failure, and the caller discards the network.
//
// A network is read-only while executors exist (set_layer_property changes only the templates,
// so only later executors); it must outlive its executors, which read its parameters every step.
// The flat handles QNDNN_Net and QNDNN_VariableOutLenNet are these objects.
#ifndef QN_DNN_DNN_NET_H
#define QN_DNN_DNN_NET_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dnn/dnn_interface.h"
#include "dnn/dnn_layer.h"
#include "dnn/dnn_loader.h"
#include "dnn/qndnn_f32table.h"
#include "dnn/qndnn_tensor.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_str2doublearray.h"
#include "foundation/qntp_strarray.h"

struct cJSON;

namespace qn::dnn {

class State;
class Executor;

class Net {
 public:
  Net();
  virtual ~Net();
  Net(const Net &) = delete;
  Net &operator=(const Net &) = delete;

  // Building. add_state_tensor refuses size 0, a size past kMaxStateFloats and a name declared
  // already; add_layer refuses a used name and a type the registry does not know.
  bool add_state_tensor(const std::string &name, int32_t offset, uint64_t size);
  bool set_input_tensor(const std::string &name);
  bool set_output_tensor(const std::string &name);
  bool add_layer(const std::string &type, const std::string &name);
  // The first layer of that name receives the property; false when none has the name.
  bool set_layer_property(const std::string &layer, const std::string &key, const SpecValue &value);
  bool set_layer_property(const std::string &layer, const std::string &key, const std::string &text);
  bool set_layer_property(const std::string &layer, const std::string &key, float number);
  // False unless the name is a declared state tensor and the array's length equals its size.
  bool set_initial_condition(const std::string &name, const QNTP_doublearray *values);

  // Loading. The text forms parse exactly length bytes (no NUL needed); the one-argument text
  // form reads up to the NUL. A plain network refuses a description with a valid
  // variable-length block; a VariableOutLenNet requires one.
  bool load_json(const char *text);
  bool load_json(const char *text, size_t length);
  bool load_json(const cJSON *object);
  bool load_parameters_lookup(const QNTP_str2doublearray *table);
  // The parameters as views into the table's floats, used where they lie; the network keeps the
  // table while it lives. False for a null table (nothing loaded).
  bool load_parameters_f32(std::shared_ptr<const QNDNN_f32table> table);
  bool load_initial_conditions_lookup(const QNTP_str2doublearray *table);
  bool load_interfacexml(const char *text, size_t length);
  bool load_tpdb(const char *file, const char *model);

  // Queries.
  bool has_state_tensor(const std::string &name) const;
  uint64_t tensor_size(const std::string &name) const;   // 0 when not declared
  int32_t tensor_offset(const std::string &name) const;  // the declared offset; 0 when not declared
  std::vector<std::string> state_tensor_names() const;
  const QNTP_strarray *state_tensor_names_array() const { return state_names_; }
  const std::string &input_tensor() const { return input_; }
  const std::string &output_tensor() const { return output_; }
  bool has_layer(const std::string &name) const;
  std::vector<std::string> layer_names() const;
  const QNTP_strarray *layer_names_array() const { return layer_names_; }
  const std::vector<std::unique_ptr<Layer>> &layers() const { return layers_; }
  QNDNN_tensor *initial_condition(const std::string &name) const;
  QNDNN_tensor *get_parameter(const std::string &name) const;
  uint64_t parameter_size(const std::string &name) const;
  // check_sizes of every layer, all of them even after a failure.
  bool check_sizes(bool verbose) const;
  // The interface's only input (output) symbol; null without interface or with several.
  Symbol *interface_input() const;
  Symbol *interface_output() const;
  uint32_t history_length() const;
  int32_t symbol_version() const { return symbol_version_; }
  const Interface &interface() const { return interface_; }
  const Loader &loader() const { return loader_; }

  // The plain logger of the loading road (not owned); null by default, which silences it.
  void set_logger(QNTP_logger *logger);
  QNTP_logger *logger() const { return logger_; }

  // "filedump" layers write nothing unless the caller names a directory here; they then write
  // into that directory, under the plain file name their description gives (any directory part
  // of it dropped). Only executors made afterwards see a change.
  void set_dump_directory(const std::string &directory) { dump_directory_ = directory; }
  const std::string &dump_directory() const { return dump_directory_; }

  // Factories; construction errors propagate as exceptions.
  State *new_state() const;
  std::vector<std::unique_ptr<Layer>> new_layers() const;
  virtual Executor *new_executor() const;

  void print(QNTP_dystr *out) const;
  void printl(QNTP_dystr *out) const;
  // The print text as a printed dump (the standard output); the flat QNDNN_Net_printf.
  void dump() const;

 protected:
  // Called at the end of a successful load_json: a plain network requires an empty token tensor.
  virtual bool accept_variable_length(const VariableLengthSpec &spec);
  void log(int32_t level, const char *title, const char *message, const std::string &detail) const;

 private:
  bool load_table(const QNTP_str2doublearray *table, bool params);

  QNTP_strarray *state_names_;
  std::map<std::string, uint64_t> sizes_;
  std::map<std::string, int32_t> offsets_;
  std::map<std::string, QNDNN_tensor *> initial_conditions_;
  std::string input_;
  std::string output_;
  std::vector<std::unique_ptr<Layer>> layers_;
  QNTP_strarray *layer_names_;
  std::map<std::string, QNDNN_tensor *> parameters_;
  // The float tables parameter views point into.
  std::vector<std::shared_ptr<const QNDNN_f32table>> tables_;
  Loader loader_;
  int32_t symbol_version_ = 0;
  QNTP_logger *logger_ = nullptr;
  Interface interface_;
  std::string dump_directory_;
};

class VariableOutLenNet : public Net {
 public:
  VariableOutLenNet() = default;
  Executor *new_executor() const override;
  int32_t start_token() const { return start_token_; }
  int32_t stop_token() const { return stop_token_; }
  uint64_t timeout() const { return timeout_; }
  const std::string &token_tensor() const { return token_tensor_; }

 protected:
  bool accept_variable_length(const VariableLengthSpec &spec) override;

 private:
  int32_t start_token_ = -1;
  int32_t stop_token_ = -1;
  uint64_t timeout_ = 0;
  std::string token_tensor_;
};

}  // namespace qn::dnn

#endif
