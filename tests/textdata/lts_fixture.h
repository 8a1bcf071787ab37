// Builders of letter-to-sound models for the tests: tree sets in their stored layout (either byte
// order) from a readable description, and small compact-model texts.
#ifndef QN_TESTS_TEXTDATA_LTS_FIXTURE_H
#define QN_TESTS_TEXTDATA_LTS_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ltstest {

struct FieldSpec {
  char kind;          // 'S' string list, 'N' number
  uint32_t width;     // 1, 2 or 4
  std::string text;   // the strings, or the offset
};

const int64_t kGiven = INT64_MIN;

struct SectionSpec {
  int64_t count = kGiven;  // the number of nodes given, unless set
  uint32_t width = 0;  // 0: the sum of the field widths
  std::vector<FieldSpec> fields;
  std::vector<std::vector<uint32_t>> nodes;  // values in field order
};

struct TreeSpec {
  std::string letter;
  SectionSpec leaf, inner;
};

inline void put_value(std::string &out, uint32_t v, uint32_t width, bool swap) {
  uint8_t b[4];
  if (width == 1) {
    out.push_back(static_cast<char>(v));
    return;
  }
  if (width == 2) {
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    if (swap) std::swap(b[0], b[1]);
  } else {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    if (swap) {
      std::swap(b[0], b[3]);
      std::swap(b[1], b[2]);
    }
  }
  out.append(reinterpret_cast<char *>(b), width == 2 ? 2 : 4);
}

inline void put_section(std::string &out, const SectionSpec &s, bool swap, bool inner) {
  int64_t count = s.count != kGiven ? s.count : static_cast<int64_t>(s.nodes.size());
  out += std::to_string(count) + "\n";
  if (inner && count == 0) return;
  uint32_t width = s.width;
  if (!width)
    for (const FieldSpec &f : s.fields) width += f.width;
  out += std::to_string(width) + "\n" + std::to_string(s.fields.size()) + "\n";
  for (const auto &node : s.nodes) {
    std::string bytes;
    for (size_t k = 0; k < s.fields.size() && k < node.size(); ++k)
      put_value(bytes, node[k], s.fields[k].width, swap);
    bytes.resize(width, '\0');
    out += bytes;
  }
  for (const FieldSpec &f : s.fields)
    out += std::string(1, f.kind) + "\n" + std::to_string(f.width) + "\n" + f.text + "\n";
}

// The stored form of a tree set, as a writer in the other byte order makes it when swap is set.
inline std::string store(const std::vector<TreeSpec> &trees, bool swap) {
  std::string out;
  put_value(out, static_cast<uint32_t>(trees.size()), 4, swap);
  for (const TreeSpec &t : trees) {
    put_value(out, 0, 4, swap);
    put_section(out, t.leaf, swap, false);
    put_section(out, t.inner, swap, true);
    out += t.letter + "\n";
  }
  return out;
}

struct Question {
  std::string question, value;
  uint32_t yes, no;
};

inline uint32_t index_in(std::vector<std::string> &list, const std::string &s) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == s) return static_cast<uint32_t>(i);
  list.push_back(s);
  return static_cast<uint32_t>(list.size() - 1);
}

inline std::string joined(const std::vector<std::string> &list) {
  std::string s;
  for (const std::string &x : list) s += (s.empty() ? "" : " ") + x;
  return s;
}

// A tree from its leaf outputs and inner questions; width is the byte width of every number
// field (the children's too), so that the same tree can be stored narrow or wide.
inline TreeSpec make_tree(const std::string &letter, const std::vector<std::string> &leaves,
                          const std::vector<Question> &inner, uint32_t width = 1) {
  TreeSpec t;
  t.letter = letter;
  std::vector<std::string> outs, qs, vs;
  for (const std::string &o : leaves) t.leaf.nodes.push_back({index_in(outs, o)});
  t.leaf.fields = {{'S', width, joined(outs)}};
  for (const Question &q : inner)
    t.inner.nodes.push_back({index_in(qs, q.question), index_in(vs, q.value), q.yes, q.no});
  if (!inner.empty())
    t.inner.fields = {{'S', width, joined(qs)}, {'S', width, joined(vs)}, {'N', width, "0"},
                      {'N', width, "0"}};
  return t;
}

// The tree set most suites pronounce with; its context width is 2.
//   a: two letters back a pad '#' -> ey1, else ae1      e: ae0      b: b      h: silence
//   c: the next letter 'h' -> ch, else k                 x: k_s      é: eh0
inline std::vector<TreeSpec> sample_trees(uint32_t width = 1) {
  return {
      make_tree("a", {"ey1", "ae1"}, {{"p.p.name", "#", 0, 1}}, width),
      make_tree("e", {"ae0"}, {}, width),
      make_tree("b", {"b"}, {}, width),
      make_tree("h", {"#"}, {}, width),
      make_tree("c", {"ch", "k"}, {{"n.name", "h", 0, 1}}, width),
      make_tree("x", {"k_s"}, {}, width),
      make_tree("\xc3\xa9", {"eh0"}, {}, width),
  };
}

struct WordCase {
  const char *word;
  const char *phones;
};

// What the sample trees say, worked out by hand from the trees above.
inline const std::vector<WordCase> &sample_words() {
  static const std::vector<WordCase> cases = {
      {"a", "ey1"},            // two back is the pad
      {"ba", "b ey1"},         // two back is still the pad
      {"bba", "b ae1"},        // doubled consonant once; two back is 'b'
      {"bbae", "b ae1"},       // ae0 after ae1 differs only in its stress digit
      {"ae", "ey1 ae0"},       // a different vowel is kept
      {"bhb", "b"},            // silence does not become the previous output
      {"ahe", "ey1 ae0"},      // silence adds nothing
      {"ax", "ey1 k s"},       // '_' becomes a blank
      {"ch", "ch"},            // looks one ahead
      {"ca", "k ey1"},
      {"zb", "b"},             // no tree for z: skipped
      {"\xc3\xa9" "ba", "eh0 b ae1"},  // the window steps by characters, not bytes
      {"", ""},
  };
  return cases;
}

// The compact-model text of a model with a stress tree (context width 1). Vowels a -> ae0 and
// o -> ow0; consonants b k s t m p, n -> ng; h -> "0" (nothing). The "0" tree: one back 'b' -> (current
// 'a' -> 1 else 0), else (current 'o' -> 1 else 0), both strong predictions at leaf 0.
inline std::string stress_model_text(const std::string &eol = "\n") {
  std::string lines[] = {
      "# a small model with a stress tree",
      "Number_Trees: 11",
      "Letter: a leaves 1 nodes 0", "T ae0",
      "Letter: o leaves 1 nodes 0", "T ow0",
      "Letter: b leaves 1 nodes 0", "T b",
      "Letter: k leaves 1 nodes 0", "T k",
      "Letter: s leaves 1 nodes 0", "T s",
      "Letter: t leaves 1 nodes 0", "T t",
      "Letter: m leaves 1 nodes 0", "T m",
      "Letter: p leaves 1 nodes 0", "T p",
      "Letter: h leaves 1 nodes 0", "T 0",
      "",
      "Letter: 0 leaves 2 nodes 3",
      "T 1", "T 0",
      "N p.name b 3 4",
      "N name a 0 1",
      "N name o 0 1",
      "Letter: n leaves 1 nodes 0", "T ng",
  };
  std::string s;
  for (const std::string &l : lines) s += l + eol;
  return s;
}

}  // namespace ltstest

#endif
