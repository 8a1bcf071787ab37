// Normalisation rule sets: creation, the rule XML reader, queries and component evaluation. The
// stored form lives in qntp_nrules_io.cpp.
//
// Evaluating one component (a handler, lookup, regex or lexicon test on one text) stays here
// with the data it reads; applying whole rules to a window of tokens is the rule interpreter's
// work, a layer up in the text stages. What a component needs of the running interpreter is
// only the small record QNTP_nrules_ctx (rule set, logger, lexicon lookup), declared with the
// rule set, so this layer never sees the interpreter.
#include "textdata/qntp_nrules.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_pcre_internal.h"
#include "foundation/qntp_utf8.h"
#include "textdata/qntp_hrule.h"
#include "textdata/qntp_nrules_internal.h"
#include "textdata/qntp_tperror.h"

namespace {

// Finds the entries of a lookup text: a quoted key (optionally u-prefixed), a colon, a quoted
// value, then a comma or a closing brace. Group 2 is the key, group 3 the value.
const char kEntryPattern[] =
    "[\n\\s]*(u?[\\'\\\"](.*?)[\\'\\\"]\\s*:\\s*u?[\\'\\\"](.*?)[\\'\\\"])[\n\\s]*[,}][\n\\s]*";

// A regex of rule data runs on outside text: each run is bounded, so that a pathological
// pattern or subject costs a bounded amount of time and stack, and then simply does not match.
const unsigned long kMatchLimit = 1000000;
const unsigned long kRecursionLimit = 200;
// The start and largest size of a JIT match stack are compile-time constants because the callback
// below takes them as template arguments.
const int kJitStackStart = 32 * 1024;
const int kJitStackMax = 4 * 1024 * 1024;

const pcre_jit_callback jit_stack_for_thread = qn::tp::thread_jit_stack<kJitStackStart, kJitStackMax>;

// A negative n means the text ends at its NUL; a NULL text has length 0 whatever n says. The query
// functions below pass their lengths through here, so a caller may give -1.
int32_t text_len(const char *text, int32_t n) {
  if (!text) return 0;
  return n < 0 ? static_cast<int32_t>(std::strlen(text)) : n;
}

// The signed offset written in bytes 2 to 4 of a com value ("T+01" gives 1).
int32_t com_offset(const char *value) { return QNTP_atoi(value + 1, 3); }

// The range only ever grows. QNTP_nrules_new starts it at 0..0, so it always includes offset 0:
// after "T-02" and "T+01" it is -2..1.
void widen(QNTP_nrules *rs, int32_t off) {
  if (off < rs->min_off) rs->min_off = off;
  if (off > rs->max_off) rs->max_off = off;
}

// Cuts at the blank character only, not at tabs or newlines, and a run of blanks makes no empty
// piece: " a  b" adds "a" and "b", and a text of blanks adds nothing.
void append_blank_cut(QNTP_dystrarray *out, const char *text) {
  const char *p = text;
  while (*p) {
    while (*p == ' ') ++p;
    if (!*p) break;
    const char *e = p;
    while (*e && *e != ' ') ++e;
    QNTP_dystrarray_add(out, p, e - p);
    p = e;
  }
}

// --- rule XML ---------------------------------------------------------------------------

const char *attr(const char **attributes, const char *key) {
  // The array alternates names and values and ends with NULL, hence the step of 2. The first
  // attribute with the key wins; NULL means that it is absent.
  if (!attributes) return nullptr;
  for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
    if (std::strcmp(attributes[i], key) == 0) return attributes[i + 1];
  return nullptr;
}

// Adds one com element to the rule's match or replace list, a flat block of name NUL value NUL
// pairs with one NUL closing each com and one more closing the list. A com with in='T+01' and
// name='R:x' takes 8 + 9 bytes of pairs and two closing NULs, so the length is 19.
// QNTP_nrule_next_pair and QNTP_nrule_next_com walk this layout, so all three must change
// together.
void com_append(QNTP_nrules *rs, const char **attributes) {
  QNTP_nrule *rule = rs->cur_rule;
  QNTP_dystr *buf = rs->msg;
  QNTP_dystr_clear(buf);
  uint32_t *len = rs->in_match ? &rule->match_len : &rule->replace_len;
  char **list = rs->in_match ? &rule->match : &rule->replace;
  // The list so far without its closing NUL.
  if (*len > 0) QNTP_dystr_append(buf, *list, *len - 1);
  for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2) {
    const char *key = attributes[i];
    const char *value = attributes[i + 1];
    QNTP_dystr_append(buf, key, -1);
    // Length 1 on an empty literal appends its terminating NUL byte; this is how each separator of
    // the list is written.
    QNTP_dystr_append(buf, "", 1);
    // An empty attribute value is stored as one blank, so readers of the list see " " and not "".
    // The length tests below still use the value as it was written.
    QNTP_dystr_append(buf, *value ? value : " ", -1);
    QNTP_dystr_append(buf, "", 1);
    size_t vlen = std::strlen(value);
    // The offset widens the window the rule set reports. An "out" value counts from 4 bytes up
    // with any first letter, an "in" value only at exactly 4 bytes and starting with P, T or t.
    // The length tests also keep com_offset inside the value, since it reads bytes 2 to 4.
    if (std::strcmp(key, "out") == 0 && vlen >= 4) widen(rs, com_offset(value));
    if (std::strcmp(key, "in") == 0 && vlen == 4 &&
        (value[0] == 'P' || value[0] == 'T' || value[0] == 't'))
      widen(rs, com_offset(value));
  }
  QNTP_dystr_append(buf, "", 1);  // end of the com
  QNTP_dystr_append(buf, "", 1);  // end of the list
  uint32_t n = QNTP_dystr_sz(buf);
  // The old list is freed only after the new block exists, so when memory runs out the rule keeps
  // the list it had, still with a matching length.
  char *copy = static_cast<char *>(QNTP_malloc(n));
  if (!copy) return;
  std::memcpy(copy, QNTP_dystr_cstr(buf), n);
  QNTP_free(*list);
  *list = copy;
  *len = n;
  // Counts the com elements of match and replace together; on_end compares the sum with the
  // largest so far.
  rs->rule_coms++;
}

// Takes ownership of the rule: it ends up in the group of its type or is deleted here, so the
// caller must not touch it afterwards. A type seen for the first time gets a new group.
void file_rule(QNTP_nrules *rs, QNTP_nrule *rule) {
  int32_t idx = QNTP_dict_lookup_word(rs->group_names, rule->type, -1);
  QNTP_voidparray *group = nullptr;
  // Dictionary ids start at 1 and 0 means not found, so the entry with id k belongs to array index
  // k - 1. The regex, ordering and hrule names follow the same scheme.
  if (idx > 0) {
    group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, idx - 1));
  } else {
    group = QNTP_voidparray_new();
    if (!group || !QNTP_voidparray_add(rs->groups, group)) {
      QNTP_voidparray_delete(group);
      QNTP_nrule_delete(rule);
      return;
    }
    if (QNTP_dict_add_entry(rs->group_names, rule->type, static_cast<int32_t>(std::strlen(rule->type))) <= 0) {
      // The group is taken out again when its name cannot be stored. Otherwise the array would be
      // one longer than the dictionary, and each later type would find the wrong group.
      QNTP_voidparray_remove_item(rs->groups, QNTP_voidparray_sz(rs->groups) - 1);
      QNTP_voidparray_delete(group);
      QNTP_nrule_delete(rule);
      return;
    }
  }
  if (!group || !QNTP_voidparray_add(group, rule)) {
    QNTP_nrule_delete(rule);
    return;
  }
  rs->n_rules++;
}

// Opening tags mostly set state in the rule set. A regex or lookup only leaves its name and kind
// here, and the work is done when its CDATA section ends; an hrule or ordering is complete in its
// attributes and is stored at once.
int on_start(void *user, const char *name, const char **attributes) {
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(user);
  if (std::strcmp(name, "regex") == 0 || std::strcmp(name, "lookup") == 0) {
    const char *n = attr(attributes, "name");
    QNTP_dystr_replace(rs->cur_name, n ? n : "", -1);
    // Only "regex" and "lookup" reach this line, so the first letter tells them apart.
    rs->cur_is_lkp = name[0] == 'l';
  } else if (std::strcmp(name, "hrule") == 0) {
    const char *n = attr(attributes, "name");
    // An hrule without a name is ignored, and of two with the same name the first stays. A name
    // that was found also proves that attributes is not NULL, which the loop below relies on.
    if (!n || QNTP_dict_lookup_word(rs->hrule_names, n, -1) > 0) return 1;
    QNTP_str2str *args = QNTP_strarray_new();
    if (!args) return 1;
    // Every attribute except the name becomes an argument pair, which QNTP_nrules_apply_component
    // later hands to the handler of the same name.
    for (int i = 0; attributes[i] && attributes[i + 1]; i += 2)
      if (std::strcmp(attributes[i], "name") != 0)
        QNTP_str2str_add(args, attributes[i], -1, attributes[i + 1], -1);
    if (!QNTP_voidparray_add(rs->hrules, args)) {
      QNTP_strarray_delete(args);
      return 1;
    }
    if (QNTP_dict_add_entry(rs->hrule_names, n, static_cast<int32_t>(std::strlen(n))) <= 0) {
      // Undoes the array entry so that index and dictionary id stay in step, as file_rule does for
      // groups.
      QNTP_voidparray_remove_item(rs->hrules, QNTP_voidparray_sz(rs->hrules) - 1);
      QNTP_strarray_delete(args);
    }
  } else if (std::strcmp(name, "ordering") == 0) {
    const char *n = attr(attributes, "name");
    const char *seq = attr(attributes, "sequence");
    if (!n || !seq || QNTP_dict_lookup_word(rs->ordering_names, n, -1) > 0) return 1;
    QNTP_strarray *groups = QNTP_strarray_split_chars(seq, -1, " \t\r\n");
    // A sequence that yields no array still gives an ordering, with no groups in it, so that a
    // lookup by its name succeeds.
    if (!groups) groups = QNTP_strarray_new();
    if (!groups || !QNTP_voidparray_add(rs->orderings, groups)) {
      QNTP_strarray_delete(groups);
      return 1;
    }
    if (QNTP_dict_add_entry(rs->ordering_names, n, static_cast<int32_t>(std::strlen(n))) <= 0) {
      QNTP_voidparray_remove_item(rs->orderings, QNTP_voidparray_sz(rs->orderings) - 1);
      QNTP_strarray_delete(groups);
    }
  } else if (std::strcmp(name, "rule") == 0) {
    const char *n = attr(attributes, "name");
    const char *type = attr(attributes, "type");
    // A rule still open when the next one starts is thrown away. If the new element lacks a name
    // or type, cur_rule stays NULL, and its com elements and closing tag then have no effect.
    QNTP_nrule_delete(rs->cur_rule);
    rs->cur_rule = nullptr;
    if (!n || !type) return 1;
    QNTP_nrule *rule = QNTP_nrule_new();
    if (!rule) return 1;
    rule->name = QNTP_nrules_strdup(n, -1);
    rule->type = QNTP_nrules_strdup(type, -1);
    if (!rule->name || !rule->type) {
      QNTP_nrule_delete(rule);
      return 1;
    }
    rs->cur_rule = rule;
    rs->rule_coms = 0;
  } else if (std::strcmp(name, "match") == 0) {
    // The com elements go to the list of whichever of match and replace was opened last.
    rs->in_match = 1;
  } else if (std::strcmp(name, "replace") == 0) {
    rs->in_match = 0;
  } else if (std::strcmp(name, "com") == 0) {
    if (rs->cur_rule) com_append(rs, attributes);
  }
  return 1;
}

int on_end(void *user, const char *name) {
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(user);
  if (std::strcmp(name, "rule") != 0 || !rs->cur_rule) return 1;
  QNTP_nrule *rule = rs->cur_rule;
  // Ownership passes to file_rule below. Were the pointer left in place, the next rule element or
  // QNTP_nrules_delete would free the same rule a second time.
  rs->cur_rule = nullptr;
  // The rule is turned into text only when the logger is at debug level. The shared msg buffer is
  // free for this because com_append has already copied its result out.
  if (rs->logger && QNTP_logger_loglevel(rs->logger) == QNTP_LOGGER_DEBUG) {
    QNTP_dystr_clear(rs->msg);
    QNTP_nrule_print(rule, rs->msg);
    QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_DEBUG, "RULES", QNTP_dystr_cstr(rs->msg));
  }
  file_rule(rs, rule);
  if (rs->rule_coms > rs->max_coms) rs->max_coms = rs->rule_coms;
  return 1;
}

int on_chardata(void *user, const char *text, int length) {
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(user);
  // Text outside a CDATA section is dropped. Inside one it is appended, so a section that arrives
  // in several pieces is joined before on_cdata_end uses it.
  if (rs->in_cdata && length > 0) QNTP_dystr_append(rs->cdata, text, length);
  return 1;
}

int on_cdata_start(void *user) {
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(user);
  rs->in_cdata = 1;
  // Each section is a pattern or table of its own. A second section in the same element meets the
  // name the first one stored and is reported as a duplicate.
  QNTP_dystr_clear(rs->cdata);
  return 1;
}

// Compiles the collected section text and stores it under the current name. The compiled pattern
// belongs to the rule set once QNTP_nrules_add_pattern returns 1; on the other paths it is freed
// here.
void add_regex(QNTP_nrules *rs) {
  const char *name = QNTP_dystr_cstr(rs->cur_name);
  const char *pattern = QNTP_dystr_cstr(rs->cdata);
  QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_DEBUG, "REGEX", name);
  int32_t nlen = static_cast<int32_t>(QNTP_dystr_sz(rs->cur_name));
  int options = PCRE_UTF8;
  // The suffix "dotall" is an option, not part of the name: "xdotall" is stored as "x" and its dot
  // also matches newlines. At least 7 bytes are required so that a name is left after the cut.
  // Only nlen changes, so messages still show the full name.
  if (nlen >= 7 && std::strcmp(name + nlen - 6, "dotall") == 0) {
    options |= PCRE_DOTALL;
    nlen -= 6;
  }
  const char *err = nullptr;
  int erroff = 0;
  pcre *re = pcre_compile(pattern, options, &err, &erroff, nullptr);
  if (!re) {
    QNTP_dump_printf("ERROR RGX(%s)\n", pattern);
  } else if (QNTP_dict_lookup_word(rs->rgx_names, name, nlen) > 0) {
    QNTP_dump_printf("ERROR DUPLICATE RGX NAME(%s)\n", name);
    pcre_free(re);
  } else if (!QNTP_nrules_add_pattern(rs, name, nlen, re)) {
    pcre_free(re);
  }
  QNTP_dump_printf("%s\n", pattern);
}

// Puts all tables into one map. Table "num" with the entry '1': 'one' gives the key "num" with the
// marker value that QNTP_nrules_has_lkp tests for, and the key "num:1" with the value "one".
void add_lookup(QNTP_nrules *rs) {
  const char *table = QNTP_dystr_cstr(rs->cur_name);
  int32_t tlen = static_cast<int32_t>(QNTP_dystr_sz(rs->cur_name));
  const char *text = QNTP_dystr_cstr(rs->cdata);
  int32_t n = static_cast<int32_t>(QNTP_dystr_sz(rs->cdata));
  QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_DEBUG, "LOOKUP", table);
  // A table name that is already a key is refused as a whole, so the entries of two sections never
  // mix under one name.
  if (QNTP_hashstrarray_lookup(rs->lkps, table, tlen)) {
    QNTP_dump_printf("ERROR DUPLICATE LKP NAME(%s)\n", table);
    return;
  }
  // The table's own name is a key of the shared map as well: it must fit a stored word.
  if (tlen < 1 || tlen > static_cast<int32_t>(QNTP_CDICT_MAX_WORD) ||
      QNTP_hashstrarray_add(rs->lkps, table, tlen, QNTP_NRULES_LKPTABLE, -1) != 1) {
    QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_WARN, "LOOKUP - too long/empty key in lookup",
                          table);
    return;
  }
  int ov[QNTP_NRULES_OVECTOR];
  int32_t pos = 0;
  // The key is built in the shared msg buffer. The table name lives in cur_name and the entry text
  // in cdata, so rewriting msg for each entry leaves both intact.
  QNTP_dystr *key = rs->msg;
  while (pos < n) {
    int rc = QNTP_nrules_exec(rs->entry_rgx, rs->entry_extra, text, n, pos, ov,
                              QNTP_NRULES_OVECTOR);
    // A return below 4 means no match or no value group. The second test demands progress, so the
    // loop ends even if a match did not move past pos.
    if (rc < 4 || ov[1] <= pos) break;
    // Vector slots 4 and 5 bound group 2, the key, and slots 6 and 7 bound group 3, the value. All
    // are byte offsets from the start of the whole text, not from pos.
    const char *k = text + ov[4];
    int32_t klen = ov[5] - ov[4];
    const char *v = text + ov[6];
    int32_t vlen = ov[7] - ov[6];
    pos = ov[1];
    QNTP_dystr_replace(key, table, tlen);
    QNTP_dystr_append(key, ":", 1);
    QNTP_dystr_append(key, k, klen);
    // The note reads "table[key]" and serves only the warnings below.
    QNTP_dystr *note = QNTP_dystr_new(table, tlen);
    QNTP_dystr_append3(note, "[", 1, k, klen, "]", 1);
    // Table, colon and key make one stored word, which must stay within its 254 bytes.
    if (klen == 0 || tlen + klen >= QNTP_NRULES_MAX_LKP_KEY - 1) {
      QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_WARN, "LOOKUP - too long/empty key in lookup",
                            QNTP_dystr_cstr(note));
    } else if (QNTP_hashstrarray_lookup(rs->lkps, QNTP_dystr_cstr(key),
                                        static_cast<int32_t>(QNTP_dystr_sz(key)))) {
      // The first value of a repeated key stays; the later one is only reported.
      QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_WARN, "LOOKUP - Repeated key in lookup",
                            QNTP_dystr_cstr(note));
    } else if (QNTP_hashstrarray_add(rs->lkps, QNTP_dystr_cstr(key),
                                     static_cast<int32_t>(QNTP_dystr_sz(key)), v, vlen) == 1) {
      // Counts entries over all tables; the marker key of a table is not counted.
      rs->n_lkp++;
    }
    QNTP_dystr_delete(note);
  }
  QNTP_dump_printf("%s\n", text);
}

int on_cdata_end(void *user) {
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(user);
  rs->in_cdata = 0;
  if (rs->cur_is_lkp)
    add_lookup(rs);
  else
    add_regex(rs);
  QNTP_dystr_clear(rs->cdata);
  return 1;
}

// Checks each "name" value of a list by a dry run of the component. A component that fails is only
// logged; the rule stays in its group unchanged.
void validate_list(QNTP_nrules *rs, const char *list, uint32_t len, const char *message) {
  for (const char *com = QNTP_nrule_next_com(list, len, nullptr); com;
       com = QNTP_nrule_next_com(list, len, com)) {
    // A com begins with its first pair, so the same pointer starts the walk over its pairs.
    for (const char *pair = com; pair; pair = QNTP_nrule_next_pair(list, len, pair)) {
      if (std::strcmp(pair, "name") != 0) continue;
      const char *value = QNTP_nrule_pair_value(pair);
      if (!QNTP_nrules_apply_component(rs, nullptr, value, nullptr, nullptr, nullptr, nullptr))
        QNTP_logger_set_error(rs->logger, QNTP_ERR_MSG_WARN, message, value);
    }
  }
}

}  // namespace

extern "C" {

// --- shared with the stored form --------------------------------------------------------

char *QNTP_nrules_strdup(const char *text, int32_t n) {
  // A NULL text gives an allocated empty string, so a NULL result only ever means that memory ran
  // out. The copy is released with QNTP_free.
  int32_t len = text_len(text, n);
  char *copy = static_cast<char *>(QNTP_malloc(static_cast<size_t>(len) + 1));
  if (!copy) return nullptr;
  if (len > 0) std::memcpy(copy, text, static_cast<size_t>(len));
  copy[len] = '\0';
  return copy;
}

// Gives a record that carries the match limits whether or not the study finds anything to add;
// NULL only for a NULL pattern or when memory runs out. The caller frees it with pcre_free_study.
pcre_extra *QNTP_nrules_study(const pcre *re) {
  if (!re) return nullptr;
  const char *err = nullptr;
  pcre_extra *ex = pcre_study(re, PCRE_STUDY_JIT_COMPILE, &err);
  if (!ex) {
    // No study data: a bare record still carries the limits. pcre_free_study frees it.
    ex = static_cast<pcre_extra *>(pcre_malloc(sizeof(pcre_extra)));
    if (!ex) return nullptr;
    std::memset(ex, 0, sizeof(pcre_extra));
  }
  int jit = 0;
  // The per-thread stack callback is of use only to a pattern that really has JIT code, so PCRE is
  // asked first.
  if (pcre_fullinfo(re, ex, PCRE_INFO_JIT, &jit) == 0 && jit)
    pcre_assign_jit_stack(ex, jit_stack_for_thread, nullptr);
  // The limits apply only when their flag bits are set. The bits are added with OR because the
  // study may have set others, which its data and JIT code need.
  ex->flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  ex->match_limit = kMatchLimit;
  ex->match_limit_recursion = kRecursionLimit;
  return ex;
}

// The run settings of a pattern are made when the pattern is first run: studying every pattern of
// a rule set costs more than the whole of a short text, and most patterns never run on it. The
// slot is filled once; of two threads that study at the same time one keeps its record.
static const pcre_extra *pattern_extra(const QNTP_nrules *rs, uint32_t i) {
  // Works on the address of the slot so that it can be filled atomically, even though the rule set
  // is const for the caller. NULL means there is no such pattern.
  void **slot = QNTP_voidparray_idxptr(rs->rgx_extras, i);
  if (!slot) return nullptr;
  // The acquire load pairs with the release in the exchange below: a thread that sees the pointer
  // also sees the finished record behind it.
  void *have = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (have) return static_cast<const pcre_extra *>(have);
  pcre_extra *made = QNTP_nrules_study(static_cast<const pcre *>(QNTP_voidparray_idx(rs->rgxs, i)));
  if (!made) {
    // Memory ran out: the pattern still runs within the limits, without study data.
    static const pcre_extra limits_only = [] {
      // This one static record is shared by all patterns and never freed. The slot stays empty, so
      // a later run tries the study again.
      pcre_extra ex;
      std::memset(&ex, 0, sizeof ex);
      ex.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
      ex.match_limit = kMatchLimit;
      ex.match_limit_recursion = kRecursionLimit;
      return ex;
    }();
    return &limits_only;
  }
  // The slot is filled only if it is still empty. When another thread was first, the failed
  // exchange puts that thread's pointer into have, and this thread frees its own record and
  // returns the shared one.
  if (__atomic_compare_exchange_n(slot, &have, static_cast<void *>(made), false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return made;
  pcre_free_study(made);
  return static_cast<const pcre_extra *>(have);
}

// Returns 1 when the rule set has taken the pattern, 0 when the caller still owns it. The pattern
// array, the extras array and the name dictionary must stay parallel, so each failure takes back
// the steps before it.
int QNTP_nrules_add_pattern(QNTP_nrules *rs, const char *name, int32_t nlen, pcre *re) {
  if (!re) return 0;
  if (!QNTP_voidparray_add(rs->rgxs, re)) return 0;
  // Its run settings come when it first runs (pattern_extra).
  if (!QNTP_voidparray_add(rs->rgx_extras, nullptr)) {
    QNTP_voidparray_remove_item(rs->rgxs, QNTP_voidparray_sz(rs->rgxs) - 1);
    return 0;
  }
  // Names are added only while the dictionary is being built. Otherwise the arrays alone grow and
  // n_rgx keeps the count given at creation, so patterns must then come in the order of the ids
  // their names already have.
  if (rs->rgx_names && rs->rgx_names->mode == QNTP_DICT_MODE_BUILD) {
    if (QNTP_dict_add_entry(rs->rgx_names, name, nlen) <= 0) {
      QNTP_voidparray_remove_item(rs->rgxs, QNTP_voidparray_sz(rs->rgxs) - 1);
      QNTP_voidparray_delete_range(rs->rgx_extras, QNTP_voidparray_sz(rs->rgx_extras) - 1, 1);
      return 0;
    }
    rs->n_rgx++;
  }
  return 1;
}

// --- creation ---------------------------------------------------------------------------

QNTP_nrule *QNTP_nrule_new(void) {
  // Zeroed memory matters here: com_append reads a length of 0 as an empty list, and
  // QNTP_nrule_delete may be called on a rule that is only partly filled.
  return static_cast<QNTP_nrule *>(QNTP_calloc(1, sizeof(QNTP_nrule)));
}

void QNTP_nrule_delete(QNTP_nrule *rule) {
  if (!rule) return;
  QNTP_free(rule->name);
  QNTP_free(rule->type);
  QNTP_free(rule->match);
  QNTP_free(rule->replace);
  QNTP_free(rule);
}

QNTP_nrules *QNTP_nrules_new(void) { return QNTP_nrules_newcustom(0, 0, 0, 0, 0, 0, 0, 0, 1); }

// The counts serve both as sizes to reserve and as the starting values of the rule set's own
// counters. With build 0 the name dictionaries and the lookup map stay NULL, to be supplied by the
// caller; with build 1 they are created empty.
QNTP_nrules *QNTP_nrules_newcustom(int32_t n_rgx, int32_t n_lkp, int32_t n_orderings,
                                   int32_t n_groups, int32_t n_hrules, int32_t max_coms,
                                   int32_t min_off, int32_t max_off, int build) {
  // Every pointer starts as NULL, so the single failure exit below can hand a half-made rule set
  // to QNTP_nrules_delete.
  QNTP_nrules *rs = static_cast<QNTP_nrules *>(QNTP_calloc(1, sizeof(QNTP_nrules)));
  if (!rs) return nullptr;
  auto reserve = [](int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 8u; };
  const char *err = nullptr;
  int erroff = 0;
  rs->entry_rgx = pcre_compile(kEntryPattern, PCRE_UTF8, &err, &erroff, nullptr);
  rs->entry_extra = QNTP_nrules_study(rs->entry_rgx);
  rs->rgxs = QNTP_voidparray_newcustom(0, 16, reserve(n_rgx));
  rs->rgx_extras = QNTP_voidparray_newcustom(0, 16, reserve(n_rgx));
  rs->orderings = QNTP_voidparray_newcustom(0, 16, reserve(n_orderings));
  rs->groups = QNTP_voidparray_newcustom(0, 16, reserve(n_groups));
  rs->hrules = QNTP_voidparray_newcustom(0, 16, reserve(n_hrules));
  rs->cdata = QNTP_dystr_new("", 0);
  rs->msg = QNTP_dystr_new("", 0);
  rs->cur_name = QNTP_dystr_new("", 0);
  rs->xml = QNTP_tpxml_new();
  bool ok = rs->entry_rgx && rs->entry_extra && rs->rgxs && rs->rgx_extras && rs->orderings &&
            rs->groups && rs->hrules && rs->cdata && rs->msg && rs->cur_name && rs->xml;
  if (ok && build) {
    rs->rgx_names = QNTP_dict_new_empty(n_rgx);
    rs->ordering_names = QNTP_dict_new_empty(n_orderings);
    rs->group_names = QNTP_dict_new_empty(n_groups);
    rs->hrule_names = QNTP_dict_new_empty(n_hrules);
    rs->lkps = QNTP_hashstrarray_new(n_lkp > 0 ? n_lkp : 100);
    ok = rs->rgx_names && rs->ordering_names && rs->group_names && rs->hrule_names && rs->lkps;
  }
  if (!ok) {
    QNTP_nrules_delete(rs);
    return nullptr;
  }
  // The XML callbacks receive this pointer as their user argument and keep all parse state in it,
  // so the rule set must stay at this address.
  QNTP_tpxml_set_userdata(rs->xml, rs);
  QNTP_tpxml_set_element_handler(rs->xml, on_start, on_end);
  QNTP_tpxml_set_character_data_handler(rs->xml, on_chardata);
  QNTP_tpxml_set_cdata_section_handler(rs->xml, on_cdata_start, on_cdata_end);
  rs->n_rgx = n_rgx;
  rs->n_lkp = n_lkp;
  rs->max_coms = max_coms;
  rs->min_off = min_off;
  rs->max_off = max_off;
  // Until a match or replace element is seen, com elements count as part of the match.
  rs->in_match = 1;
  return rs;
}

// Frees the patterns, tables, groups and rules, so pointers obtained from the query functions end
// here, and no thread may still be running a pattern. The logger is left alone because the rule
// set only borrows it.
void QNTP_nrules_delete(QNTP_nrules *rs) {
  if (!rs) return;
  if (rs->entry_extra) pcre_free_study(rs->entry_extra);
  if (rs->entry_rgx) pcre_free(rs->entry_rgx);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->rgx_extras); ++i) {
    // A slot is NULL for a pattern that never ran, since its record is made on first use.
    pcre_extra *ex = static_cast<pcre_extra *>(QNTP_voidparray_idx(rs->rgx_extras, i));
    if (ex) pcre_free_study(ex);
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->rgxs); ++i) {
    pcre *re = static_cast<pcre *>(QNTP_voidparray_idx(rs->rgxs, i));
    if (re) pcre_free(re);
  }
  QNTP_voidparray_delete(rs->rgx_extras);
  QNTP_voidparray_delete(rs->rgxs);
  QNTP_dict_delete(rs->rgx_names);
  QNTP_hashstrarray_delete(rs->lkps);
  QNTP_tpxml_delete(rs->xml);
  QNTP_dystr_delete(rs->cdata);
  QNTP_dystr_delete(rs->msg);
  QNTP_dystr_delete(rs->cur_name);
  QNTP_nrule_delete(rs->cur_rule);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->orderings); ++i)
    QNTP_strarray_delete(static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->orderings, i)));
  QNTP_voidparray_delete(rs->orderings);
  QNTP_dict_delete(rs->ordering_names);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->groups); ++i) {
    QNTP_voidparray *group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, i));
    // The groups own their rules; the array's own delete call does not replace this loop over its
    // items.
    for (uint32_t j = 0; j < QNTP_voidparray_sz(group); ++j)
      QNTP_nrule_delete(static_cast<QNTP_nrule *>(QNTP_voidparray_idx(group, j)));
    QNTP_voidparray_delete(group);
  }
  QNTP_voidparray_delete(rs->groups);
  QNTP_dict_delete(rs->group_names);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->hrules); ++i)
    QNTP_strarray_delete(static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->hrules, i)));
  QNTP_voidparray_delete(rs->hrules);
  QNTP_dict_delete(rs->hrule_names);
  QNTP_free(rs);
}

// --- reading rule XML -------------------------------------------------------------------

QNTP_nrules *QNTP_deserialise_nrules(QNTP_logger *logger, const char *text) {
  // Reads a whole rule text into a new rule set. The result of the parse is not consulted, so the
  // caller gets whatever was read, and a NULL text gives an empty rule set.
  QNTP_nrules *rs = QNTP_nrules_new();
  if (!rs) return nullptr;
  rs->logger = logger;
  if (text) QNTP_tpxml_parse(rs->xml, text, -1, 1);
  QNTP_nrule_delete(rs->cur_rule);  // a rule element left open at the end of the text
  rs->cur_rule = nullptr;
  // Components are checked only after the whole text is read, because a rule may name a regex or
  // lookup that stands further down.
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->groups); ++i) {
    QNTP_voidparray *group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, i));
    for (uint32_t j = 0; j < QNTP_voidparray_sz(group); ++j) {
      QNTP_nrule *rule = static_cast<QNTP_nrule *>(QNTP_voidparray_idx(group, j));
      validate_list(rs, rule->match, rule->match_len, "Invalid normalisation match component");
      validate_list(rs, rule->replace, rule->replace_len,
                    "Invalid normalisation replace component");
    }
  }
  QNTP_dump_printf("no rgx %d\n", rs->n_rgx);
  QNTP_dump_printf("no lkp %d\n", rs->n_lkp);
  QNTP_dump_printf("no rules %d\n", rs->n_rules);
  return rs;
}

QNTP_nrules *QNTP_nrules_readxml(const char *path) {
  if (!path) return nullptr;
  FILE *f = std::fopen(path, "r");
  QNTP_logger *logger = QNTP_logger_new("NRULES", -1);
  if (!f) {
    QNTP_logger_set_error(logger, QNTP_ERR_MISSING_FILE, "xml input does not exist", path);
    QNTP_logger_delete(logger);
    return nullptr;
  }
  QNTP_nrules *rs = nullptr;
  int64_t size = QNTP_filesize(f);
  // Sizes from INT32_MAX up are refused, since text lengths are 32-bit further on. For those text
  // stays NULL and the function returns NULL after closing the file.
  char *text = size >= 0 && size < INT32_MAX
                   ? static_cast<char *>(QNTP_malloc(static_cast<size_t>(size) + 1))
                   : nullptr;
  if (text) {
    size_t got = std::fread(text, 1, static_cast<size_t>(size), f);
    // The end is set from the bytes really read, not from the file size, so a short read leaves no
    // unset bytes in the text.
    text[got] = '\0';
  }
  std::fclose(f);
  if (text) {
    rs = QNTP_deserialise_nrules(logger, text);
    if (rs) rs->logger = nullptr;  // the logger goes with this call
    QNTP_free(text);
  }
  QNTP_logger_delete(logger);
  return rs;
}

// --- component lists --------------------------------------------------------------------

const char *QNTP_nrule_next_pair(const char *list, uint32_t len, const char *pair) {
  // Steps from one pair to the next within a com; pair must point into the list. In the 19-byte
  // list in\0T+01\0name\0R:x\0\0\0 a start at 0 passes the NULs at 2 and 7 and gives 8; from 8 it
  // reaches 17, the com's closing NUL, and gives NULL.
  if (!list || !pair || pair < list) return nullptr;
  const char *end = list + len;
  const char *p = pair;
  for (int part = 0; part < 2; ++part) {  // the name, then the value
    // The search is limited to the bytes left, so a list without its closing NULs ends the walk
    // and is not read past its end.
    const void *nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
    if (!nul) return nullptr;
    p = static_cast<const char *>(nul) + 1;
    if (p >= end) return nullptr;
  }
  return *p ? p : nullptr;
}

const char *QNTP_nrule_next_com(const char *list, uint32_t len, const char *com) {
  if (!list || len == 0) return nullptr;
  const char *end = list + len;
  // A NULL com asks for the first one. An empty list, which starts with a NUL, has none.
  if (!com) return *list ? list : nullptr;
  if (com < list || com >= end) return nullptr;
  // Past the com's pairs to its closing NUL.
  const char *p = com;
  while (p < end && *p) {
    for (int part = 0; part < 2; ++part) {
      const void *nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
      if (!nul) return nullptr;
      p = static_cast<const char *>(nul) + 1;
      if (p >= end) return nullptr;
    }
  }
  // Here p stands on the com's closing NUL. The byte after it starts the next com or is the NUL
  // that closes the list: in the 19-byte example p goes from 17 to 18 and the walk ends.
  ++p;
  return p < end && *p ? p : nullptr;
}

// The value starts right after the name's NUL. No length is checked here, so the pair must come
// from a properly closed list.
const char *QNTP_nrule_pair_value(const char *pair) {
  return pair ? pair + std::strlen(pair) + 1 : nullptr;
}

// --- printing ---------------------------------------------------------------------------

void QNTP_nrule_print(const QNTP_nrule *rule, QNTP_dystr *out) {
  if (!rule || !out) return;
  QNTP_dystr_append(out, "<rule name='", -1);
  QNTP_dystr_append(out, rule->name ? rule->name : "", -1);
  QNTP_dystr_append(out, "' type='", -1);
  QNTP_dystr_append(out, rule->type ? rule->type : "", -1);
  QNTP_dystr_append(out, "'>\n", -1);
  // Two passes share the code: match first, then replace. A part without com elements is left out
  // entirely.
  for (int part = 0; part < 2; ++part) {
    const char *list = part == 0 ? rule->match : rule->replace;
    uint32_t len = part == 0 ? rule->match_len : rule->replace_len;
    const char *com = QNTP_nrule_next_com(list, len, nullptr);
    if (!com) continue;
    QNTP_dystr_append(out, part == 0 ? "\t<match>\n" : "\t<replace>\n", -1);
    for (; com; com = QNTP_nrule_next_com(list, len, com)) {
      QNTP_dystr_append(out, "\t\t<com", -1);
      for (const char *pair = com; pair; pair = QNTP_nrule_next_pair(list, len, pair)) {
        // A value that holds a single quote (read from a double-quoted attribute) goes back in
        // double quotes, so that the dump stays well-formed.
        const char *value = QNTP_nrule_pair_value(pair);
        const char *quote = std::strchr(value, '\'') ? "\"" : "'";
        QNTP_dystr_append4(out, " ", 1, pair, -1, "=", 1, quote, 1);
        QNTP_dystr_append2(out, value, -1, quote, 1);
      }
      QNTP_dystr_append(out, "/>\n", -1);
    }
    QNTP_dystr_append(out, part == 0 ? "\t</match>\n" : "\t</replace>\n", -1);
  }
  QNTP_dystr_append(out, "</rule>\n", -1);
}

// Writes the rules only, not the regexes, lookups, orderings or hrules. They come out by group, in
// the order in which each type first appeared, which may differ from the order of the source.
void QNTP_nrules_print(const QNTP_nrules *rs, QNTP_dystr *out) {
  if (!rs || !out) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(rs->groups); ++i) {
    QNTP_voidparray *group = static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, i));
    for (uint32_t j = 0; j < QNTP_voidparray_sz(group); ++j)
      QNTP_nrule_print(static_cast<QNTP_nrule *>(QNTP_voidparray_idx(group, j)), out);
  }
}

// --- queries ----------------------------------------------------------------------------

static int32_t rgx_index(const QNTP_nrules *rs, const char *name, int32_t len) {
  if (!rs || !name) return -1;
  int32_t idx = QNTP_dict_lookup_word(rs->rgx_names, name, text_len(name, len));
  // The upper bound keeps a name that has no pattern behind it from indexing past the array.
  if (idx <= 0 || static_cast<uint32_t>(idx) > QNTP_voidparray_sz(rs->rgxs)) return -1;
  return idx - 1;
}

pcre *QNTP_nrules_getrgx(const QNTP_nrules *rs, const char *name, int32_t len) {
  int32_t i = rgx_index(rs, name, len);
  return i < 0 ? nullptr : static_cast<pcre *>(QNTP_voidparray_idx(rs->rgxs, i));
}

// May study the pattern on the spot if it has not run yet. The record stays with the rule set, or
// is the shared static one, so the caller must neither change nor free it.
pcre_extra *QNTP_nrules_getrgx_extra(const QNTP_nrules *rs, const char *name, int32_t len) {
  int32_t i = rgx_index(rs, name, len);
  return i < 0 ? nullptr
               : const_cast<pcre_extra *>(pattern_extra(rs, static_cast<uint32_t>(i)));
}

// The one place where rule patterns are run. Invalid arguments, text that is not UTF-8, a match
// that hits a limit and a plain miss all give 0, so callers need only test for a positive count.
int QNTP_nrules_exec(const pcre *re, const pcre_extra *extra, const char *text, int32_t len,
                     int32_t start, int *ovector, int ovecsize) {
  if (!re || !text || !ovector || ovecsize < 3) return 0;
  len = text_len(text, len);
  // A start equal to the length is allowed, since a pattern may match the empty end. The start
  // must lie on a character boundary, because PCRE is told below not to check the text.
  if (start < 0 || start > len) return 0;
  int32_t code = 0;
  // The result -1 means that no bad byte was found. The whole text is checked, including the part
  // before start, and this is what permits PCRE_NO_UTF8_CHECK.
  if (QNTP_check_utf8(text, len, &code) != -1) return 0;
  int rc = pcre_exec(re, extra, text, len, start, PCRE_NO_UTF8_CHECK, ovector, ovecsize);
  // 0: the match set more groups than the vector holds (beyond the ninth with the rule sets'
  // 30 ints). Rules read their pieces from the vector, so a match they cannot see whole is no
  // match for them.
  return rc > 0 ? rc : 0;
}

// Without groups the whole match is the single piece; otherwise the groups are the pieces and the
// whole match is left out. For (a)|(b) on "b" rc is 3: the unset group 1 adds "", group 2 adds
// "b". The return value is rc, here 3, not the number of pieces, which is 2.
int QNTP_nrules_add_pieces(const char *text, const int *ov, int rc, QNTP_dystrarray *out) {
  if (rc == 1) {
    QNTP_dystrarray_add(out, text + ov[0], ov[1] - ov[0]);
    return 1;
  }
  for (int g = 1; g < rc; ++g) {
    // An unset group has offset -1. It still adds an empty piece, so that piece numbers keep
    // matching group numbers.
    if (ov[2 * g] < 0)
      QNTP_dystrarray_add(out, "", 0);
    else
      QNTP_dystrarray_add(out, text + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  }
  return rc;
}

int QNTP_nrules_rgx(const QNTP_nrules *rs, const char *name, int32_t name_len, const char *text,
                    int32_t text_len, int *ovector) {
  // The parameter text_len hides the helper function of that name in this body; a negative value
  // is resolved in QNTP_nrules_exec. A vector passed by the caller must hold QNTP_NRULES_OVECTOR
  // ints.
  int32_t i = rgx_index(rs, name, name_len);
  if (i < 0 || !text) return 0;
  int local[QNTP_NRULES_OVECTOR];
  return QNTP_nrules_exec(static_cast<pcre *>(QNTP_voidparray_idx(rs->rgxs, i)),
                          pattern_extra(rs, static_cast<uint32_t>(i)), text, text_len, 0,
                          ovector ? ovector : local, QNTP_NRULES_OVECTOR);
}

const char *QNTP_nrules_lkp(const QNTP_nrules *rs, const char *table, int32_t table_len,
                            const char *key, int32_t key_len) {
  if (!rs || !table || !key) return QNTP_EMPTY_STRING;
  table_len = text_len(table, table_len);
  key_len = text_len(key, key_len);
  // Table, colon and key must fit the stack buffer. A pair that is too long gives the empty string
  // at once, without trying the default entry.
  if (table_len + key_len >= QNTP_NRULES_MAX_LKP_KEY) return QNTP_EMPTY_STRING;
  char buf[QNTP_NRULES_MAX_LKP_KEY + 2];
  std::memcpy(buf, table, static_cast<size_t>(table_len));
  buf[table_len] = ':';
  std::memcpy(buf + table_len + 1, key, static_cast<size_t>(key_len));
  const char *v = QNTP_hashstrarray_lookup(rs->lkps, buf, table_len + 1 + key_len);
  if (v) return v;
  // The key of one blank is the table's default. If "num:7" is missing, the byte after the colon
  // becomes a blank and "num: " is looked up with length 3 + 2 = 5; the rest of a longer key is
  // cut off by that length.
  buf[table_len + 1] = ' ';
  v = QNTP_hashstrarray_lookup(rs->lkps, buf, table_len + 2);
  return v ? v : QNTP_EMPTY_STRING;
}

int QNTP_nrules_has_lkp(const QNTP_nrules *rs, const char *table, int32_t table_len) {
  if (!rs || !table) return 0;
  const char *v = QNTP_hashstrarray_lookup(rs->lkps, table, text_len(table, table_len));
  // Being in the map is not enough, since entries share it: the name "num:1" would find "one".
  // Only the marker value shows that the key is a table.
  return v && std::strcmp(v, QNTP_NRULES_LKPTABLE) == 0;
}

QNTP_strarray *QNTP_nrules_ordering(const QNTP_nrules *rs, const char *name, int32_t len) {
  if (!rs || !name) return nullptr;
  int32_t idx = QNTP_dict_lookup_word(rs->ordering_names, name, text_len(name, len));
  // An unknown name gives NULL, while a known ordering without groups gives an empty array. The
  // result still belongs to the rule set.
  if (idx <= 0) return nullptr;
  return static_cast<QNTP_strarray *>(QNTP_voidparray_idx(rs->orderings, idx - 1));
}

QNTP_voidparray *QNTP_nrules_group(const QNTP_nrules *rs, const char *name, int32_t len) {
  if (!rs || !name) return nullptr;
  int32_t idx = QNTP_dict_lookup_word(rs->group_names, name, text_len(name, len));
  if (idx <= 0) return nullptr;
  return static_cast<QNTP_voidparray *>(QNTP_voidparray_idx(rs->groups, idx - 1));
}

QNTP_str2str *QNTP_nrules_hrule(const QNTP_nrules *rs, const char *name, int32_t len) {
  if (!rs || !name) return nullptr;
  int32_t idx = QNTP_dict_lookup_word(rs->hrule_names, name, text_len(name, len));
  if (idx <= 0) return nullptr;
  return static_cast<QNTP_str2str *>(QNTP_voidparray_idx(rs->hrules, idx - 1));
}

void QNTP_nrules_update_buffersz(const QNTP_nrules *rs, int32_t *slots, int32_t *min,
                                 int32_t *max) {
  if (!rs) return;
  // Each value is only raised or lowered past what the caller already holds, so calling this for
  // several rule sets in turn leaves sizes that cover them all. A NULL pointer skips that value.
  if (slots && rs->max_coms > *slots) *slots = rs->max_coms;
  if (min && rs->min_off < *min) *min = rs->min_off;
  if (max && rs->max_off > *max) *max = rs->max_off;
}

// Evaluates a component written as one letter, a separator byte that is not checked, and a name,
// such as "R:x". A NULL out asks only whether the component could be applied, as validate_list
// does. 0 means failure; success is any other value, not always 1.
int QNTP_nrules_apply_component(QNTP_nrules *rs, QNTP_nrules_ctx *ctx, const char *component,
                                int *ovector, QNTP_dystrarray *out, QNTP_dystrarray *args,
                                const char *text) {
  if (!rs || !component) return 0;
  size_t clen = std::strlen(component);
  if (clen < 3) return 0;
  char letter = component[0];
  // Letters outside H to S, and those between without a case below, succeed and add nothing. The
  // length test comes first, so even these need 3 bytes.
  if (letter < 'H' || letter > 'S') return 1;
  const char *name = component + 2;
  int32_t nlen = static_cast<int32_t>(clen - 2);
  bool check = out == nullptr;
  switch (letter) {
    case 'H': {
      const int i = QNTP_hrule_find(name, static_cast<size_t>(nlen));
      // A handler listed in the table without a function counts as unknown. The hrule arguments
      // passed below are NULL when the rule text has no hrule of this name.
      if (i < 0 || !QNTP_HRULE_TABLE[i].fn) return 0;
      if (check) return 1;
      return QNTP_HRULE_TABLE[i].fn(ctx, text ? text : "", out, args,
                                    QNTP_nrules_hrule(rs, name, nlen));
    }
    case 'L': {
      if (!QNTP_nrules_has_lkp(rs, name, nlen)) return 0;
      if (check) return 1;
      const char *v = QNTP_nrules_lkp(rs, name, nlen, text ? text : "", -1);
      // A miss adds an empty piece and still reports failure. A value of one blank is different:
      // it is not empty, so it succeeds, and append_blank_cut adds nothing.
      if (!*v) {
        QNTP_dystrarray_add(out, "", 0);
        return 0;
      }
      append_blank_cut(out, v);
      return 1;
    }
    case 'R': {
      int32_t i = rgx_index(rs, name, nlen);
      if (i < 0) return 0;
      if (check) return 1;
      if (!text) return 0;
      int local[QNTP_NRULES_OVECTOR];
      int *ov = ovector ? ovector : local;
      // The match offsets go into the caller's vector when one is given, so they can be used after
      // the call. The pieces in out are cut from the same offsets.
      int rc = QNTP_nrules_rgx(rs, name, nlen, text, -1, ov);
      return rc <= 0 ? 0 : QNTP_nrules_add_pieces(text, ov, rc, out);
    }
    case 'S': {
      if (!ctx || !ctx->lexmgr || !ctx->lookup || !ctx->lexicon_lookup || !text || !*text)
        return 0;
      if (check) return 1;
      uint32_t length = 0;
      if (!ctx->lexicon_lookup(ctx->lexmgr, text, name, nullptr, ctx->lookup, &length))
        return 0;
      // The lexicon serves only as a test: on a hit the text itself is the piece, and the length
      // it reported is not used.
      QNTP_dystrarray_add(out, text, -1);
      return 1;
    }
    default:
      return 1;
  }
}

}  // extern "C"
