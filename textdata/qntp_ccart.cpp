// The compact letter-to-sound model: its checks, stored and text forms, the build from a tree
// set, the packed tree walk, and the pronunciation of a word with its primary stress.
#include "textdata/qntp_ccart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_storedio.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_lts_internal.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace {

using qn::lts::char_len;
using qn::lts::count_path;

// The starting value of the best stress score in QNTP_runccart; a tree can win the stress there
// with a score above it.
const int32_t kNoScore = QNTP_CCART_NO_SCORE;
// Limit on the recursion depth of Scorer::score.
const uint32_t kScoreDepth = 1024;
// Limit on the nodes visited while scoring, 16777216, shared by the letters of one model.
const uint64_t kScoreBudget = 1ull << 24;

// A node field in the host's order, as put writes it (the reader swaps a foreign file's fields
// once, at load). Written here rather than called, since the check reads every field of every
// node at load.
inline uint32_t get(const uint8_t *p, uint32_t width) {
  if (width == 1) return p[0];
  if (width == 2) return qn::io::get_u16(p, 0);
  return qn::io::get_u32(p, 0);
}

// Keeps the low bytes of v that fit the width. The builders take each width from the largest value
// of its field, so nothing is lost there.
void put(uint8_t *p, uint32_t width, uint32_t v) {
  if (width == 1) {
    p[0] = static_cast<uint8_t>(v);
  } else if (width == 2) {
    uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p, &s, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

// Reverses a field in place; one byte needs no change. Applying it twice restores the field, so it
// serves both reading and writing.
void swap_at(uint8_t *p, uint32_t width) {
  if (width == 2) std::swap(p[0], p[1]);
  if (width == 4) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

// Fewest bytes that hold v.
uint32_t width_for(uint64_t v) { return v < 256 ? 1 : v < 65536 ? 2 : 4; }

// get and put treat anything but 1 and 2 as four bytes, so a width of 3 would touch a byte of the
// next field.
bool valid_width(uint32_t w) { return w == 1 || w == 2 || w == 4; }

// Summed in 64 bits because the counts may come straight from a file. innerwidth must already be
// set. With 1-byte leaves and 5-byte inner nodes, a tree of 3 leaves and 2 inner nodes takes 3 +
// 10 = 13 bytes.
uint64_t node_bytes(const QNTP_ccart *m) {
  uint64_t sum = 0;
  for (uint32_t t = 0; t < m->ntrees; ++t)
    sum += static_cast<uint64_t>(m->trees[t].leaves) * m->leafwidth +
           static_cast<uint64_t>(m->trees[t].inner) * m->innerwidth;
  return sum;
}

// No stored flag announces the score table; the blob's size does. Two trees with 26 node bytes
// have a table when the blob is exactly 26 + 8 = 34 bytes long.
bool has_score_table(const QNTP_ccart *m) {
  return m->ntrees > 0 && m->blobsz == node_bytes(m) + 4ull * m->ntrees;
}

// Each tree's leaves come first, from its offset on. The index is not checked here, so it must be
// below the leaf count.
const uint8_t *leaf_at(const QNTP_ccart *m, const QNTP_ccart_tree &t, uint32_t i) {
  return m->blob + t.offset + static_cast<uint64_t>(i) * m->leafwidth;
}

// i counts inner nodes alone; as a node number it is leaves + i. With offset 100, three 1-byte
// leaves and 5-byte inner nodes, i = 1 lies at 100 + 3 + 5 = 108.
const uint8_t *inner_at(const QNTP_ccart *m, const QNTP_ccart_tree &t, uint32_t i) {
  return m->blob + t.offset + static_cast<uint64_t>(t.leaves) * m->leafwidth +
         static_cast<uint64_t>(i) * m->innerwidth;
}

struct Inner {
  // q indexes the question list, or is itself a window offset when that list is empty. v is a
  // value's dictionary position minus one. yes and no are node numbers within the same tree,
  // leaves counted first.
  uint32_t q, v, yes, no;
};

// The fields are packed without padding, so their order here must match the put calls of both
// builders and the widths array of QNTP_ccart_byteswap_data.
inline Inner inner_fields(const QNTP_ccart *m, const uint8_t *p) {
  Inner r;
  r.q = get(p, m->qwidth);
  p += m->qwidth;
  r.v = get(p, m->vwidth);
  p += m->vwidth;
  r.yes = get(p, m->ywidth);
  p += m->ywidth;
  r.no = get(p, m->nwidth);
  return r;
}

// Widths and the place of every tree inside the blob: what must hold before a byte is swapped.
bool check_layout(QNTP_ccart *m) {
  if (!valid_width(m->qwidth) || !valid_width(m->vwidth) || !valid_width(m->ywidth) ||
      !valid_width(m->nwidth) || !valid_width(m->leafwidth))
    return false;
  // Derived, not stored in the file. It has to be set before has_score_table below, which measures
  // the nodes with it.
  m->innerwidth = m->qwidth + m->vwidth + m->ywidth + m->nwidth;
  if (m->context > QNTP_CCART_MAX_CONTEXT) return false;
  // With a score table present, trees must end before it; otherwise they may use the whole blob.
  uint64_t area = has_score_table(m) ? node_bytes(m) : m->blobsz;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.reserve(m->ntrees);
  for (uint32_t t = 0; t < m->ntrees; ++t) {
    const QNTP_ccart_tree &tr = m->trees[t];
    // A walk needs a leaf to end on. With several leaves it starts at the first inner node, so one
    // must exist.
    if (tr.leaves == 0 || (tr.leaves != 1 && tr.inner == 0)) return false;
    uint64_t end = static_cast<uint64_t>(tr.offset) +
                   static_cast<uint64_t>(tr.leaves) * m->leafwidth +
                   static_cast<uint64_t>(tr.inner) * m->innerwidth;
    // end was added up in 64 bits, so huge counts cannot wrap round to a small value and pass.
    if (end > area) return false;
    spans.emplace_back(tr.offset, end);
  }
  // Trees sharing bytes would have those bytes swapped once per tree.
  std::sort(spans.begin(), spans.end());
  // Once sorted by start, comparing neighbours finds any overlap: 0-10 and 10-20 pass, 0-10 and
  // 8-20 do not.
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;
  return true;
}

// Every index a node holds against the list, dictionary or node range it names; then the
// per-question offsets, the score table and the stress tree.
bool check_content(QNTP_ccart *m) {
  uint32_t nout = QNTP_strarray_sz(m->outputs);
  uint32_t nq = QNTP_strarray_sz(m->questions);
  uint32_t nv = QNTP_dict_size(m->values);
  // from_text runs this check twice on one model, so the results of an earlier run are released
  // first.
  QNTP_free(m->qoffsets);
  m->qoffsets = nullptr;
  if (nq > 0) {
    m->qoffsets = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * nq));
    if (!m->qoffsets) return false;
    for (uint32_t i = 0; i < nq; ++i) {
      uint32_t p, n;
      count_path(QNTP_strarray_idx(m->questions, i), &p, &n);
      // A question reaching further than the context would look outside the padded word.
      if (static_cast<uint64_t>(p) + n > m->context) return false;
      // The signed distance from the current letter: p = 2 and n = 0 give -2.
      m->qoffsets[i] = static_cast<int32_t>(n) - static_cast<int32_t>(p);
    }
  }
  for (uint32_t t = 0; t < m->ntrees; ++t) {
    const QNTP_ccart_tree &tr = m->trees[t];
    uint64_t nodes = static_cast<uint64_t>(tr.leaves) + tr.inner;
    for (uint32_t i = 0; i < tr.leaves; ++i)
      if (get(leaf_at(m, tr, i), m->leafwidth) >= nout) return false;
    for (uint32_t i = 0; i < tr.inner; ++i) {
      Inner r = inner_fields(m, inner_at(m, tr, i));
      // Without a question list the field is a window offset. A context of 4 allows 0 to 8, where
      // 4 is the current letter.
      if (nq > 0 ? r.q >= nq : r.q > 2ull * m->context) return false;
      // This proves that the targets exist, not that the tree is free of cycles; the walks limit
      // their own steps for that reason.
      if (r.v >= nv || r.yes >= nodes || r.no >= nodes) return false;
    }
  }
  QNTP_free(m->scores);
  m->scores = nullptr;
  if (has_score_table(m)) {
    m->scores = static_cast<int32_t *>(QNTP_malloc(sizeof(int32_t) * m->ntrees));
    if (!m->scores) return false;
    // Copied out because the table follows packed nodes and may not be aligned for 32-bit reads.
    // The blob must be in host order by now.
    std::memcpy(m->scores, m->blob + node_bytes(m), sizeof(int32_t) * m->ntrees);
  }
  int32_t z = QNTP_dict_lookup_word(m->letters, "0", 1);
  // The tree of the letter "0" predicts stress. Its number is kept from 1, so that 0 can mean
  // none; a letter beyond the tree count has no tree.
  m->stresstree = z >= 1 && static_cast<uint32_t>(z) <= m->ntrees ? static_cast<uint32_t>(z) : 0;
  // Shortcut tables that spare one-byte letters the dictionary. asciivalue counts from 0 with -1
  // for unknown, while asciitree counts from 1 with 0 for none.
  for (int c = 0; c < 128; ++c) {
    char one = static_cast<char>(c);
    m->asciivalue[c] = c ? QNTP_dict_lookup_word(m->values, &one, 1) - 1 : -1;
    int32_t t = c ? QNTP_dict_lookup_word(m->letters, &one, 1) : 0;
    m->asciitree[c] = t >= 1 && static_cast<uint32_t>(t) <= m->ntrees ? t : 0;
  }
  return true;
}

// Later code tests or frees fields not set here, such as qoffsets and scores in check_content, so
// they must start out null.
QNTP_ccart *model_new() {
  QNTP_ccart *m = static_cast<QNTP_ccart *>(QNTP_malloc(sizeof(QNTP_ccart)));
  if (!m) return nullptr;
  // Work buffers for QNTP_runccart when its caller passes none.
  m->padded = QNTP_dystr_new(nullptr, 0);
  m->output = QNTP_dystr_new(nullptr, 0);
  if (!m->padded || !m->output) {
    QNTP_ccart_delete(m);
    return nullptr;
  }
  return m;
}

// The blob may be the model's own or a copy being written; the table's place comes from the
// model's counts, not from the blob.
void swap_scores(const QNTP_ccart *m, uint8_t *blob) {
  if (!has_score_table(m)) return;
  uint8_t *p = blob + node_bytes(m);
  for (uint32_t t = 0; t < m->ntrees; ++t) swap_at(p + 4ull * t, 4);
}

// The relative position a question asks about, as an offset from the window's start.
int64_t window_offset(const QNTP_ccart *m, uint32_t q) {
  // With a context of 4, a question about the letter before the current one has offset -1 and
  // gives 3. Without a question list, q already is this number.
  if (m->qoffsets) return static_cast<int64_t>(m->context) + m->qoffsets[q];
  return q;
}

// The walk from a start node; NULL when it does not reach a leaf within the tree's inner count.
const char *tree_search(const QNTP_ccart *m, uint32_t tree, uint32_t node, const char *window,
                        int trace) {
  const QNTP_ccart_tree &tr = m->trees[tree];
  uint32_t nodes = tr.leaves + tr.inner;
  for (uint32_t steps = 0; node < nodes; ++steps) {
    // Node numbers below the leaf count are leaves.
    if (node < tr.leaves) {
      const char *out = QNTP_strarray_idx(m->outputs, get(leaf_at(m, tr, node), m->leafwidth));
      if (trace) QNTP_dump_printf("SELECTED: %u %s\n", node, out);
      return out;
    }
    // Each step passes one inner node, so more steps than inner nodes mean a cycle. With 2 inner
    // nodes, arriving at a third one ends the walk.
    if (steps >= tr.inner) return nullptr;
    Inner r = inner_fields(m, inner_at(m, tr, node - tr.leaves));
    const char *at = qn::lts::step_chars(window, window_offset(m, r.q));
    int32_t len = char_len(at);
    unsigned char first = static_cast<unsigned char>(*at);
    // Both ways count from 0 and give -1 for a letter the model does not know. No stored value
    // equals -1, so such a letter takes the no branch.
    int64_t index = len == 1 && first < 128
                        ? m->asciivalue[first]
                        : static_cast<int64_t>(QNTP_dict_lookup_word(m->values, at, len)) - 1;
    bool equal = index == static_cast<int64_t>(r.v);
    uint32_t next = equal ? r.yes : r.no;
    if (trace) {
      // A model without a question list has no question text to show.
      const char *question = m->qoffsets ? QNTP_strarray_idx(m->questions, r.q) : "";
      QNTP_dump_printf("%s: %u %u %s %s %s\n", equal ? "YES" : "NO", node, next, question,
                       QNTP_dict_lookup_index(m->values, static_cast<int32_t>(r.v) + 1), at);
    }
    node = next;
  }
  return nullptr;
}

// A single-leaf tree starts on its leaf, node 0; others start on the first inner node, whose
// number equals the leaf count.
uint32_t root_of(const QNTP_ccart_tree &t) { return t.leaves == 1 ? 0 : t.leaves; }

// The tree of a letter (0-based), or -1.
int64_t tree_of(const QNTP_ccart *m, const char *c, int32_t len) {
  unsigned char first = static_cast<unsigned char>(*c);
  // The table holds 0 for a letter without a tree, which becomes -1 here.
  if (len == 1 && first < 128) return static_cast<int64_t>(m->asciitree[first]) - 1;
  int32_t number = QNTP_dict_lookup_word(m->letters, c, len);
  if (number < 1 || static_cast<uint32_t>(number) > m->ntrees) return -1;
  return number - 1;
}

// The marks 1, 3 and 4 compete for the main stress in QNTP_runccart; 0, 2 and an empty output do
// not.
bool strong(const char *s) { return s[0] == '1' || s[0] == '3' || s[0] == '4'; }

// Whether a model of these leaf outputs, with no stress tree, says what the set says. The model
// drops an output beginning with '0' as silence, and takes an output ending in a stress digit up
// to 4 for the previous vowel restressed when all but that digit agree; the set speaks the first
// and, for the digits 3 and 4, keeps the second. Only a set that uses neither can be packed.
bool outputs_read_alike(const std::vector<std::string> &outputs) {
  std::unordered_map<std::string, std::pair<uint32_t, bool>> stems;  // outputs, one ends in 3/4
  for (const std::string &o : outputs) {
    if (o.empty() || o[0] == '0') return false;
    // Outputs are grouped by all but their last character. The caller passes distinct outputs; a
    // repeated "a3" would count as two and be refused.
    auto &stem = stems[o.substr(0, o.size() - 1)];
    ++stem.first;
    if (o.back() == '3' || o.back() == '4') stem.second = true;
    // "a0" with "a1" passes, "a3" alone passes, and "a0" with "a3" fails in either order.
    if (stem.first > 1 && stem.second) return false;
  }
  return true;
}

// --- Text form ---

struct TextTree {
  std::string letter;
  uint32_t leaves = 0, inner = 0;  // declared
  std::vector<uint32_t> outs;      // leaf output indices
  std::vector<Inner> nodes;        // q holds n - p until the context is known
  // The signed position n - p of each node's question, parallel to nodes. from_text adds the final
  // context to it to make the stored q.
  std::vector<int32_t> paths;
};

// Splits at runs of white space; a blank line gives an empty list, not an empty field.
std::vector<std::string> fields_of(const char *line, size_t n) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < n) {
    while (i < n && QNTP_is_whitespace(line[i])) ++i;
    size_t s = i;
    while (i < n && !QNTP_is_whitespace(line[i])) ++i;
    if (i > s) out.emplace_back(line + s, i - s);
  }
  return out;
}

// Score of a letter (value index letter) against the stress tree: how strongly the tree's
// questions about the current letter lead to the leaf that marks primary stress.
struct Scorer {
  const QNTP_ccart *m;
  const QNTP_ccart_tree *tree;
  // The leaf whose output is "1".
  uint32_t target;
  // Counted from 0; -1 when the letter is not among the values, so no question matches it.
  int64_t letter;
  int64_t nvalues;
  uint64_t *budget;

  // Sums over both branches of each node. flag records that a question about the current letter
  // was answered yes with this letter on the way down; leaves reached without it add nothing.
  int64_t score(uint32_t node, int64_t weight, bool flag, uint32_t depth) {
    // A cyclic, very deep or heavily shared tree ends the count instead of the stack or the
    // process: real stress trees are a few dozen questions deep.
    if (depth > tree->inner || depth > kScoreDepth || *budget == 0) return 0;
    --*budget;
    if (node < tree->leaves) {
      if (!flag) return 0;
      // With 10 values and a root asking for this very letter, the yes branch carries 100000 / 10
      // = 10000. Its leaf then gives 10 * 10000 = 100000 if it is the target, and -100000 if not.
      return node == target ? nvalues * weight : -nvalues * weight;
    }
    Inner r = inner_fields(m, inner_at(m, *tree, node - tree->leaves));
    // 0 means the question is about the current letter itself.
    int64_t d = window_offset(m, r.q) - m->context;
    bool yflag = flag;
    // A yes to a question about a neighbouring letter does not set the flag.
    if (d == 0 && !flag) yflag = letter == static_cast<int64_t>(r.v);
    // Integer division fades out deep yes branches: with 30 values, 100000 becomes 3333, 111, 3
    // and then 0.
    int64_t divided = nvalues > 0 ? weight / nvalues : 0;
    return score(r.no, weight, flag, depth + 1) + score(r.yes, divided, yflag, depth + 1);
  }
};

// budget: tree steps left for the scores of all letters together.
int32_t letter_score(const QNTP_ccart *m, const char *letter, uint64_t *budget) {
  // Needs a model with a stress tree, since stresstree counts from 1.
  const QNTP_ccart_tree &z = m->trees[m->stresstree - 1];
  // A single leaf asks nothing, so letters cannot differ and get the same fixed score.
  if (z.leaves == 1) return 100000;
  uint32_t target = UINT32_MAX;
  // The first leaf with exactly "1" is the target; other leaves with that output count against the
  // score.
  for (uint32_t i = 0; i < z.leaves && target == UINT32_MAX; ++i)
    if (std::strcmp(QNTP_strarray_idx(m->outputs, get(leaf_at(m, z, i), m->leafwidth)), "1") == 0)
      target = i;
  // Without a leaf that marks primary stress, no letter can lead to one.
  if (target == UINT32_MAX) return 0;
  Scorer s{m, &z, target, static_cast<int64_t>(QNTP_dict_lookup_word(m->values, letter, -1)) - 1,
           static_cast<int64_t>(QNTP_dict_size(m->values)), budget};
  int64_t v = s.score(root_of(z), 100000, false, 0);
  // The sum is 64 bits wide but the table holds 32, so it is clamped instead of wrapped.
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<int32_t>(v);
}

// Parses the text into plain vectors first, since field widths and the context depend on the
// largest values in it, and then packs the blob in a second pass. A negative n means that the text
// ends at its NUL.
QNTP_ccart *from_text(const char *text, int64_t n) {
  if (n < 0) n = static_cast<int64_t>(std::strlen(text));
  std::string body(text, static_cast<size_t>(n));
  // One CRLF anywhere makes CRLF the separator for the whole text.
  bool crlf = body.find("\r\n") != std::string::npos;
  const char *sep = crlf ? "\r\n" : "\n";
  size_t seplen = crlf ? 2 : 1;

  std::vector<TextTree> trees;
  std::vector<std::string> outputs;
  std::unordered_map<std::string, uint32_t> outindex;
  QNTP_dict *values = QNTP_dict_new_empty(0);
  QNTP_dict *letters = QNTP_dict_new_empty(0);
  // Stays -1 when no count is given, and the comparison with the trees found is then skipped.
  int64_t declared = -1;
  uint64_t maxyes = 0, maxno = 0, context = 0;
  bool ok = values && letters;
  size_t pos = 0;
  while (ok && pos < body.size()) {
    size_t end = body.find(sep, pos);
    if (end == std::string::npos) end = body.size();
    const char *line = body.data() + pos;
    size_t len = end - pos;
    pos = end + seplen;
    if (len == 0 || line[0] == '#') continue;
    std::vector<std::string> f = fields_of(line, len);
    if (f.empty()) continue;
    if (f[0] == "Number_Trees:") {
      ok = f.size() >= 2;
      if (ok) declared = QNTP_atoi(f[1].c_str(), -1);
    } else if (f[0] == "Letter:") {
      // A letter may have one tree; a second one refuses the text.
      ok = f.size() >= 6 && QNTP_dict_lookup_word(letters, f[1].c_str(), -1) == 0;
      if (!ok) break;
      // Dictionary positions start at 1 and must keep step with the trees, because tree_of turns a
      // letter's position into its tree index.
      ok = QNTP_dict_add_entry(letters, f[1].c_str(), static_cast<int32_t>(f[1].size())) == static_cast<int32_t>(trees.size()) + 1;
      int32_t l = QNTP_atoi(f[3].c_str(), -1), i = QNTP_atoi(f[5].c_str(), -1);
      ok = ok && l >= 0 && i >= 0;
      TextTree t;
      t.letter = f[1];
      t.leaves = static_cast<uint32_t>(l);
      t.inner = static_cast<uint32_t>(i);
      trees.push_back(std::move(t));
    } else if (f[0] == "T") {
      ok = !trees.empty() && f.size() >= 2;
      if (!ok) break;
      // Outputs are shared between trees, so a leaf needs just the index of its text.
      auto it = outindex.find(f[1]);
      uint32_t idx;
      if (it == outindex.end()) {
        idx = static_cast<uint32_t>(outputs.size());
        outindex.emplace(f[1], idx);
        outputs.push_back(f[1]);
      } else {
        idx = it->second;
      }
      trees.back().outs.push_back(idx);
    } else if (f[0] == "N") {
      ok = !trees.empty() && f.size() >= 5;
      if (!ok) break;
      uint32_t p, nn;
      count_path(f[1].c_str(), &p, &nn);
      int32_t vpos = QNTP_dict_add_entry(values, f[2].c_str(), static_cast<int32_t>(f[2].size()));
      int32_t yes = QNTP_atoi(f[3].c_str(), -1), no = QNTP_atoi(f[4].c_str(), -1);
      ok = vpos > 0 && yes >= 0 && no >= 0;
      // The context grows to the farthest reach of any question, which check_content later
      // requires.
      if (p + static_cast<uint64_t>(nn) > context) context = p + static_cast<uint64_t>(nn);
      if (static_cast<uint64_t>(yes) > maxyes) maxyes = static_cast<uint64_t>(yes);
      if (static_cast<uint64_t>(no) > maxno) maxno = static_cast<uint64_t>(no);
      // q is left 0, because the final context is known only after the last line.
      Inner node{0, static_cast<uint32_t>(vpos - 1), static_cast<uint32_t>(yes),
                 static_cast<uint32_t>(no)};
      trees.back().nodes.push_back(node);
      trees.back().paths.push_back(static_cast<int32_t>(nn) - static_cast<int32_t>(p));
    }
  }
  if (ok && declared >= 0 && static_cast<uint64_t>(declared) != trees.size()) ok = false;
  if (ok && context > QNTP_CCART_MAX_CONTEXT) ok = false;
  // Each tree must have as many T and N lines as its Letter line declared, or node numbers would
  // point at the wrong nodes.
  for (const TextTree &t : trees)
    if (t.outs.size() != t.leaves || t.nodes.size() != t.inner) ok = false;
  QNTP_ccart *m = ok ? model_new() : nullptr;
  if (!m) {
    // Until a model holds them the dictionaries are freed here; afterwards QNTP_ccart_delete frees
    // them.
    QNTP_dict_delete(values);
    QNTP_dict_delete(letters);
    return nullptr;
  }
  m->letters = letters;
  m->values = values;
  m->ntrees = static_cast<uint32_t>(trees.size());
  m->context = static_cast<uint32_t>(context);
  // The question field holds context - p + n, up to twice the context.
  m->qwidth = width_for(2 * context);
  // Sized by the count, not by the highest index: 256 values take two bytes although 255 would fit
  // in one.
  m->vwidth = width_for(QNTP_dict_size(values));
  m->ywidth = width_for(maxyes);
  m->nwidth = width_for(maxno);
  m->leafwidth = width_for(outputs.size());
  m->innerwidth = m->qwidth + m->vwidth + m->ywidth + m->nwidth;
  m->outputs = QNTP_strarray_new();
  // Left empty, so q is read as a window offset and not as an index into this list.
  m->questions = QNTP_strarray_new();
  m->trees = static_cast<QNTP_ccart_tree *>(
      QNTP_malloc(sizeof(QNTP_ccart_tree) * (trees.empty() ? 1 : trees.size())));
  ok = m->outputs && m->questions && m->trees;
  for (size_t i = 0; ok && i < outputs.size(); ++i)
    ok = QNTP_strarray_add(m->outputs, outputs[i].data(), static_cast<int64_t>(outputs[i].size()));
  uint64_t size = 0;
  for (size_t t = 0; ok && t < trees.size(); ++t) {
    // Trees lie back to back, each starting where the one before it ends.
    m->trees[t].offset = static_cast<uint32_t>(size);
    m->trees[t].leaves = trees[t].leaves;
    m->trees[t].inner = trees[t].inner;
    size += static_cast<uint64_t>(trees[t].leaves) * m->leafwidth +
            static_cast<uint64_t>(trees[t].inner) * m->innerwidth;
    // Keeps the offsets well inside their 32-bit field.
    if (size > UINT32_MAX / 2) ok = false;
  }
  int32_t z = QNTP_dict_lookup_word(letters, "0", 1);
  uint64_t nodesz = size;
  // Room for scores is made only when there is a stress tree; nodesz keeps the place where the
  // table starts.
  if (z > 0) size += 4ull * trees.size();
  if (ok) {
    m->blobsz = static_cast<uint32_t>(size);
    // At least one byte is asked for, so a null result means failure even when there are no nodes.
    m->blob = static_cast<uint8_t *>(QNTP_malloc(size ? size : 1));
    ok = m->blob != nullptr;
  }
  for (size_t t = 0; ok && t < trees.size(); ++t) {
    const QNTP_ccart_tree &tr = m->trees[t];
    for (uint32_t i = 0; i < tr.leaves; ++i)
      put(const_cast<uint8_t *>(leaf_at(m, tr, i)), m->leafwidth, trees[t].outs[i]);
    for (uint32_t i = 0; i < tr.inner; ++i) {
      uint8_t *p = const_cast<uint8_t *>(inner_at(m, tr, i));
      const Inner &node = trees[t].nodes[i];
      // With a context of 3, p = 2 and n = 0 give 1, and p = 0 and n = 3 give 6, so the field
      // stays between 0 and twice the context.
      put(p, m->qwidth, static_cast<uint32_t>(static_cast<int64_t>(context) + trees[t].paths[i]));
      put(p + m->qwidth, m->vwidth, node.v);
      put(p + m->qwidth + m->vwidth, m->ywidth, node.yes);
      put(p + m->qwidth + m->vwidth + m->ywidth, m->nwidth, node.no);
    }
  }
  // Scores need the checked trees; the table is zero until they are known.
  ok = ok && check_layout(m) && check_content(m);
  if (ok && m->stresstree) {
    // One budget for all the trees: once it is used up, further nodes add 0 to the scores.
    uint64_t budget = kScoreBudget;
    for (uint32_t t = 0; t < m->ntrees; ++t) {
      int32_t s = letter_score(m, trees[t].letter.c_str(), &budget);
      QNTP_errout_printf("ctx: %s, score: %d\n", trees[t].letter.c_str(), s);
      // Copied as bytes because the table may be unaligned.
      std::memcpy(m->blob + nodesz + 4ull * t, &s, 4);
    }
    // The first check copied the scores while they were still zero; this one refreshes m->scores
    // from the finished table.
    ok = check_content(m);
  }
  if (!ok) {
    QNTP_ccart_delete(m);
    return nullptr;
  }
  return m;
}

// --- Stored form ---

QNTP_ccart *read_stored(FILE *file, int swap, int64_t available, int64_t *consumed) {
  int64_t start = ftello(file);
  if (start < 0) return nullptr;
  int64_t left = QNTP_file_bytes_left(file);
  if (left < 0) return nullptr;
  // A negative limit, or one beyond the end of the file, means the rest of the file.
  if (available < 0 || available > left) available = left;
  // The header alone is eight 32-bit words.
  if (available < 32) return nullptr;
  QNTP_ccart *m = model_new();
  if (!m) return nullptr;
  uint32_t head[8];
  bool ok = true;
  for (int i = 0; ok && i < 8; ++i) ok = qn::io::read_u32(file, &head[i], swap);
  if (ok) {
    m->ntrees = head[0];
    m->context = head[1];
    m->qwidth = head[2];
    m->vwidth = head[3];
    m->ywidth = head[4];
    m->nwidth = head[5];
    m->leafwidth = head[6];
    m->blobsz = head[7];
    uint64_t table = 12ull * m->ntrees;
    // Tested before allocating, so a corrupt count cannot ask for more than the bytes at hand
    // could hold: 12 per tree, the blob and the header.
    ok = table + m->blobsz + 32 <= static_cast<uint64_t>(available);
  }
  if (ok) {
    m->trees = static_cast<QNTP_ccart_tree *>(
        QNTP_malloc(sizeof(QNTP_ccart_tree) * (m->ntrees ? m->ntrees : 1)));
    ok = m->trees != nullptr;
  }
  for (uint32_t t = 0; ok && t < m->ntrees; ++t)
    ok = qn::io::read_u32(file, &m->trees[t].offset, swap) &&
         qn::io::read_u32(file, &m->trees[t].leaves, swap) &&
         qn::io::read_u32(file, &m->trees[t].inner, swap);
  // The order on file is letters, values, outputs, questions, blob, as QNTP_ccart_write writes it.
  ok = ok && QNTP_dict_read(file, &m->letters, swap) > 0;
  ok = ok && QNTP_dict_read(file, &m->values, swap) > 0;
  ok = ok && QNTP_strarray_read(file, &m->outputs, swap) > 0;
  ok = ok && QNTP_strarray_read(file, &m->questions, swap) > 0;
  if (ok) {
    int64_t here = ftello(file);
    // The lists have lengths of their own, so the room for the blob is tested again from where
    // they really ended.
    ok = here >= start && static_cast<uint64_t>(here - start) + m->blobsz <=
                              static_cast<uint64_t>(available);
  }
  if (ok) {
    m->blob = static_cast<uint8_t *>(QNTP_malloc(m->blobsz ? m->blobsz : 1));
    ok = m->blob && (m->blobsz == 0 || std::fread(m->blob, 1, m->blobsz, file) == m->blobsz);
  }
  // The layout is checked before swapping, which walks the blob by these widths and counts; the
  // content comes after, because its fields must be in host order.
  ok = ok && check_layout(m);
  if (ok && swap) {
    QNTP_ccart_byteswap_data(m, m->blob);
    swap_scores(m, m->blob);
  }
  ok = ok && check_content(m);
  if (!ok) {
    QNTP_ccart_delete(m);
    return nullptr;
  }
  *consumed = ftello(file) - start;
  return m;
}

}  // namespace

extern "C" {

// Returns the bytes consumed, or 0 with *out null on failure. Exceptions stop here, so none
// crosses the C interface.
int64_t QNTP_ccart_read_check(FILE *file, QNTP_ccart **out, int swap, int64_t available) {
  if (out) *out = nullptr;
  if (!file || !out) return 0;
  try {
    int64_t consumed = 0;
    *out = read_stored(file, swap, available, &consumed);
    return *out ? consumed : 0;
  } catch (...) {
    return 0;
  }
}

int64_t QNTP_ccart_read(FILE *file, QNTP_ccart **out, int swap) {
  // -1 sets no limit but the end of the file.
  return QNTP_ccart_read_check(file, out, swap, -1);
}

QNTP_ccart *QNTPPy_ccart_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_ccart *m = nullptr;
  QNTP_ccart_read(f, &m, 0);
  std::fclose(f);
  return m;
}

QNTP_ccart *QNTP_deserialise_ccart_n(const char *text, int64_t n) {
  if (!text) return nullptr;
  try {
    return from_text(text, n);
  } catch (...) {
    return nullptr;
  }
}

QNTP_ccart *QNTP_deserialise_ccart(const char *text) { return QNTP_deserialise_ccart_n(text, -1); }

QNTP_ccart *QNTP_ccart_readtxt(const char *path) {
  if (!path) return nullptr;
  // Binary mode keeps the line ends as they are; from_text chooses its separator by them.
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    QNTP_dump_printf("Can't open file: %s\n", path);
    return nullptr;
  }
  std::string text;
  char buf[65536];
  size_t got;
  try {
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  } catch (...) {
    std::fclose(f);
    return nullptr;
  }
  std::fclose(f);
  return QNTP_deserialise_ccart_n(text.data(), static_cast<int64_t>(text.size()));
}

// Gathers the set's outputs, questions and values into shared lists, then packs nodes that refer
// to them by index. Unlike from_text, q indexes the question list here. Null when the set cannot
// be represented.
QNTP_ccart *QNTP_ccart_new(const QNTP_lts *set) {
  if (!set) return nullptr;
  try {
    uint32_t ntrees = QNTP_voidparray_sz(set->trees);
    std::vector<std::string> outputs, questions;
    std::unordered_map<std::string, uint32_t> outindex, qindex;
    // Gives a string its index in order of first appearance; equal strings share one.
    auto index_of = [](std::vector<std::string> &list, std::unordered_map<std::string, uint32_t> &map,
                       const char *s) {
      auto it = map.find(s);
      if (it != map.end()) return it->second;
      uint32_t i = static_cast<uint32_t>(list.size());
      map.emplace(s, i);
      list.emplace_back(s);
      return i;
    };
    QNTP_dict *values = QNTP_dict_new_empty(0);
    QNTP_dict *letters = QNTP_dict_new_empty(0);
    std::vector<std::vector<uint32_t>> outs(ntrees);
    std::vector<std::vector<Inner>> nodes(ntrees);
    uint64_t maxyes = 0, maxno = 0;
    bool ok = values && letters;
    for (uint32_t t = 0; ok && t < ntrees; ++t) {
      const QNTP_ltstree *tree = static_cast<const QNTP_ltstree *>(QNTP_voidparray_idx(set->trees, t));
      // The letter must land at position t + 1; a repeated letter would break the match between
      // letters and trees.
      ok = tree && QNTP_ltstree_check(tree) &&
           QNTP_dict_add_entry(letters, tree->letter, QNTP_strlen(tree->letter)) == static_cast<int32_t>(t) + 1;
      QNTP_ltsrecord r;
      for (uint32_t i = 0; ok && i < tree->leaves; ++i) {
        ok = QNTP_ltstree_get_record(tree, static_cast<int32_t>(i), &r);
        outs[t].push_back(index_of(outputs, outindex, r.output));
      }
      for (uint32_t i = 0; ok && i < tree->inner; ++i) {
        // Records number the leaves first, as the packed nodes do, so yes and no can be copied
        // unchanged.
        ok = QNTP_ltstree_get_record(tree, static_cast<int32_t>(tree->leaves + i), &r);
        int32_t v = QNTP_dict_add_entry(values, r.value, QNTP_strlen(r.value));
        ok = ok && v > 0 && r.yes >= 0 && r.no >= 0;
        if (!ok) break;
        Inner node{index_of(questions, qindex, r.question), static_cast<uint32_t>(v - 1),
                   static_cast<uint32_t>(r.yes), static_cast<uint32_t>(r.no)};
        if (node.yes > maxyes) maxyes = node.yes;
        if (node.no > maxno) maxno = node.no;
        nodes[t].push_back(node);
      }
    }
    // The model takes the tree of the letter "0" for its stress predictions; the set pronounces
    // it as a letter.
    ok = ok && QNTP_dict_lookup_word(letters, "0", 1) == 0 && outputs_read_alike(outputs);
    QNTP_ccart *m = ok ? model_new() : nullptr;
    if (!m) {
      QNTP_dict_delete(values);
      QNTP_dict_delete(letters);
      return nullptr;
    }
    m->letters = letters;
    m->values = values;
    m->ntrees = ntrees;
    // Taken from the set and not measured; check_content refuses the model if a question reaches
    // further.
    m->context = set->context;
    m->qwidth = width_for(questions.size());
    m->vwidth = width_for(QNTP_dict_size(values));
    m->ywidth = width_for(maxyes);
    m->nwidth = width_for(maxno);
    m->leafwidth = width_for(outputs.size());
    m->innerwidth = m->qwidth + m->vwidth + m->ywidth + m->nwidth;
    m->outputs = QNTP_strarray_new();
    m->questions = QNTP_strarray_new();
    m->trees = static_cast<QNTP_ccart_tree *>(QNTP_malloc(sizeof(QNTP_ccart_tree) * (ntrees ? ntrees : 1)));
    ok = m->outputs && m->questions && m->trees;
    for (size_t i = 0; ok && i < outputs.size(); ++i) ok = QNTP_strarray_add(m->outputs, outputs[i].c_str(), -1);
    for (size_t i = 0; ok && i < questions.size(); ++i)
      ok = QNTP_strarray_add(m->questions, questions[i].c_str(), -1);
    uint64_t size = 0;
    for (uint32_t t = 0; ok && t < ntrees; ++t) {
      m->trees[t] = {static_cast<uint32_t>(size), static_cast<uint32_t>(outs[t].size()),
                     static_cast<uint32_t>(nodes[t].size())};
      size += outs[t].size() * m->leafwidth + nodes[t].size() * m->innerwidth;
      if (size > UINT32_MAX / 2) ok = false;
    }
    // The blob holds nodes only: room for a score table would make its size look like one.
    if (ok) {
      m->blobsz = static_cast<uint32_t>(size);
      m->blob = static_cast<uint8_t *>(QNTP_malloc(size ? size : 1));
      ok = m->blob != nullptr;
    }
    for (uint32_t t = 0; ok && t < ntrees; ++t) {
      const QNTP_ccart_tree &tr = m->trees[t];
      for (uint32_t i = 0; i < tr.leaves; ++i) put(const_cast<uint8_t *>(leaf_at(m, tr, i)), m->leafwidth, outs[t][i]);
      for (uint32_t i = 0; i < tr.inner; ++i) {
        uint8_t *p = const_cast<uint8_t *>(inner_at(m, tr, i));
        const Inner &node = nodes[t][i];
        put(p, m->qwidth, node.q);
        put(p + m->qwidth, m->vwidth, node.v);
        put(p + m->qwidth + m->vwidth, m->ywidth, node.yes);
        put(p + m->qwidth + m->vwidth + m->ywidth, m->nwidth, node.no);
      }
    }
    ok = ok && check_layout(m) && check_content(m);
    if (!ok) {
      QNTP_ccart_delete(m);
      return nullptr;
    }
    return m;
  } catch (...) {
    return nullptr;
  }
}

// Also takes half-built models, which the readers and builders pass on failure.
void QNTP_ccart_delete(QNTP_ccart *model) {
  if (!model) return;
  QNTP_free(model->blob);
  QNTP_free(model->trees);
  QNTP_dict_delete(model->letters);
  QNTP_dict_delete(model->values);
  QNTP_strarray_delete(model->outputs);
  QNTP_strarray_delete(model->questions);
  QNTP_dystr_delete(model->padded);
  QNTP_dystr_delete(model->output);
  QNTP_free(model->scores);
  QNTP_free(model->qoffsets);
  QNTP_free(model);
}

// 32 header bytes, 12 for each tree, then dictionaries, lists and blob. 0 for a null model or a
// dictionary that reports no size.
int64_t QNTP_ccart_write_sz(const QNTP_ccart *model) {
  if (!model) return 0;
  uint64_t letters = QNTP_dict_write_sz(model->letters);
  uint64_t values = QNTP_dict_write_sz(model->values);
  if (!letters || !values) return 0;
  return static_cast<int64_t>(32 + 12ull * model->ntrees + letters + values +
                              QNTP_strarray_write_sz(model->outputs) +
                              QNTP_strarray_write_sz(model->questions) + model->blobsz);
}

// The buffer must hold QNTP_ccart_write_sz bytes. Returns the position after the last byte, or
// buffer unchanged when nothing was written.
char *QNTP_ccart_write(const QNTP_ccart *model, char *buffer, int swap) {
  if (!model || !buffer || QNTP_ccart_write_sz(model) == 0) return buffer;
  uint32_t head[8] = {model->ntrees, model->context,  model->qwidth,    model->vwidth,
                      model->ywidth, model->nwidth,   model->leafwidth, model->blobsz};
  char *p = QNTP_int_write(reinterpret_cast<const int32_t *>(head), buffer, 8, swap);
  // Each tree goes out as three words read straight from the struct, so offset, leaves and inner
  // must stay adjacent and in that order.
  for (uint32_t t = 0; t < model->ntrees; ++t)
    p = QNTP_int_write(reinterpret_cast<const int32_t *>(&model->trees[t]), p, 3, swap);
  p = QNTP_dict_write(model->letters, p, swap);
  p = QNTP_dict_write(model->values, p, swap);
  p = QNTP_strarray_write(model->outputs, p, swap);
  p = QNTP_strarray_write(model->questions, p, swap);
  uint8_t *blob = reinterpret_cast<uint8_t *>(p);
  if (model->blobsz) std::memcpy(blob, model->blob, model->blobsz);
  // Swapped in the copy, after the memcpy, so the model itself stays in host order.
  if (swap) {
    QNTP_ccart_byteswap_data(model, blob);
    swap_scores(model, blob);
  }
  return p + model->blobsz;
}

// A null holder asks for the size; with a holder the result is 0, whether or not there was a
// buffer to fill.
uint64_t QNTPPy_ccart_write(const QNTP_ccart *model, QNTPPy_holder *holder) {
  if (!holder) return static_cast<uint64_t>(QNTP_ccart_write_sz(model));
  if (holder->buffer) QNTP_ccart_write(model, holder->buffer, 0);
  return 0;
}

// Swaps the node fields in place and leaves the score table to swap_scores. Widths and counts come
// from the model, so the blob may be in either order, but the layout must have been checked.
void QNTP_ccart_byteswap_data(const QNTP_ccart *model, uint8_t *blob) {
  if (!model || !blob || !model->trees) return;
  uint32_t widths[4] = {model->qwidth, model->vwidth, model->ywidth, model->nwidth};
  for (uint32_t t = 0; t < model->ntrees; ++t) {
    const QNTP_ccart_tree &tr = model->trees[t];
    uint8_t *p = blob + tr.offset;
    for (uint32_t i = 0; i < tr.leaves; ++i, p += model->leafwidth) swap_at(p, model->leafwidth);
    for (uint32_t i = 0; i < tr.inner; ++i)
      for (uint32_t w : widths) {
        swap_at(p, w);
        p += w;
      }
  }
}

// Reads one node for inspection. A leaf fills in the output alone, an inner node the other fields;
// a bad index returns 0 with the record reset.
int QNTP_ccart_get_record(const QNTP_ccart *model, uint32_t tree, int32_t node,
                          QNTP_ccart_record *record) {
  if (!record) return 0;
  *record = {nullptr, 0, nullptr, -1, -1, nullptr};
  if (!model || tree >= model->ntrees || node < 0) return 0;
  const QNTP_ccart_tree &tr = model->trees[tree];
  uint32_t n = static_cast<uint32_t>(node);
  if (n < tr.leaves) {
    record->output = QNTP_strarray_idx(model->outputs, get(leaf_at(model, tr, n), model->leafwidth));
    return 1;
  }
  // Subtracting first avoids a sum of two 32-bit counts that could wrap.
  if (n - tr.leaves >= tr.inner) return 0;
  Inner r = inner_fields(model, inner_at(model, tr, n - tr.leaves));
  if (model->qoffsets) {
    record->question = QNTP_strarray_idx(model->questions, r.q);
    record->offset = model->qoffsets[r.q];
  } else {
    // Turned into a distance from the current letter: q = 3 with a context of 4 gives -1. The
    // question text stays null.
    record->offset = static_cast<int32_t>(r.q) - static_cast<int32_t>(model->context);
  }
  record->value = QNTP_dict_lookup_index(model->values, static_cast<int32_t>(r.v) + 1);
  record->yes = static_cast<int32_t>(r.yes);
  record->no = static_cast<int32_t>(r.no);
  return 1;
}

// Walks each letter's tree, joins the outputs with blanks and settles the stress on the way. The
// result lies in the output buffer, so the next run with the same buffer overwrites it.
const char *QNTP_runccart(QNTP_ccart *model, const char *word, QNTP_logger *logger, int trace,
                          QNTP_dystr *padded, QNTP_dystr *output, QNTP_lexmgr *lexmgr,
                          QNTP_complkp_lkp *context, const char *lang) {
  if (!model || !word) return QNTP_EMPTY_STRING;
  if (!padded) padded = model->padded;
  if (!output) output = model->output;
  QNTP_dystr_clear(output);
  if (!qn::lts::pad_word(padded, word, model->context)) return QNTP_EMPTY_STRING;
  const char *window = QNTP_dystr_cstr(padded);
  const char *prev = "";
  // State of the stress contest: where the best candidate starts in the output, its score, and in
  // mode whether a strong mark has been accepted.
  int64_t stresspos = -1;
  int32_t best = kNoScore;
  bool mode = false;
  uint32_t z = model->stresstree;
  // word and window advance together by one character, so the current letter stays context
  // characters into the window.
  for (const char *c = word; *c; c += char_len(c), window += char_len(window)) {
    int32_t len = char_len(c);
    int64_t tree = tree_of(model, c, len);
    if (tree < 0) {
      const char *entry = nullptr;
      uint32_t flen = 0;
      // A letter without a tree is spelled from the lexicon; under 16 bytes it fits the buffer
      // with its terminator.
      if (lexmgr && context && len < 16) {
        // The lookup context keeps a pointer to the word it was asked, so the letter is
        // copied where it outlives this call.
        static thread_local char one[16];
        std::memcpy(one, c, static_cast<size_t>(len));
        one[len] = '\0';
        entry = QNTP_lexmgr_lookup(lexmgr, one, nullptr, nullptr, context, &flen);
      }
      if (entry && *entry) {
        if (QNTP_dystr_sz(output) > 0) QNTP_dystr_append(output, " ", 1);
        QNTP_dystr_append(output, entry, flen);
        // The spelled-out letter stands between its neighbours: a letter after it that says
        // what the letter before it said is a new phone, not a repeat.
        prev = "";
      } else if (logger) {
        QNTP_logger_set_error(logger, QNTP_ERR_MSG_INFO, "Bad LTS starting", c);
      }
      continue;
    }
    const char *o = tree_search(model, static_cast<uint32_t>(tree),
                                root_of(model->trees[tree]), window, trace);
    // "#" stands for silence and is dropped further down. A failed walk and an output beginning
    // with '0' both count as silence.
    if (!o || o[0] == '0') o = "#";
    size_t olen = std::strlen(o);
    const char *mark = nullptr;
    // Only outputs ending in '0' ask the stress tree; others keep the digit they came with.
    if (z && olen > 0 && o[olen - 1] == '0') {
      const char *s = tree_search(model, z - 1, root_of(model->trees[z - 1]), window, trace);
      if (s) {
        bool isstrong = strong(s);
        int64_t outlen = QNTP_dystr_sz(output);
        // After a strong mark has been accepted, weak ones are written as they are and leave the
        // contest alone.
        if (mode && !isstrong) {
          mark = s;
        } else {
          int32_t v = model->scores ? model->scores[tree] : 0;
          int32_t t = best;
          // The first strong mark with a usable score beats any weak candidate, so the bar is
          // lowered for it: after a weak 50, a strong 20 still wins.
          if (isstrong && !mode) {
            mode = v > kNoScore;
            if (v > kNoScore) t = kNoScore;
          }
          if (v > t) {
            mark = s;
            // The output length before this phone is appended, hence the place where its separator
            // will go.
            stresspos = outlen;
            best = v;
            if (mode) {
              // The new primary stress demotes earlier ones: to none when close, else secondary.
              char *text = QNTP_dystr_cstr(output);
              for (int64_t i = 0; i < outlen; ++i)
                if (text[i] == '1') text[i] = stresspos - i < 11 ? '0' : '2';
            }
          } else {
            best = t;
            // A strong mark that loses is weakened by the same distance rule: with the winner at
            // 4, a phone at 12 gets "0" and one at 20 gets "2".
            if (isstrong) mark = outlen - stresspos <= 10 ? "0" : "2";
            else mark = s;
          }
        }
      }
    }
    size_t plen = std::strlen(prev);
    bool same = std::strcmp(o, prev) == 0;
    // True when the outputs differ at most in a final digit from 0 to 4, such as "a0" after "a1".
    bool restressed = olen == plen && olen > 0 && o[olen - 1] >= '0' && o[olen - 1] <= '4' &&
                      std::strncmp(o, prev, olen - 1) == 0;
    // prev is not updated for a dropped output, so silence between two equal outputs does not part
    // them and the second is still dropped.
    if (same || restressed || std::strcmp(o, "#") == 0) continue;
    if (QNTP_dystr_sz(output) > 0) QNTP_dystr_append(output, " ", 1);
    QNTP_dystr_append(output, o, static_cast<int64_t>(olen));
    // Overwrites the final '0' of the output just appended, since a mark is chosen only for
    // outputs ending in it.
    if (mark && mark[0]) QNTP_dystr_cstr(output)[QNTP_dystr_sz(output) - 1] = mark[0];
    // Keeps the output as the tree gave it, without the mark, so repeats are found whatever stress
    // was written.
    prev = o;
  }
  // No strong mark was accepted, so the best weak candidate is promoted: the first digit from its
  // position on becomes the main stress, '4' for "sv" and "no", '1' otherwise.
  if (stresspos >= 0 && !mode) {
    char *text = QNTP_dystr_cstr(output);
    int64_t n = QNTP_dystr_sz(output);
    bool nordic = lang && (std::strcmp(lang, "sv") == 0 || std::strcmp(lang, "no") == 0);
    for (int64_t i = stresspos; i < n; ++i)
      if (QNTP_is_digit(text[i])) {
        text[i] = nordic ? '4' : '1';
        break;
      }
  }
  qn::lts::underscores_to_blanks(output);
  return QNTP_dystr_cstr(output);
}

const char *QNTP_ccart_test(QNTP_tpdb *db, const char *word, int trace) {
  if (!db) return QNTP_EMPTY_STRING;
  QNTP_ccart *model = static_cast<QNTP_ccart *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CCART:DEFAULT"));
  if (!model) return QNTP_EMPTY_STRING;
  // A clone made for this call and deleted below, so the data base's own manager is not handed to
  // the lookup.
  QNTP_lexmgr *lexmgr =
      QNTP_lexmgr_clone(static_cast<QNTP_lexmgr *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_LEXMGR:DEFAULT")));
  QNTP_complkp_lkp *context = QNTP_complkp_lkp_new(0);
  if (lexmgr && context) QNTP_lexmgr_fit_lkp(lexmgr, context);
  // The result lies in the model's output buffer, so it outlives the clone and the context, until
  // the next run that uses that buffer.
  const char *out = QNTP_runccart(model, word, nullptr, trace, model->padded, model->output,
                                  context ? lexmgr : nullptr, context, "");
  QNTP_complkp_lkp_delete(context);
  QNTP_lexmgr_delete(lexmgr);
  return out;
}

// With neither lexicon nor logger, letters without a tree are passed over silently.
const char *QNTP_ccart_internal_test(QNTP_ccart *model, const char *word, int trace) {
  QNTP_dump_printf("Warning: letter-to-sound test without lexicon\n");
  if (!model) return QNTP_EMPTY_STRING;
  return QNTP_runccart(model, word, nullptr, trace, model->padded, model->output, nullptr,
                       nullptr, "");
}

// The registry's operations: the payload is the length word and the stored form in the
// container's byte order, held to the object's own bytes.
void *QNTP_tpobj_ccart_load(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return nullptr;
  // Moves the file past the length word; its value is not used.
  QNTP_read_int(db, offset);
  QNTP_ccart *model = nullptr;
  // Limited to the object's remaining bytes, so a corrupt count cannot read on into the next
  // object.
  QNTP_ccart_read_check(db->file, &model, db->swap, QNTP_tpdb_bytes_left(db));
  if (!model) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                    "TPOBJ_CCART");
  return model;
}

// The model holds its own lists and dictionaries, so there is nothing to connect after loading.
void QNTP_tpobj_ccart_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_ccart_delete(void *object) { QNTP_ccart_delete(static_cast<QNTP_ccart *>(object)); }

int64_t QNTP_tpobj_ccart_write(void *, void *, int) { return 0; }

}  // extern "C"
