// The reader of network descriptions: symbol JSON (versions 1 and 2) into plain specs, and the
// loader's own copies of the parameter and initial-condition tables.
//
// Symbol JSON: {"symbol_version": 1 | 2 | {"major": 1, "minor": 0}, "state": [{"name", "size",
// "offset"}...], "layers": [{"name", "type", "properties": [{key: value}...]}...], "input",
// "output", and for version 2 an optional "variable_length": {"start_token", "stop_token",
// "token_tensor", "timeout"}}. A member present with the wrong kind counts as missing. A bad
// element fails the read after every element was examined. The description comes from voice
// data: sizes and offsets that do not fit their types are bad elements.
#ifndef QN_DNN_DNN_LOADER_H
#define QN_DNN_DNN_LOADER_H

#include <cstdint>
#include <string>
#include <vector>

#include "dnn/dnn_spec.h"
#include "foundation/qntp_str2doublearray.h"

struct cJSON;

namespace qn::dnn {

class Loader {
 public:
  Loader();
  ~Loader();
  Loader(const Loader &) = delete;
  Loader &operator=(const Loader &) = delete;

  // False for null or empty text and for text that is not JSON; length bytes are parsed (the
  // text need not be NUL-terminated).
  bool parse_symbol_json(const char *text, size_t length);
  bool parse_symbol_json(const char *text);
  bool parse(const cJSON *object);
  bool parse(int32_t version, const cJSON *object);
  // A number gives its integer value; {"major": 1, "minor": 0} gives 1; anything else 0.
  static int32_t parse_version(const cJSON *value);

  // Copies of the tables (replacing earlier ones); false for null, or for an empty or repeated
  // key after all keys were tried.
  bool set_parameters_lookup(const QNTP_str2doublearray *table);
  bool set_initial_conditions_lookup(const QNTP_str2doublearray *table);
  QNTP_doublearray *get_parameter(const std::string &name) const;
  QNTP_doublearray *get_initial_conditions(const std::string &name) const;
  const char *parameter_key(uint32_t index) const;
  const char *initial_conditions_key(uint32_t index) const;
  QNTP_doublearray *parameter_idx(uint32_t index) const;
  QNTP_doublearray *initial_conditions_idx(uint32_t index) const;
  uint32_t no_parameters() const;
  uint32_t no_initial_conditions() const;

  int32_t version() const { return version_; }
  bool parameters_set() const { return parameters_set_; }
  bool initial_conditions_set() const { return initial_conditions_set_; }
  const std::vector<TensorSpec> &tensors() const { return tensors_; }
  const std::vector<LayerSpec> &layers() const { return layers_; }
  const VariableLengthSpec &variable_length() const { return variable_length_; }
  const std::string &input() const { return input_; }
  const std::string &output() const { return output_; }

 private:
  bool read_v1(const cJSON *object);
  bool read_state(const cJSON *state);
  bool read_layers(const cJSON *layers);
  void read_variable_length(const cJSON *block);
  void clear_specs();

  int32_t version_ = 0;
  bool parameters_set_ = false;
  bool initial_conditions_set_ = false;
  std::vector<TensorSpec> tensors_;
  std::vector<LayerSpec> layers_;
  VariableLengthSpec variable_length_;
  std::string input_;
  std::string output_;
  QNTP_str2doublearray *parameters_ = nullptr;
  QNTP_str2doublearray *initial_conditions_ = nullptr;
};

}  // namespace qn::dnn

#endif
