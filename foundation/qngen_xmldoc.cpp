/*
 * Builds an XML document in memory, either by add and close calls or by parsing text, and writes
 * it back as a string. Elements sit in one array in document order and point at each other by
 * index, while tag and attribute names are stored once in dictionaries and referred to by id. A
 * stack of open elements gives each new element its parent, so calls must come in the order the
 * tags would appear. Setters refresh a cached printed length, which lets printing reserve its
 * output in one step. The parser turns tokenizer callbacks into those same add and close calls.
 */
#include "foundation/qngen_xmldoc.h"

#include <stdio.h>
#include <string.h>

#include "foundation/qntp_dict.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_tpxml.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_voidparray.h"

extern "C" {
const char QNGEN_XML_INDENTSTR[] = "    ";
const char QNGEN_XML_DECLARATION[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
}

namespace {
// sizeof counts the terminating NUL, hence the minus one: four spaces give 4.
const uint64_t kIndentLen = sizeof(QNGEN_XML_INDENTSTR) - 1;
const uint64_t kDeclarationLen = sizeof(QNGEN_XML_DECLARATION) - 1;
}  // namespace

// One node. Links are indexes into the document's pool, with -1 for no link. tag_id 0 marks a
// cleared element, which measures 0 and prints nothing.
struct QNGEN_xmlelem {
  uint32_t index;
  int32_t parent;
  int32_t first_child;
  uint32_t tag_id;
  uint32_t no_attributes;
  // Grown in blocks as attributes come; the value strings are kept for reuse when the element is
  // cleared, so cap_attributes counts them.
  uint32_t cap_attributes;
  // Parallel arrays: entry i of both describes attribute i. Entries from no_attributes up to
  // cap_attributes are spare and hold either null or a string left from earlier use.
  uint32_t *attribute_ids;
  QNTP_dystr **attribute_values;
  QNTP_dystr *text;
  QNTP_dystr *tail;
  // The first flag is the caller's wish for `<a></a>` instead of `<a/>`; self_closing is derived
  // from it, the children and the text by recompute, so it is not to be set by hand.
  uint8_t forced_not_self_closing;
  uint8_t self_closing;
  // Highest index in this element's subtree, its own index when it has no children. Printing uses
  // it to find where the end tag belongs.
  int32_t last_descendant;
  uint32_t depth;
  uint8_t indent_tag, indent_text, indent_close, indent_tail;
  // This element's current share of the document's printed_length. It must be what was last added
  // there, since it is subtracted again before a new value goes in.
  uint32_t printed_length;
  QNGEN_xmldoc *doc;
};

// Owns its elements, dictionaries, open stack and parser. The pool may hold more elements than
// count: those beyond it are spares left by QNGEN_xmldoc_clear and are taken up again before new
// ones are allocated.
struct QNGEN_xmldoc {
  uint8_t declaration;
  uint32_t indent_level;
  uint32_t count;
  QNTP_dict *tag_names;
  QNTP_dict *attribute_names;
  QNTP_voidparray *pool;
  // Indexes of the elements not yet closed, innermost last.
  QNTP_intarray *open;
  uint64_t printed_length;  // kept in 64 bits; texts and tails are unlimited
  QNGEN_xmldocparser *parser;
};

// State of one parse. The document is borrowed, not owned. The open stack repeats the part of the
// document's own stack that this parse has pushed, so that an end tag can be checked against it.
struct QNGEN_xmldocparser {
  QNTP_tpxml *tokenizer;
  QNGEN_xmldoc *doc;
  // The element that receives character data: its text while after_end is 0, its tail once its end
  // tag has been seen.
  int32_t current;
  int32_t innermost;
  uint8_t after_end;
  QNTP_intarray *open;
  // Set by the callbacks and kept until the next parse starts, so one bad spot makes the whole
  // parse report failure even if the tokenizer carries on.
  uint8_t error;
};

namespace {

// QNGEN_XMLDOC_NONE stands for the newest element here, so the functions that take an element
// index accept it for the element added last. Other indexes must be below count, which keeps the
// spare elements of the pool out of reach.
QNGEN_xmlelem *elem_at(const QNGEN_xmldoc *doc, uint32_t i) {
  if (!doc) return nullptr;
  if (i == QNGEN_XMLDOC_NONE) {
    if (doc->count == 0) return nullptr;
    i = doc->count - 1;
  }
  if (i >= doc->count) return nullptr;
  return static_cast<QNGEN_xmlelem *>(QNTP_voidparray_idx(doc->pool, i));
}

const char *tag_text(const QNGEN_xmlelem *e) {
  if (!e->doc || e->tag_id == 0) return "";
  const char *s = QNTP_dict_lookup_index(e->doc->tag_names, static_cast<int32_t>(e->tag_id));
  return s ? s : "";
}

const char *att_text(const QNGEN_xmlelem *e, uint32_t id) {
  const char *s = QNTP_dict_lookup_index(e->doc->attribute_names, static_cast<int32_t>(id));
  return s ? s : "";
}

// A newline plus the indent strings: depth 2 gives 2 * 4 + 1 = 9 bytes. It must agree with
// append_indent.
uint64_t indent_len(uint32_t depth) { return static_cast<uint64_t>(depth) * kIndentLen + 1; }

// Exactly what printing the element writes for itself: start tag, text, end tag and tail.
uint64_t measure(const QNGEN_xmlelem *e) {
  // Mirrors print_element and print_close byte for byte, so a change in either has to be made here
  // too. For `<a b="c"/>`: name 1 + 2 for the angle brackets, 4 + 1 + 1 for the attribute with its
  // space, equals sign and two quotes, and 1 for the slash, 10 in all.
  if (e->tag_id == 0) return 0;
  uint64_t name = strlen(tag_text(e));
  uint64_t n = name + 2;
  if (e->indent_tag) n += indent_len(e->depth);
  for (uint32_t i = 0; i < e->no_attributes; ++i)
    n += 4 + strlen(att_text(e, e->attribute_ids[i])) + QNTP_dystr_sz(e->attribute_values[i]);
  uint64_t text = QNTP_dystr_sz(e->text);
  if (text > 0) n += text + (e->indent_text ? indent_len(e->depth + 1) : 0);
  // Without self-closing the end tag adds the name again and three characters, `</` and `>`.
  if (e->self_closing)
    n += 1;
  else
    n += name + 3 + (e->indent_close ? indent_len(e->depth) : 0);
  uint64_t tail = QNTP_dystr_sz(e->tail);
  if (tail > 0) n += tail + (e->indent_tail ? indent_len(e->depth) : 0);
  return n;
}

// Every change of an element goes through here, so that the document's total stays exact.
void recompute(QNGEN_xmlelem *e) {
  // Has to come before measure, which reads the flag. A first child or a first piece of text
  // therefore turns `<a/>` into a start and end tag.
  e->self_closing = !e->forced_not_self_closing && e->first_child < 0 && QNTP_dystr_sz(e->text) == 0;
  uint64_t n = measure(e);
  uint64_t old = e->printed_length;
  e->printed_length = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
  QNGEN_xmldoc *doc = e->doc;
  // An element counts towards the total only once it lies below count and the pool slot at its
  // index really holds it. While QNGEN_xmldoc_add_element initialises a new element this is false,
  // and that function adds the length itself.
  if (doc && e->index < doc->count && elem_at(doc, e->index) == e)
    doc->printed_length = doc->printed_length - old + e->printed_length;
}

// The declaration is added on demand, so switching it on or off needs no update of the stored
// total.
uint64_t doc_length(const QNGEN_xmldoc *doc) {
  return doc->printed_length + (doc->declaration ? kDeclarationLen : 0);
}

void append_indent(QNTP_dystr *out, uint32_t depth) {
  QNTP_dystr_append(out, "\n", 1);
  for (uint32_t i = 0; i < depth; ++i) QNTP_dystr_append(out, QNGEN_XML_INDENTSTR, kIndentLen);
}

void print_close(const QNGEN_xmlelem *f, QNTP_dystr *out) {
  // The tail belongs after the element whichever way it was closed, so it is written outside this
  // branch.
  if (!f->self_closing) {
    if (f->indent_close) append_indent(out, f->depth);
    QNTP_dystr_append3(out, "</", 2, tag_text(f), -1, ">", 1);
  }
  if (QNTP_dystr_sz(f->tail) > 0) {
    if (f->indent_tail) append_indent(out, f->depth);
    QNTP_dystr_append(out, QNTP_dystr_cstr(f->tail), QNTP_dystr_sz(f->tail));
  }
}

// Start tag and text of element k, then the end tags (and tails) of every element whose subtree
// ends with k, innermost first.
void print_element(const QNGEN_xmldoc *doc, const QNGEN_xmlelem *e, QNTP_dystr *out) {
  if (e->tag_id == 0) return;
  if (e->indent_tag) append_indent(out, e->depth);
  QNTP_dystr_append2(out, "<", 1, tag_text(e), -1);
  for (uint32_t i = 0; i < e->no_attributes; ++i) {
    QNTP_dystr_append4(out, " ", 1, att_text(e, e->attribute_ids[i]), -1, "=\"", 2,
                       QNTP_dystr_cstr(e->attribute_values[i]), QNTP_dystr_sz(e->attribute_values[i]));
    QNTP_dystr_append(out, "\"", 1);
  }
  QNTP_dystr_append(out, e->self_closing ? "/>" : ">", e->self_closing ? 2 : 1);
  if (QNTP_dystr_sz(e->text) > 0) {
    if (e->indent_text) append_indent(out, e->depth + 1);
    QNTP_dystr_append(out, QNTP_dystr_cstr(e->text), QNTP_dystr_sz(e->text));
  }
  // Without a document there are no parents to follow, so the output ends after the text.
  if (!doc) return;
  int32_t k = static_cast<int32_t>(e->index);
  // Take a (0) with children b (1) and c (2). Printing 1 closes b and stops at a, whose last
  // descendant is 2; printing 2 closes c and then a. Printing the elements by rising index thus
  // nests the tags correctly without a stack.
  for (const QNGEN_xmlelem *f = e; f && f->last_descendant == k;) {
    print_close(f, out);
    f = f->parent >= 0 ? elem_at(doc, static_cast<uint32_t>(f->parent)) : nullptr;
  }
}

// A negative length means a NUL-terminated string.
int set_text(QNTP_dystr *s, const char *text, int length, bool append) {
  int64_t n = length < 0 ? static_cast<int64_t>(strlen(text)) : length;
  if (!append) return QNTP_dystr_replace(s, text, n);
  return QNTP_dystr_append(s, text, n);
}

// Room for more attributes, doubling from kFirstAttributes; false when memory runs out (nothing
// changed then).
const uint32_t kFirstAttributes = 20;
bool grow_attributes(QNGEN_xmlelem *e) {
  // The capacity runs 20, 40, 80 and so on. The last step allowed is from 10485760 to 20971520,
  // which still fits the int32_t casts below.
  if (e->cap_attributes >= (1u << 24)) return false;
  const uint32_t cap = e->cap_attributes ? 2 * e->cap_attributes : kFirstAttributes;
  // Both new arrays exist before the old ones are released, so a failed allocation leaves the
  // element as it was. They start zeroed, and a null value slot tells QNGEN_xmlelem_add_attribute
  // to create its string.
  auto *ids = static_cast<uint32_t *>(QNTP_calloc(static_cast<int32_t>(cap), sizeof(uint32_t)));
  auto *values = static_cast<QNTP_dystr **>(QNTP_calloc(static_cast<int32_t>(cap), sizeof(QNTP_dystr *)));
  if (!ids || !values) {
    QNTP_free(ids);
    QNTP_free(values);
    return false;
  }
  // On first growth the old pointers are null and must not be handed to memcpy.
  if (e->cap_attributes) {
    memcpy(ids, e->attribute_ids, e->cap_attributes * sizeof *ids);
    memcpy(values, e->attribute_values, e->cap_attributes * sizeof *values);
  }
  QNTP_free(e->attribute_ids);
  QNTP_free(e->attribute_values);
  e->attribute_ids = ids;
  e->attribute_values = values;
  e->cap_attributes = cap;
  return true;
}

}  // namespace

extern "C" {

// ---- Elements ----

QNGEN_xmlelem *QNGEN_xmlelem_new(QNGEN_xmldoc *doc) {
  // The zeroed block makes cap_attributes 0 and the array pointers null, which the clear and
  // delete functions rely on for an element that never had attributes.
  QNGEN_xmlelem *e = static_cast<QNGEN_xmlelem *>(QNTP_calloc(1, sizeof(QNGEN_xmlelem)));
  if (!e) return nullptr;
  e->doc = doc;
  e->text = QNTP_dystr_new(nullptr, 0);
  e->tail = QNTP_dystr_new(nullptr, 0);
  if (!e->text || !e->tail) {
    QNGEN_xmlelem_delete(e);
    return nullptr;
  }
  QNGEN_xmlelem_clear(e);
  return e;
}

// Returns the element to its unused state but keeps the attribute arrays and strings for the next
// use. Its length is taken off the document's total first, because the test for membership needs
// the index that is reset right after.
void QNGEN_xmlelem_clear(QNGEN_xmlelem *e) {
  if (!e) return;
  QNGEN_xmldoc *doc = e->doc;
  if (doc && e->index < doc->count && elem_at(doc, e->index) == e)
    doc->printed_length -= e->printed_length;
  e->index = 0;
  e->parent = -1;
  e->first_child = -1;
  e->last_descendant = -1;
  e->tag_id = 0;
  e->no_attributes = 0;
  if (e->attribute_ids) memset(e->attribute_ids, 0, e->cap_attributes * sizeof *e->attribute_ids);
  e->indent_tag = e->indent_text = e->indent_close = e->indent_tail = 0;
  e->printed_length = 0;
  e->self_closing = 1;
  e->forced_not_self_closing = 0;
  for (uint32_t i = 0; i < e->cap_attributes; ++i) QNTP_dystr_clear(e->attribute_values[i]);
  QNTP_dystr_clear(e->text);
  QNTP_dystr_clear(e->tail);
}

void QNGEN_xmlelem_delete(QNGEN_xmlelem *e) {
  if (!e) return;
  QNTP_dystr_delete(e->text);
  QNTP_dystr_delete(e->tail);
  for (uint32_t i = 0; i < e->cap_attributes; ++i) QNTP_dystr_delete(e->attribute_values[i]);
  QNTP_free(e->attribute_ids);
  QNTP_free(e->attribute_values);
  QNTP_free(e);
}

// Makes a cleared element live. The depth is fixed here from the document's current indent level,
// so later changes of that level do not move the element. With no children yet, its subtree ends
// at itself.
int QNGEN_xmlelem_init(QNGEN_xmlelem *e, uint32_t tag_id, uint32_t index) {
  if (!e || tag_id == 0) return 0;
  QNGEN_xmlelem_clear(e);
  e->index = index;
  e->last_descendant = static_cast<int32_t>(index);
  e->tag_id = tag_id;
  e->depth = e->doc ? e->doc->indent_level : 0;
  recompute(e);
  return 1;
}

// A parent can be set once: repeating the same one succeeds, another one is refused. For a (0) > b
// (1) > c (2), linking c to b raises the last descendant of both b and a to 2, so their end tags
// wait until c has been printed.
int QNGEN_xmlelem_set_parent(QNGEN_xmlelem *e, int32_t parent) {
  if (!e || !e->doc) return 0;
  if (e->parent >= 0) return e->parent == parent ? 1 : 0;
  QNGEN_xmlelem *p = parent >= 0 ? elem_at(e->doc, static_cast<uint32_t>(parent)) : nullptr;
  if (!p || p == e) return 0;
  e->parent = parent;
  // Elements are only added at the end, so the new child has the highest index of every subtree
  // it joins: the parent's first child is set once, and each ancestor's subtree now ends here.
  if (p->first_child < 0 || static_cast<int32_t>(e->index) < p->first_child)
    p->first_child = static_cast<int32_t>(e->index);
  for (QNGEN_xmlelem *a = p; a;) {
    if (a->last_descendant < e->last_descendant) a->last_descendant = e->last_descendant;
    a = a->parent >= 0 ? elem_at(e->doc, static_cast<uint32_t>(a->parent)) : nullptr;
  }
  // The parent may just have stopped being self-closing, which changes its length.
  recompute(p);
  return 1;
}

int QNGEN_xmlelem_set_indent_tag(QNGEN_xmlelem *e, int flag) {
  if (!e) return 0;
  e->indent_tag = flag != 0;
  recompute(e);
  return 1;
}

int QNGEN_xmlelem_set_indent_text(QNGEN_xmlelem *e, int flag) {
  if (!e) return 0;
  e->indent_text = flag != 0;
  recompute(e);
  return 1;
}

int QNGEN_xmlelem_set_indent_close(QNGEN_xmlelem *e, int flag) {
  if (!e) return 0;
  e->indent_close = flag != 0;
  recompute(e);
  return 1;
}

int QNGEN_xmlelem_set_indent_tail(QNGEN_xmlelem *e, int flag) {
  if (!e) return 0;
  e->indent_tail = flag != 0;
  recompute(e);
  return 1;
}

// The wish is one-sided: clearing the flag does not force `<a/>`, since children or text still
// require an end tag.
int QNGEN_xmlelem_set_forced_not_self_closing(QNGEN_xmlelem *e, int flag) {
  if (!e) return 0;
  e->forced_not_self_closing = flag != 0;
  recompute(e);
  return 1;
}

// A name occurs once per element. If it is already present its value is replaced, or extended when
// append is set; otherwise a new attribute is added with the value alone, without separator.
int QNGEN_xmlelem_add_attribute(QNGEN_xmlelem *e, uint32_t name_id, const char *value,
                                int value_length, bool append, const char *separator) {
  if (!e || !value || name_id == 0) return 0;
  int64_t n = value_length < 0 ? static_cast<int64_t>(strlen(value)) : value_length;
  if (n > QNGEN_XMLDOC_MAX_VALUE) return 0;
  for (uint32_t i = 0; i < e->no_attributes; ++i) {
    if (e->attribute_ids[i] != name_id) continue;
    QNTP_dystr *v = e->attribute_values[i];
    if (!append) {
      if (!QNTP_dystr_replace(v, value, n)) return 0;
    } else {
      const char *sep = separator ? separator : "";
      // The separator goes between values, not in front of the first: "a" plus "b" with separator
      // " " gives "a b", while an empty value plus "b" gives "b". The limit applies to the joined
      // length.
      int64_t sn = QNTP_dystr_sz(v) == 0 ? 0 : static_cast<int64_t>(strlen(sep));
      if (QNTP_dystr_sz(v) + sn + n > QNGEN_XMLDOC_MAX_VALUE) return 0;
      if (!QNTP_dystr_append2(v, sep, sn, value, n)) return 0;
    }
    recompute(e);
    return 1;
  }
  if (e->no_attributes >= e->cap_attributes && !grow_attributes(e)) return 0;
  // The slot may hold a string from before the last clear, which is then overwritten instead of
  // allocated anew.
  QNTP_dystr *&slot = e->attribute_values[e->no_attributes];
  if (!slot) slot = QNTP_dystr_new(nullptr, 0);
  if (!slot || !QNTP_dystr_replace(slot, value, n)) return 0;
  // The count moves only after the value is stored, so a failure above leaves no half-made
  // attribute visible.
  e->attribute_ids[e->no_attributes++] = name_id;
  recompute(e);
  return 1;
}

int QNGEN_xmlelem_add_text(QNGEN_xmlelem *e, const char *text, int length, bool append) {
  if (!e || !text) return 0;
  int ok = set_text(e->text, text, length, append);
  // Runs even when the write failed, so that the cached length follows whatever the string now
  // holds.
  recompute(e);
  return ok;
}

int QNGEN_xmlelem_add_tail(QNGEN_xmlelem *e, const char *text, int length, bool append) {
  if (!e || !text) return 0;
  int ok = set_text(e->tail, text, length, append);
  recompute(e);
  return ok;
}

uint32_t QNGEN_xmlelem_indent(const QNGEN_xmlelem *e) { return e ? e->depth : 0; }
int QNGEN_xmlelem_indent_tag(const QNGEN_xmlelem *e) { return e ? e->indent_tag : 0; }
int QNGEN_xmlelem_indent_text(const QNGEN_xmlelem *e) { return e ? e->indent_text : 0; }
int QNGEN_xmlelem_indent_close(const QNGEN_xmlelem *e) { return e ? e->indent_close : 0; }
int QNGEN_xmlelem_indent_tail(const QNGEN_xmlelem *e) { return e ? e->indent_tail : 0; }
uint32_t QNGEN_xmlelem_tag(const QNGEN_xmlelem *e) { return e ? e->tag_id : QNGEN_XMLDOC_NONE; }
uint32_t QNGEN_xmlelem_no_attributes(const QNGEN_xmlelem *e) { return e ? e->no_attributes : 0; }

uint32_t QNGEN_xmlelem_attribute(const QNGEN_xmlelem *e, int i) {
  if (!e || i < 0 || static_cast<uint32_t>(i) >= e->no_attributes) return QNGEN_XMLDOC_NONE;
  return e->attribute_ids[i];
}

const char *QNGEN_xmlelem_attribute_value(const QNGEN_xmlelem *e, int i) {
  if (!e || i < 0 || static_cast<uint32_t>(i) >= e->no_attributes) return nullptr;
  return QNTP_dystr_cstr(e->attribute_values[i]);
}

// An element without a parent yields -1 converted to unsigned, that is 0xFFFFFFFF.
uint32_t QNGEN_xmlelem_parent(const QNGEN_xmlelem *e) {
  return e ? static_cast<uint32_t>(e->parent) : QNGEN_XMLDOC_NONE;
}

const char *QNGEN_xmlelem_text(const QNGEN_xmlelem *e) { return e ? QNTP_dystr_cstr(e->text) : nullptr; }
const char *QNGEN_xmlelem_tail(const QNGEN_xmlelem *e) { return e ? QNTP_dystr_cstr(e->tail) : nullptr; }

// Writes this element's share of the document, not its subtree: children are left out, and for the
// last element of a subtree the end tags of the enclosing elements follow.
void QNGEN_xmlelem_print(const QNGEN_xmlelem *e, QNTP_dystr *out) {
  if (!e || !out) return;
  print_element(e->doc, e, out);
}

// ---- Documents ----

QNGEN_xmldoc *QNGEN_xmldoc_new(void) {
  QNGEN_xmldoc *doc = static_cast<QNGEN_xmldoc *>(QNTP_calloc(1, sizeof(QNGEN_xmldoc)));
  if (!doc) return nullptr;
  doc->tag_names = QNTP_dict_new_empty(32);
  doc->attribute_names = QNTP_dict_new_empty(32);
  doc->pool = QNTP_voidparray_new();
  doc->open = QNTP_intarray_new();
  if (!doc->tag_names || !doc->attribute_names || !doc->pool || !doc->open) {
    QNGEN_xmldoc_delete(doc);
    return nullptr;
  }
  return doc;
}

// Empties the document but keeps elements, dictionaries and parser, so name ids stay the same for
// the next content.
void QNGEN_xmldoc_clear(QNGEN_xmldoc *doc) {
  if (!doc) return;
  // Must come before the loop: with count at 0, QNGEN_xmlelem_clear no longer subtracts each
  // length from a total that has already been reset.
  doc->count = 0;
  doc->indent_level = 0;
  doc->printed_length = 0;
  doc->declaration = 0;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(doc->pool); ++i)
    QNGEN_xmlelem_clear(static_cast<QNGEN_xmlelem *>(QNTP_voidparray_idx(doc->pool, i)));
  QNTP_intarray_clear(doc->open);
}

// Elements store dictionary ids, which mean nothing in a new dictionary, so the content is dropped
// first. If the new dictionaries cannot be allocated, the document is still emptied but keeps its
// known names.
void QNGEN_xmldoc_clear_dicts(QNGEN_xmldoc *doc) {
  if (!doc) return;
  QNGEN_xmldoc_clear(doc);
  QNTP_dict *tags = QNTP_dict_new_empty(32);
  QNTP_dict *atts = QNTP_dict_new_empty(32);
  if (!tags || !atts) {  // keep the old ones rather than none
    QNTP_dict_delete(tags);
    QNTP_dict_delete(atts);
    return;
  }
  QNTP_dict_delete(doc->tag_names);
  QNTP_dict_delete(doc->attribute_names);
  doc->tag_names = tags;
  doc->attribute_names = atts;
}

void QNGEN_xmldoc_delete(QNGEN_xmldoc *doc) {
  if (!doc) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(doc->pool); ++i)
    QNGEN_xmlelem_delete(static_cast<QNGEN_xmlelem *>(QNTP_voidparray_idx(doc->pool, i)));
  QNTP_voidparray_delete(doc->pool);
  QNTP_intarray_delete(doc->open);
  QNTP_dict_delete(doc->tag_names);
  QNTP_dict_delete(doc->attribute_names);
  QNGEN_xmldocparser_delete(doc->parser);
  QNTP_free(doc);
}

int QNGEN_xmldoc_add_declaration(QNGEN_xmldoc *doc, int flag) {
  if (!doc) return 0;
  doc->declaration = flag != 0;
  return 1;
}

// Appends an element as a child of the innermost open one and leaves it open until
// QNGEN_xmldoc_close_element. The result is its index, or QNGEN_XMLDOC_NONE on failure.
uint32_t QNGEN_xmldoc_add_element(QNGEN_xmldoc *doc, const char *tag, bool indent,
                                  bool forced_not_self_closing) {
  if (!doc || !tag) return QNGEN_XMLDOC_NONE;
  size_t len = strlen(tag);
  if (len == 0 || len > QNGEN_XMLDOC_MAX_NAME) return QNGEN_XMLDOC_NONE;
  int32_t id = QNTP_dict_add_entry(doc->tag_names, tag, static_cast<int32_t>(len));
  // Id 0 is reserved for unused elements, so it counts as a failure.
  if (id <= 0) return QNGEN_XMLDOC_NONE;
  uint32_t index = doc->count;
  // Takes the spare element at this position if the pool has one; otherwise a new one goes to the
  // end of the pool, where its position equals index.
  QNGEN_xmlelem *e = index < QNTP_voidparray_sz(doc->pool)
                         ? static_cast<QNGEN_xmlelem *>(QNTP_voidparray_idx(doc->pool, index))
                         : nullptr;
  if (!e) {
    e = QNGEN_xmlelem_new(doc);
    if (!e) return QNGEN_XMLDOC_NONE;
    if (!QNTP_voidparray_add(doc->pool, e)) {
      QNGEN_xmlelem_delete(e);
      return QNGEN_XMLDOC_NONE;
    }
  }
  if (!QNGEN_xmlelem_init(e, static_cast<uint32_t>(id), index)) return QNGEN_XMLDOC_NONE;
  if (!QNTP_intarray_add(doc->open, static_cast<int32_t>(index))) return QNGEN_XMLDOC_NONE;
  // From here on the element is part of the document. A failure before this line leaves it as a
  // spare, and the next add reuses it at the same index. The length is added by hand because
  // recompute skipped the total until now.
  doc->count = index + 1;
  doc->printed_length += e->printed_length;
  uint32_t open_n = QNTP_intarray_sz(doc->open);
  // The top of the stack is the new element itself, so its parent is the entry below.
  if (open_n >= 2) QNGEN_xmlelem_set_parent(e, QNTP_intarray_idx(doc->open, open_n - 2));
  if (indent) {
    QNGEN_xmlelem_set_indent_tag(e, 1);
    // Raised after the element took its own depth, so only what follows moves in: an indented root
    // gets depth 0 and its child depth 1.
    doc->indent_level++;
  }
  QNGEN_xmlelem_set_forced_not_self_closing(e, forced_not_self_closing);
  return index;
}

// Closes the innermost open element and returns its index, or QNGEN_XMLDOC_NONE when none is open.
// The indent flag shows in the output only if the element has a separate end tag.
uint32_t QNGEN_xmldoc_close_element(QNGEN_xmldoc *doc, bool indent_close) {
  if (!doc) return QNGEN_XMLDOC_NONE;
  uint32_t n = QNTP_intarray_sz(doc->open);
  if (n == 0) return QNGEN_XMLDOC_NONE;
  uint32_t index = static_cast<uint32_t>(QNTP_intarray_idx(doc->open, n - 1));
  QNTP_intarray_resize(doc->open, n - 1);
  QNGEN_xmlelem *e = elem_at(doc, index);
  if (!e) return QNGEN_XMLDOC_NONE;
  QNGEN_xmlelem_set_indent_close(e, indent_close);
  // Undoes the step made when the element was added; one added without indent did not raise the
  // level.
  if (e->indent_tag && doc->indent_level > 0) doc->indent_level--;
  return index;
}

QNGEN_xmlelem *QNGEN_xmldoc_element_idx(const QNGEN_xmldoc *doc, int i) {
  return elem_at(doc, static_cast<uint32_t>(i));
}

int QNGEN_xmldoc_add_attribute(QNGEN_xmldoc *doc, uint32_t element, const char *name,
                               int name_length, const char *value, int value_length, bool append,
                               const char *separator) {
  if (!doc || !name || !value) return 0;
  QNGEN_xmlelem *e = elem_at(doc, element);
  if (!e) return 0;
  int64_t nl = name_length < 0 ? static_cast<int64_t>(strlen(name)) : name_length;
  // Names are read back from the dictionary as C strings, so one with a NUL inside would be cut
  // short and is refused.
  if (nl == 0 || nl > QNGEN_XMLDOC_MAX_NAME || memchr(name, 0, static_cast<size_t>(nl))) return 0;
  int64_t vl = value_length < 0 ? static_cast<int64_t>(strlen(value)) : value_length;
  // Checked before the name is entered, so an oversized value does not leave a new name in the
  // dictionary.
  if (vl > QNGEN_XMLDOC_MAX_VALUE) return 0;
  int32_t id = QNTP_dict_add_entry(doc->attribute_names, name, static_cast<int32_t>(nl));
  if (id <= 0) return 0;
  return QNGEN_xmlelem_add_attribute(e, static_cast<uint32_t>(id), value, static_cast<int>(vl),
                                     append, separator);
}

int QNGEN_xmldoc_add_attribute_int(QNGEN_xmldoc *doc, uint32_t element, const char *name,
                                   int name_length, int value, bool append, const char *separator) {
  char buf[32] = {0};
  QNTP_itoa(value, buf, sizeof buf);
  return QNGEN_xmldoc_add_attribute(doc, element, name, name_length, buf, -1, append, separator);
}

int QNGEN_xmldoc_add_attribute_float(QNGEN_xmldoc *doc, uint32_t element, const char *name,
                                     int name_length, int precision, char format, bool append,
                                     const char *separator, float value) {
  char buf[32] = {0};
  // The buffer is zeroed and two bytes longer than the limit passed, so the text still ends in a
  // NUL if all 30 are filled.
  QNTP_ftoa(buf, 30, precision, format, value);
  return QNGEN_xmldoc_add_attribute(doc, element, name, name_length, buf, -1, append, separator);
}

int QNGEN_xmldoc_add_text(QNGEN_xmldoc *doc, uint32_t element, const char *text, int length,
                          bool indent_text, bool append) {
  QNGEN_xmlelem *e = elem_at(doc, element);
  if (!e || !text) return 0;
  // Set directly because the call below recomputes the length with the new flag. When appending,
  // the flag of the latest call holds for the whole text.
  e->indent_text = indent_text;
  return QNGEN_xmlelem_add_text(e, text, length, append);
}

int QNGEN_xmldoc_add_tail(QNGEN_xmldoc *doc, uint32_t element, const char *text, int length,
                          bool indent_tail, bool append) {
  QNGEN_xmlelem *e = elem_at(doc, element);
  if (!e || !text) return 0;
  e->indent_tail = indent_tail;
  return QNGEN_xmlelem_add_tail(e, text, length, append);
}

uint32_t QNGEN_xmldoc_no_elements(const QNGEN_xmldoc *doc) { return doc ? doc->count : 0; }

const char *QNGEN_xmldoc_tag_name(const QNGEN_xmldoc *doc, uint32_t id) {
  return doc ? QNTP_dict_lookup_index(doc->tag_names, static_cast<int32_t>(id)) : nullptr;
}

const char *QNGEN_xmldoc_att_name(const QNGEN_xmldoc *doc, uint32_t id) {
  return doc ? QNTP_dict_lookup_index(doc->attribute_names, static_cast<int32_t>(id)) : nullptr;
}

// In this and the following readers elem_at gives null for an index out of range, and the element
// function turns that into its own default.
uint32_t QNGEN_xmldoc_tag(const QNGEN_xmldoc *doc, uint32_t element) {
  return QNGEN_xmlelem_tag(elem_at(doc, element));
}

uint32_t QNGEN_xmldoc_no_attributes(const QNGEN_xmldoc *doc, uint32_t element) {
  return QNGEN_xmlelem_no_attributes(elem_at(doc, element));
}

uint32_t QNGEN_xmldoc_attribute(const QNGEN_xmldoc *doc, uint32_t element, int i) {
  return QNGEN_xmlelem_attribute(elem_at(doc, element), i);
}

const char *QNGEN_xmldoc_attribute_value(const QNGEN_xmldoc *doc, uint32_t element, int i) {
  return QNGEN_xmlelem_attribute_value(elem_at(doc, element), i);
}

uint32_t QNGEN_xmldoc_parent(const QNGEN_xmldoc *doc, uint32_t element) {
  return QNGEN_xmlelem_parent(elem_at(doc, element));
}

const char *QNGEN_xmldoc_text(const QNGEN_xmldoc *doc, uint32_t element) {
  return QNGEN_xmlelem_text(elem_at(doc, element));
}

const char *QNGEN_xmldoc_tail(const QNGEN_xmldoc *doc, uint32_t element) {
  return QNGEN_xmlelem_tail(elem_at(doc, element));
}

// Caps the 64-bit total at 0xFFFFFFFF instead of letting it wrap.
uint32_t QNGEN_xmldoc_printed_length(const QNGEN_xmldoc *doc) {
  if (!doc) return 0;
  uint64_t n = doc_length(doc);
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

void QNGEN_xmldoc_print(const QNGEN_xmldoc *doc, QNTP_dystr *out) {
  if (!doc || !out) return;
  // One reservation for the whole text: every change kept the length exact.
  QNTP_dystr_extend(out, static_cast<int64_t>(doc_length(doc) + 2));
  if (doc->declaration) QNTP_dystr_append(out, QNGEN_XML_DECLARATION, kDeclarationLen);
  for (uint32_t i = 0; i < doc->count; ++i) print_element(doc, elem_at(doc, i), out);
}

void QNGEN_xmldoc_printf(const QNGEN_xmldoc *doc) {
  if (!doc) return;
  QNTP_dystr *s = QNTP_dystr_new(nullptr, 0);
  if (!s) return;
  QNGEN_xmldoc_print(doc, s);
  QNTP_dump_printf("%s\n", QNTP_dystr_cstr(s));
  QNTP_dystr_delete(s);
}

// Adds to the document and does not clear it: with an element still open, the parsed root becomes
// its child. Callers wanting a fresh document call QNGEN_xmldoc_clear first. The parser is made on
// first use and kept until the document is deleted.
int QNGEN_xmldoc_parsestr(QNGEN_xmldoc *doc, const char *text, uint32_t length) {
  if (!doc || !text || text[0] == 0 || length == 0) return 0;
  if (!doc->parser) doc->parser = QNGEN_xmldocparser_new(doc);
  if (!doc->parser) return 0;
  return QNGEN_xmldocparser_parse(doc->parser, text, length);
}

}  // extern "C"

// ---- Parser ----

namespace {

int32_t stack_top(const QNTP_intarray *a) {
  uint32_t n = QNTP_intarray_sz(a);
  return n ? QNTP_intarray_idx(a, n - 1) : -1;
}

// atts alternates names and values and ends with a null name. Failing attributes do not stop the
// element from being opened, so its end tag still finds it on the stack.
int parser_start(void *user, const char *name, const char **atts) {
  auto *p = static_cast<QNGEN_xmldocparser *>(user);
  uint32_t idx = QNGEN_xmldoc_add_element(p->doc, name, true, false);
  if (idx == QNGEN_XMLDOC_NONE) {
    p->error = 1;
    return 0;
  }
  p->current = static_cast<int32_t>(idx);
  p->innermost = p->current;
  p->after_end = 0;
  QNTP_intarray_add(p->open, p->current);
  for (int i = 0; atts && atts[i]; i += 2) {
    // Text from outside keeps within the reader's bound, which each new name is checked against
    // the ones before it; past it the element is reported, not hidden.
    if (i / 2 >= QNGEN_XMLDOC_MAX_ATTRIBUTES ||
        !QNGEN_xmldoc_add_attribute(p->doc, idx, atts[i], -1, atts[i + 1], -1, false, nullptr)) {
      p->error = 1;
      break;
    }
  }
  return 1;
}

// Closes the element in the document and checks the result against the parser's own stack and the
// tag name. A mismatch is recorded but both stacks are still popped, which keeps them in step.
int parser_end(void *user, const char *name) {
  auto *p = static_cast<QNGEN_xmldocparser *>(user);
  if (QNTP_intarray_sz(p->open) == 0) {
    p->error = 1;
    return 0;
  }
  int32_t expected = stack_top(p->open);
  uint32_t closed = QNGEN_xmldoc_close_element(p->doc, true);
  if (closed != static_cast<uint32_t>(expected)) p->error = 1;
  // An end tag must name the element it closes.
  const char *open_name = QNGEN_xmldoc_tag_name(p->doc, QNGEN_xmldoc_tag(p->doc, closed));
  if (!open_name || strcmp(open_name, name) != 0) p->error = 1;
  QNTP_intarray_resize(p->open, QNTP_intarray_sz(p->open) - 1);
  p->innermost = stack_top(p->open);
  p->current = static_cast<int32_t>(closed);
  // Text from here to the next tag follows the closed element. In `<a>x<b>y</b>z</a>`, x is the
  // text of a, y the text of b and z the tail of b.
  p->after_end = 1;
  return 1;
}

int parser_text(QNGEN_xmldocparser *p, const char *text, int length) {
  if (p->current < 0 || length <= 0) {
    // Text outside every element, or a byte that is not UTF-8 (reported with length 0).
    p->error = 1;
    return 0;
  }
  uint32_t e = static_cast<uint32_t>(p->current);
  // Always appends, because one run of text can arrive in pieces: `a&amp;b` comes as character
  // data, an entity and character data, and joins to "a&b".
  if (p->after_end) return QNGEN_xmldoc_add_tail(p->doc, e, text, length, true, true);
  return QNGEN_xmldoc_add_text(p->doc, e, text, length, true, true);
}

int parser_chardata(void *user, const char *text, int length) {
  return parser_text(static_cast<QNGEN_xmldocparser *>(user), text, length);
}

// The five predefined entities and numeric character references become their characters; any
// other reference stays as written.
int parser_entity(void *user, const char *text, int length) {
  auto *p = static_cast<QNGEN_xmldocparser *>(user);
  static const struct {
    const char *ref;
    const char *ch;
  } named[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
  for (const auto &n : named)
    if (static_cast<size_t>(length) == strlen(n.ref) && memcmp(text, n.ref, length) == 0)
      return parser_text(p, n.ch, 1);
  // The shortest numeric form has four characters, such as `&#9;`. `&#65;` runs over the digits 6
  // and 5 to 65, "A"; `&#x41;` gives the same in base 16. The loop stops before the closing
  // semicolon.
  if (length >= 4 && text[1] == '#') {
    bool hex = text[2] == 'x';
    uint32_t cp = 0;
    int digits = 0;
    bool ok = true;
    for (int i = hex ? 3 : 2; i < length - 1; ++i, ++digits) {
      char c = text[i];
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (hex && c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else
        ok = false;
      if (!ok) break;
      cp = cp * (hex ? 16 : 10) + d;
      // Testing after each digit also keeps cp from overflowing, however long the reference is.
      if (cp > 0x10FFFF) ok = false;
      if (!ok) break;
    }
    // Zero would end the string early, and D800 to DFFF are surrogates, not characters. Such
    // references fall through and are kept as written.
    if (ok && digits > 0 && cp != 0 && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      char buf[5];
      if (QNTP_unicode2utf8(cp, buf)) return parser_text(p, buf, static_cast<int>(strlen(buf)));
    }
  }
  return parser_text(p, text, length);
}

}  // namespace

extern "C" {

QNGEN_xmldocparser *QNGEN_xmldocparser_new(QNGEN_xmldoc *doc) {
  if (!doc) return nullptr;
  auto *p = static_cast<QNGEN_xmldocparser *>(QNTP_calloc(1, sizeof(QNGEN_xmldocparser)));
  if (!p) return nullptr;
  p->doc = doc;
  p->tokenizer = QNTP_tpxml_new();
  p->open = QNTP_intarray_new();
  if (!p->tokenizer || !p->open) {
    QNGEN_xmldocparser_delete(p);
    return nullptr;
  }
  // The callbacks get this pointer back as user and cast it to the parser.
  QNTP_tpxml_set_userdata(p->tokenizer, p);
  QNTP_tpxml_set_element_handler(p->tokenizer, parser_start, parser_end);
  QNTP_tpxml_set_character_data_handler(p->tokenizer, parser_chardata);
  QNTP_tpxml_set_entity_handler(p->tokenizer, parser_entity);
  p->current = -1;
  p->innermost = -1;
  return p;
}

// Resets the parser for new input. The document is not touched, so elements of an earlier parse
// remain.
void QNGEN_xmldocparser_clear(QNGEN_xmldocparser *p) {
  if (!p) return;
  QNTP_intarray_clear(p->open);
  QNTP_tpxml_reset(p->tokenizer);
  p->current = -1;
  p->innermost = -1;
  p->after_end = 0;
}

void QNGEN_xmldocparser_delete(QNGEN_xmldocparser *p) {
  if (!p) return;
  QNTP_tpxml_delete(p->tokenizer);
  QNTP_intarray_delete(p->open);
  QNTP_free(p);
}

int QNGEN_xmldocparser_parse(QNGEN_xmldocparser *p, const char *text, uint32_t length) {
  // The tokenizer takes the length as an int, hence the upper bound.
  if (!p || !text || length == 0 || length > 0x7FFFFFFFu) return 0;
  QNGEN_xmldocparser_clear(p);
  p->error = 0;
  // A result of 0 can come from the tokenizer or from the error flag. Either way, elements added
  // before the failure stay in the document, and some may still be open.
  if (!QNTP_tpxml_parse(p->tokenizer, text, static_cast<int>(length), 1)) return 0;
  return p->error ? 0 : 1;
}

}  // extern "C"
