// Plain descriptions read from a network's symbol JSON: property values, state tensor, layer and
// variable-length specs.
#ifndef QN_DNN_DNN_SPEC_H
#define QN_DNN_DNN_SPEC_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct cJSON;

namespace qn::dnn {

// A layer property value. From JSON: a number sets number (narrowed to float), a string sets
// text, an array sets items (recursively, in order); true, false, null and objects leave all
// three empty. The layer decides by the key which member it reads.
struct SpecValue {
  float number = 0.0f;
  std::string text;
  std::vector<SpecValue> items;

  SpecValue() = default;
  explicit SpecValue(float n) : number(n) {}
  explicit SpecValue(std::string t) : text(std::move(t)) {}
  static SpecValue from_json(const cJSON *value);
};

struct TensorSpec {
  std::string name;
  uint64_t size = 0;
  int32_t offset = 0;  // negative: appended by the state block
};

struct LayerSpec {
  std::string name;
  std::string type;
  std::map<std::string, SpecValue> properties;  // byte-wise ascending keys
};

// Start and stop token -1 and an empty token tensor name until a valid block was read.
struct VariableLengthSpec {
  int32_t stop_token = -1;
  int32_t start_token = -1;
  std::string token_tensor;
  uint64_t timeout = 0;
};

}  // namespace qn::dnn

#endif
