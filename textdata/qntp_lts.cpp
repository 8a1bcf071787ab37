// Letter-to-sound tree sets: reading the stored form, node records, the tree walk and the
// pronunciation of a word letter by letter.
#include "textdata/qntp_lts.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_storedio.h"
#include "textdata/qntp_lts_internal.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpobj.h"

namespace qn::lts {

// Any width other than 1 or 2, such as 0, 3 or a negative number cast to unsigned, counts as 4
// bytes. Layout sums, field positions and reads all go through this, so they agree on the size of
// a field.
uint32_t field_width(uint32_t width) { return width == 1 || width == 2 ? width : 4; }

// Expects a width already passed through field_width, since anything but 1 and 2 reads four bytes.
// Nothing is bounds-checked here; the caller must know that the bytes exist.
uint32_t read_value(const uint8_t *p, uint32_t width, int swap) {
  if (width == 1) return p[0];
  if (width == 2) return qn::io::get_u16(p, swap);
  return qn::io::get_u32(p, swap);
}

// Counts the steps back (p) and forward (n) in a question. "p.p.name" gives p = 2 and n = 0: the
// loop sees only "p.p.", so the n of "name" is not taken for a step.
void count_path(const char *question, uint32_t *p, uint32_t *n) {
  *p = 0;
  *n = 0;
  if (!question) return;
  size_t len = std::strlen(question);
  // The last four characters name the feature asked; only the steps before them count.
  if (len <= 4) return;
  for (size_t i = 0; i < len - 4; ++i) {
    if (question[i] == 'p') ++*p;
    else if (question[i] == 'n') ++*n;
  }
}

// Bytes of the UTF-8 character at text: the first byte plus the continuation bytes (10xxxxxx)
// after it. It is 0 only for NULL or the end of the text, so a loop advancing by it always makes
// progress, even on a stray continuation byte. The closing NUL is not a continuation byte and ends
// the count.
int32_t char_len(const char *text) {
  if (!text || !*text) return 0;
  int32_t n = 1;
  while ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// Counts characters, not bytes, and stops at the terminator: a k beyond the end gives the empty
// string, a negative k gives text itself.
const char *step_chars(const char *text, int64_t k) {
  while (k-- > 0 && *text) text += char_len(text);
  return text;
}

// Puts context '#' characters on both sides of the word: "cat" with context 3 becomes "###cat###".
// A question may then look that far to either side of any letter and still land inside the text.
bool pad_word(QNTP_dystr *padded, const char *word, uint32_t context) {
  static const char pads[] = "################################################################";
  QNTP_dystr_clear(padded);
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t left = context;
    // The pads come from a fixed block of 64, so a context of 70 is appended as 64 and then 6.
    while (left > 0) {
      uint32_t k = left < 64 ? left : 64;
      if (!QNTP_dystr_append(padded, pads, k)) return false;
      left -= k;
    }
    // Only the first pass adds the word; the second adds the closing pads alone.
    if (pass == 0 && !QNTP_dystr_append(padded, word, -1)) return false;
  }
  return true;
}

// Works in place and keeps the length. A leaf output such as "k_s" thereby becomes the two symbols
// "k s", while it was one string for the comparisons made before.
void underscores_to_blanks(QNTP_dystr *output) {
  for (char *c = QNTP_dystr_cstr(output); *c; ++c)
    if (*c == '_') *c = ' ';
}

}  // namespace qn::lts

namespace {

using qn::lts::char_len;
using qn::lts::count_path;
using qn::lts::field_width;
using qn::lts::read_value;

QNTP_ltsfield *field_at(const QNTP_voidparray *fields, uint32_t k) {
  return static_cast<QNTP_ltsfield *>(QNTP_voidparray_idx(fields, k));
}

// Byte position of field k inside a node of the layout.
uint32_t field_pos(const QNTP_voidparray *fields, uint32_t k) {
  // Fields are packed without gaps, so the position is the sum of the widths before it: with
  // widths 2, 1 and 4, field 2 starts at byte 3.
  uint32_t pos = 0;
  for (uint32_t i = 0; i < k; ++i) pos += field_width(field_at(fields, i)->width);
  return pos;
}

// A missing field gives the largest possible sum, which makes the comparison with the node width
// in QNTP_ltstree_check fail.
uint64_t layout_bytes(const QNTP_voidparray *fields) {
  uint64_t sum = 0;
  uint32_t n = QNTP_voidparray_sz(fields);
  for (uint32_t i = 0; i < n; ++i) {
    const QNTP_ltsfield *f = field_at(fields, i);
    if (!f) return UINT64_MAX;
    sum += field_width(f->width);
  }
  return sum;
}

// Reads without checking any bound. It relies on the fields fitting the node width and on the node
// lying inside the stored bytes, which QNTP_ltstree_check tests before its own first use of this
// function.
uint32_t raw_value(const QNTP_ltstree *tree, const uint8_t *node, const QNTP_voidparray *fields,
                   uint32_t k) {
  return read_value(node + field_pos(fields, k), field_width(field_at(fields, k)->width),
                    static_cast<int>(tree->swap));
}

// An index outside the list, or a field that holds no strings, gives "#", which QNTP_runlts treats
// as no output.
const char *list_string(const QNTP_ltsfield *f, uint32_t v) {
  if (!f || f->kind != 1 || v >= QNTP_strarray_sz(f->strings)) return "#";
  return QNTP_strarray_idx(f->strings, v);
}

int32_t child_value(const QNTP_ltstree *tree, const uint8_t *node, uint32_t k) {
  const QNTP_ltsfield *f = field_at(tree->innerfields, k);
  // A field of strings has no child number. The fixed result passes the range test of
  // QNTP_ltstree_check only in a tree of more than 999 nodes.
  if (f->kind == 1) return 999;
  // Unsigned difference, as the writer computed it: an offset may also shift numbers upwards.
  return static_cast<int32_t>(raw_value(tree, node, tree->innerfields, k) - f->offset);
}

// The largest p + n of the tree's questions; 0 for a tree without inner nodes.
uint32_t tree_context(const QNTP_ltstree *tree) {
  if (!tree || tree->inner == 0 || QNTP_voidparray_sz(tree->innerfields) < 1) return 0;
  const QNTP_ltsfield *q = field_at(tree->innerfields, 0);
  if (!q || q->kind != 1) return 0;
  // All questions in the list count, even one that no node uses, so the result may exceed what a
  // walk needs but never falls short of it.
  uint32_t best = 0;
  uint32_t n = QNTP_strarray_sz(q->strings);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t pc, nc;
    count_path(QNTP_strarray_idx(q->strings, i), &pc, &nc);
    if (pc + nc > best) best = pc + nc;
  }
  return best;
}

// The walk from the root; NULL when it does not reach a leaf within the tree's inner count.
const char *tree_search(const QNTP_ltstree *tree, const char *window, uint32_t context,
                        int trace) {
  // Leaves and inner nodes share one numbering: leaves come first, and inner node i has the number
  // leaves + i. With 5 leaves the root is node 5, the first inner node; a single leaf is itself
  // the root.
  int32_t node = tree->leaves == 1 ? 0 : static_cast<int32_t>(tree->leaves);
  QNTP_ltsrecord r;
  for (uint32_t steps = 0;; ++steps) {
    if (!QNTP_ltstree_get_record(tree, node, &r)) return nullptr;
    if (node < static_cast<int32_t>(tree->leaves)) {
      if (trace) QNTP_dump_printf("SELECTED: %d %s\n", node, r.output);
      return r.output;
    }
    // A path without a loop visits each inner node at most once, so needing more steps than there
    // are inner nodes means that the child numbers form a cycle. QNTP_ltstree_check tests only
    // their range, and this limit is what ends such a walk.
    if (steps >= tree->inner) return nullptr;
    uint32_t p, n;
    count_path(r.question, &p, &n);
    // The window starts context characters before the current letter, so offset context is the
    // letter itself. With context 3, two steps back ask for offset 1 and one step forward for
    // offset 4.
    int64_t off = static_cast<int64_t>(context) - p + n;
    if (off < 0) return nullptr;
    const char *at = qn::lts::step_chars(window, off);
    // Past the end of the window the length is 0, and the question is then answered with no.
    int32_t len = char_len(at);
    // A value is one letter: the whole character must be it. Comparing only the character's
    // bytes would take a value "ab" for the letter 'a', and a lead byte cut short in a broken
    // word for the full letter, where the compact model built from the set sees neither.
    bool equal = len > 0 && std::strlen(r.value) == static_cast<size_t>(len) &&
                 std::memcmp(r.value, at, static_cast<size_t>(len)) == 0;
    int32_t next = equal ? r.yes : r.no;
    if (trace)
      QNTP_dump_printf("%s: %d %s %s %s\n", equal ? "YES" : "NO", next, r.question, r.value, at);
    node = next;
  }
}

// Where the stored layout comes from: a file bounded by the bytes it may use (lines of at most
// QNTP_LTS_LINE_MAX bytes), or a text in memory (lines of any length).
class Source {
 public:
  virtual ~Source() = default;
  // The next line without its line feed; false at the end, for a line that is too long, and in a
  // file for a line that the file's end cuts short.
  virtual bool line(std::string &out) = 0;
  // Takes exactly n raw bytes, line feeds and NULs included, and replaces what out held. False
  // when a known bound leaves fewer.
  virtual bool bytes(uint64_t n, std::string &out) = 0;
};

// Lines and raw bytes draw on the same budget, left_, which falls in step with the file position.
// A tree therefore cannot read beyond the bytes allowed to the set, even when the file goes on.
class FileSource : public Source {
 public:
  FileSource(FILE *f, int64_t left) : f_(f), left_(left) {}
  bool line(std::string &out) override {
    out.clear();
    for (;;) {
      if (left_ <= 0) return false;
      int c = std::getc(f_);
      if (c == EOF) return false;
      --left_;
      if (c == '\n') return true;
      out.push_back(static_cast<char>(c));
      // The line feed counts towards the limit: QNTP_LTS_LINE_MAX - 1 characters and a line feed
      // pass, while one character more is refused before its line feed is read.
      if (out.size() >= QNTP_LTS_LINE_MAX) return false;
    }
  }
  bool bytes(uint64_t n, std::string &out) override {
    // Tested before the string is sized, so that a corrupt count cannot ask for a huge allocation.
    // A negative left_ is taken as 0 because the cast would turn it into a very large number.
    if (n > static_cast<uint64_t>(left_ > 0 ? left_ : 0)) return false;
    out.assign(static_cast<size_t>(n), '\0');
    if (n && std::fread(&out[0], 1, static_cast<size_t>(n), f_) != n) return false;
    left_ -= static_cast<int64_t>(n);
    return true;
  }

 private:
  FILE *f_;
  int64_t left_;
};

// Keeps only a pointer into the text, which must outlive the source.
class MemSource : public Source {
 public:
  // size < 0: the text is trusted to hold what it claims, and lines end at a NUL.
  MemSource(const char *text, int64_t size) : p_(text), left_(size), bounded_(size >= 0) {}
  bool line(std::string &out) override {
    out.clear();
    if (bounded_ && left_ <= 0) return false;
    if (!bounded_ && *p_ == '\0') return false;
    while (bounded_ ? left_ > 0 : *p_ != '\0') {
      char c = *p_++;
      if (bounded_) --left_;
      if (c == '\n') return true;
      out.push_back(c);
    }
    // Unlike in a file, a last line without a line feed is accepted. In the unbounded case p_
    // stays on the NUL, so the next call returns false.
    return true;
  }
  bool bytes(uint64_t n, std::string &out) override {
    if (bounded_ && n > static_cast<uint64_t>(left_)) return false;
    out.assign(p_, static_cast<size_t>(n));
    p_ += n;
    if (bounded_) left_ -= static_cast<int64_t>(n);
    return true;
  }

 private:
  const char *p_;
  int64_t left_;
  bool bounded_;
};

// Refuses negative numbers and widens the rest to 64 bits. The product of two such values stays
// below 2^62, so count times width cannot wrap before it is compared with the bytes left.
bool number_line(Source &src, std::string &buf, int64_t *value) {
  if (!src.line(buf)) return false;
  int32_t v = QNTP_atoi(buf.c_str(), static_cast<int32_t>(buf.size()));
  if (v < 0) return false;
  *value = v;
  return true;
}

// A field is three lines: its kind, its width, and then either its words or its number offset. A
// kind line starting with 'S' means words; anything else, an empty line included, means a number.
// All three are read before the field is made, so the early exits have nothing to free.
QNTP_ltsfield *read_field(Source &src, std::string &buf) {
  if (!src.line(buf)) return nullptr;
  uint32_t kind = !buf.empty() && buf[0] == 'S' ? 1 : 0;
  if (!src.line(buf)) return nullptr;
  int32_t width = QNTP_atoi(buf.c_str(), static_cast<int32_t>(buf.size()));
  if (!src.line(buf)) return nullptr;
  QNTP_ltsfield *f = QNTP_ltsfield_new(kind, static_cast<uint32_t>(width));
  if (!f) return nullptr;
  bool ok = kind == 1
                ? QNTP_ltsfield_addlookup(f, buf.c_str(), static_cast<int32_t>(buf.size())) != 0
                : QNTP_ltsfield_setoffset(f, static_cast<uint32_t>(QNTP_atoi(
                                                  buf.c_str(), static_cast<int32_t>(buf.size())))) != 0;
  if (!ok) {
    QNTP_ltsfield_delete(f);
    return nullptr;
  }
  return f;
}

// One node section; *count is 0 for an inner section that ends the tree's sections.
bool read_section(Source &src, QNTP_ltstree *tree, bool inner) {
  // The order is fixed: node count, node width and field count, one per line, then count * width
  // raw bytes, then three lines for each field.
  std::string buf, raw;
  int64_t count, width, nfields;
  if (!number_line(src, buf, &count)) return false;
  // An empty inner section is the count line alone, with no width or fields after it. An empty
  // leaf section is read on in full, and QNTP_ltstree_check then refuses the tree.
  if (inner && count == 0) return true;
  if (!number_line(src, buf, &width) || !number_line(src, buf, &nfields)) return false;
  if (!src.bytes(static_cast<uint64_t>(count) * static_cast<uint64_t>(width), raw)) return false;
  // The nodes are copied into the tree, so raw may go at the end of the function; the returned
  // pointer serves only as the sign of success.
  const char *end =
      inner ? QNTP_ltstree_addnonterminalnodes(tree, static_cast<uint32_t>(count),
                                               static_cast<uint32_t>(width), raw.data())
            : QNTP_ltstree_addterminalnodes(tree, static_cast<uint32_t>(count),
                                            static_cast<uint32_t>(width), raw.data());
  if (!end) return false;
  for (int64_t i = 0; i < nfields; ++i) {
    QNTP_ltsfield *f = read_field(src, buf);
    if (!f) return false;
    int added = inner ? QNTP_ltstree_addnonterminalfield(tree, f)
                      : QNTP_ltstree_addterminalfield(tree, f);
    // A field that was not added still belongs to this function; once added, it is freed with the
    // tree.
    if (!added) {
      QNTP_ltsfield_delete(f);
      return false;
    }
  }
  return true;
}

// Reads the leaf section, the inner section and the letter line, in that order. The byte order is
// set first because the check at the end already decodes node values with it. The caller gets a
// complete, checked tree or NULL.
QNTP_ltstree *read_tree(Source &src, int swap) {
  QNTP_ltstree *tree = QNTP_ltstree_new();
  if (!tree) return nullptr;
  tree->swap = swap ? 1 : 0;
  std::string letter;
  bool ok = read_section(src, tree, false) && read_section(src, tree, true) && src.line(letter);
  if (ok) {
    letter.push_back('\n');
    ok = QNTP_ltstree_addltr(tree, letter.c_str()) && QNTP_ltstree_check(tree);
  }
  if (!ok) {
    QNTP_ltstree_delete(tree);
    return nullptr;
  }
  return tree;
}

QNTP_lts *load_bounded(FILE *file, int swap, int64_t available) {
  if (!file) return nullptr;
  int64_t left = QNTP_file_bytes_left(file);
  // The tighter of the two limits wins: 500 bytes allowed with 300 left in the file gives 300. A
  // negative available means that the caller sets no limit; if the file's size is unknown too, the
  // value stays negative and the load fails below.
  if (available < 0 || (left >= 0 && left < available)) available = left;
  if (available < 4) return nullptr;
  uint32_t ntrees = 0;
  if (!qn::io::read_u32(file, &ntrees, swap)) return nullptr;
  // The tree count just read has used four of the allowed bytes.
  FileSource src(file, available - 4);
  QNTP_lts *set = QNTP_lts_new();
  if (!set) return nullptr;
  // The count needs no test of its own: each tree uses up bytes of the source, so a count that is
  // too high fails at the first tree that is not there. One bad tree discards the whole set.
  for (uint32_t t = 0; t < ntrees; ++t) {
    std::string skip;
    QNTP_ltstree *tree = nullptr;
    // The word before each tree is not interpreted.
    if (src.bytes(4, skip)) tree = read_tree(src, swap);
    if (!tree || !QNTP_lts_addtree(set, tree)) {
      // A tree that the set refused, as for a repeated letter, is not owned by the set and must be
      // freed apart from it.
      QNTP_ltstree_delete(tree);
      QNTP_lts_delete(set);
      return nullptr;
    }
  }
  return set;
}

void free_fields(QNTP_voidparray *fields) {
  uint32_t n = QNTP_voidparray_sz(fields);
  for (uint32_t i = 0; i < n; ++i) QNTP_ltsfield_delete(field_at(fields, i));
  QNTP_voidparray_delete(fields);
}

const char *add_nodes(uint8_t **dst, uint32_t *dcount, uint32_t *dwidth, uint32_t count,
                      uint32_t width, const char *bytes) {
  // Computed in 64 bits, since two 32-bit factors could wrap and pass the size test with a small
  // product.
  uint64_t n = static_cast<uint64_t>(count) * width;
  if (n > QNTP_ARRAY_MAX_BYTES || (n && !bytes)) return nullptr;
  uint8_t *copy = nullptr;
  if (n) {
    copy = static_cast<uint8_t *>(QNTP_malloc(static_cast<size_t>(n)));
    if (!copy) return nullptr;
    std::memcpy(copy, bytes, static_cast<size_t>(n));
  }
  // The old nodes are freed only after the copy has succeeded, so a failure leaves the tree as it
  // was.
  QNTP_free(*dst);
  *dst = copy;
  *dcount = count;
  *dwidth = width;
  // The first byte after the nodes, for a caller that reads on through a text.
  return bytes + n;
}

}  // namespace

extern "C" {

QNTP_ltsfield *QNTP_ltsfield_new(uint32_t kind, uint32_t width) {
  QNTP_ltsfield *f = static_cast<QNTP_ltsfield *>(QNTP_malloc(sizeof(QNTP_ltsfield)));
  if (!f) return nullptr;
  f->kind = kind;
  f->width = width;
  if (kind == 1) {
    f->strings = QNTP_strarray_new();
    if (!f->strings) {
      QNTP_free(f);
      return nullptr;
    }
  }
  return f;
}

// Splits the text at whitespace, so "a  b c" adds "a", "b" and "c" in that order; nodes refer to
// the words by index, which makes the order part of the data. A negative len means the whole text.
// When an addition fails, the words before it stay in the list.
int QNTP_ltsfield_addlookup(QNTP_ltsfield *field, const char *text, int32_t len) {
  if (!field || !field->strings || !text) return 0;
  int32_t n = len < 0 ? QNTP_strlen(text) : QNTP_strnlen(text, len);
  int32_t i = 0;
  while (i < n) {
    while (i < n && QNTP_is_whitespace(text[i])) ++i;
    int32_t start = i;
    while (i < n && !QNTP_is_whitespace(text[i])) ++i;
    if (i > start && !QNTP_strarray_add(field->strings, text + start, i - start)) return 0;
  }
  return 1;
}

int QNTP_ltsfield_setoffset(QNTP_ltsfield *field, uint32_t offset) {
  if (!field) return 0;
  field->offset = offset;
  return 1;
}

void QNTP_ltsfield_delete(QNTP_ltsfield *field) {
  if (!field) return;
  QNTP_strarray_delete(field->strings);
  QNTP_free(field);
}

QNTP_ltstree *QNTP_ltstree_new(void) {
  QNTP_ltstree *t = static_cast<QNTP_ltstree *>(QNTP_malloc(sizeof(QNTP_ltstree)));
  if (!t) return nullptr;
  t->leaffields = QNTP_voidparray_new();
  t->innerfields = QNTP_voidparray_new();
  if (!t->leaffields || !t->innerfields) {
    // One of the arrays may be NULL here, so QNTP_ltstree_delete has to go on accepting a
    // half-built tree.
    QNTP_ltstree_delete(t);
    return nullptr;
  }
  return t;
}

void QNTP_ltstree_delete(QNTP_ltstree *tree) {
  if (!tree) return;
  free_fields(tree->leaffields);
  free_fields(tree->innerfields);
  QNTP_free(tree->leafnodes);
  QNTP_free(tree->innernodes);
  QNTP_free(tree->letter);
  QNTP_free(tree);
}

// Replaces the leaves stored before rather than adding to them. The bytes are copied and stay with
// the caller.
const char *QNTP_ltstree_addterminalnodes(QNTP_ltstree *tree, uint32_t count, uint32_t width,
                                          const char *bytes) {
  if (!tree) return nullptr;
  return add_nodes(&tree->leafnodes, &tree->leaves, &tree->leafwidth, count, width, bytes);
}

const char *QNTP_ltstree_addnonterminalnodes(QNTP_ltstree *tree, uint32_t count, uint32_t width,
                                             const char *bytes) {
  if (!tree) return nullptr;
  return add_nodes(&tree->innernodes, &tree->inner, &tree->innerwidth, count, width, bytes);
}

// The order of the calls defines the byte layout of a leaf, and field 0 must be the output. The
// tree owns the field once this succeeds; on 0 it stays with the caller.
int QNTP_ltstree_addterminalfield(QNTP_ltstree *tree, QNTP_ltsfield *field) {
  if (!tree || !field) return 0;
  return QNTP_voidparray_add(tree->leaffields, field);
}

// The first four fields must be added in the order question, value, yes child, no child, because
// the readers address them by position. Ownership passes as for leaf fields.
int QNTP_ltstree_addnonterminalfield(QNTP_ltstree *tree, QNTP_ltsfield *field) {
  if (!tree || !field) return 0;
  return QNTP_voidparray_add(tree->innerfields, field);
}

int QNTP_ltstree_addltr(QNTP_ltstree *tree, const char *line) {
  if (!tree || !line) return 0;
  int32_t n = QNTP_strlen(line);
  if (n > 0 && line[n - 1] == '\n') --n;
  // The copy is made before the old letter is freed, so the tree keeps its letter when memory runs
  // out.
  char *letter = QNTP_strndup(line, n);
  if (!letter) return 0;
  QNTP_free(tree->letter);
  tree->letter = letter;
  return 1;
}

// Establishes what the walk relies on: fields that fit their nodes, string indexes inside their
// lists and child numbers that name existing nodes. Each test guards the reads after it, so the
// order matters.
int QNTP_ltstree_check(const QNTP_ltstree *tree) {
  if (!tree || !tree->letter || !tree->letter[0]) return 0;
  // A tree needs a leaf to end in, and a root: leaf 0 alone, else the first inner node.
  if (tree->leaves == 0 || (tree->leaves != 1 && tree->inner == 0)) return 0;
  if (QNTP_voidparray_sz(tree->leaffields) < 1 || !tree->leafnodes) return 0;
  // A node may be wider than its fields; the bytes left over are ignored.
  if (layout_bytes(tree->leaffields) > tree->leafwidth) return 0;
  const QNTP_ltsfield *out = field_at(tree->leaffields, 0);
  if (out->kind != 1) return 0;
  for (uint32_t i = 0; i < tree->leaves; ++i) {
    const uint8_t *node = tree->leafnodes + static_cast<uint64_t>(i) * tree->leafwidth;
    if (raw_value(tree, node, tree->leaffields, 0) >= QNTP_strarray_sz(out->strings)) return 0;
  }
  if (tree->inner == 0) return 1;
  if (QNTP_voidparray_sz(tree->innerfields) < 4 || !tree->innernodes) return 0;
  if (layout_bytes(tree->innerfields) > tree->innerwidth) return 0;
  const QNTP_ltsfield *q = field_at(tree->innerfields, 0);
  const QNTP_ltsfield *v = field_at(tree->innerfields, 1);
  if (q->kind != 1 || v->kind != 1) return 0;
  // The bound also limits the padding, which QNTP_runlts builds from the largest context in the
  // set.
  if (tree_context(tree) > QNTP_LTS_MAX_CONTEXT) return 0;
  // Children may be leaves or inner nodes in the common numbering: 5 leaves and 4 inner nodes
  // allow 0 to 8. The sum is taken in 64 bits so that it cannot wrap.
  int64_t nodes = static_cast<int64_t>(tree->leaves) + tree->inner;
  for (uint32_t i = 0; i < tree->inner; ++i) {
    const uint8_t *node = tree->innernodes + static_cast<uint64_t>(i) * tree->innerwidth;
    if (raw_value(tree, node, tree->innerfields, 0) >= QNTP_strarray_sz(q->strings)) return 0;
    if (raw_value(tree, node, tree->innerfields, 1) >= QNTP_strarray_sz(v->strings)) return 0;
    for (uint32_t k = 2; k < 4; ++k) {
      int32_t c = child_value(tree, node, k);
      if (c < 0 || c >= nodes) return 0;
    }
  }
  return 1;
}

int QNTP_ltstree_get_record(const QNTP_ltstree *tree, int32_t node, QNTP_ltsrecord *record) {
  if (!record) return 0;
  // The defaults are set before any test, so after a failure the strings can still be printed and
  // the children are -1. On success the strings point into the tree's lists and last only as long
  // as the tree.
  record->question = record->value = record->output = "#";
  record->yes = record->no = -1;
  if (!tree || node < 0) return 0;
  if (static_cast<uint32_t>(node) < tree->leaves) {
    if (!tree->leafnodes || QNTP_voidparray_sz(tree->leaffields) < 1) return 0;
    const uint8_t *p = tree->leafnodes + static_cast<uint64_t>(node) * tree->leafwidth;
    record->output = list_string(field_at(tree->leaffields, 0),
                                 raw_value(tree, p, tree->leaffields, 0));
    return 1;
  }
  // With 5 leaves, node 7 is inner node 2.
  uint64_t i = static_cast<uint64_t>(node) - tree->leaves;
  if (i >= tree->inner || !tree->innernodes || QNTP_voidparray_sz(tree->innerfields) < 4) return 0;
  const uint8_t *p = tree->innernodes + i * tree->innerwidth;
  record->question = list_string(field_at(tree->innerfields, 0), raw_value(tree, p, tree->innerfields, 0));
  record->value = list_string(field_at(tree->innerfields, 1), raw_value(tree, p, tree->innerfields, 1));
  record->yes = child_value(tree, p, 2);
  record->no = child_value(tree, p, 3);
  return 1;
}

// Numbers in the nodes are read with the swap flag off. Exceptions, such as a string running out
// of memory, are caught here so that none leaves a C function.
QNTP_ltstree *QNTP_deserialise_ltstree_sz(const char *text, int64_t size) {
  if (!text || size < 0) return nullptr;
  try {
    MemSource src(text, size);
    return read_tree(src, 0);
  } catch (...) {
    return nullptr;
  }
}

QNTP_ltstree *QNTP_deserialise_ltstree(const char *text) {
  if (!text) return nullptr;
  try {
    MemSource src(text, -1);
    return read_tree(src, 0);
  } catch (...) {
    return nullptr;
  }
}

QNTP_lts *QNTP_lts_new(void) {
  QNTP_lts *set = static_cast<QNTP_lts *>(QNTP_malloc(sizeof(QNTP_lts)));
  if (!set) return nullptr;
  set->letters = QNTP_dict_new_empty(0);
  set->trees = QNTP_voidparray_new();
  // These two buffers serve QNTP_runlts when its caller brings none.
  set->padded = QNTP_dystr_new(nullptr, 0);
  set->output = QNTP_dystr_new(nullptr, 0);
  if (!set->letters || !set->trees || !set->padded || !set->output) {
    QNTP_lts_delete(set);
    return nullptr;
  }
  return set;
}

void QNTP_lts_delete(QNTP_lts *set) {
  if (!set) return;
  QNTP_dict_delete(set->letters);
  uint32_t n = QNTP_voidparray_sz(set->trees);
  for (uint32_t i = 0; i < n; ++i)
    QNTP_ltstree_delete(static_cast<QNTP_ltstree *>(QNTP_voidparray_idx(set->trees, i)));
  QNTP_voidparray_delete(set->trees);
  QNTP_dystr_delete(set->padded);
  QNTP_dystr_delete(set->output);
  QNTP_free(set);
}

// The set owns the tree after success; on 0 it stays with the caller.
int QNTP_lts_addtree(QNTP_lts *set, QNTP_ltstree *tree) {
  if (!set || !tree || !tree->letter || !tree->letter[0]) return 0;
  // Each letter has one tree, and a second one for the same letter is refused.
  if (QNTP_dict_lookup_word(set->letters, tree->letter, -1) != 0) return 0;
  uint32_t context = tree_context(tree);
  if (context > QNTP_LTS_MAX_CONTEXT) return 0;
  if (!QNTP_voidparray_add(set->trees, tree)) return 0;
  int32_t number = QNTP_dict_add_entry(set->letters, tree->letter, QNTP_strlen(tree->letter));
  // The letter's dictionary number must equal the tree's position plus one, as QNTP_runlts finds
  // the tree at number - 1. If they differ, the tree is taken out again so that the caller can
  // free it.
  if (number != static_cast<int32_t>(QNTP_voidparray_sz(set->trees))) {
    QNTP_voidparray_remove_item(set->trees, QNTP_voidparray_sz(set->trees) - 1);
    return 0;
  }
  // All trees share the widest context: with contexts 3 and 5 the word is padded by 5, and the
  // tree needing 3 still finds its letters, because offsets are counted from the set's context.
  if (context > set->context) set->context = context;
  return 1;
}

// Reads from the current file position, limited only by the end of the file.
QNTP_lts *QNTP_lts_load(FILE *file, int swap) {
  try {
    return load_bounded(file, swap, -1);
  } catch (...) {
    return nullptr;
  }
}

QNTP_lts *QNTPPy_lts_load(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "rb");
  if (!f) return nullptr;
  QNTP_lts *set = QNTP_lts_load(f, 0);
  std::fclose(f);
  return set;
}

// Walks the word and its padded copy side by side, asks the letter's tree for an output and joins
// the outputs with blanks. The result lies in output and changes with the next call on the same
// buffer, so calls running at the same time on one set need buffers of their own.
const char *QNTP_runlts(QNTP_lts *set, const char *word, QNTP_logger *logger, int trace,
                        QNTP_dystr *padded, QNTP_dystr *output) {
  if (!set || !word) return QNTP_EMPTY_STRING;
  if (!padded) padded = set->padded;
  if (!output) output = set->output;
  QNTP_dystr_clear(output);
  if (!qn::lts::pad_word(padded, word, set->context)) return QNTP_EMPTY_STRING;
  const char *window = QNTP_dystr_cstr(padded);
  const char *prev = "";
  uint32_t ntrees = QNTP_voidparray_sz(set->trees);
  for (const char *c = word; *c;) {
    int32_t len = char_len(c);
    int32_t number = QNTP_dict_lookup_word(set->letters, c, len);
    const QNTP_ltstree *tree =
        number >= 1 && static_cast<uint32_t>(number) <= ntrees
            ? static_cast<const QNTP_ltstree *>(QNTP_voidparray_idx(set->trees, number - 1))
            : nullptr;
    // A letter without a tree is reported and skipped. It leaves prev alone, so equal outputs on
    // either side of it still merge into one.
    if (!tree) {
      if (logger) QNTP_logger_set_error(logger, QNTP_ERR_MSG_INFO, "Bad LTS starting", c);
    } else {
      const char *o = tree_search(tree, window, set->context, trace);
      if (!o) o = "#";
      size_t olen = std::strlen(o), plen = std::strlen(prev);
      // prev is the last output appended, not the last predicted: "l", "#", "l" gives a single
      // "l".
      bool same = std::strcmp(o, prev) == 0;
      // A vowel whose prediction differs only in its stress digit is the same vowel again.
      bool restressed = olen == plen && olen > 0 && o[olen - 1] >= '0' && o[olen - 1] <= '2' &&
                        std::strncmp(o, prev, olen - 1) == 0;
      // The first form is kept: "ah0" followed by "ah1" leaves "ah0".
      if (!same && !restressed && std::strcmp(o, "#") != 0) {
        if (QNTP_dystr_sz(output) > 0) QNTP_dystr_append(output, " ", 1);
        QNTP_dystr_append(output, o, static_cast<int64_t>(olen));
        prev = o;
      }
    }
    c += len;
    // The window moves by the length of its own first character, not by len: at first it stands on
    // a one-byte pad while the letter may take several bytes.
    window += char_len(window);
  }
  // Done last, so that the comparisons above see each output as its tree gave it.
  qn::lts::underscores_to_blanks(output);
  return QNTP_dystr_cstr(output);
}

// Uses the set's own buffers, so the result is overwritten by the next run that uses them.
const char *QNTP_lts_test(QNTP_tpdb *db, const char *word, int trace) {
  if (!db) return QNTP_EMPTY_STRING;
  QNTP_lts *set = static_cast<QNTP_lts *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CARTLTS:DEFAULT"));
  if (!set) return QNTP_EMPTY_STRING;
  return QNTP_runlts(set, word, db->logger, trace, set->padded, set->output);
}

// The registry's operations: the payload is the length word and the stored form in the
// container's byte order, held to the object's own bytes.
void *QNTP_tpobj_cartlts_load(QNTP_tpdb *db, int64_t offset) {
  if (!db || !db->file) return nullptr;
  // The value is not used; the call comes first because load_bounded reads on from the position of
  // the file.
  QNTP_read_int(db, offset);
  QNTP_lts *set = nullptr;
  try {
    set = load_bounded(db->file, db->swap, QNTP_tpdb_bytes_left(db));
  } catch (...) {
    set = nullptr;
  }
  if (!set) QNTP_logger_set_error(db->logger, QNTP_ERR_CORRUPT_FILE, "Corrupted tpdb file",
                                  "TPOBJ_CARTLTS");
  return set;
}

// A loaded set refers to no other object, so nothing is left to bind.
void QNTP_tpobj_cartlts_pstload(QNTP_tpdb *, void *) {}

void QNTP_tpobj_cartlts_delete(void *object) { QNTP_lts_delete(static_cast<QNTP_lts *>(object)); }

int64_t QNTP_tpobj_cartlts_write(void *, void *, int) { return 0; }

}  // extern "C"
