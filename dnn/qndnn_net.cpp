/*
 * Turns plain C calls on a network handle into calls on the C++ network object behind it. One
 * macro holds the bodies for both network families, and its two uses near the end produce the
 * functions. A typical call tests the handle for null, enters a guard that holds the failure
 * value, passes names through text(), calls the network's method and turns its bool into 1 or 0.
 * Short getters skip the guard and read straight from the network. The functions keep no state of
 * their own, so what a load or add call changes lives in the network and is seen by later queries
 * and executors.
 */
#include "dnn/qndnn_net.h"

#include "dnn/dnn_executor.h"
#include "dnn/dnn_net.h"
#include "dnn/qndnn_guard.h"

using qn::dnn::flat::guard;
using qn::dnn::flat::guard_void;
using qn::dnn::flat::text;

// Both network families share every operation; the macro writes each once for a handle type.
#define QNDNN_NET_FAMILY(T, CLS, EXEC)                                                                  \
  QNDNN_##T *QNDNN_##T##_new(void) {                                                                    \
    return guard<QNDNN_##T *>(nullptr, [] { return new CLS(); });                                      \
  }                                                                                                     \
  void QNDNN_##T##_delete(QNDNN_##T *net) {                                                            \
    guard_void([&] { delete net; });                                                                    \
  }                                                                                                     \
  int QNDNN_##T##_add_state_tensor(QNDNN_##T *net, const char *name, int32_t offset, uint64_t size) {  \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->add_state_tensor(text(name), offset, size) ? 1 : 0; });         \
  }                                                                                                     \
  int QNDNN_##T##_add_layer(QNDNN_##T *net, const char *type, const char *name) {                      \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->add_layer(text(type), text(name)) ? 1 : 0; });                  \
  }                                                                                                     \
  int QNDNN_##T##_set_input_tensor(QNDNN_##T *net, const char *name) {                                 \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->set_input_tensor(text(name)) ? 1 : 0; });                       \
  }                                                                                                     \
  int QNDNN_##T##_set_output_tensor(QNDNN_##T *net, const char *name) {                                \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->set_output_tensor(text(name)) ? 1 : 0; });                      \
  }                                                                                                     \
  int QNDNN_##T##_set_layer_property_cstr(QNDNN_##T *net, const char *layer, const char *key,         \
                                          const char *value) {                                         \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->set_layer_property(text(layer), text(key), text(value)) ? 1 : 0; }); \
  }                                                                                                     \
  int QNDNN_##T##_set_layer_property_numeric(QNDNN_##T *net, const char *layer, const char *key,      \
                                             float value) {                                             \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->set_layer_property(text(layer), text(key), value) ? 1 : 0; });  \
  }                                                                                                     \
  int QNDNN_##T##_set_initial_condition(QNDNN_##T *net, const char *name, const QNTP_doublearray *v) { \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->set_initial_condition(text(name), v) ? 1 : 0; });              \
  }                                                                                                     \
  int QNDNN_##T##_load_json(QNDNN_##T *net, const char *json) {                                        \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->load_json(json) ? 1 : 0; });                                   \
  }                                                                                                     \
  int QNDNN_##T##_load_parameters_lookup(QNDNN_##T *net, const QNTP_str2doublearray *table) {         \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->load_parameters_lookup(table) ? 1 : 0; });                     \
  }                                                                                                     \
  int QNDNN_##T##_load_initial_conditions_lookup(QNDNN_##T *net, const QNTP_str2doublearray *table) { \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->load_initial_conditions_lookup(table) ? 1 : 0; });             \
  }                                                                                                     \
  int QNDNN_##T##_load_interfacexml(QNDNN_##T *net, const char *xml, uint64_t length) {               \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->load_interfacexml(xml, static_cast<size_t>(length)) ? 1 : 0; }); \
  }                                                                                                     \
  int QNDNN_##T##_load_tpdb(QNDNN_##T *net, const char *tpdb_file, const char *model_name) {           \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->load_tpdb(tpdb_file, model_name) ? 1 : 0; });                  \
  }                                                                                                     \
  int QNDNN_##T##_set_dump_directory(QNDNN_##T *net, const char *directory) {                          \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] {                                                                               \
      net->set_dump_directory(directory ? directory : "");                                             \
      return 1;                                                                                         \
    });                                                                                                 \
  }                                                                                                     \
  int QNDNN_##T##_check_sizes(const QNDNN_##T *net, int verbose) {                                     \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->check_sizes(verbose != 0) ? 1 : 0; });                          \
  }                                                                                                     \
  int QNDNN_##T##_has_layer(const QNDNN_##T *net, const char *name) {                                  \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->has_layer(text(name)) ? 1 : 0; });                              \
  }                                                                                                     \
  int QNDNN_##T##_has_state_tensor(const QNDNN_##T *net, const char *name) {                           \
    if (!net) return 0;                                                                                 \
    return guard(0, [&] { return net->has_state_tensor(text(name)) ? 1 : 0; });                       \
  }                                                                                                     \
  uint32_t QNDNN_##T##_tensor_size(const QNDNN_##T *net, const char *name) {                           \
    if (!net) return 0;                                                                                 \
    return guard<uint32_t>(0, [&] { return static_cast<uint32_t>(net->tensor_size(text(name))); });   \
  }                                                                                                     \
  int32_t QNDNN_##T##_tensor_offset(const QNDNN_##T *net, const char *name) {                          \
    if (!net) return 0;                                                                                 \
    return guard<int32_t>(0, [&] { return net->tensor_offset(text(name)); });                         \
  }                                                                                                     \
  QNDNN_tensor *QNDNN_##T##_get_parameter(const QNDNN_##T *net, const char *name) {                   \
    if (!net) return nullptr;                                                                           \
    return guard<QNDNN_tensor *>(nullptr, [&] { return net->get_parameter(text(name)); });            \
  }                                                                                                     \
  uint64_t QNDNN_##T##_parameter_size(const QNDNN_##T *net, const char *name) {                        \
    if (!net) return 0;                                                                                 \
    return guard<uint64_t>(0, [&] { return net->parameter_size(text(name)); });                       \
  }                                                                                                     \
  QNDNN_tensor *QNDNN_##T##_initial_condition(const QNDNN_##T *net, const char *name) {               \
    if (!net) return nullptr;                                                                           \
    return guard<QNDNN_tensor *>(nullptr, [&] { return net->initial_condition(text(name)); });        \
  }                                                                                                     \
  const char *QNDNN_##T##_input_tensor_cstr(const QNDNN_##T *net) {                                    \
    return net ? net->input_tensor().c_str() : nullptr;                                               \
  }                                                                                                     \
  const char *QNDNN_##T##_output_tensor_cstr(const QNDNN_##T *net) {                                   \
    return net ? net->output_tensor().c_str() : nullptr;                                              \
  }                                                                                                     \
  const QNTP_strarray *QNDNN_##T##_layer_names_array(const QNDNN_##T *net) {                           \
    return net ? net->layer_names_array() : nullptr;                                                  \
  }                                                                                                     \
  const QNTP_strarray *QNDNN_##T##_state_tensor_names_array(const QNDNN_##T *net) {                    \
    return net ? net->state_tensor_names_array() : nullptr;                                           \
  }                                                                                                     \
  QNDNN_Symbol *QNDNN_##T##_interface_input(const QNDNN_##T *net) {                                    \
    return net ? net->interface_input() : nullptr;                                                    \
  }                                                                                                     \
  QNDNN_Symbol *QNDNN_##T##_interface_output(const QNDNN_##T *net) {                                   \
    return net ? net->interface_output() : nullptr;                                                   \
  }                                                                                                     \
  int QNDNN_##T##_history_length(const QNDNN_##T *net) {                                               \
    return net ? static_cast<int>(net->history_length()) : 0;                                         \
  }                                                                                                     \
  int QNDNN_##T##_symbol_json_version(const QNDNN_##T *net) { return net ? net->symbol_version() : 0; } \
  EXEC *QNDNN_##T##_new_executor(const QNDNN_##T *net) {                                               \
    if (!net) return nullptr;                                                                           \
    return guard<EXEC *>(nullptr, [&] { return static_cast<EXEC *>(net->new_executor()); });          \
  }                                                                                                     \
  void QNDNN_##T##_print(const QNDNN_##T *net, QNTP_dystr *out) {                                      \
    if (net) guard_void([&] { net->print(out); });                                                     \
  }                                                                                                     \
  void QNDNN_##T##_printl(const QNDNN_##T *net, QNTP_dystr *out) {                                     \
    if (net) guard_void([&] { net->printl(out); });                                                    \
  }                                                                                                     \
  void QNDNN_##T##_printf(const QNDNN_##T *net) {                                                      \
    if (net) guard_void([&] { net->dump(); });                                                       \
  }

extern "C" {

// The first argument is pasted into the function names and the handle type, so this use yields
// QNDNN_Net_add_layer and its siblings; the second is the class that _new creates, the third the
// executor type. The uses stand inside extern "C" so that the pasted names get C linkage. An
// operation added to the macro appears in both families and needs a matching method in both
// classes and two declarations in the header. The static_cast in _new_executor is not checked at
// run time, so the executor type given here must fit what that class's new_executor() really
// makes.
QNDNN_NET_FAMILY(Net, qn::dnn::Net, QNDNN_NetExecutor)
QNDNN_NET_FAMILY(VariableOutLenNet, qn::dnn::VariableOutLenNet, QNDNN_VariableOutLenExecutor)

int QNDNN_VariableOutLenNet_start_token(const QNDNN_VariableOutLenNet *net) { return net ? net->start_token() : 0; }

// The token getters are written by hand, outside the macro, because they exist for the
// variable-length family alone; in the macro they would also be produced for the plain network. A
// null handle gives 0, which differs from the -1 that the header promises for a network with no
// variable-length block loaded, so a caller that sees -1 knows it holds a real network that has
// not been given its tokens.
int QNDNN_VariableOutLenNet_stop_token(const QNDNN_VariableOutLenNet *net) { return net ? net->stop_token() : 0; }

// Here the result for a null handle is the same 0 that the header gives as the timeout before a
// description is loaded, so 0 alone does not tell the two cases apart. A caller that needs to know
// must test its handle first. The value keeps its full 64 bits on the way out, unlike the two
// token numbers, which are returned as int.
uint64_t QNDNN_VariableOutLenNet_timeout(const QNDNN_VariableOutLenNet *net) { return net ? net->timeout() : 0; }

// Hands out the characters of the name held by the network, without making a copy, so the caller
// must neither free nor change them and must copy the text if it is needed after the network is
// deleted. It follows the same pattern as the input and output tensor getters in the macro, though
// its own name lacks their _cstr ending.
const char *QNDNN_VariableOutLenNet_token_tensor(const QNDNN_VariableOutLenNet *net) {
  // The null test has to come first, since token_tensor() is called through the handle. The two
  // kinds of nothing stay distinct: a null pointer means there was no network, while a network
  // whose name is unset yields a pointer to an empty text, so callers should look at the first
  // character as well as at the pointer.
  return net ? net->token_tensor().c_str() : nullptr;
}

}  // extern "C"
