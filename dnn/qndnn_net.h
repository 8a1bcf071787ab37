// The flat interface of networks (QNDNN_Net_*) and variable-length networks
// (QNDNN_VariableOutLenNet_*, the same operations plus the token settings).
//
// Family rule: the handle comes first; a null handle (or a null name) returns the failure value
// at once: 0 for numbers, counts and flags, null for pointers, nothing for functions without a
// result. Every operation runs inside a guard that catches every exception and returns the
// failure value; flags are 1 or 0. Pointers returned belong to the network and stay valid
// while it lives. A failed load leaves whatever it added: discard the network.
#ifndef QN_DNN_QNDNN_NET_H
#define QN_DNN_QNDNN_NET_H

#include <stdint.h>

#include "dnn/qndnn_types.h"
#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_dystr.h"
#include "foundation/qntp_str2doublearray.h"
#include "foundation/qntp_strarray.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- networks ----
QNDNN_Net *QNDNN_Net_new(void);
void QNDNN_Net_delete(QNDNN_Net *net);
// Building: 1, or 0 for a size of 0, a name used already, an unknown layer type, an undeclared
// tensor name or an initial condition of the wrong length.
int QNDNN_Net_add_state_tensor(QNDNN_Net *net, const char *name, int32_t offset, uint64_t size);
int QNDNN_Net_add_layer(QNDNN_Net *net, const char *type, const char *name);
int QNDNN_Net_set_input_tensor(QNDNN_Net *net, const char *name);
int QNDNN_Net_set_output_tensor(QNDNN_Net *net, const char *name);
int QNDNN_Net_set_layer_property_cstr(QNDNN_Net *net, const char *layer, const char *key, const char *value);
int QNDNN_Net_set_layer_property_numeric(QNDNN_Net *net, const char *layer, const char *key, float value);
int QNDNN_Net_set_initial_condition(QNDNN_Net *net, const char *name, const QNTP_doublearray *values);
// Loading: the symbol JSON (NUL-terminated text), the parameter and initial-condition tables,
// the interface XML (length bytes), or all four objects of a model from a data-base file.
int QNDNN_Net_load_json(QNDNN_Net *net, const char *text);
int QNDNN_Net_load_parameters_lookup(QNDNN_Net *net, const QNTP_str2doublearray *table);
int QNDNN_Net_load_initial_conditions_lookup(QNDNN_Net *net, const QNTP_str2doublearray *table);
int QNDNN_Net_load_interfacexml(QNDNN_Net *net, const char *text, uint64_t length);
int QNDNN_Net_load_tpdb(QNDNN_Net *net, const char *tpdb_file, const char *model_name);
// Dumping of "filedump" layers into this directory (their plain file names inside it); null or
// an empty text turns it off again, as it is by default. For executors made afterwards.
int QNDNN_Net_set_dump_directory(QNDNN_Net *net, const char *directory);
// Queries.
int QNDNN_Net_check_sizes(const QNDNN_Net *net, int verbose);
int QNDNN_Net_has_layer(const QNDNN_Net *net, const char *name);
int QNDNN_Net_has_state_tensor(const QNDNN_Net *net, const char *name);
uint32_t QNDNN_Net_tensor_size(const QNDNN_Net *net, const char *name);
int32_t QNDNN_Net_tensor_offset(const QNDNN_Net *net, const char *name);
QNDNN_tensor *QNDNN_Net_get_parameter(const QNDNN_Net *net, const char *name);
uint64_t QNDNN_Net_parameter_size(const QNDNN_Net *net, const char *name);
QNDNN_tensor *QNDNN_Net_initial_condition(const QNDNN_Net *net, const char *name);
// The stored names (empty text when unset).
const char *QNDNN_Net_input_tensor_cstr(const QNDNN_Net *net);
const char *QNDNN_Net_output_tensor_cstr(const QNDNN_Net *net);
// The network's own arrays, in network (declaration) order.
const QNTP_strarray *QNDNN_Net_layer_names_array(const QNDNN_Net *net);
const QNTP_strarray *QNDNN_Net_state_tensor_names_array(const QNDNN_Net *net);
// The interface's only input (output) symbol; null without interface or with several.
QNDNN_Symbol *QNDNN_Net_interface_input(const QNDNN_Net *net);
QNDNN_Symbol *QNDNN_Net_interface_output(const QNDNN_Net *net);
int QNDNN_Net_history_length(const QNDNN_Net *net);
int QNDNN_Net_symbol_json_version(const QNDNN_Net *net);
// A new executor; null when the state cannot be made or a layer cannot be bound (the binding
// messages still appear). Delete it before the network.
QNDNN_NetExecutor *QNDNN_Net_new_executor(const QNDNN_Net *net);
void QNDNN_Net_print(const QNDNN_Net *net, QNTP_dystr *out);
void QNDNN_Net_printl(const QNDNN_Net *net, QNTP_dystr *out);
void QNDNN_Net_printf(const QNDNN_Net *net);

// ---- variable-length networks (load_json requires the variable-length block) ----
QNDNN_VariableOutLenNet *QNDNN_VariableOutLenNet_new(void);
void QNDNN_VariableOutLenNet_delete(QNDNN_VariableOutLenNet *net);
// Building: 1, or 0 for a size of 0, a name used already, an unknown layer type, an undeclared
// tensor name or an initial condition of the wrong length.
int QNDNN_VariableOutLenNet_add_state_tensor(QNDNN_VariableOutLenNet *net, const char *name, int32_t offset, uint64_t size);
int QNDNN_VariableOutLenNet_add_layer(QNDNN_VariableOutLenNet *net, const char *type, const char *name);
int QNDNN_VariableOutLenNet_set_input_tensor(QNDNN_VariableOutLenNet *net, const char *name);
int QNDNN_VariableOutLenNet_set_output_tensor(QNDNN_VariableOutLenNet *net, const char *name);
int QNDNN_VariableOutLenNet_set_layer_property_cstr(QNDNN_VariableOutLenNet *net, const char *layer, const char *key, const char *value);
int QNDNN_VariableOutLenNet_set_layer_property_numeric(QNDNN_VariableOutLenNet *net, const char *layer, const char *key, float value);
int QNDNN_VariableOutLenNet_set_initial_condition(QNDNN_VariableOutLenNet *net, const char *name, const QNTP_doublearray *values);
// Loading: the symbol JSON (NUL-terminated text), the parameter and initial-condition tables,
// the interface XML (length bytes), or all four objects of a model from a data-base file.
int QNDNN_VariableOutLenNet_load_json(QNDNN_VariableOutLenNet *net, const char *text);
int QNDNN_VariableOutLenNet_load_parameters_lookup(QNDNN_VariableOutLenNet *net, const QNTP_str2doublearray *table);
int QNDNN_VariableOutLenNet_load_initial_conditions_lookup(QNDNN_VariableOutLenNet *net, const QNTP_str2doublearray *table);
int QNDNN_VariableOutLenNet_load_interfacexml(QNDNN_VariableOutLenNet *net, const char *text, uint64_t length);
int QNDNN_VariableOutLenNet_load_tpdb(QNDNN_VariableOutLenNet *net, const char *tpdb_file, const char *model_name);
// Dumping of "filedump" layers into this directory (their plain file names inside it); null or
// an empty text turns it off again, as it is by default. For executors made afterwards.
int QNDNN_VariableOutLenNet_set_dump_directory(QNDNN_VariableOutLenNet *net, const char *directory);
// Queries.
int QNDNN_VariableOutLenNet_check_sizes(const QNDNN_VariableOutLenNet *net, int verbose);
int QNDNN_VariableOutLenNet_has_layer(const QNDNN_VariableOutLenNet *net, const char *name);
int QNDNN_VariableOutLenNet_has_state_tensor(const QNDNN_VariableOutLenNet *net, const char *name);
uint32_t QNDNN_VariableOutLenNet_tensor_size(const QNDNN_VariableOutLenNet *net, const char *name);
int32_t QNDNN_VariableOutLenNet_tensor_offset(const QNDNN_VariableOutLenNet *net, const char *name);
QNDNN_tensor *QNDNN_VariableOutLenNet_get_parameter(const QNDNN_VariableOutLenNet *net, const char *name);
uint64_t QNDNN_VariableOutLenNet_parameter_size(const QNDNN_VariableOutLenNet *net, const char *name);
QNDNN_tensor *QNDNN_VariableOutLenNet_initial_condition(const QNDNN_VariableOutLenNet *net, const char *name);
// The stored names (empty text when unset).
const char *QNDNN_VariableOutLenNet_input_tensor_cstr(const QNDNN_VariableOutLenNet *net);
const char *QNDNN_VariableOutLenNet_output_tensor_cstr(const QNDNN_VariableOutLenNet *net);
// The network's own arrays, in network (declaration) order.
const QNTP_strarray *QNDNN_VariableOutLenNet_layer_names_array(const QNDNN_VariableOutLenNet *net);
const QNTP_strarray *QNDNN_VariableOutLenNet_state_tensor_names_array(const QNDNN_VariableOutLenNet *net);
// The interface's only input (output) symbol; null without interface or with several.
QNDNN_Symbol *QNDNN_VariableOutLenNet_interface_input(const QNDNN_VariableOutLenNet *net);
QNDNN_Symbol *QNDNN_VariableOutLenNet_interface_output(const QNDNN_VariableOutLenNet *net);
int QNDNN_VariableOutLenNet_history_length(const QNDNN_VariableOutLenNet *net);
int QNDNN_VariableOutLenNet_symbol_json_version(const QNDNN_VariableOutLenNet *net);
// A new executor; null when the state cannot be made or a layer cannot be bound (the binding
// messages still appear). Delete it before the network.
QNDNN_VariableOutLenExecutor *QNDNN_VariableOutLenNet_new_executor(const QNDNN_VariableOutLenNet *net);
void QNDNN_VariableOutLenNet_print(const QNDNN_VariableOutLenNet *net, QNTP_dystr *out);
void QNDNN_VariableOutLenNet_printl(const QNDNN_VariableOutLenNet *net, QNTP_dystr *out);
void QNDNN_VariableOutLenNet_printf(const QNDNN_VariableOutLenNet *net);

// A variable-length network: start and stop token -1, timeout 0, no token tensor until a
// description with a valid variable-length block is loaded.
int QNDNN_VariableOutLenNet_start_token(const QNDNN_VariableOutLenNet *net);
int QNDNN_VariableOutLenNet_stop_token(const QNDNN_VariableOutLenNet *net);
uint64_t QNDNN_VariableOutLenNet_timeout(const QNDNN_VariableOutLenNet *net);
const char *QNDNN_VariableOutLenNet_token_tensor(const QNDNN_VariableOutLenNet *net);

#ifdef __cplusplus
}
#endif

#endif
