// The XML document builder: printing with its flags, limits, exact printed lengths, the parser,
// and xmllint as the judge of what it prints.
#include "foundation/qngen_xmldoc.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "tests/common/qn_test_files.h"

namespace {

// Returned where there is no such element, name or parent. Passed as an element index, it selects
// the element opened last. Cast to a signed 32-bit number it is -1.
const uint32_t NONE = QNGEN_XMLDOC_NONE;

// Returns the document's text and also checks the predicted length against it. Some tests call it
// for that check alone and drop the text.
std::string printed(const QNGEN_xmldoc *doc) {
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  QNGEN_xmldoc_print(doc, s);
  std::string out(QNTP_dystr_cstr(s), QNTP_dystr_sz(s));
  QNTP_dystr_delete(s);
  // The length is kept exact through every change.
  EXPECT_EQ(out.size(), QNGEN_xmldoc_printed_length(doc)) << out;
  return out;
}

// Owns a document for a scope, so that it is freed on every way out of a test.
struct Doc {
  QNGEN_xmldoc *d = QNGEN_xmldoc_new();
  ~Doc() { QNGEN_xmldoc_delete(d); }
};

TEST(QngenXmldoc, WorkedExample) {
  Doc doc;
  // Element indexes are given in opening order from 0. Closing an element returns the index of the
  // one closed, the innermost still open.
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, "a", true, false), 0u);
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, "b", true, false), 1u);
  EXPECT_EQ(QNGEN_xmldoc_add_text(doc.d, 1, "hi", -1, false, false), 1);
  EXPECT_EQ(QNGEN_xmldoc_close_element(doc.d, false), 1u);
  EXPECT_EQ(QNGEN_xmldoc_add_tail(doc.d, 1, "t", -1, false, false), 1);
  EXPECT_EQ(QNGEN_xmldoc_close_element(doc.d, true), 0u);
  // Both start tags were added with indentation, so each begins a line, with four spaces for each
  // level. Closing b without indentation keeps its end tag and tail on the same line, while
  // closing a with it puts the end tag on a line of its own.
  EXPECT_EQ(printed(doc.d), "\n<a>\n    <b>hi</b>t\n</a>");
  EXPECT_EQ(QNGEN_xmlelem_indent(QNGEN_xmldoc_element_idx(doc.d, 1)), 1u);
  EXPECT_EQ(QNGEN_xmldoc_parent(doc.d, 1), 0u);
  EXPECT_EQ(QNGEN_xmldoc_parent(doc.d, 0), NONE);
}

TEST(QngenXmldoc, ElementForms) {
  struct Case {
    const char *name;
    bool forced;
    const char *text;
    const char *tail;
    bool indent_all;
    const char *expected;
  };
  // An element without content prints in the short form unless the end tag is forced. With
  // indentation, text sits one level deeper than its element, here four spaces, and the tail sits
  // at the element's own level, here none. The closing flag has no effect on an element that
  // prints without an end tag.
  const Case cases[] = {
      {"empty", false, nullptr, nullptr, false, "<a/>"},
      {"forced", true, nullptr, nullptr, false, "<a></a>"},
      {"text", false, "x", nullptr, false, "<a>x</a>"},
      {"tail after empty", false, nullptr, "t", false, "<a/>t"},
      {"indented text", false, "x", "t", true, "\n<a>\n    x\n</a>\nt"},
      {"indented empty", false, nullptr, nullptr, true, "\n<a/>"},
  };
  for (const Case &c : cases) {
    Doc doc;
    QNGEN_xmldoc_add_element(doc.d, "a", c.indent_all, c.forced);
    if (c.text) QNGEN_xmldoc_add_text(doc.d, 0, c.text, -1, c.indent_all, false);
    QNGEN_xmldoc_close_element(doc.d, c.indent_all);
    if (c.tail) QNGEN_xmldoc_add_tail(doc.d, 0, c.tail, -1, c.indent_all, false);
    EXPECT_EQ(printed(doc.d), c.expected) << c.name;
  }
  // Open elements print as if closed; a child makes its parent close with an end tag.
  Doc doc;
  QNGEN_xmldoc_add_element(doc.d, "r", false, false);
  QNGEN_xmldoc_add_element(doc.d, "c", false, false);
  QNGEN_xmldoc_add_attribute(doc.d, 1, "k", -1, "v", -1, false, nullptr);
  EXPECT_EQ(printed(doc.d), "<r><c k=\"v\"/></r>");
}

TEST(QngenXmldoc, Limits) {
  Doc doc;
  // Tag names of 1 to 32 bytes are accepted. The refused ones must not use up an index, so the
  // first accepted element is still 0.
  const std::string t32(32, 't'), t33(33, 't');
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, t33.c_str(), false, false), NONE);
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, "", false, false), NONE);
  EXPECT_EQ(QNGEN_xmldoc_no_elements(doc.d), 0u);
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, t32.c_str(), false, false), 0u);
  EXPECT_EQ(QNGEN_xmldoc_no_elements(doc.d), 1u);

  // An element grows to hold every attribute it is given (past the first block of 20, and past
  // the reader's bound); a name given again replaces its value.
  const int kMany = QNGEN_XMLDOC_MAX_ATTRIBUTES + 45;
  for (int i = 0; i < kMany; ++i)
    EXPECT_EQ(QNGEN_xmldoc_add_attribute(doc.d, 0, ("k" + std::to_string(i)).c_str(), -1,
                                         std::to_string(i).c_str(), -1, false, nullptr), 1);
  // The replaced attribute keeps its place: k7 is still at index 7 and the count does not grow.
  EXPECT_EQ(QNGEN_xmldoc_add_attribute(doc.d, 0, "k7", -1, "w", -1, false, nullptr), 1);
  EXPECT_EQ(QNGEN_xmldoc_no_attributes(doc.d, 0), static_cast<uint32_t>(kMany));
  EXPECT_STREQ(QNGEN_xmldoc_attribute_value(doc.d, 0, 7), "w");
  EXPECT_STREQ(QNGEN_xmldoc_att_name(doc.d, QNGEN_xmldoc_attribute(doc.d, 0, 7)), "k7");
  EXPECT_STREQ(QNGEN_xmldoc_attribute_value(doc.d, 0, kMany - 1), std::to_string(kMany - 1).c_str());
  EXPECT_EQ(QNGEN_xmldoc_attribute(doc.d, 0, kMany), NONE);
  {
    // Printed, all of them are there, and the length the builder predicts is the length printed.
    QNTP_dystr *out = QNTP_dystr_new(nullptr, 0);
    QNGEN_xmldoc_print(doc.d, out);
    const std::string text = QNTP_dystr_cstr(out);
    EXPECT_EQ(static_cast<int64_t>(QNGEN_xmldoc_printed_length(doc.d)), static_cast<int64_t>(QNTP_dystr_sz(out)));
    // The last attribute is searched for with its leading space and both quotes, so a cut-off
    // value would not match.
    EXPECT_NE(text.find(" k" + std::to_string(kMany - 1) + "=\"" + std::to_string(kMany - 1) + "\""),
              std::string::npos);
    QNTP_dystr_delete(out);
  }
  // Cleared and reused, the element starts without attributes.
  QNGEN_xmldoc_clear(doc.d);
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, "a", false, false), 0u);
  EXPECT_EQ(QNGEN_xmldoc_no_attributes(doc.d, 0), 0u);
  // The element before it is still open, so this one gets index 1. After the next clear, numbering
  // starts again at 0.
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, t32.c_str(), false, false), 1u);
  QNGEN_xmldoc_clear(doc.d);
  EXPECT_EQ(QNGEN_xmldoc_add_element(doc.d, t32.c_str(), false, false), 0u);
  EXPECT_EQ(QNGEN_xmldoc_attribute_value(doc.d, 0, -1), nullptr);

  Doc d2;
  QNGEN_xmldoc_add_element(d2.d, "a", false, false);
  struct Case {
    const char *name;
    int name_length;
    const char *value;
    bool append;
    const char *sep;
    int ok;
    const char *after;
  };
  const std::string big(16384, 'x');
  // The rows run in order on one element, and each starts from the value left by the one before:
  // empty, b, b,c, b,cd, then e, which replaces it all. Don't reorder them. A length of -1 takes
  // the whole string, while a length of 0 makes the name empty and so refused.
  const Case cases[] = {
      {"s", -1, "", false, ",", 1, ""},
      {"s", -1, "b", true, ",", 1, "b"},  // no separator before an empty value
      {"s", -1, "c", true, ",", 1, "b,c"},
      {"s", -1, "d", true, nullptr, 1, "b,cd"},
      {"s", -1, "e", false, ",", 1, "e"},
      {"s", -1, big.c_str(), false, nullptr, 1, big.c_str()},
      {"s", -1, "y", true, nullptr, 0, big.c_str()},  // would pass 16384 bytes: refused, unchanged
      {"", -1, "v", false, nullptr, 0, nullptr},
      {"abc", 0, "v", false, nullptr, 0, nullptr},
      {"n123456789012345678901234567890123", -1, "v", false, nullptr, 0, nullptr},
      {"s", -1, nullptr, false, nullptr, 0, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(QNGEN_xmldoc_add_attribute(d2.d, 0, c.name, c.name_length, c.value, -1, c.append, c.sep),
              c.ok)
        << c.name << " " << (c.value ? std::string(c.value).substr(0, 8) : "(null)");
    if (c.after) {
      EXPECT_STREQ(QNGEN_xmldoc_attribute_value(d2.d, 0, 0), c.after);
    }
  }
  // One byte more than the 16384 accepted above. The refusal must not leave an attribute b behind,
  // so the count stays at 1.
  EXPECT_EQ(QNGEN_xmldoc_add_attribute(d2.d, 0, "b", -1, std::string(16385, 'x').c_str(), -1, false,
                                       nullptr), 0);
  EXPECT_EQ(QNGEN_xmldoc_no_attributes(d2.d, 0), 1u);
  // Called for its length check, here with a value of the greatest accepted size.
  printed(d2.d);
}

TEST(QngenXmldoc, IndexesAndQueries) {
  Doc doc;
  EXPECT_EQ(QNGEN_xmldoc_close_element(doc.d, false), NONE);
  EXPECT_EQ(QNGEN_xmldoc_add_text(doc.d, NONE, "x", -1, false, false), 0);  // nothing opened yet
  QNGEN_xmldoc_add_element(doc.d, "a", false, false);
  QNGEN_xmldoc_add_element(doc.d, "b", false, false);
  QNGEN_xmldoc_close_element(doc.d, false);
  // -1 is the element opened last, even once closed.
  EXPECT_EQ(QNGEN_xmldoc_add_text(doc.d, NONE, "x", -1, false, false), 1);
  EXPECT_STREQ(QNGEN_xmldoc_text(doc.d, 1), "x");
  // An index of -1 finds the element opened last here too, although it has been closed.
  EXPECT_EQ(QNGEN_xmldoc_element_idx(doc.d, -1), QNGEN_xmldoc_element_idx(doc.d, 1));
  EXPECT_EQ(QNGEN_xmldoc_element_idx(doc.d, 2), nullptr);
  EXPECT_STREQ(QNGEN_xmldoc_tag_name(doc.d, QNGEN_xmldoc_tag(doc.d, 1)), "b");
  EXPECT_EQ(QNGEN_xmldoc_tag(doc.d, 5), NONE);
  EXPECT_EQ(QNGEN_xmldoc_text(doc.d, 5), nullptr);
  EXPECT_EQ(QNGEN_xmldoc_add_text(doc.d, 0, nullptr, -1, false, false), 0);
  // The smallest int is written as a subtraction because 2147483648 does not fit in an int before
  // the minus sign is applied.
  EXPECT_EQ(QNGEN_xmldoc_add_attribute_int(doc.d, 0, "i", -1, -2147483647 - 1, false, nullptr), 1);
  // Three digits after the point, so 0.05 prints as 0.050.
  EXPECT_EQ(QNGEN_xmldoc_add_attribute_float(doc.d, 0, "f", -1, 3, 'f', false, nullptr, 0.05f), 1);
  EXPECT_EQ(printed(doc.d), "<a i=\"-2147483648\" f=\"0.050\"><b>x</b></a>");

  // A parent is set once.
  QNGEN_xmlelem *b = QNGEN_xmldoc_element_idx(doc.d, 1);
  // The element was opened inside element 0, so naming that same parent again is accepted. A
  // different parent is refused, whether the index exists (1) or not (7).
  EXPECT_EQ(QNGEN_xmlelem_set_parent(b, 0), 1);
  EXPECT_EQ(QNGEN_xmlelem_set_parent(b, 1), 0);
  EXPECT_EQ(QNGEN_xmlelem_set_parent(b, 7), 0);

  // Declaration before an indented root; clearing keeps the names.
  QNGEN_xmldoc_clear(doc.d);
  EXPECT_EQ(QNGEN_xmldoc_no_elements(doc.d), 0u);
  EXPECT_EQ(printed(doc.d), "");
  QNGEN_xmldoc_add_declaration(doc.d, 1);
  QNGEN_xmldoc_add_element(doc.d, "b", true, false);
  EXPECT_EQ(printed(doc.d), std::string(QNGEN_XML_DECLARATION) + "\n<b/>");
  EXPECT_EQ(strlen(QNGEN_XML_DECLARATION), 38u);
  // Name ids start at 1 in order of first use: a took 1 and b took 2. An ordinary clear keeps
  // them, so b has id 2 even as the first element of the new content.
  EXPECT_EQ(QNGEN_xmldoc_tag(doc.d, 0), 2u);  // "b" kept its id
  // Drops the names and the content as well: the next element has index 0, its name has id 1, and
  // the declaration is gone from the print.
  QNGEN_xmldoc_clear_dicts(doc.d);
  QNGEN_xmldoc_add_element(doc.d, "b", false, false);
  EXPECT_EQ(QNGEN_xmldoc_tag(doc.d, 0), 1u);
  EXPECT_EQ(printed(doc.d), "<b/>");
}

// With a null handle each function gives the failure value of its return type: NONE for indexes
// and ids, 0 for status and counts, null for pointers. The calls without a result have only to
// return.
TEST(QngenXmldoc, NullHandles) {
  EXPECT_EQ(QNGEN_xmldoc_add_element(nullptr, "a", false, false), NONE);
  EXPECT_EQ(QNGEN_xmldoc_close_element(nullptr, false), NONE);
  EXPECT_EQ(QNGEN_xmldoc_add_attribute(nullptr, 0, "a", -1, "v", -1, false, nullptr), 0);
  EXPECT_EQ(QNGEN_xmldoc_add_text(nullptr, 0, "a", -1, false, false), 0);
  EXPECT_EQ(QNGEN_xmldoc_no_elements(nullptr), 0u);
  EXPECT_EQ(QNGEN_xmldoc_parsestr(nullptr, "<a/>", 4), 0);
  EXPECT_EQ(QNGEN_xmldoc_tag_name(nullptr, 1), nullptr);
  EXPECT_EQ(QNGEN_xmlelem_tag(nullptr), NONE);
  EXPECT_EQ(QNGEN_xmlelem_init(nullptr, 1, 0), 0);
  EXPECT_EQ(QNGEN_xmldocparser_new(nullptr), nullptr);
  QNGEN_xmldoc_print(nullptr, nullptr);
  QNGEN_xmldoc_clear(nullptr);
  QNGEN_xmldoc_delete(nullptr);
  QNGEN_xmlelem_delete(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Parsing.

std::string structure(const QNGEN_xmldoc *doc) {
  std::string s;
  for (uint32_t i = 0; i < QNGEN_xmldoc_no_elements(doc); ++i) {
    // Writes one line for each element, such as "1:b p0 k=v [text][tail]", so that a whole tree
    // can be compared as a string. The signed cast makes a root print as p-1.
    s += std::to_string(i) + ":" + QNGEN_xmldoc_tag_name(doc, QNGEN_xmldoc_tag(doc, i)) + " p" +
         std::to_string(static_cast<int32_t>(QNGEN_xmldoc_parent(doc, i)));
    for (uint32_t a = 0; a < QNGEN_xmldoc_no_attributes(doc, i); ++a)
      s += std::string(" ") + QNGEN_xmldoc_att_name(doc, QNGEN_xmldoc_attribute(doc, i, a)) + "=" +
           QNGEN_xmldoc_attribute_value(doc, i, a);
    s += std::string(" [") + QNGEN_xmldoc_text(doc, i) + "][" + QNGEN_xmldoc_tail(doc, i) + "]\n";
  }
  return s;
}

TEST(QngenXmldoc, ParsesText) {
  struct Case {
    const char *name;
    std::string text;
    int ok;
    std::string expected;
  };
  std::string many = "<a";
  // The loop runs up to and including the bound, giving one attribute more than the reader takes.
  for (int i = 0; i <= QNGEN_XMLDOC_MAX_ATTRIBUTES; ++i) many += " k" + std::to_string(i) + "='v'";
  many += "/>";
  std::string first_bound;  // as many as the reader takes
  for (int i = 0; i < QNGEN_XMLDOC_MAX_ATTRIBUTES; ++i) first_bound += " k" + std::to_string(i) + "=v";
  // A failed parse is not rolled back: the expected tree holds what was read up to the error, and
  // after an invalid byte even the text that follows it. References are decoded in text, so &#233;
  // becomes the two bytes c3 a9, but attribute values stay as written. Unknown references and &#0;
  // stay as they are.
  const std::vector<Case> cases = {
      {"child, text and tail", "<a><b>x</b></a>z", 1, "0:a p-1 [][z]\n1:b p0 [x][]\n"},
      {"line feed before the root", "\n<a/>", 0, "0:a p-1 [][]\n"},
      {"references decoded", "<a k='&amp;'>x &amp; &lt;&gt;&quot;&apos;&#233;&#x4E2D; &foo; &#0;</a>",
       1, "0:a p-1 k=&amp; [x & <>\"'\xc3\xa9\xe4\xb8\xad &foo; &#0;][]\n"},
      {"CDATA as text, comments skipped", "<a><![CDATA[<b>&amp;]]><!-- c -->y</a>", 1,
       "0:a p-1 [<b>&amp;y][]\n"},
      {"end tag without an open element", "<a/></a>", 0, "0:a p-1 [][]\n"},
      {"end tag of another element", "<a><b></a></b>", 0, "0:a p-1 [][]\n1:b p0 [][]\n"},
      {"too many attributes", many, 0, "0:a p-1" + first_bound + " [][]\n"},
      {"invalid byte", "<a>x\xffy</a>", 0, "0:a p-1 [xy][]\n"},
      {"prolog skipped", "<?xml version='1.0'?><!DOCTYPE a SYSTEM 'a.dtd'><a b=\"1\"/>", 1,
       "0:a p-1 b=1 [][]\n"},
  };
  for (const Case &c : cases) {
    Doc doc;
    // The length is passed explicitly, and it decides how much is read: further down, a length of
    // 0 fails even though the string holds an element.
    EXPECT_EQ(QNGEN_xmldoc_parsestr(doc.d, c.text.data(), static_cast<uint32_t>(c.text.size())), c.ok)
        << c.name;
    EXPECT_EQ(structure(doc.d), c.expected) << c.name;
    // Runs the length check on a document filled by the parser instead of by the add calls.
    printed(doc.d);
  }
  Doc doc;
  EXPECT_EQ(QNGEN_xmldoc_parsestr(doc.d, "", 0), 0);
  EXPECT_EQ(QNGEN_xmldoc_parsestr(doc.d, "<a/>", 0), 0);
  // Parsing adds after what the document holds, under its innermost open element.
  QNGEN_xmldoc_add_element(doc.d, "r", false, false);
  // The r element stays open, so a goes under it. As a is closed by its own short form, b becomes
  // its sibling and not its child.
  EXPECT_EQ(QNGEN_xmldoc_parsestr(doc.d, "<a/>", 4), 1);
  EXPECT_EQ(QNGEN_xmldoc_parsestr(doc.d, "<b/>", 4), 1);
  EXPECT_EQ(structure(doc.d), "0:r p-1 [][]\n1:a p0 [][]\n2:b p0 [][]\n");
  // Elements added by the parser start on a new line but without leading spaces, while r, added
  // without indentation, keeps its end tag on the last line.
  EXPECT_EQ(printed(doc.d), "<r>\n<a/>\n<b/></r>");
}

// ---------------------------------------------------------------------------------------------
// Generated documents: exact lengths, xmllint, and parsing the output back.

struct Built {
  std::string structure;  // what parsing the printed text must give back (no indentation)
};

// Pairs of a character and its escaped form, read in one direction by escape and in the other when
// the expected tree is built.
const char *kEscapes[][2] = {{"&", "&amp;"}, {"<", "&lt;"}, {">", "&gt;"}};

// Goes through the input once, character by character, so an ampersand that it has just written is
// not escaped again: x<y>z becomes x&lt;y&gt;z.
std::string escape(const std::string &s) {
  std::string out;
  for (char c : s) {
    bool done = false;
    for (auto &e : kEscapes)
      if (c == e[0][0]) {
        out += e[1];
        done = true;
      }
    if (!done) out += c;
  }
  return out;
}

// Builds a random document with escaped content; returns the structure its parse must give when
// printed without indentation (texts as the caller meant them, values as written).
std::string build_random(QNGEN_xmldoc *doc, std::mt19937 &rng, bool indent) {
  // Gives a number from 0 to n - 1. Every random choice goes through it, so a generator with the
  // same seed rebuilds the same document, provided that indent is the same too: with indent false,
  // the expressions that start with it draw no number.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const char *tags[] = {"speak", "s", "w", "ph.x", "\xc3\xa9t\xc3\xa9", "b_1"};
  const char *texts[] = {"hello", "a & b", "x<y>z", "\xe4\xb8\xad\xe6\x96\x87", " ", "3 > 2"};
  // Attribute values are stored and printed as given, so the ampersand is already escaped here,
  // unlike in the texts above.
  const char *values[] = {"1", "a b", "", "x&amp;y", "\xc3\xa9", "0.5"};
  uint32_t depth = 0;
  int steps = 10 + pick(30);
  QNGEN_xmldoc_add_element(doc, "root", indent, false);
  ++depth;
  for (int i = 0; i < steps; ++i) {
    switch (pick(5)) {
      case 0:
      case 1:
        QNGEN_xmldoc_add_element(doc, tags[pick(6)], indent && pick(2), pick(4) == 0);
        ++depth;
        break;
      case 2:
        // Depth counts the open elements. The root is kept open until the steps are over, so that
        // everything added lands inside it and the document has a single root.
        if (depth > 1) {
          QNGEN_xmldoc_close_element(doc, indent && pick(2));
          --depth;
          // The tail goes to the element opened last. That one is closed by now, but it need not
          // be the one just closed: after opening a and b and closing both, it is still b.
          if (pick(2))
            QNGEN_xmldoc_add_tail(doc, NONE, escape(texts[pick(6)]).c_str(), -1, indent && pick(2),
                                  pick(2));
        }
        break;
      case 3:
        QNGEN_xmldoc_add_text(doc, NONE, escape(texts[pick(6)]).c_str(), -1, indent && pick(2), pick(2));
        break;
      default:
        // With two names to choose from, the same one soon comes back on an element, which
        // exercises both replacing a value and joining to it, with or without a comma.
        QNGEN_xmldoc_add_attribute(doc, NONE, pick(2) ? "k" : "name", -1, values[pick(6)], -1,
                                   pick(2), pick(2) ? "," : nullptr);
        break;
    }
    // Done after each step, so the length is also checked while elements are open.
    EXPECT_EQ(printed(doc).size(), QNGEN_xmldoc_printed_length(doc));
  }
  while (depth-- > 0) QNGEN_xmldoc_close_element(doc, indent);
  // The expected parse: texts unescaped, everything else as stored.
  std::string s;
  for (uint32_t i = 0; i < QNGEN_xmldoc_no_elements(doc); ++i) {
    // Undoes escape. Replacing one form after the other is enough because none of the sample texts
    // spells out a reference itself.
    auto unescape = [](std::string t) {
      for (auto &e : kEscapes)
        for (size_t at; (at = t.find(e[1])) != std::string::npos;) t.replace(at, strlen(e[1]), e[0]);
      return t;
    };
    s += std::to_string(i) + ":" + QNGEN_xmldoc_tag_name(doc, QNGEN_xmldoc_tag(doc, i)) + " p" +
         std::to_string(static_cast<int32_t>(QNGEN_xmldoc_parent(doc, i)));
    for (uint32_t a = 0; a < QNGEN_xmldoc_no_attributes(doc, i); ++a)
      s += std::string(" ") + QNGEN_xmldoc_att_name(doc, QNGEN_xmldoc_attribute(doc, i, a)) + "=" +
           QNGEN_xmldoc_attribute_value(doc, i, a);
    // Only text and tail are unescaped, matching the parser, which decodes those and leaves
    // attribute values as written.
    s += " [" + unescape(QNGEN_xmldoc_text(doc, i)) + "][" + unescape(QNGEN_xmldoc_tail(doc, i)) + "]\n";
  }
  return s;
}

// Writes the text to a temporary file and runs xmllint on it. Error output is joined to normal
// output and added to why, so a failed assertion can show the reason. If the file can't be
// written, the result is false and why is unchanged.
bool xmllint_accepts(const std::string &xml, std::string *why) {
  qntest::TempFile file("xmldoc");
  if (!qntest::write_file(file.path, xml)) return false;
  // Starts as a failure, so a status that is not filled in does not count as acceptance.
  int rc = -1;
  *why += qntest::run_output(std::string(QN_XMLLINT) + " --noout " + file.path + " 2>&1", &rc);
  return rc == 0;
}

TEST(QngenXmldoc, GeneratedDocumentsPassXmllintAndParseBack) {
  // A fixed seed, so each run goes through the same documents and a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    // Odd rounds are indented and every third round has a declaration, so rounds 0 to 3 already
    // cover all four combinations.
    bool indent = round % 2 == 1;
    Doc doc;
    if (round % 3 == 0) QNGEN_xmldoc_add_declaration(doc.d, 1);
    std::string expected = build_random(doc.d, rng, indent);
    std::string xml = printed(doc.d);
    std::string why;
    // A rejected document ends the test here, since reading it back would say nothing more.
    ASSERT_TRUE(xmllint_accepts(xml, &why)) << why << "\n" << xml;

    Doc back;
    // An indented print starts with a line feed before the root, which the parser refuses as
    // text outside every element; the elements are read all the same.
    EXPECT_EQ(QNGEN_xmldoc_parsestr(back.d, xml.data(), static_cast<uint32_t>(xml.size())),
              indent ? 0 : 1) << xml;
    // Without indentation the trees must match in full. Indentation adds white space that can be
    // read back as text, so there the number of elements and their parents are compared instead.
    if (!indent) {
      EXPECT_EQ(structure(back.d), expected) << xml;
    } else {
      EXPECT_EQ(QNGEN_xmldoc_no_elements(back.d), QNGEN_xmldoc_no_elements(doc.d));
      for (uint32_t i = 0; i < QNGEN_xmldoc_no_elements(doc.d); ++i)
        EXPECT_EQ(QNGEN_xmldoc_parent(back.d, i), QNGEN_xmldoc_parent(doc.d, i));
    }
    // A printed parse is well-formed too when the parsed texts carried no markup characters.
    printed(back.d);
    // Reusing a cleared document gives the same text again.
    std::mt19937 again(1000 + round);
    // A second generator with the same seed, because the first build advances its own and could
    // not start the second from the same point.
    std::mt19937 same(1000 + round);
    Doc fresh;
    build_random(fresh.d, again, indent);
    // The cleared document keeps its known names but must lose its declaration, since the fresh
    // one it is compared with has none.
    QNGEN_xmldoc_clear(doc.d);
    build_random(doc.d, same, indent);
    EXPECT_EQ(printed(doc.d), printed(fresh.d));
  }
}

}  // namespace
