// Interface descriptions: symbols, variables, collections and every parse error.
#include "dnn/dnn_interface.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::stderr_of;

// Turns XML descriptions of a network's inputs and outputs into objects and checks what can be
// read back, or what is reported when parsing fails. The text goes in through parse with an
// explicit length, stderr_of captures the messages, and the accessors and printers show the
// resulting state. The first test follows one document through that whole path. The second runs a
// table of faulty documents, giving each a fresh object, and compares the full message text, so a
// reworded or reordered message breaks it.
bool parse(qn::dnn::Interface &i, const std::string &xml) { return i.parse(xml.data(), xml.size()); }

// Prints the array into a growable string, so that expectations can be written as "[2, 3]". The
// characters are copied into out before s is deleted, because the pointer from QNTP_dystr_cstr
// belongs to s.
std::string text(const QNTP_intarray *a) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNTP_intarray_print(a, s);
  std::string out = QNTP_dystr_cstr(s);
  QNTP_dystr_delete(s);
  return out;
}

TEST(Interface, SymbolsVariablesAndCollections) {
  qn::dnn::Interface i;
  std::string xml =
      "<DNNInterface arch=\"Gru\" batch_size=\"16\" rnn_hidden=\"256\" history_length=\"3\" gluon=\"no\">"
      "<input name=\"in\" shape=\"2,0,3\"><var idx=\"0\" collection=\"a\"/><var idx=\"1\" collection=\"b\"/>"
      "<var idx=\"7\" collection=\"a\"/></input>"
      "<input name=\"in2\" shape=\"1,4\"/>"
      "<output name=\"out\" shape=\"1,3\"><var idx=\"0\" offset=\"0.5\" scaling=\"2\" log_applied=\"TRUE\"/>"
      "<var idx=\"1\" log_applied=\"false\"/><var idx=\"2\" some=\"x\"/></output></DNNInterface>";
  // The zero in shape "2,0,3" is reported once and left out, which leaves [2, 3] and a size of 2 *
  // 3 = 6 below.
  std::string err = stderr_of([&] { EXPECT_TRUE(parse(i, xml)); });
  EXPECT_EQ(err, "ERROR: Zero detected in input / output shape\n");
  // The shape error belongs to the symbol (it lists as an error); the document itself parsed.
  EXPECT_TRUE(i.loaded());
  EXPECT_EQ(i.arch(), 4);
  EXPECT_EQ(i.batch_size(), 16);
  EXPECT_EQ(i.rnn_hidden(), 256);
  EXPECT_EQ(i.history_length(), 3);
  EXPECT_TRUE(i.gluon());
  EXPECT_EQ(i.no_inputs(), 2);
  EXPECT_EQ(i.no_outputs(), 1);
  EXPECT_STREQ(i.input_name(1), "in2");
  // Two inputs make 0 and 1 the valid positions; one past the end and a negative position both
  // give null.
  EXPECT_EQ(i.input(2), nullptr);
  EXPECT_EQ(i.input(-1), nullptr);
  const qn::dnn::Symbol *in = i.input(0);
  EXPECT_EQ(text(in->shape()), "[2, 3]");
  EXPECT_EQ(in->size(), 6u);
  EXPECT_TRUE(in->error());
  // The positions count the var elements in document order and ignore their idx: the third
  // variable says idx 7 but is listed as 2.
  EXPECT_EQ(text(in->collection_varidx("a")), "[0, 2]");
  EXPECT_EQ(text(in->collection_varidx("b")), "[1]");
  EXPECT_EQ(in->collection_varidx("c"), nullptr);
  // No variable of this input has an offset, scaling or logarithm, so these arrays stay null. One
  // variable with the attribute is enough to get an array for the whole symbol, as the output
  // shows: the others are filled with offset 0 and scaling 1.
  EXPECT_EQ(in->offset(), nullptr);
  EXPECT_EQ(in->scaling(), nullptr);
  EXPECT_EQ(in->log_applied(), nullptr);
  const qn::dnn::Symbol *out = i.output(0);
  EXPECT_EQ(text(out->log_applied()), "[1, 0, 0]");  // without the attribute: no logarithm
  ASSERT_NE(out->offset(), nullptr);
  EXPECT_EQ(QNTP_doublearray_idx(out->offset(), 0), 0.5);
  EXPECT_EQ(QNTP_doublearray_idx(out->scaling(), 0), 2.0);
  ASSERT_NE(out->offset_vec(), nullptr);
  EXPECT_EQ(QNTP_doublematrix_m(out->offset_vec()), 1);
  EXPECT_EQ(QNTP_doublematrix_n(out->offset_vec()), 3);
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  i.printl(s);
  EXPECT_STREQ(QNTP_dystr_cstr(s),
               "{\"DNN Architecture\":\"gru\",\"Training batch size\":16,\"Inputs\":[{\"Error\"},"
               "{\"Name\":\"in2\",\"Size\":4,\"Shape\":[1,4]}],\"Outputs\":[{\"Name\":\"out\",\"Size\":3,"
               "\"Shape\":[1,3],\"Log applied\":[1,0,0],\"Offset\":[\"0.500000000000000\",\"0.000000000000000\","
               "\"0.000000000000000\"],\"Scaling\":[\"2.000000000000000\",\"1.000000000000000\",\"1.000000000000000\"]}]}");
  // Emptied so that the comparison sees the second print alone.
  QNTP_dystr_clear(s);
  i.input(1)->print(s);
  EXPECT_STREQ(QNTP_dystr_cstr(s), "    Name: in2\n    Size: 4\n    Shape: [1, 4]\n");
  QNTP_dystr_delete(s);
}

struct Bad {
  const char *what;
  std::string xml;
  // The complete standard error text, in the order the parser reports it.
  std::string messages;
};

TEST(Interface, ParseErrors) {
  const Bad cases[] = {
      {"unclosed input", "<dnninterface><input name=\"x\"></dnninterface>",
       "ERROR: Interface::parse mismatch in tags\nERROR: Interface::parse not all tags are closed\n"},
      {"open input at the end", "<dnninterface><input name=\"x\">",
       "ERROR: Interface::parse not all tags are closed\n"},
      {"unknown tag", "<dnninterface><foo/></dnninterface>",
       "ERROR: Interface::parse unknown tag: foo\nERROR: Interface::parse mismatch in tags\n"
       "ERROR: Interface::parse mismatch in tags\n"},
      {"negative history", "<dnninterface history_length=\"-2\"/>", "ERROR: history length is less than 0\n"},
      {"variable without idx", "<dnninterface><output name=\"o\"><var offset=\"1\"/></output></dnninterface>",
       "ERROR: Interface::parse error adding variable\n"},
      {"variable outside a symbol", "<dnninterface><var idx=\"0\"/></dnninterface>",
       "ERROR: Interface::parse error adding variable\n"},
      {"input inside input", "<dnninterface><input name=\"a\"><input name=\"b\"/></input></dnninterface>",
       "ERROR: Interface::parse mismatch in opening input\nERROR: Interface::parse mismatch in closing input / output\n"},
      {"unknown symbol attribute", "<dnninterface><input name=\"a\" size=\"3\"/></dnninterface>",
       "ERROR: Unknown attribute size\n"},
  };
  for (const Bad &c : cases) {
    qn::dnn::Interface i;
    // Starts as true, so the check for a refusal can pass only if parse really returned false.
    bool ok = true;
    EXPECT_EQ(stderr_of([&] { ok = parse(i, c.xml); }), c.messages) << c.what;
    // For this case the message alone is checked; the result of parse is left open.
    if (std::string(c.what) != "unknown symbol attribute") {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_FALSE(i.loaded()) << c.what;
      // A failed document gives -1, which tells it apart from a parsed one without inputs, where
      // the count is 0 as below.
      EXPECT_EQ(i.no_inputs(), -1) << c.what;
    }
  }
  // An unknown attribute of the root is reported but does not fail the document.
  qn::dnn::Interface i;
  EXPECT_EQ(stderr_of([&] { EXPECT_TRUE(parse(i, "<dnninterface arch=\"cnn\" color=\"red\"/>")); }),
            "ERROR: Unknown attribute in dnninterface xml 'color'\n");
  EXPECT_EQ(i.arch(), 0);
  EXPECT_EQ(i.no_inputs(), 0);
  QNTP_logger *log = QNTP_logger_new("T", -1);
  // This logger stores its messages instead of printing them, so the refusal is read from it by
  // index.
  QNTP_logger_set_stderr(log, 0);
  QNTP_logger_set_store(log);
  i.set_logger(log);
  EXPECT_FALSE(i.parse(nullptr, 4));
  EXPECT_NE(std::string(QNTP_logger_msg(log, 0)).find("interface is NULL or size is 0"), std::string::npos);
  // Detached before the logger is deleted, so that the interface is not left with a dangling
  // pointer.
  i.set_logger(nullptr);
  QNTP_logger_delete(log);
  EXPECT_TRUE(i.loaded());  // a refused call changes nothing
}

}  // namespace
