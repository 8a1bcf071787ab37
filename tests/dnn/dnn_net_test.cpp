// Networks and their descriptions: building by hand, the symbol JSON reader with a table of bad
// descriptions, the tables, listings, and loading from a data-base container.
#include "dnn/dnn_net.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/dnn/dnn_test_util.h"
#include "tests/textdata/tpdb_fixture.h"

namespace {

using dnntest::layer;
using dnntest::stderr_of;
using dnntest::symbols;
using dnntest::tensor;

// Both tensors hold 2 values, so the copy layer below joins equal sizes; the listing test shows
// that they get offset -1.
const std::string kState = tensor("x", 2) + "," + tensor("y", 2);
const std::string kCopy = layer("copy", "c", "\"input\":\"x\",\"output\":\"y\"");

// The calls build on one network, so their order matters: each refusal depends on what earlier
// lines have already registered.
TEST(Net, BuildingByHand) {
  qn::dnn::Net net;
  EXPECT_TRUE(net.add_state_tensor("x", -1, 2));
  // A name can be declared once; a different size does not replace the first tensor.
  EXPECT_FALSE(net.add_state_tensor("x", -1, 3));
  EXPECT_FALSE(net.add_state_tensor("z", -1, 0));
  // The input has to name a tensor that is already declared, so "nope" fails and "x" then
  // succeeds.
  EXPECT_FALSE(net.set_input_tensor("nope"));
  EXPECT_TRUE(net.set_input_tensor("x"));
  EXPECT_FALSE(net.add_layer("nosuchtype", "a"));
  EXPECT_TRUE(net.add_layer("copy", "a"));
  // Layer names are unique across types: "a" is taken by the copy layer, so an add layer cannot
  // use it. The count of 1 below shows that neither refused call left a name behind.
  EXPECT_FALSE(net.add_layer("add", "a"));
  EXPECT_EQ(QNTP_strarray_sz(net.layer_names_array()), 1u);
  EXPECT_FALSE(net.set_layer_property("b", "input", std::string("x")));
  EXPECT_TRUE(net.set_layer_property("a", "input", std::string("x")));
  // Queries on things that were never set give 0 or null instead of failing, and a network built
  // by hand reports symbol version 0.
  EXPECT_EQ(net.tensor_size("nope"), 0u);
  EXPECT_EQ(net.interface_input(), nullptr);
  EXPECT_EQ(net.history_length(), 0u);
  EXPECT_EQ(net.symbol_version(), 0);
}

TEST(Net, CheckSizesReportsEveryLayer) {
  // Loading accepts layers with missing properties; finding them is left to check_sizes. Each
  // layer lacks a different property, so the two expected lines also prove that the check goes on
  // after its first error.
  dnntest::TestNet t(symbols(kState, layer("copy", "a", "\"input\":\"x\"") + "," + layer("copy", "b", "\"output\":\"y\""),
                             "x", "y"));
  ASSERT_TRUE(t.loaded);
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(t.net.check_sizes(true)); }),
            "ERROR: 'a' : 'output' not set\nERROR: 'b' : 'input' not set\n");
}

TEST(Net, Listings) {
  dnntest::TestNet t(symbols(kState, kCopy, "x", "y"));
  QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
  t.net.print(out);
  EXPECT_STREQ(QNTP_dystr_cstr(out),
               "State tensors:\n    'x' (size: 2, offset: -1)\n    'y' (size: 2, offset: -1)\nLayers:\n    'c' (copy)\n");
  // The same string is used again and compared as a whole, so the first listing has to be removed
  // before the second is written.
  QNTP_dystr_clear(out);
  t.net.printl(out);
  EXPECT_STREQ(QNTP_dystr_cstr(out),
               "{\"state_tensors\":[{\"name\":\"x\",\"size\":2,\"offset\":-1},{\"name\":\"y\",\"size\":2,\"offset\":-1}],"
               "\"layers\":[{\"name\":\"c\",\"type\":\"copy\"}]}");
  QNTP_dystr_delete(out);
  EXPECT_EQ(t.net.symbol_version(), 1);
}

// One rejected description. The messages field is the exact text expected on standard error, so an
// empty string means that the load must fail silently.
struct Bad {
  const char *what;
  std::string json;
  std::string messages;
};

// Builds a description around parts pasted in as raw JSON. The version can therefore be a number,
// quoted text or an object, while state and layers are list contents without their brackets. Input
// and output are fixed to x and y, so a state that replaces the default normally has to declare
// both.
std::string v(const std::string &version, const std::string &state = kState, const std::string &layers = kCopy) {
  return "{\"symbol_version\":" + version + ",\"state\":[" + state + "],\"layers\":[" + layers +
         "],\"input\":\"x\",\"output\":\"y\"}";
}

TEST(Loader, BadDescriptions) {
  // The rows built with v() change one part of a description that otherwise loads. The numeric
  // limits are passed by a wide margin: offset 3000000000 is above the signed 32-bit maximum of
  // 2147483647, and 1e15 elements would need a petabyte even at one byte each.
  const Bad cases[] = {
      {"not JSON", "{\"symbol_version\":1,", ""},
      {"empty", "", ""},
      {"no version", "{\"state\":[],\"layers\":[],\"input\":\"x\",\"output\":\"y\"}", ""},
      {"version 3", v("3"), ""},
      {"version 1.5", v("1.5"), ""},
      {"version as text", v("\"1\""), ""},
      {"version object 1.1", v("{\"major\":1,\"minor\":1}"), ""},
      {"version object 2.0", v("{\"major\":2,\"minor\":0}"), ""},
      {"version object without minor", v("{\"major\":1}"), ""},
      {"state not a list", "{\"symbol_version\":1,\"state\":{},\"layers\":[],\"input\":\"x\",\"output\":\"y\"}", ""},
      {"no input", "{\"symbol_version\":1,\"state\":[],\"layers\":[],\"output\":\"y\"}", ""},
      {"input not text", "{\"symbol_version\":1,\"state\":[],\"layers\":[],\"input\":1,\"output\":\"y\"}", ""},
      {"offset missing", v("1", tensor("x", 2) + ",{\"name\":\"y\",\"size\":2}"), ""},
      {"size negative", v("1", tensor("x", 2) + ",{\"name\":\"y\",\"size\":-2,\"offset\":0}"), ""},
      {"size as text", v("1", tensor("x", 2) + ",{\"name\":\"y\",\"size\":\"2\",\"offset\":0}"), ""},
      {"offset past 32 bits", v("1", tensor("x", 2) + ",{\"name\":\"y\",\"size\":2,\"offset\":3000000000}"), ""},
      {"size too large to allocate", v("1", tensor("x", 2) + ",{\"name\":\"y\",\"size\":1e15,\"offset\":0}"), ""},
      {"size zero", v("1", tensor("x", 2) + "," + tensor("y", 0)), ""},
      {"repeated name", v("1", kState + "," + tensor("x", 3)), ""},
      {"state element not an object", v("1", kState + ",5"), ""},
      {"layer without properties", v("1", kState, "{\"name\":\"c\",\"type\":\"copy\"}"), ""},
      {"layer property not an object", v("1", kState, "{\"name\":\"c\",\"type\":\"copy\",\"properties\":[5]}"),
       "ERROR: Loader::load_symbol layer property is not an object\n"},
      {"unknown layer type", v("1", kState, layer("nosuch", "c", "\"input\":\"x\"")), ""},
      {"repeated layer name", v("1", kState, kCopy + "," + kCopy), ""},
      {"input not declared",
       "{\"symbol_version\":1,\"state\":[" + kState + "],\"layers\":[],\"input\":\"q\",\"output\":\"y\"}", ""},
  };
  for (const Bad &c : cases) {
    // A new network for each row keeps a partly loaded description from affecting the next one.
    qn::dnn::Net net;
    EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(net.load_json(c.json.c_str())) << c.what; }), c.messages) << c.what;
  }
}

// These descriptions lie close to rejected ones: version object 1.0 loads where 1.1 and 2.0 do
// not, and an empty properties list loads where a missing one does not. An empty property object
// is accepted too and adds nothing.
TEST(Loader, AcceptedVariants) {
  for (const std::string &json :
       {v("1"), v("2"), v("{\"major\":1,\"minor\":0}"), v("1", tensor("x", 2) + "," + tensor("y", 2, 0)),
        v("1", kState, "{\"name\":\"c\",\"type\":\"copy\",\"properties\":[]}"),
        v("1", kState, "{\"name\":\"c\",\"type\":\"copy\",\"properties\":[{},{\"input\":\"x\"}]}")}) {
    qn::dnn::Net net;
    EXPECT_TRUE(net.load_json(json.c_str())) << json;
  }
  // Properties reach the layer in key order; a repeated key keeps its first value.
  qn::dnn::Net net;
  ASSERT_TRUE(net.load_json(
      v("1", kState, "{\"name\":\"c\",\"type\":\"copy\",\"properties\":[{\"output\":\"y\"},{\"input\":\"x\"},"
                     "{\"input\":\"y\"}]}")
          .c_str()));
  const auto &props = net.loader().layers()[0].properties;
  // The three one-key objects end up in one map with two entries, because the second "input" is
  // dropped. "input" comes first although "output" was written first, and it keeps "x", not "y".
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props.begin()->first, "input");
  EXPECT_EQ(props.at("input").text, "x");
  // Without the NUL: the text form takes exactly the given bytes.
  std::string text = v("1") + "garbage";
  qn::dnn::Net cut;
  // "garbage" is 7 bytes long, so the given size ends exactly at the closing brace.
  EXPECT_TRUE(cut.load_json(text.data(), text.size() - 7));
}

// Describes a network with a variable_length block whose token tensor "t" has the given size. The
// argument must be decimal text, since std::stoi throws on anything else.
std::string vl(const std::string &token_size) {
  return "{\"symbol_version\":2,\"state\":[" + kState + "," + tensor("t", std::stoi(token_size)) +
         "],\"layers\":[" + kCopy +
         "],\"input\":\"x\",\"output\":\"y\",\"variable_length\":{\"start_token\":1,\"stop_token\":0,"
         "\"token_tensor\":\"t\",\"timeout\":9}}";
}

// The block decides which class can load a description: with a valid block the plain network
// refuses and the variable one accepts, and with an invalid block it is the other way round.
TEST(Loader, VariableLengthBlock) {
  qn::dnn::Net plain;
  EXPECT_FALSE(plain.load_json(vl("1").c_str()));
  qn::dnn::VariableOutLenNet var;
  ASSERT_TRUE(var.load_json(vl("1").c_str()));
  EXPECT_EQ(var.start_token(), 1);
  EXPECT_EQ(var.stop_token(), 0);
  EXPECT_EQ(var.timeout(), 9u);
  EXPECT_EQ(var.token_tensor(), "t");
  // A token tensor of two floats makes the block invalid: a plain network, no variable one.
  qn::dnn::Net plain2;
  EXPECT_TRUE(plain2.load_json(vl("2").c_str()));
  qn::dnn::VariableOutLenNet var2;
  EXPECT_FALSE(var2.load_json(vl("2").c_str()));
  std::string long_timeout = vl("1");
  // The replaced text, "timeout":9 with its quotes, is 11 characters, so the closing braces stay
  // in place. It must match what vl() writes, or find returns npos and replace throws. The new
  // value, 1e12, is far above the unsigned 32-bit maximum of 4294967295.
  long_timeout.replace(long_timeout.find("\"timeout\":9"), 11, "\"timeout\":1e12");
  qn::dnn::VariableOutLenNet var3;
  EXPECT_FALSE(var3.load_json(long_timeout.c_str()));
}

// An empty array is treated differently by the two loaders: among parameters it fails the whole
// load, while among initial conditions it is reported and skipped, and the remaining entries are
// still loaded.
TEST(Net, Tables) {
  qn::dnn::Net net;
  QNTP_str2doublearray *empty = dnntest::make_table({{"w", {}}, {"b", {1, 2}}});
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(net.load_parameters_lookup(empty)); }),
            "ERROR in loading QNDNN network parameters: failed to allocate memory for 'w'\n");
  QNTP_str2doublearray_delete(empty);
  EXPECT_FALSE(net.load_parameters_lookup(nullptr));
  QNTP_str2doublearray *t = dnntest::make_table({{"w", {1, 2, 3}}});
  EXPECT_TRUE(net.load_parameters_lookup(t));
  // The table is freed before the values are read back, so the network has to hold its own copy.
  QNTP_str2doublearray_delete(t);
  EXPECT_EQ(net.parameter_size("w"), 3u);
  EXPECT_EQ(QNDNN_tensor_idx(net.get_parameter("w"), 2), 3.0f);
  // The count is 1, so "b" from the table that failed earlier was not kept.
  EXPECT_EQ(net.loader().no_parameters(), 1u);
  QNTP_str2doublearray *ic = dnntest::make_table({{"ghost", {}}, {"x", {4}}});
  // The size matches the single value that the table holds for "x"; "ghost" is not declared at
  // all.
  net.add_state_tensor("x", -1, 1);
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(net.load_initial_conditions_lookup(ic)); }),
            "ERROR in loading QNDNN network initial conditions: failed to allocate memory for 'ghost'\n");
  QNTP_str2doublearray_delete(ic);
  EXPECT_EQ(QNDNN_tensor_idx(net.initial_condition("x"), 0), 4.0f);
  EXPECT_EQ(net.initial_condition("ghost"), nullptr);
}

// ---- data-base containers --------------------------------------------------------------------

std::string table_bytes(const dnntest::Table &t) {
  // Serializes a table into the bytes that a container object stores. The writer fills a buffer
  // owned by the caller, so the size is asked for first and the string is allocated to that
  // length.
  QNTP_str2doublearray *table = dnntest::make_table(t);
  uint64_t n = QNTP_str2doublearray_write_sz(table);
  std::string bytes(n, '\0');
  QNTP_str2doublearray_write(table, &bytes[0], 0);
  QNTP_str2doublearray_delete(table);
  return bytes;
}

const std::string kXml = "<dnninterface arch=\"gru\" history_length=\"3\"><input name=\"x\" shape=\"1,2\"/>"
                         "<output name=\"y\" shape=\"1,2\"/></dnninterface>";

// Owns a logger for the length of a test and keeps its messages in memory, so that they can be
// searched after the load. The destructor deletes the logger, which makes any message pointer
// taken from it invalid.
struct Logged {
  QNTP_logger *logger = QNTP_logger_new("T", -1);
  Logged() {
    QNTP_logger_set_level(logger, QNTP_LOGGER_DEBUG);
    QNTP_logger_set_stderr(logger, 0);
    QNTP_logger_set_store(logger);
  }
  ~Logged() { QNTP_logger_delete(logger); }
  std::string all() const {
    std::string s;
    // Null entries are skipped because a std::string cannot be built from a null pointer. The
    // newline after each message keeps neighbouring ones from running together in a search.
    for (uint32_t i = 0; i < QNTP_logger_no_messages(logger); ++i)
      if (QNTP_logger_msg(logger, i)) s += std::string(QNTP_logger_msg(logger, i)) + "\n";
    return s;
  }
};

TEST(Net, LoadsTheFourObjectsOfAModel) {
  qntest::TempFile f("dnn_tpdb");
  std::string json = symbols(kState, kCopy, "x", "y");
  // The NUL ends the description inside the stored object. The text added after it is not JSON, so
  // reading on would make the load fail.
  json.push_back('\0');
  json += "trailing bytes after a NUL are not read";
  // The model name is part of each object's key: symbols and interface use a prefix plus the name,
  // and the two tables add ":params" or ":init" to tell them apart.
  tpdbtest::build(f.path, {{"TPOBJ_QNDRDNNSYMBOLS:acoustic", json},
                           {"TPOBJ_STR2DBLARRAY:acoustic:params", table_bytes({{"w", {1, 2}}})},
                           {"TPOBJ_STR2DBLARRAY:acoustic:init", table_bytes({{"y", {5, 6}}})},
                           {"TPOBJ_DNNINTERFACE:acoustic", kXml}});
  qn::dnn::Net net;
  Logged log;
  net.set_logger(log.logger);
  ASSERT_TRUE(net.load_tpdb(f.c_str(), "acoustic"));
  EXPECT_EQ(net.parameter_size("w"), 2u);
  EXPECT_EQ(QNDNN_tensor_idx(net.initial_condition("y"), 1), 6.0f);
  ASSERT_NE(net.interface_input(), nullptr);
  EXPECT_EQ(net.interface_input()->name(), "x");
  EXPECT_EQ(net.history_length(), 3u);
  EXPECT_NE(log.all().find("Searching model from TPDB"), std::string::npos);
  EXPECT_NE(log.all().find("{\"TPDB file\":\"" + f.path + "\",\"Model name\":\"acoustic\"}"), std::string::npos);
}

// One container and the expected result of loading a model from it. Despite the type's name some
// rows load, as the loads field says. The log field is a fragment that must occur in the logged
// text, not the whole of it.
struct BadDb {
  const char *what;
  tpdbtest::Objects objects;
  const char *model;
  bool loads;
  const char *log;
};

TEST(Net, ContainerTable) {
  std::string good = symbols(kState, kCopy, "x", "y");
  std::string params = table_bytes({{"w", {1}}});
  // The two sides of the length limit: a name of 63 characters loads, one of 64 is refused. Both
  // strings must outlive the code that uses their c_str() pointers.
  std::string name63(63, 'm'), name64(64, 'm');
  // Parameters and interface may be absent, which is logged while the load still succeeds, but an
  // object that is present and unreadable fails the load. The "symbols empty" row passes a length
  // of 3 because its text starts with a NUL, at which a plain C string would end; the {} behind it
  // must not be read.
  const BadDb cases[] = {
      {"no parameters", {{"TPOBJ_QNDRDNNSYMBOLS:m", good}}, "m", true, "no parameters"},
      {"no model", {{"TPOBJ_QNDRDNNSYMBOLS:other", good}}, "m", false, "Model not in TPDB"},
      {"63 characters", {{"TPOBJ_QNDRDNNSYMBOLS:" + name63, good}}, name63.c_str(), true, "no interface xml"},
      {"symbols not JSON", {{"TPOBJ_QNDRDNNSYMBOLS:m", "{\"symbol"}}, "m", false, "symbol failed to load"},
      {"symbols empty", {{"TPOBJ_QNDRDNNSYMBOLS:m", std::string("\0{}", 3)}}, "m", false, "symbol failed to load"},
      {"parameters corrupt", {{"TPOBJ_QNDRDNNSYMBOLS:m", good}, {"TPOBJ_STR2DBLARRAY:m:params", params.substr(0, 9)}},
       "m", false, "parameters were corrupted"},
      {"parameters empty array",
       {{"TPOBJ_QNDRDNNSYMBOLS:m", good}, {"TPOBJ_STR2DBLARRAY:m:params", table_bytes({{"w", {}}})}}, "m", false,
       "load parameters lookup failed"},
      {"init corrupt", {{"TPOBJ_QNDRDNNSYMBOLS:m", good}, {"TPOBJ_STR2DBLARRAY:m:init", "\x20\0\0\0", }}, "m", false,
       "initial conditions were corrupted"},
      {"interface bad",
       {{"TPOBJ_QNDRDNNSYMBOLS:m", good}, {"TPOBJ_DNNINTERFACE:m", "<dnninterface><input name=\"x\">"}}, "m", false,
       "interface xml failed to load"},
      {"interface empty", {{"TPOBJ_QNDRDNNSYMBOLS:m", good}, {"TPOBJ_DNNINTERFACE:m", ""}}, "m", false,
       "interface xml failed to load"},
  };
  for (const BadDb &c : cases) {
    qntest::TempFile f("dnn_tpdb");
    tpdbtest::build(f.path, c.objects);
    qn::dnn::Net net;
    Logged log;
    net.set_logger(log.logger);
    bool loaded = false;
    // The captured text is dropped here, as the rows check the stored log instead. The result
    // leaves the lambda through a captured variable.
    stderr_of([&] { loaded = net.load_tpdb(f.c_str(), c.model); });
    EXPECT_EQ(loaded, c.loads) << c.what;
    EXPECT_NE(log.all().find(c.log), std::string::npos) << c.what << "\n" << log.all();
  }
  // This container holds a model that loads, so the refusal of the 64-character name below comes
  // from its length and not from a missing file.
  qntest::TempFile f("dnn_tpdb");
  tpdbtest::build(f.path, {{"TPOBJ_QNDRDNNSYMBOLS:m", good}});
  // The messages on the standard error stream (a network without a logger logs nothing).
  qn::dnn::Net quiet;
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(quiet.load_tpdb("/nonexistent/voice.tpdb", "m")); }),
            "ERROR: Net::load_tpdb '/nonexistent/voice.tpdb' does not exist\n");
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(quiet.load_tpdb(f.c_str(), name64.c_str())); }),
            "ERROR: Net::load_tpdb modelname '" + name64 + "' is longer (64) than max length (64)\n");
  // A null path fails without any text on standard error, unlike the two failures above; the
  // logger check below shows that it is still logged.
  EXPECT_EQ(stderr_of([&] { EXPECT_FALSE(quiet.load_tpdb(nullptr, "m")); }), "");
  // The log lines (the plain logger also writes errors to the standard error stream).
  qn::dnn::Net net;
  Logged log;
  net.set_logger(log.logger);
  // The return values were checked above, so the three failures run together here, and their
  // messages collect in one log that is searched once.
  stderr_of([&] {
    net.load_tpdb("/nonexistent/voice.tpdb", "m");
    net.load_tpdb(f.c_str(), name64.c_str());
    net.load_tpdb(nullptr, "m");
  });
  std::string all = log.all();
  EXPECT_NE(all.find("TPDB does not exist"), std::string::npos);
  EXPECT_NE(all.find("modelname too long"), std::string::npos);
  EXPECT_NE(all.find("tpdbfn or modelname is NULL"), std::string::npos);
}

}  // namespace
