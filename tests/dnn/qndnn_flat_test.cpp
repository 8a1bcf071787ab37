// The flat interface: every function answers a null handle with its failure value, failing calls
// are answered (none aborts, no exception escapes), and the interface drives a whole network.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dnn/qndnn_encdec.h"
#include "dnn/qndnn_executor.h"
#include "dnn/qndnn_interface.h"
#include "dnn/qndnn_net.h"
#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::layer;
using dnntest::symbols;
using dnntest::tensor;

// Each entry is a call whose result must be 0 (numbers, flags) or null (pointers).
struct Call {
  // The text of the call as written in the table, streamed after a failed expectation to say which
  // entry it was.
  const char *what;
  // Makes the call when the loop reaches the entry and returns true if the answer was the failure
  // value. Building the table itself makes no call.
  std::function<bool()> failed;
};

// The argument is both turned into text for the report and run inside a lambda. The lambda
// captures by reference, so locals named in an entry, such as s and d, must outlive the loop that
// runs the table.
#define ZERO(expr) Call{#expr, [&] { return (expr) == 0; }}
// The same for calls that answer a pointer. An entry that returns an empty string instead of null
// would fail here.
#define NONE(expr) Call{#expr, [&] { return (expr) == nullptr; }}
// A call without a result has nothing to compare, so it passes by coming back at all; a crash or
// an exception fails the test instead.
#define VOID(expr) Call{#expr, [&] { (expr); return true; }}

// Each entry passes null as the handle. The other arguments are often plausible values, so that
// the handle alone must be enough for the failure answer.
TEST(Flat, NullHandles) {
  // A real, empty string for the print functions. They receive a null object but a valid place to
  // write, and the size check after the loop shows whether they wrote to it.
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  // Storage for the step functions that take raw pointers, which leaves the null executor as the
  // only bad argument of those calls.
  double d[2] = {0, 0};
  const Call calls[] = {
      VOID(QNDNN_Net_delete(nullptr)), ZERO(QNDNN_Net_add_layer(nullptr, "copy", "c")),
      ZERO(QNDNN_Net_add_state_tensor(nullptr, "x", -1, 1)), ZERO(QNDNN_Net_check_sizes(nullptr, 1)),
      NONE(QNDNN_Net_get_parameter(nullptr, "w")), ZERO(QNDNN_Net_has_layer(nullptr, "c")),
      ZERO(QNDNN_Net_has_state_tensor(nullptr, "x")), ZERO(QNDNN_Net_history_length(nullptr)),
      NONE(QNDNN_Net_initial_condition(nullptr, "x")), NONE(QNDNN_Net_input_tensor_cstr(nullptr)),
      NONE(QNDNN_Net_output_tensor_cstr(nullptr)), NONE(QNDNN_Net_interface_input(nullptr)),
      NONE(QNDNN_Net_interface_output(nullptr)), NONE(QNDNN_Net_layer_names_array(nullptr)),
      NONE(QNDNN_Net_state_tensor_names_array(nullptr)), ZERO(QNDNN_Net_load_json(nullptr, "{}")),
      ZERO(QNDNN_Net_load_tpdb(nullptr, "a", "b")), ZERO(QNDNN_Net_load_parameters_lookup(nullptr, nullptr)),
      ZERO(QNDNN_Net_load_initial_conditions_lookup(nullptr, nullptr)),
      ZERO(QNDNN_Net_load_interfacexml(nullptr, "<a/>", 4)), NONE(QNDNN_Net_new_executor(nullptr)),
      ZERO(QNDNN_Net_parameter_size(nullptr, "w")), VOID(QNDNN_Net_print(nullptr, s)),
      VOID(QNDNN_Net_printf(nullptr)), VOID(QNDNN_Net_printl(nullptr, s)),
      ZERO(QNDNN_Net_set_initial_condition(nullptr, "x", nullptr)), ZERO(QNDNN_Net_set_input_tensor(nullptr, "x")),
      ZERO(QNDNN_Net_set_output_tensor(nullptr, "x")), ZERO(QNDNN_Net_set_layer_property_cstr(nullptr, "c", "k", "v")),
      ZERO(QNDNN_Net_set_layer_property_numeric(nullptr, "c", "k", 1)), ZERO(QNDNN_Net_symbol_json_version(nullptr)),
      ZERO(QNDNN_Net_tensor_offset(nullptr, "x")), ZERO(QNDNN_Net_tensor_size(nullptr, "x")),
      ZERO(QNDNN_Net_set_dump_directory(nullptr, "/tmp")),
      VOID(QNDNN_VariableOutLenNet_delete(nullptr)), ZERO(QNDNN_VariableOutLenNet_load_json(nullptr, "{}")),
      NONE(QNDNN_VariableOutLenNet_new_executor(nullptr)), ZERO(QNDNN_VariableOutLenNet_start_token(nullptr)),
      ZERO(QNDNN_VariableOutLenNet_stop_token(nullptr)), ZERO(QNDNN_VariableOutLenNet_timeout(nullptr)),
      NONE(QNDNN_VariableOutLenNet_token_tensor(nullptr)), ZERO(QNDNN_VariableOutLenNet_tensor_size(nullptr, "x")),
      VOID(QNDNN_NetExecutor_delete(nullptr)), NONE(QNDNN_NetExecutor_current_state(nullptr)),
      ZERO(QNDNN_NetExecutor_forward(nullptr, nullptr, nullptr)), ZERO(QNDNN_NetExecutor_history_length(nullptr)),
      ZERO(QNDNN_NetExecutor_input_sz(nullptr)), ZERO(QNDNN_NetExecutor_output_sz(nullptr)),
      VOID(QNDNN_NetExecutor_reset_state(nullptr)), ZERO(QNDNN_NetExecutor_set_callback(nullptr, nullptr, nullptr)),
      ZERO(QNDNN_NetExecutor_set_layer_property_cstr(nullptr, "c", "k", "v")),
      ZERO(QNDNN_NetExecutor_set_layer_property_numeric(nullptr, "c", "k", 1)),
      ZERO(QNDNN_NetExecutor_set_value(nullptr, "x", nullptr)), ZERO(QNDNN_NetExecutor_step_forward(nullptr, nullptr, nullptr)),
      ZERO(QNDNN_NetExecutor_step_forwardptr(nullptr, d, d)),
      VOID(QNDNN_VariableOutLenExecutor_delete(nullptr)), ZERO(QNDNN_VariableOutLenExecutor_forward(nullptr, nullptr)),
      ZERO(QNDNN_VariableOutLenExecutor_step_forward(nullptr, nullptr)),
      ZERO(QNDNN_VariableOutLenExecutor_step_forwardptr(nullptr, d)),
      ZERO(QNDNN_VariableOutLenExecutor_current_token(nullptr)),
      VOID(QNDNN_VariableOutLenExecutor_ignore_last_stop(nullptr)),
      ZERO(QNDNN_VariableOutLenExecutor_set_stop_callback(nullptr, nullptr, nullptr)),
      VOID(QNDNN_NetState_delete(nullptr)), NONE(QNDNN_NetState_get_tensor(nullptr, "x")),
      NONE(QNDNN_NetState_global_memory(nullptr)), ZERO(QNDNN_NetState_has_tensor(nullptr, "x")),
      VOID(QNDNN_NetState_print(nullptr, s)), VOID(QNDNN_NetState_printf(nullptr)),
      VOID(QNDNN_NetState_printl(nullptr, s)), ZERO(QNDNN_NetState_randint(nullptr)), VOID(QNDNN_NetState_reset(nullptr)),
      VOID(QNDNN_NetState_set_init(nullptr)), Call{"urand", [] { return QNDNN_NetState_urand(nullptr) == 0.0f; }},
      VOID(QNDNN_Interface_delete(nullptr)), VOID(QNDNN_Interface_clear(nullptr)),
      ZERO(QNDNN_Interface_parse(nullptr, "<a/>", 4)), ZERO(QNDNN_Interface_arch(nullptr)),
      ZERO(QNDNN_Interface_batch_sz(nullptr)), ZERO(QNDNN_Interface_no_rnn_hidden(nullptr)),
      ZERO(QNDNN_Interface_history_length(nullptr)), ZERO(QNDNN_Interface_isgluon(nullptr)),
      ZERO(QNDNN_Interface_isloaded(nullptr)), ZERO(QNDNN_Interface_no_inputs(nullptr)),
      ZERO(QNDNN_Interface_no_outputs(nullptr)), NONE(QNDNN_Interface_input_name(nullptr, 0)),
      NONE(QNDNN_Interface_output_name(nullptr, 0)), VOID(QNDNN_Interface_print(nullptr, s)),
      VOID(QNDNN_Interface_printf(nullptr)), VOID(QNDNN_Interface_printl(nullptr, s)),
      NONE(QNDNN_Symbol_name(nullptr)), NONE(QNDNN_Symbol_shape(nullptr)), ZERO(QNDNN_Symbol_sz(nullptr)),
      ZERO(QNDNN_Symbol_no_collections(nullptr)), ZERO(QNDNN_Symbol_has_collection(nullptr, "a")),
      NONE(QNDNN_Symbol_collection_varidx(nullptr, "a")), NONE(QNDNN_Symbol_log_applied(nullptr)),
      NONE(QNDNN_Symbol_offset(nullptr)), NONE(QNDNN_Symbol_offset_vec(nullptr)), NONE(QNDNN_Symbol_scaling(nullptr)),
      NONE(QNDNN_Symbol_scaling_vec(nullptr)), VOID(QNDNN_Symbol_print(nullptr, s)), VOID(QNDNN_Symbol_printl(nullptr, s)),
      VOID(QNDNN_EncoderDecoder_delete(nullptr)), ZERO(QNDNN_EncoderDecoder_load_json(nullptr, "{}")),
      ZERO(QNDNN_EncoderDecoder_load_cjson(nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoder_load_encoder_parameters_lookup(nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoder_load_encoder_initial_conditions_lookup(nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoder_load_decoder_parameters_lookup(nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoder_load_decoder_initial_conditions_lookup(nullptr, nullptr)),
      NONE(QNDNN_EncoderDecoder_new_executor(nullptr)), VOID(QNDNN_EncoderDecoderExec_delete(nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_convert(nullptr, nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_forward(nullptr, nullptr)), VOID(QNDNN_EncoderDecoderExec_reset_state(nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_set_encoder_callback(nullptr, nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_set_decoder_callback(nullptr, nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_set_decoder_stop_callback(nullptr, nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_step_forward(nullptr, nullptr)),
      ZERO(QNDNN_EncoderDecoderExec_step_forwardptr(nullptr, nullptr)),
      NONE(QNDNN_AttenionSpec_new(nullptr, 1, 1, 1)), VOID(QNDNN_AttenionSpec_delete(nullptr)),
      VOID(QNDNN_AttenionSpec_change_sizes(nullptr, 1, 1, 1)), VOID(QNDNN_AttenionSpec_change_type(nullptr, "x")),
      ZERO(QNDNN_AttenionSpec_load_json(nullptr, nullptr)), NONE(QNDNN_AttenionSpec_new_executor(nullptr)),
      VOID(QNDNN_AttentionExec_delete(nullptr)), ZERO(QNDNN_AttentionExec_process_encoder_output(nullptr, nullptr)),
      ZERO(QNDNN_AttentionExec_process_decoder_output(nullptr, nullptr)),
      NONE(QNDNN_AttentionExec_next_decoder_input(nullptr)), VOID(QNDNN_AttentionExec_reset_state(nullptr)),
  };
  // EXPECT does not stop the loop, so one run names each entry that gives a wrong answer.
  for (const Call &c : calls) EXPECT_TRUE(c.failed()) << c.what;
  // The print and printl entries were handed s together with a null object. A size of 0 shows that
  // none of them appended a placeholder text.
  EXPECT_EQ(QNTP_dystr_sz(s), 0u);
  QNTP_dystr_delete(s);
}

// Here the handles are real and the arguments are bad: null names, text that is not JSON, a path
// that does not exist. The second half moves on to objects that load but cannot make an executor.
TEST(Flat, FailingCallsAreAnswered) {
  // This net takes the failing calls in the table and afterwards a valid load_json, so a refused
  // call must leave it fit for loading.
  QNDNN_Net *net = QNDNN_Net_new();
  QNDNN_Interface *iface = QNDNN_Interface_new();
  QNDNN_EncoderDecoder *model = QNDNN_EncoderDecoder_new();
  // The last entry is the odd one out, since a constructor has no handle: an attention spec
  // without a type name is not made at all.
  const Call calls[] = {
      ZERO(QNDNN_Net_load_json(net, nullptr)), ZERO(QNDNN_Net_load_json(net, "not json")),
      ZERO(QNDNN_Net_add_layer(net, nullptr, "c")), ZERO(QNDNN_Net_add_layer(net, "copy", nullptr)),
      ZERO(QNDNN_Net_add_state_tensor(net, nullptr, -1, 2)), ZERO(QNDNN_Net_has_state_tensor(net, nullptr)),
      ZERO(QNDNN_Net_set_layer_property_cstr(net, "c", nullptr, "x")), ZERO(QNDNN_Net_load_interfacexml(net, nullptr, 3)),
      ZERO(QNDNN_Net_load_tpdb(net, "/nonexistent", "m")), ZERO(QNDNN_Net_load_parameters_lookup(net, nullptr)),
      NONE(QNDNN_Net_get_parameter(net, nullptr)), ZERO(QNDNN_Interface_parse(iface, nullptr, 0)),
      ZERO(QNDNN_EncoderDecoder_load_json(model, "{\"version\":1}")), ZERO(QNDNN_EncoderDecoder_load_cjson(model, nullptr)),
      NONE(QNDNN_AttenionSpec_new(nullptr, 2, 2, 2)),
  };
  // Some of these calls write messages. They are captured to keep them out of the test output and
  // then dropped, because only the answers matter here.
  dnntest::stderr_of([&] {
    for (const Call &c : calls) EXPECT_TRUE(c.failed()) << c.what;
  });
  // A model with an empty encoder makes no executor (its input is not set).
  EXPECT_EQ(QNDNN_EncoderDecoder_new_executor(model), nullptr);
  // A live interface that has parsed nothing answers -1, while a null one answers 0 in
  // NullHandles. A caller that tests only for 0 would miss the first case.
  EXPECT_EQ(QNDNN_Interface_no_inputs(iface), -1);
  // A network whose layer does not bind: null after the binding message.
  ASSERT_TRUE(QNDNN_Net_load_json(net, symbols(tensor("x", 2), layer("copy", "c", "\"input\":\"x\""), "x", "x").c_str()));
  // Loading accepted the layer without an output; the gap is found only when the executor is made.
  // The inner expectation checks the null answer, the outer one the exact message, which names the
  // layer and the property.
  EXPECT_EQ(dnntest::stderr_of([&] { EXPECT_EQ(QNDNN_Net_new_executor(net), nullptr); }),
            "ERROR: 'c' : 'output' not set\n");
  QNDNN_Net_delete(net);
  QNDNN_Interface_delete(iface);
  QNDNN_EncoderDecoder_delete(model);
  // An attention spec of an unknown type, or of sizes that disagree, makes no executor.
  QNDNN_AttenionSpec *spec = QNDNN_AttenionSpec_new("other", 2, 2, 2);
  // The constructor accepts a type it does not know. Type and sizes are checked when an executor
  // is asked for, so this null is where the mistake shows.
  EXPECT_EQ(QNDNN_AttenionSpec_new_executor(spec), nullptr);
  // The type is valid from here on, so the next refusal can only come from the sizes 8, 8 and 6.
  QNDNN_AttenionSpec_change_type(spec, "seq2seq");
  QNDNN_AttenionSpec_change_sizes(spec, 8, 8, 6);
  EXPECT_EQ(QNDNN_AttenionSpec_new_executor(spec), nullptr);
  // The same spec, refused twice, makes an executor once its three sizes agree. Nothing of the
  // earlier refusals sticks to it.
  QNDNN_AttenionSpec_change_sizes(spec, 3, 3, 3);
  QNDNN_AttentionExec *att = QNDNN_AttenionSpec_new_executor(spec);
  ASSERT_NE(att, nullptr);
  // The next decoder input exists before any encoder output has been processed, and it has the
  // size 3 that was set on the spec.
  EXPECT_EQ(QNDNN_tensor_sz(QNDNN_AttentionExec_next_decoder_input(att)), 3u);
  QNDNN_AttentionExec_delete(att);
  QNDNN_AttenionSpec_delete(spec);
}

// The layer reads its index from a tensor at run time, so a bad index passes loading and executor
// creation and shows up only in a step. That makes it a handy way to raise an exception deep
// inside a flat call.
TEST(Flat, ExceptionsInsideAStepBecomeFailures) {
  // A select index past the input throws inside the step: the flat step answers 0.
  QNDNN_Net *net = QNDNN_Net_new();
  // The tensor i is part of the state but is not the network's input. No step fills it, so the
  // test has to write the index itself.
  ASSERT_TRUE(QNDNN_Net_load_json(
      net, symbols(tensor("x", 2) + "," + tensor("i", 1) + "," + tensor("o", 1),
                   layer("select", "s", "\"input\":\"x\",\"indices\":\"i\",\"output\":\"o\""), "x", "o")
               .c_str()));
  QNDNN_NetExecutor *e = QNDNN_Net_new_executor(net);
  ASSERT_NE(e, nullptr);
  // The tensor is borrowed from the executor's state. Values written through this pointer are what
  // the next step reads, and it must not be used once the executor is deleted.
  QNDNN_tensor *idx = QNDNN_NetState_get_tensor(QNDNN_NetExecutor_current_state(e), "i");
  // The input x has two elements, so the valid indices are 0 and 1, and 5 is out of bounds.
  QNDNN_tensor_set(idx, 0, 5.0f);
  // The pointer form of the step is told no lengths, so the arrays must match the tensors: two
  // values for x and one for o.
  double in[2] = {1, 2}, out[1];
  // The exception has to end inside the flat function. The caller sees the answer 0, and the
  // message still carries the layer name, the index and the input size.
  std::string err = dnntest::stderr_of([&] { EXPECT_EQ(QNDNN_NetExecutor_step_forwardptr(e, in, out), 0); });
  EXPECT_EQ(err, "ERROR: 's' : one of the indices (5) is out of the input bounds (input size: 2).\n");
  // Index 1 selects the second of the inputs 1 and 2, so the output is 2. The step runs on the
  // same executor, which shows that a failed step does not spoil it.
  QNDNN_tensor_set(idx, 0, 1.0f);
  EXPECT_EQ(QNDNN_NetExecutor_step_forwardptr(e, in, out), 1);
  EXPECT_EQ(out[0], 2.0);
  QNDNN_NetExecutor_delete(e);
  QNDNN_Net_delete(net);
}

// One copy layer moves the input x to t, and t is also the token tensor, so the number fed in
// becomes the current token. That lets the test steer the token without any trained parameters.
TEST(Flat, DrivesANetwork) {
  QNDNN_VariableOutLenNet *net = QNDNN_VariableOutLenNet_new();
  // Before loading, the tokens are -1 and the tensor name is an empty string. A null net gives 0
  // and null instead, so the two states can be told apart.
  EXPECT_EQ(QNDNN_VariableOutLenNet_start_token(net), -1);
  EXPECT_EQ(QNDNN_VariableOutLenNet_stop_token(net), -1);
  EXPECT_STREQ(QNDNN_VariableOutLenNet_token_tensor(net), "");
  // Start token, stop token and timeout are 2, 3 and 4, all different, so a reader that mixed up
  // the fields would fail one of the checks below.
  std::string json = "{\"symbol_version\":2,\"state\":[" + tensor("x", 1) + "," + tensor("t", 1) + "],\"layers\":[" +
                     layer("copy", "c", "\"input\":\"x\",\"output\":\"t\"") +
                     "],\"input\":\"x\",\"output\":\"t\",\"variable_length\":{\"start_token\":2,\"stop_token\":3,"
                     "\"token_tensor\":\"t\",\"timeout\":4}}";
  ASSERT_EQ(QNDNN_VariableOutLenNet_load_json(net, json.c_str()), 1);
  EXPECT_EQ(QNDNN_VariableOutLenNet_timeout(net), 4u);
  EXPECT_EQ(QNDNN_VariableOutLenNet_symbol_json_version(net), 2);
  EXPECT_STREQ(QNDNN_VariableOutLenNet_input_tensor_cstr(net), "x");
  QNDNN_VariableOutLenExecutor *e = QNDNN_VariableOutLenNet_new_executor(net);
  ASSERT_NE(e, nullptr);
  // No step has run yet, so the current token is the start token.
  EXPECT_EQ(QNDNN_VariableOutLenExecutor_current_token(e), 2);
  QNTP_doublearray *in = QNTP_doublearray_new();
  // The value 3.0 goes from x to t and is read back as token 3, which is also the stop token of
  // this network.
  QNTP_doublearray_add(in, 3.0);
  // The answer 1 says that the step itself worked. It is given even though this step produces the
  // stop token, so it does not mean that more output will follow.
  EXPECT_EQ(QNDNN_VariableOutLenExecutor_step_forward(e, in), 1);
  EXPECT_EQ(QNDNN_VariableOutLenExecutor_current_token(e), 3);
  // A reset brings back the start token 2, so one executor can serve several sequences.
  QNDNN_VariableOutLenExecutor_reset_state(e);
  EXPECT_EQ(QNDNN_VariableOutLenExecutor_current_token(e), 2);
  QNTP_doublearray_delete(in);
  // The state belongs to the executor and is not deleted here; st is valid only until the executor
  // goes.
  QNDNN_NetState *st = QNDNN_VariableOutLenExecutor_current_state(e);
  EXPECT_EQ(QNDNN_NetState_has_tensor(st, "t"), 1);
  // The global memory holds x and t with one element each, 1 + 1 = 2, without padding between the
  // tensors.
  EXPECT_EQ(QNDNN_tensor_sz(QNDNN_NetState_global_memory(st)), 2u);
  // The number drawn is not fixed by the test, so only its sign is checked.
  EXPECT_GE(QNDNN_NetState_randint(st), 0);
  QNDNN_VariableOutLenExecutor_delete(e);
  QNDNN_VariableOutLenNet_delete(net);

  // An interface through the flat functions.
  QNDNN_Interface *i = QNDNN_Interface_new();
  // Two inputs and one output are chosen on purpose: the net's getters for a single input and a
  // single output then give different answers below.
  std::string xml = "<dnninterface><input name=\"a\"/><input name=\"b\"/><output name=\"o\"/></dnninterface>";
  EXPECT_EQ(QNDNN_Interface_parse(i, xml.c_str(), xml.size()), 1);
  EXPECT_EQ(QNDNN_Interface_no_inputs(i), 2);
  // Names are counted from 0, so index 1 is the second input. Index 2 is one past the end and
  // answers null.
  EXPECT_STREQ(QNDNN_Interface_input_name(i, 1), "b");
  EXPECT_EQ(QNDNN_Interface_input_name(i, 2), nullptr);
  QNDNN_Interface_delete(i);
  QNDNN_Net *n = QNDNN_Net_new();
  EXPECT_EQ(QNDNN_Net_load_interfacexml(n, xml.c_str(), xml.size()), 1);
  EXPECT_EQ(QNDNN_Net_interface_input(n), nullptr);  // two inputs
  // The one output does come back as a symbol, so the null for the input is due to the count and
  // not to a failed load.
  EXPECT_STREQ(QNDNN_Symbol_name(QNDNN_Net_interface_output(n)), "o");
  QNDNN_Net_delete(n);
}

}  // namespace
