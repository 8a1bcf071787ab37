// Built-in number and character handlers of the normalisation rules. They belong with the rule
// sets, below the text stages: a handler turns one text into words from the rule set's own
// tables and needs nothing of the interpreter that applies the rules, so it receives only the
// small context record of qntp_nrules.h (rule set and logger), never the interpreter itself.
#include "textdata/qntp_hrule.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_utf8_internal.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_tperror.h"

namespace {

// Room for any 64-bit number (the formatters want 30 bytes).
constexpr int32_t kNumSz = 30;
// Run texts and elided words are built here; longer ones are cut.
constexpr int32_t kRunSz = 256;
// The longest digit string read as one value: 18 digits always fit a signed 64-bit integer, so
// a maxlen raised past that still reads longer numbers digit by digit instead of wrapping.
constexpr int32_t kMaxDigits = 18;

// Default for both tables of a number's expansion. QNTP_hrule_asdigits also compares against this
// text to tell whether a case table was chosen.
const char kDigitTable[] = "digitlkp";

QNTP_nrules *rules_of(QNTP_nrules_ctx *ctx) { return ctx ? ctx->rules : nullptr; }
QNTP_logger *logger_of(QNTP_nrules_ctx *ctx) { return ctx ? ctx->logger : nullptr; }

// A missing entry comes back as QNTP_EMPTY_STRING instead of NULL, so callers test the first
// character and hand the result straight to the output helpers without a null check. An entry
// stored with empty text therefore counts as missing.
const char *lkp(QNTP_nrules *rs, const char *table, const char *key, int32_t keylen = -1) {
  const char *v = QNTP_nrules_lkp(rs, table, -1, key, keylen);
  return v ? v : QNTP_EMPTY_STRING;
}


// Number entries are keyed by their decimal spelling, so 20 is looked up under "20" with no
// separators.
const char *lkp_num(QNTP_nrules *rs, const char *table, int64_t n) {
  char buf[kNumSz];
  QNTP_ltoa(n, buf, kNumSz);
  return lkp(rs, table, buf);
}

bool has_num(QNTP_nrules *rs, const char *table, int64_t n) { return *lkp_num(rs, table, n); }

// Value of key among alternating keys and values, or NULL.
const char *com_arg(QNTP_dystrarray *args, const char *key) {
  if (!args) return nullptr;
  // k steps over keys only, two items at a time, so a value that happens to spell a key name is
  // not taken for one. The first matching pair wins.
  for (const char *k = QNTP_dystrarray_idx(args, 0); k; ) {
    const char *v = QNTP_dystrarray_next(args, k);
    // A last key without a value ends the search as if it were absent.
    if (!v) return nullptr;
    if (std::strcmp(k, key) == 0) return v;
    k = QNTP_dystrarray_next(args, v);
  }
  return nullptr;
}

const char *hrule_arg(QNTP_str2str *args, const char *key) {
  return args ? QNTP_str2str_lookup(args, key, -1) : nullptr;
}

bool nonempty(const char *s) { return s && *s; }

// Only the first letter counts: "true" and "T" switch a flag on, while "1", "yes" and a missing
// value leave it off.
bool flag_of(const char *v) { return v && (v[0] == 't' || v[0] == 'T'); }

// The first non-empty of a com argument, an hrule argument and a default.
const char *pick(QNTP_dystrarray *com, QNTP_str2str *hrule, const char *key, const char *def) {
  // An empty value does not override: a com argument given as "" lets the hrule argument, and
  // after it the default, take effect.
  const char *v = com_arg(com, key);
  if (nonempty(v)) return v;
  v = hrule_arg(hrule, key);
  if (nonempty(v)) return v;
  return def;
}

using qn::tp::utf8_char_len;

// Adds text as exactly one word, blanks included, whereas QNTP_hrule_output splits at blanks. A
// negative n means the length up to the terminator.
void add_word(QNTP_dystrarray *out, const char *text, int64_t n = -1) {
  QNTP_dystrarray_add(out, text, n < 0 ? static_cast<int64_t>(std::strlen(text)) : n);
}

// Appends text to the last word of out, or adds it as a word when out is empty.
void append_last(QNTP_dystrarray *out, const char *text) {
  uint32_t n = QNTP_dystrarray_sz(out);
  if (n == 0) {
    add_word(out, text);
    return;
  }
  QNTP_dystrarray_append(out, n - 1, text, -1);
}

// Counts bytes other than the separator, so "1,234" gives 4 and "-12" gives 3, since the minus
// sign counts too. A separator of '\0' means that none is in use.
int64_t digits_without_sep(const char *text, char sep) {
  int64_t n = 0;
  for (const char *p = text; *p; ++p)
    if (*p != sep || sep == '\0') ++n;
  return n;
}

// Generic one-group expander, used as the default of QNTP_hrule_number_chunk.
int generic_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                     const QNTP_hrule_numargs *args) {
  // Reading a group's count through the full expander gives it groups of its own: the 234 of
  // 234000 is read as hundreds, tens and units before the thousand word.
  return QNTP_hrule_numbers_recursive(ctx, text, out, args);
}

// Writes the last part of a number, 0 to 99, once the power groups are taken off. The part spoken
// last takes the digit table D and the part before it the parent P: 42 reads "40" from P and "2"
// from D, but with reverse_tens "2" from P and "40" from D. Zero writes nothing, so a spoken zero
// has to come from lead_in.
void expand_below_hundred(QNTP_nrules_ctx *ctx, QNTP_nrules *rs, QNTP_dystrarray *out,
                          int64_t n, const QNTP_hrule_numargs *a) {
  const char *D = a->digits;
  const char *P = a->parent;
  int64_t u = n % 10;
  int64_t t = n - u;
  const char *T = QNTP_EMPTY_STRING;
  if (t != 0) {
    // The word comes from D, but P must know the number as well; if either lacks it, the number is
    // put together from tens and units.
    if (has_num(rs, P, n) && has_num(rs, D, n)) {
      QNTP_hrule_output(out, lkp_num(rs, D, n), -1);
      return;
    }
    // Tens without units are the last spoken part, and so are reversed tens; both take D.
    T = lkp_num(rs, (u == 0 || a->reverse_tens) ? D : P, t);
    // A missing tens word is only a warning: the join word and the units are still written.
    if (!*T) {
      char buf[kNumSz];
      QNTP_ltoa(t, buf, kNumSz);
      QNTP_logger_set_error(logger_of(ctx), QNTP_ERR_MSG_WARN, "H - number missing tens item ",
                            buf);
    }
  }
  if (u == 0) {
    if (t != 0) QNTP_hrule_output(out, T, -1);
    return;
  }
  if (t == 0) {
    QNTP_hrule_output(out, lkp_num(rs, D, u), -1);
    return;
  }
  const char *J = lkp(rs, P, "tens_join");
  const char *first = a->reverse_tens ? lkp_num(rs, P, u) : T;
  const char *second = a->reverse_tens ? T : lkp_num(rs, D, u);
  QNTP_hrule_output(out, first, -1);
  if (!a->no_join_delim) {
    QNTP_hrule_output(out, J, -1);
    QNTP_hrule_output(out, second, -1);
    return;
  }
  // Without delimiters the join word and the second part are glued to the word just written, so
  // parts "ein", "und" and "zwanzig" come out as the single word "einundzwanzig".
  if (*J) append_last(out, J);
  if (*second) append_last(out, second);
}

// The steps every cardinal expander takes before its power groups: the minus signs skipped,
// a whole-text entry, a number too long to read as one value, leading zeros and the minus
// word. Returns false when the text is fully written, else true with its value in *value.
bool lead_in(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
             const QNTP_hrule_numargs *a, int64_t *value) {
  QNTP_nrules *rs = rules_of(ctx);
  const char *D = a->digits;
  const char *P = a->parent;
  // Skipping the signs first lets the whole-text look-up and the digit count see the bare number,
  // and no minus word is written later.
  if (a->ignore_minus)
    while (*text == '-') ++text;
  // A whole-text entry beats every other reading, and only D is asked. This is how a plain "0"
  // gets its word when leading_zero is off.
  const char *whole = lkp(rs, D, text);
  if (*whole) {
    QNTP_hrule_output(out, whole, -1);
    return false;
  }
  int64_t ndigits = digits_without_sep(text, a->separator);
  // With the default maxlen of 12, a number of 13 digits is read one character at a time from P.
  // The minus sign is part of the count, so "-" and 12 digits go this way too. Characters without
  // an entry, such as a separator, write nothing.
  if (ndigits > a->maxlen || ndigits > kMaxDigits) {
    for (const char *p = text; *p;) {
      // Stepping by whole UTF-8 characters keeps the look-up key from ending inside a multi-byte
      // digit.
      int32_t cl = utf8_char_len(p);
      QNTP_hrule_output(out, lkp(rs, P, p, cl), -1);
      p += cl;
    }
    return false;
  }
  // Each leading zero is spoken and the value follows: "007" writes the zero word twice and leaves
  // n = 7. D's zero word is preferred to P's.
  if (a->leading_zero && text[0] == '0') {
    const char *zero = lkp(rs, D, "0");
    if (!*zero) zero = lkp(rs, P, "0");
    for (const char *p = text; *p == '0'; ++p) QNTP_hrule_output(out, zero, -1);
  }
  int64_t n = QNTP_atolsep(text, -1, a->separator);
  // Beyond this point the value is never negative, which the divisions of the group code rely on.
  // The 18-digit limit above keeps the negation from overflowing.
  if (n < 0) {
    QNTP_hrule_output(out, lkp(rs, P, "-"), -1);
    n = -n;
  }
  *value = n;
  return true;
}

}  // namespace

extern "C" {

// Order matters. "number" must stay at index 0, because the variant look-ups accept only i > 0,
// and numbers_lt must stand before numbers_lt_with_ending, because QNTP_hrule_find stops at the
// first entry that agrees in the first len bytes. The empty last entry lies beyond the
// QNTP_HRULE_COUNT entries that are searched.
const QNTP_hrule_entry QNTP_HRULE_TABLE[QNTP_HRULE_COUNT + 1] = {
    {"number", QNTP_hrule_numbers},
    {"aschars", QNTP_hrule_aschars},
    {"asdigits", QNTP_hrule_asdigits},
    {"none", QNTP_hrule_none},
    {"number_pt", QNTP_hrule_numbers_pt},
    {"roman", QNTP_hrule_roman},
    {"filter", QNTP_hrule_filter},
    {"numbers_ru", QNTP_hrule_numbers_ru},
    {"numbers_pl", QNTP_hrule_numbers_pl},
    {"numbers_zh", QNTP_hrule_numbers_zh},
    {"numbers_gd", QNTP_hrule_numbers_gd},
    {"numbers_ga", QNTP_hrule_numbers_ga},
    {"numbers_lt", QNTP_hrule_numbers_lt},
    {"numbers_lt_with_ending", QNTP_hrule_numbers_lt_with_ending},
    {"numbers_no", QNTP_hrule_numbers_no},
    {"numbers_ro", QNTP_hrule_numbers_ro},
    {"numbers_da", QNTP_hrule_numbers_da},
    {"numbers_ja", QNTP_hrule_numbers_ja},
    {"numbers_ar", QNTP_hrule_numbers_ar},
    {"extdchars_it", QNTP_hrule_extdchars_it},
    {"", nullptr},
};

// Compares len bytes, so name needs no terminator there, and a shortened name finds the first
// entry it begins: "numbers_l" gives numbers_lt. An unknown or NULL name gives -1.
int QNTP_hrule_find(const char *name, size_t len) {
  if (!name) return -1;
  for (int i = 0; i < QNTP_HRULE_COUNT; ++i)
    if (std::strncmp(QNTP_HRULE_TABLE[i].name, name, len) == 0) return i;
  return -1;
}

// Adds each blank- or tab-separated piece of text as its own word, so an entry "one hundred"
// becomes two words. Empty text adds nothing, which is why callers pass missing entries here
// unchecked. A negative n means the whole string.
void QNTP_hrule_output(QNTP_dystrarray *out, const char *text, int32_t n) {
  if (!out || !text) return;
  int64_t len = n < 0 ? static_cast<int64_t>(std::strlen(text)) : n;
  int64_t i = 0;
  while (i < len) {
    while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
    int64_t s = i;
    while (i < len && text[i] != ' ' && text[i] != '\t' && text[i] != '\0') ++i;
    if (i > s) QNTP_dystrarray_add(out, text + s, i - s);
    // n may reach past the terminator. Neither inner loop steps over a NUL, so without this break
    // the outer loop would never end.
    if (i < len && text[i] == '\0') break;
  }
}

// Fills args from fixed defaults, then the com arguments (case, maxlen), then the hrule arguments.
// digits, parent and variant keep the pointers that were found, not copies, so those strings must
// live as long as args is used.
void QNTP_hrule_parse_number_args(QNTP_nrules_ctx *ctx, QNTP_dystrarray *com_args,
                                  QNTP_str2str *hrule_args, QNTP_hrule_numargs *args) {
  if (!args) return;
  // Clearing first leaves all flags off, and variant NULL, for a caller that passes no hrule
  // arguments.
  std::memset(args, 0, sizeof(*args));
  args->separator = ',';
  args->digits = kDigitTable;
  args->parent = kDigitTable;
  args->maxlen = 12;
  const char *c = com_arg(com_args, "case");
  if (nonempty(c)) args->digits = c;
  const char *m = com_arg(com_args, "maxlen");
  if (nonempty(m)) args->maxlen = QNTP_atoi(m, -1);
  // Without hrule arguments the parent stays the default table, even when a case table was chosen:
  // its "parent" entry is read further down.
  if (!hrule_args) return;
  args->reverse_tens = flag_of(hrule_arg(hrule_args, "reverse_tens"));
  const char *sep = hrule_arg(hrule_args, "separator");
  // An empty separator argument stores '\0', which switches separator handling off in
  // digits_without_sep.
  if (sep) args->separator = sep[0];
  args->agree_all = flag_of(hrule_arg(hrule_args, "agree_all"));
  args->leading_zero = flag_of(hrule_arg(hrule_args, "leading_zero"));
  args->no_join_delim = flag_of(hrule_arg(hrule_args, "no_join_delim"));
  args->variant = hrule_arg(hrule_args, "variant");
  // Must follow the choice of the case table, because the parent's name is an entry of that very
  // table. A case table without such an entry falls back on the default one.
  const char *parent = lkp(rules_of(ctx), args->digits, "parent");
  if (*parent) args->parent = parent;
  // Both keys set the same flag. The expanders that read it use it to choose the case table for a
  // large group followed by a remainder of 100 or more.
  args->join = flag_of(hrule_arg(hrule_args, "zh_number_join")) ||
               flag_of(hrule_arg(hrule_args, "en_number_join"));
  args->ignore_minus = flag_of(hrule_arg(hrule_args, "ignore_minus"));
}

int QNTP_hrule_numbers(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                       QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  // Entry for plain numbers: reads the arguments, hands over to the handler a variant names, or
  // else expands the text itself. The other handler gets the untouched argument lists and reads
  // them again on its own.
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(ctx, com_args, hrule_args, &args);
  if (nonempty(args.variant)) {
    const int i = QNTP_hrule_find(args.variant, std::strlen(args.variant));
    // A variant that names this handler itself would only come back here.
    const QNTP_hrule_fn fn = i > 0 ? QNTP_HRULE_TABLE[i].fn : nullptr;
    if (fn && fn != QNTP_hrule_numbers) return fn(ctx, text, out, com_args, hrule_args);
  }
  QNTP_hrule_numbers_recursive(ctx, text, out, &args);
  return 1;
}

// Takes the number apart from the top: each group writes its part and returns the remainder. 1234
// leaves 234 after the thousands and 34 after the hundreds, and expand_below_hundred finishes. It
// is also the default way of reading a group's count, so it calls itself through
// QNTP_hrule_number_chunk with ever smaller numbers.
int QNTP_hrule_numbers_recursive(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                                 const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_nrules *rs = rules_of(ctx);
  const char *D = args->digits ? args->digits : kDigitTable;
  const char *P = args->parent ? args->parent : kDigitTable;
  // Works on a copy, so that filling in missing tables leaves the caller's arguments alone.
  QNTP_hrule_numargs a = *args;
  a.digits = D;
  a.parent = P;
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  struct Group {
    int64_t unit;
    const char *word, *plural, *join;
  };
  // Must run from large to small: each group divides by its own unit and relies on the larger ones
  // being gone already.
  static const Group kGroups[] = {
      {1000000000LL, "billion", "billion_plural", "billion_join"},
      {1000000LL, "million", "million_plural", "million_join"},
      {1000LL, "thousand", "thousand_plural", "thousand_join"},
      {100LL, "hundred", "hundred_plural", "hundred_join"},
  };
  for (const Group &g : kGroups) {
    if (n < g.unit) continue;
    // A large group takes the case table when everything agrees, or when join is set and at least
    // a hundred follows: with join, 2300 (300 left) uses D and 2050 (50 left) uses P. Hundreds use
    // D only under agree_all.
    bool case_table = a.agree_all || (g.unit > 100 && n % g.unit >= 100 && a.join);
    n = QNTP_hrule_number_chunk(ctx, out, case_table ? D : P, P, rs, n, g.unit, g.word,
                                g.plural, g.join, &a, nullptr);
  }
  expand_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

// Writes one power group and returns what is left of n. It tries, in order, an entry for all of n,
// one for the whole multiple, and the count followed by the group word. For 2345 and unit 1000
// these are "2345", "2000", then "2" with the thousand plural and the join word, returning 345.
// table1 is the preferred table and table2 the fallback.
int64_t QNTP_hrule_number_chunk(QNTP_nrules_ctx *ctx, QNTP_dystrarray *out, const char *table1,
                                const char *table2, QNTP_nrules *rules, int64_t n, int64_t unit,
                                const char *wordkey, const char *pluralkey, const char *joinkey,
                                const QNTP_hrule_numargs *args, QNTP_hrule_expander expander) {
  // An n below the unit comes back unchanged, so a caller can go on to the next group.
  if (!out || !table1 || !table2 || !args || unit <= 0 || n < unit) return n;
  if (!expander) expander = generic_expander;
  int64_t q = n / unit;
  int64_t r = n % unit;
  // The fallback look-up decides which forms exist and supplies the join word; the group word
  // written further down is read from one table only.
  auto entry = [&](const char *key) {
    const char *v = lkp(rules, table1, key);
    return *v ? v : lkp(rules, table2, key);
  };
  const char *W = entry(wordkey);
  const char *L = entry(pluralkey);
  const char *J = entry(joinkey);
  // A group with a word but no plural leaves out the count of one: 1000 is "thousand", not "one
  // thousand". Callers that want the one spoken pass the word key as the plural key too.
  bool bare_one = q == 1 && !*L && *W;
  // An entry for all of n covers the remainder as well, so nothing is left to read.
  if (has_num(rules, table1, n)) {
    QNTP_hrule_output(out, lkp_num(rules, table1, n), -1);
    return 0;
  }
  // A whole-multiple entry such as "200" already contains its group word. Neither group word nor
  // join word is added here; chunk_joined exists for languages that need the join.
  if (has_num(rules, table1, q * unit) && !bare_one) {
    QNTP_hrule_output(out, lkp_num(rules, table1, q * unit), -1);
    return r;
  }
  if (has_num(rules, table1, q)) {
    if (bare_one) {
      if (r == 0) {
        QNTP_hrule_output(out, lkp(rules, table1, wordkey), -1);
        return 0;
      }
    } else {
      // The count has its own entry in table1, so no expansion is needed.
      QNTP_hrule_output(out, lkp_num(rules, table1, q), -1);
    }
  } else if (q != n) {
    // A count without an entry, such as 234 in 234000, is expanded with this group's tables. q
    // equals n only for a unit of 1, where expanding it would come back with the same number; for
    // larger units the count shrinks each time, so the recursion ends.
    QNTP_hrule_numargs sub = *args;
    sub.digits = table1;
    sub.parent = table2;
    sub.leading_zero = 0;
    char buf[kNumSz];
    QNTP_ltoa(q, buf, kNumSz);
    expander(ctx, buf, out, &sub);
  }
  const char *mkey = q >= 2 ? pluralkey : wordkey;
  // With nothing after it, the group word is the last word of the number and takes its form from
  // table1. With a remainder it stands inside the number, takes table2's form and is followed by
  // the join word.
  if (r == 0) {
    QNTP_hrule_output(out, lkp(rules, table1, mkey), -1);
    return 0;
  }
  QNTP_hrule_output(out, lkp(rules, table2, mkey), -1);
  QNTP_hrule_output(out, J, -1);
  return r;
}

// Spells text character by character, treating a run of equal characters as a unit where it can.
// For "aaa" it tries an entry for the whole run, then the "repeat" word for 3 plus one letter,
// then the single letters.
int QNTP_hrule_aschars(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                       QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  (void)com_args;
  (void)hrule_args;
  if (!text || !out) return 0;
  QNTP_nrules *rs = rules_of(ctx);
  static const char *const kFallbacks[] = {"downcase", "symbols", "currency", "digitlkp"};
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    // k counts how often the character at p repeats. The comparison fails at the terminator, which
    // keeps the loop inside the text.
    int32_t k = 1;
    while (std::strncmp(p + k * cl, p, static_cast<size_t>(cl)) == 0) ++k;
    int32_t runlen = k * cl;
    // For a single character the run is the character itself, so a lone letter with an entry is
    // finished here, and the code after this sees known letters only in runs of two or more.
    const char *whole = lkp(rs, "lowercase", p, runlen);
    if (*whole) {
      add_word(out, whole);
      p += runlen;
      continue;
    }
    const char *letter = lkp(rs, "lowercase", p, cl);
    if (*letter) {
      char kbuf[kNumSz];
      QNTP_ltoa(k, kbuf, kNumSz);
      // The key is the run length. With an entry the whole run is used up; without one only a
      // single letter is, and the next pass sees a run shorter by one: "aaaa" may still find the
      // entry for 3 after its first letter.
      const char *rep = lkp(rs, "repeat", kbuf);
      if (*rep) {
        QNTP_hrule_output(out, rep, -1);
        add_word(out, letter);
        p += runlen;
      } else {
        add_word(out, letter);
        p += cl;
      }
      continue;
    }
    const char *other = nullptr;
    // The first table with an entry wins, so the order of kFallbacks is the priority. A character
    // found in none is written as it stands; a blank then disappears, since QNTP_hrule_output
    // splits there.
    for (const char *table : kFallbacks) {
      const char *v = lkp(rs, table, p, cl);
      if (*v) {
        other = v;
        break;
      }
    }
    if (other)
      QNTP_hrule_output(out, other, -1);
    else
      QNTP_hrule_output(out, p, cl);
    p += cl;
  }
  return 1;
}

// Reads each character as a word of its own, without forming a value, so length limits and
// separators play no part.
int QNTP_hrule_asdigits(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                        QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(ctx, com_args, hrule_args, &args);
  const char *table = args.digits;
  // The comparison is by content: a case argument that names the default table explicitly also
  // ends up at "asdigits".
  if (std::strcmp(table, kDigitTable) == 0) table = "asdigits";
  QNTP_nrules *rs = rules_of(ctx);
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    add_word(out, lkp(rs, table, p, cl));
    p += cl;
  }
  return 1;
}

int QNTP_hrule_none(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                    QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  (void)ctx;
  (void)com_args;
  (void)hrule_args;
  if (!text || !out) return 0;
  // The text stays a single word even when it contains blanks.
  add_word(out, text);
  return 1;
}

// Adds up the numeral from left to right, holding one value back in pending until the next letter
// shows whether it is added or subtracted. MCMXCIV: 1000, then CM adds 900, XC adds 90 and IV adds
// 4, giving 1994. The result is then spoken as an ordinary number.
int QNTP_hrule_roman(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                     QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out || !*text) return 0;
  auto value_of = [](char c) -> int64_t {
    switch (c) {
      case 'I': case 'i': return 1;
      case 'V': case 'v': return 5;
      case 'X': case 'x': return 10;
      case 'L': case 'l': return 50;
      case 'C': case 'c': return 100;
      case 'D': case 'd': return 500;
      case 'M': case 'm': return 1000;
      default: return 0;
    }
  };
  size_t len = std::strlen(text);
  int64_t total = 0;
  int64_t pending = 0;     // the value before the current one, not yet added; 0 after a pair
  int64_t subtracted = 0;  // the value subtracted by the pair just closed; 0 when none
  bool valid = true;
  for (size_t i = 0; i < len && valid; ++i) {
    int64_t v = value_of(text[i]);
    if (v == 0) {
      valid = false;
    } else if (pending == 0) {
      if (subtracted && v >= subtracted) valid = false;
      pending = v;
      subtracted = 0;
    } else if (v <= pending) {
      // Equal values may repeat without a limit here, so IIII gives 4.
      total += pending;
      pending = v;
    } else {
      // A subtractive pair: its smaller value may not repeat the one before it (IIX), and
      // once a total exists the pair may not outgrow it.
      bool repeated = i >= 2 && value_of(text[i - 2]) == pending;
      // XIX passes with a total of 10 and a pair reaching 10, giving 19; VIX fails because its 10
      // exceeds the total of 5.
      if (repeated || (total > 0 && v > total)) {
        valid = false;
      } else {
        total += v - pending;
        subtracted = pending;
        pending = 0;
      }
    }
  }
  // Text that is no numeral is passed on unchanged as one word and still counts as handled.
  if (!valid) {
    add_word(out, text);
    return 1;
  }
  // Adds the value still held back; after a closing pair it is 0.
  total += pending;
  char buf[kNumSz];
  QNTP_ltoa(total, buf, kNumSz);
  // The same arguments are handed on, so a variant or case table also applies to the converted
  // number.
  return QNTP_hrule_numbers(ctx, buf, out, com_args, hrule_args);
}

// Splits mixed text into runs and sends each to its reader: characters of the digit table to the
// number handler, others to QNTP_hrule_word, and symbols straight to the output. "ab12" becomes
// the word run "ab" and the number run "12".
int QNTP_hrule_filter(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                      QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  QNTP_nrules *rs = rules_of(ctx);
  const char *symbols = pick(com_args, hrule_args, "symbols", "symbols");
  const char *currency = pick(com_args, hrule_args, "currency", "currency");
  const char *digits = pick(com_args, hrule_args, "case", kDigitTable);
  char run[kRunSz];
  int32_t runlen = 0;
  enum Kind { kNone, kNumber, kWord } kind = kNone;
  // Closes the current run: terminates it, passes it to the reader for its kind and resets the
  // state. With no run open it does nothing and returns 1.
  auto finish = [&]() {
    run[runlen] = '\0';
    int r = 1;
    if (kind == kNumber) r = QNTP_hrule_numbers(ctx, run, out, com_args, hrule_args);
    if (kind == kWord) QNTP_hrule_word(ctx, run, out, com_args, hrule_args);
    kind = kNone;
    runlen = 0;
    return r;
  };
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    // Symbols and currency signs are tested before digits, so a character listed in both kinds of
    // table is spoken as a symbol and also ends a number.
    const char *sym = lkp(rs, symbols, p, cl);
    if (!*sym) sym = lkp(rs, currency, p, cl);
    if (*sym) {
      // The open run has to be written before the symbol, or the words would come out in the wrong
      // order.
      if (kind != kNone) finish();
      QNTP_hrule_output(out, sym, -1);
      p += cl;
      continue;
    }
    // The digit table decides what a digit is. A separator without an entry there counts as a word
    // character and splits the number around it.
    Kind k = *lkp(rs, digits, p, cl) ? kNumber : kWord;
    if (k != kind && kind != kNone) finish();
    kind = k;
    // Both kinds of run are cut at the buffer, on a character boundary.
    if (runlen + cl < kRunSz) {
      std::memcpy(run + runlen, p, static_cast<size_t>(cl));
      runlen += cl;
    }
    p += cl;
  }
  // A number at the very end hands its handler's result to the caller; results of earlier runs are
  // not kept.
  if (kind == kNumber) return finish();
  finish();
  return 1;
}

// Reads one word: spelled out when an aschars argument is present, else replaced by its acronym
// entry, else written as it is.
int QNTP_hrule_word(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                    QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  const char *acro = pick(com_args, hrule_args, "acrolkp", "acrolkp");
  const char *aschars = com_arg(com_args, "aschars");
  if (!nonempty(aschars)) aschars = hrule_arg(hrule_args, "aschars");
  // Here any non-empty value switches spelling on, even "false"; the argument is not read through
  // flag_of.
  if (nonempty(aschars)) return QNTP_hrule_aschars(ctx, text, out, com_args, hrule_args);
  const char *v = lkp(rules_of(ctx), acro, text);
  if (*v)
    QNTP_hrule_output(out, v, -1);
  else
    add_word(out, text);
  return 1;
}

// Turns a trailing apostrophe after a vowel into that vowel's accented form, as typed in "citta'":
// "citt" is kept and the entry for 'a' in kGrave is added. After a consonant the apostrophe is
// simply dropped, so "l'" becomes "l".
int QNTP_hrule_extdchars_it(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                            QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  size_t len = std::strlen(text);
  if (len == 0 || text[len - 1] != '\'') {
    add_word(out, text);
    return 1;
  }
  // The search cannot fail, since the last character is an apostrophe. It finds the first one, and
  // the word is taken from the text in front of it. With nothing in front, nothing is written and
  // the result is 0.
  size_t n = static_cast<size_t>(std::strchr(text, '\'') - text);
  if (n == 0) return 0;
  // kGrave and kVowels must keep the same order, because the position of the vowel in one picks
  // the entry of the other. Each entry is two bytes long, as the copy below assumes.
  static const char *const kGrave[] = {"\xC3\xA0", "\xC3\xA8", "\xC3\xAC", "\xC3\xB2", "\xC3\xB9"};
  static const char kVowels[] = "aeiou";
  char word[kRunSz];
  // Setting bit 0x20 lowers an ASCII capital, so "E'" is handled like "e'" and gets the same
  // accented letter.
  char last = static_cast<char>(text[n - 1] | 0x20);
  const char *vowel = std::strchr(kVowels, last);
  // A plain vowel is left out of the copy because its accented form takes its place.
  size_t keep = vowel && last != '\0' ? n - 1 : n;
  // The word ends at its first blank; what does not fit the buffer is cut.
  const char *blank = static_cast<const char *>(std::memchr(text, ' ', keep));
  bool cut_at_blank = blank != nullptr;
  if (blank) keep = static_cast<size_t>(blank - text);
  // Leaves room for the two accent bytes and the terminator: 253 + 2 + 1 = 256.
  if (keep > kRunSz - 3) keep = kRunSz - 3;
  std::memcpy(word, text, keep);
  size_t w = keep;
  // When the word was cut at a blank, the vowel before the apostrophe is no longer part of it, so
  // no accent is added.
  if (vowel && last != '\0' && !cut_at_blank) {
    std::memcpy(word + w, kGrave[vowel - kVowels], 2);
    w += 2;
  }
  word[w] = '\0';
  QNTP_hrule_word(ctx, word, out, com_args, hrule_args);
  return 1;
}

}  // extern "C"

namespace {

// The keys of one of the three large power groups, with the plural forms that languages with
// count-dependent plurals add.
struct GroupKeys {
  // Each expander picks one plural key by the count and passes it as the plural key of
  // QNTP_hrule_number_chunk: 2_4 serves the Slavic expanders, 2_9 Lithuanian, 20plus Romanian and
  // 3_9 Arabic.
  int64_t unit;
  const char *word, *plural, *join;
  const char *plural_2_4, *plural_2_9, *plural_20plus, *plural_3_9;
};

// Runs from large to small, as the loops require. The Norwegian, Danish and Gaelic expanders loop
// over the first two entries only and treat thousands separately, so the thousand entry must stay
// last.
const GroupKeys kLarge[] = {
    {1000000000LL, "billion", "billion_plural", "billion_join", "billion_plural_2_4",
     "billion_plural_2_9", "billion_plural_20plus", "billion_plural_3_9"},
    {1000000LL, "million", "million_plural", "million_join", "million_plural_2_4",
     "million_plural_2_9", "million_plural_20plus", "million_plural_3_9"},
    {1000LL, "thousand", "thousand_plural", "thousand_join", "thousand_plural_2_4",
     "thousand_plural_2_9", "thousand_plural_20plus", "thousand_plural_3_9"},
};

// The table of a number's expansion, with its parent.
QNTP_hrule_numargs with_tables(const QNTP_hrule_numargs *a, const char *digits,
                               const char *parent) {
  QNTP_hrule_numargs sub = *a;
  sub.digits = digits;
  sub.parent = parent;
  return sub;
}

// Normalises the tables of an expander's arguments.
QNTP_hrule_numargs tables_of(const QNTP_hrule_numargs *args) {
  QNTP_hrule_numargs a = *args;
  if (!a.digits) a.digits = kDigitTable;
  if (!a.parent) a.parent = kDigitTable;
  return a;
}

// The handler a variant names, or NULL when it names none other than self.
QNTP_hrule_fn variant_handler(const char *variant, QNTP_hrule_fn self) {
  if (!nonempty(variant)) return nullptr;
  const int i = QNTP_hrule_find(variant, std::strlen(variant));
  const QNTP_hrule_fn fn = i > 0 ? QNTP_HRULE_TABLE[i].fn : nullptr;
  // NULL for self prevents endless recursion. NULL for the plain number handler matters too: it
  // would look at the same variant argument again.
  return fn == self || fn == QNTP_hrule_numbers ? nullptr : fn;
}

// Reads the arguments and runs one language's expander; every number handler succeeds.
int run_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                 QNTP_dystrarray *com_args, QNTP_str2str *hrule_args, QNTP_hrule_expander fn) {
  // Handlers that run through here never look at args.variant, so a call that QNTP_hrule_numbers
  // hands over ends with them instead of being passed on again.
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(ctx, com_args, hrule_args, &args);
  fn(ctx, text, out, &args);
  return 1;
}

// The result is a view into text, so it is valid only as long as text is. "and the " gives "the";
// text without blanks gives itself.
std::string_view last_piece(const char *text) {
  std::string_view s(text);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  size_t b = s.find_last_of(" \t");
  return b == std::string_view::npos ? s : s.substr(b + 1);
}

// A power group whose join word must stand between it and a remainder, also when the group
// was read from a whole entry (which writes no join word of its own).
int64_t chunk_joined(QNTP_nrules_ctx *ctx, QNTP_dystrarray *out, const char *t1, const char *t2,
                     QNTP_nrules *rs, int64_t n, int64_t unit, const char *word,
                     const char *plural, const char *join, const QNTP_hrule_numargs *a) {
  // After a whole-multiple entry the group returns without a join word. With an entry "2000", 2005
  // writes that entry and returns 5, and the join word is then added here.
  int64_t r = QNTP_hrule_number_chunk(ctx, out, t1, t2, rs, n, unit, word, plural, join, a,
                                      nullptr);
  const char *J = lkp(rs, t2, join);
  if (r > 0 && *J) {
    uint32_t sz = QNTP_dystrarray_sz(out);
    std::string_view lastj = last_piece(J);
    // If the group took the other path, its join word is already the last word written. Comparing
    // the last piece of the join text with the last word of out avoids writing it twice.
    if (sz == 0 || lastj != QNTP_dystrarray_idx(out, sz - 1)) QNTP_hrule_output(out, J, -1);
  }
  return r;
}

// Slavic counts: the plural slot after a count ending in 2 to 4 (not 12 to 15) takes the
// few-form, after one ending in 1 the singular (Russian: not 11; Polish: only 1 itself).
const char *slavic_plural(const GroupKeys &k, int64_t c, bool polish) {
  // A count of 22 takes the few-form, 5 and 12 the general plural. 21 takes the singular in
  // Russian but the general plural in Polish.
  int64_t d = c % 10;
  int64_t teen = c;
  // Polish thousands above 100 are judged by their last two digits: 112 becomes 12 and so takes
  // the general plural instead of the few-form.
  if (polish && k.unit == 1000 && c > 100) teen = c % 100;
  if (d >= 2 && d <= 4 && !(teen >= 12 && teen <= 15)) return k.plural_2_4;
  if (polish ? c == 1 : (d == 1 && c != 11)) return k.word;
  return k.plural;
}

// Shared by Russian and Polish, which differ only in how the plural key is chosen. For a count of
// one that key is the word key itself, so QNTP_hrule_number_chunk sees a plural and does not drop
// the spoken one. The same holds for "hundred", passed twice below.
void slavic(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
            const QNTP_hrule_numargs *args, bool polish) {
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return;
  QNTP_nrules *rs = rules_of(ctx);
  for (const GroupKeys &k : kLarge) {
    if (n < k.unit) continue;
    const char *pl = slavic_plural(k, n / k.unit, polish);
    n = QNTP_hrule_number_chunk(ctx, out, a.digits, a.parent, rs, n, k.unit, k.word, pl,
                                k.join, &a, nullptr);
  }
  if (n >= 100)
    n = QNTP_hrule_number_chunk(ctx, out, a.digits, a.parent, rs, n, 100, "hundred",
                                "hundred", "hundred_join", &a, nullptr);
  expand_below_hundred(ctx, rs, out, n, &a);
}

// Counts like 5 and 25 take the 2_9 form, 10, 15 and 20 the general plural, and 1 and 21 the
// singular word.
const char *lithuanian_plural(const GroupKeys &k, int64_t c) {
  int64_t d = c % 10;
  if (d >= 2 && d <= 9 && !(c >= 12 && c <= 20)) return k.plural_2_9;
  if (d == 0 || (c >= 11 && c <= 19)) return k.plural;
  return k.word;
}

// Judged by the last two digits: 2 to 19 and 119 take the plain plural, while 20, 100 and 120 take
// the 20plus form. Only a count of exactly 1 takes the singular.
const char *romanian_plural(const GroupKeys &k, int64_t c) {
  int64_t m = c % 100;
  if (m >= 1 && m <= 19) return c < 2 ? k.word : k.plural;
  return k.plural_20plus;
}

const char kFeminine[] = "digitlkp_feminine";

// Romanian groups count with the feminine count words; the caller's first table becomes the
// fallback.
int64_t chunk_ro(QNTP_nrules_ctx *ctx, QNTP_dystrarray *out, const char *t1, QNTP_nrules *rs,
                 int64_t n, int64_t unit, const char *word, const char *plural, const char *join,
                 const QNTP_hrule_numargs *a) {
  // Because t1 goes in as the second table, it also supplies the group word whenever a remainder
  // follows.
  return QNTP_hrule_number_chunk(ctx, out, kFeminine, t1, rs, n, unit, word, plural, join, a,
                                 nullptr);
}

// Portuguese groups: a count whose group word is missing is read from its whole multiple
// ("duzentos" for 200), and a count of one with a word and no plural is not spoken.
int64_t chunk_pt(QNTP_nrules_ctx *ctx, QNTP_dystrarray *out, const char *t1, const char *t2,
                 QNTP_nrules *rs, int64_t n, int64_t unit, const char *wordkey,
                 const char *pluralkey, const char *joinkey, const QNTP_hrule_numargs *a) {
  // Follows the steps of QNTP_hrule_number_chunk with one difference in effect: the join word is
  // also written after a whole-multiple entry. 230 with no plural for hundred reads the entry
  // "200", then the join word, and returns 30.
  if (n < unit) return n;
  int64_t q = n / unit;
  int64_t r = n % unit;
  auto entry = [&](const char *key) {
    const char *v = lkp(rs, t1, key);
    return *v ? v : lkp(rs, t2, key);
  };
  const char *W = entry(wordkey);
  const char *L = entry(pluralkey);
  const char *J = entry(joinkey);
  if (has_num(rs, t1, n)) {
    QNTP_hrule_output(out, lkp_num(rs, t1, n), -1);
    return 0;
  }
  // Without a group word for this count, the count alone would lose its size, so the key is the
  // full multiple: 200 instead of 2.
  bool whole_multiple = (q >= 2 && !*L) || (q == 1 && !*W);
  int64_t key = whole_multiple ? q * unit : q;
  if (!(q == 1 && *W && !*L)) {
    if (has_num(rs, t1, key)) {
      QNTP_hrule_output(out, lkp_num(rs, t1, key), -1);
    } else {
      // A missing multiple is read as its count: expanding the multiple itself would come
      // back here with the same number.
      QNTP_hrule_numargs sub = with_tables(a, t1, t2);
      sub.leading_zero = 0;
      char buf[kNumSz];
      QNTP_ltoa(q, buf, kNumSz);
      QNTP_hrule_numbers_recursive_pt(ctx, buf, out, &sub);
    }
  }
  const char *mkey = q >= 2 ? pluralkey : wordkey;
  if (r == 0) {
    QNTP_hrule_output(out, lkp(rs, t1, mkey), -1);
    return 0;
  }
  QNTP_hrule_output(out, lkp(rs, t2, mkey), -1);
  QNTP_hrule_output(out, J, -1);
  return r;
}

const char kTenTwenty[] = "digitlkp_ten_twenty";
const char kExceptions[] = "digitlkp_exceptions";

// Chinese and Japanese tens: a number the parent table knows is read from the ten-to-twenty
// table (10 to 19) or the digit table when either has it.
void cjk_below_hundred(QNTP_nrules_ctx *ctx, QNTP_nrules *rs, QNTP_dystrarray *out, int64_t n,
                       const QNTP_hrule_numargs *a) {
  // The parent decides whether the number is read as one piece. If the chosen table has no word
  // for it, tens and units are put together in the usual way.
  if (n > 0 && has_num(rs, a->parent, n)) {
    const char *v = lkp_num(rs, (n >= 10 && n <= 19) ? kTenTwenty : a->digits, n);
    if (*v) {
      QNTP_hrule_output(out, v, -1);
      return;
    }
  }
  expand_below_hundred(ctx, rs, out, n, a);
}

struct CjkGroup {
  int64_t unit;
  const char *word, *plural, *join;
};
// Large numbers are counted in steps of ten thousand: 12345678 is 1234 ten-thousands and 5678. The
// count 1234 is in turn expanded through the thousand and hundred entries. The order must stay
// from large to small.
const CjkGroup kCjk[] = {
    {100000000LL, "hundred_million", "hundred_million_plural", "hundred_million_join"},
    {10000LL, "ten_thousand", "ten_thousand_plural", "ten_thousand_join"},
    {1000LL, "thousand", "thousand_plural", "thousand_join"},
    {100LL, "hundred", "hundred_plural", "hundred_join"},
};

// This and the adapters after it have the expander signature, so they can be passed to
// run_expander. Some are also passed to QNTP_hrule_number_chunk, which then reads a group's count
// by the rules of the same language and not by the generic ones.
int zh_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  return QNTP_hrule_numbers_recursive_zh(ctx, text, out, args);
}
int ja_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  return QNTP_hrule_numbers_recursive_ja(ctx, text, out, args);
}
int gd_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  return QNTP_hrule_numbers_recursive_gd(ctx, text, out, args);
}
int lt_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  return QNTP_hrule_numbers_recursive_lt(ctx, text, out, args);
}
int pt_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  return QNTP_hrule_numbers_recursive_pt(ctx, text, out, args);
}
int ru_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  slavic(ctx, text, out, args, false);
  return 1;
}
int pl_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  slavic(ctx, text, out, args, true);
  return 1;
}

int ro_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  // Uses the generic sequence of groups with two changes: the plural key depends on the count, and
  // counts are looked up in the feminine table first, through chunk_ro.
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  for (const GroupKeys &k : kLarge) {
    if (n < k.unit) continue;
    const char *pl = romanian_plural(k, n / k.unit);
    // Here the table chosen is only the fallback behind the feminine one. With join set, 2300
    // falls back on the case table and 2050 on the parent.
    bool case_table = a.agree_all || (n % k.unit >= 100 && a.join);
    n = chunk_ro(ctx, out, case_table ? a.digits : a.parent, rs, n, k.unit, k.word, pl, k.join,
                 &a);
  }
  if (n >= 100)
    n = chunk_ro(ctx, out, a.agree_all ? a.digits : a.parent, rs, n, 100, "hundred",
                 n / 100 < 2 ? "hundred" : "hundred_plural", "hundred_join", &a);
  expand_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

const char kNeut[] = "digitlkp_neut";
const char kNeutOne[] = "digitlkp_neut_one";

int no_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  // Has to be taken before the groups use up n: the join decision near the end needs the last
  // three digits of the full number.
  int64_t below_thousand = n % 1000;
  bool grouped = false;
  for (int i = 0; i < 2; ++i) {
    const GroupKeys &k = kLarge[i];
    if (n < k.unit) continue;
    n = QNTP_hrule_number_chunk(ctx, out, a.digits, a.parent, rs, n, k.unit, k.word, k.plural,
                                k.join, &a, nullptr);
    grouped = true;
  }
  if (n >= 1000) {
    int64_t c = n / 1000;
    // Counts such as 101 and 201 end in a one that takes the neuter table before the thousands.
    const char *t1 = (c > 100 && c % 100 == 1) ? kNeut : a.digits;
    // The join word after the thousands stands only before a last part below a hundred
    // (below); the group itself writes none, or it would stand twice or before hundreds.
    n = QNTP_hrule_number_chunk(ctx, out, t1, a.parent, rs, n, 1000, "thousand", "thousand",
                                "", &a, nullptr);
    grouped = true;
  }
  if (n >= 100) {
    // A single hundred, 100 to 199, reads its count from the neuter table.
    const char *t1 = n / 100 == 1 ? kNeut : a.digits;
    n = QNTP_hrule_number_chunk(ctx, out, t1, a.parent, rs, n, 100, "hundred", "hundred",
                                "hundred_join", &a, nullptr);
    grouped = true;
  }
  // 1005 and 1000042 get the join word before their last part; 1234 does not, because hundreds
  // stand between, and a bare 42 does not, because no group came before it.
  if (grouped && below_thousand >= 1 && below_thousand <= 99)
    QNTP_hrule_output(out, lkp(rs, a.parent, "thousand_join"), -1);
  expand_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

int da_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  bool grouped = false;
  // True for counts above 100 whose last two digits are 21 or more: 121 and 245, but not 120 or
  // 21.
  auto high_neuter = [](int64_t c) { return c > 100 && c % 100 >= 21; };
  for (int i = 0; i < 2; ++i) {
    const GroupKeys &k = kLarge[i];
    if (n < k.unit) continue;
    int64_t c = n / k.unit;
    // Millions and billions also exclude counts ending in 0, so 121 takes the neuter table and 130
    // does not. Both tables are replaced, which leaves no fallback on the usual ones.
    bool neut = c % 10 != 0 && high_neuter(c);
    const char *t1 = neut ? kNeut : a.digits;
    const char *t2 = neut ? kNeut : a.parent;
    n = QNTP_hrule_number_chunk(ctx, out, t1, t2, rs, n, k.unit, k.word, k.plural, k.join, &a,
                                nullptr);
    grouped = true;
  }
  if (n >= 1000) {
    int64_t c = n / 1000;
    const char *t1 = a.digits;
    const char *t2 = a.parent;
    // One thousand and the high counts take neuter words. kNeutOne is used when the thousands open
    // the number, kNeut when a larger group was spoken before them; the hundreds below follow the
    // same rule.
    if (c == 1 || high_neuter(c)) t1 = t2 = grouped ? kNeut : kNeutOne;
    n = QNTP_hrule_number_chunk(ctx, out, t1, t2, rs, n, 1000, "thousand", "thousand",
                                "thousand_join", &a, nullptr);
    grouped = true;
  }
  bool hundreds = false;
  // Keeps the value below a thousand before the hundreds are taken off, for the join test that
  // follows.
  int64_t below_thousand = n;
  if (n >= 100) {
    n = QNTP_hrule_number_chunk(ctx, out, grouped ? kNeut : kNeutOne, a.parent, rs, n, 100,
                                "hundred", "hundred", "hundred_join", &a, nullptr);
    grouped = true;
    hundreds = true;
  }
  if (n > 0) {
    // After hundreds the join word stands before even tens or a rest below 20: 120 and 105 get it,
    // 125 does not. Without hundreds it needs a larger group in front: 1005 and 1042 get it, a
    // bare 42 does not.
    bool join = hundreds ? (below_thousand % 10 == 0 || below_thousand % 100 < 20) : grouped;
    if (join) QNTP_hrule_output(out, lkp(rs, a.parent, "tens_join"), -1);
  }
  expand_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

int ar_expander(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                const QNTP_hrule_numargs *args) {
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  for (const GroupKeys &k : kLarge) {
    if (n < k.unit) continue;
    int64_t c = n / k.unit;
    // Counts of one and two take the singular key in both slots and need chunk_joined, because an
    // entry such as "2000" holds the count and the group word together and brings no join word.
    // From three on the 3_9 plural is used.
    if (c <= 2)
      n = chunk_joined(ctx, out, a.parent, a.parent, rs, n, k.unit, k.word, k.word, k.join,
                       &a);
    else
      n = QNTP_hrule_number_chunk(ctx, out, a.parent, a.parent, rs, n, k.unit, k.word,
                                  k.plural_3_9, k.join, &a, nullptr);
  }
  if (n >= 100)
    n = chunk_joined(ctx, out, a.parent, a.parent, rs, n, 100, "hundred", "hundred",
                     "hundred_join", &a);
  expand_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

}  // namespace

extern "C" {

// Reads the large groups with chunk_pt, decides on a join word from what is left, then reads
// hundreds, tens and units. It also expands the counts of its own groups.
int QNTP_hrule_numbers_recursive_pt(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  const char *t1 = a.agree_all ? a.digits : a.parent;
  bool grouped = false;
  for (const GroupKeys &k : kLarge) {
    if (n < k.unit) continue;
    n = chunk_pt(ctx, out, t1, a.parent, rs, n, k.unit, k.word, k.plural, k.join, &a);
    grouped = true;
  }
  // These are the hundreds and the rest after the large groups. 1200 leaves h = 2, m = 0 and 1034
  // leaves h = 0, m = 34, and both get the join word; 1234 leaves both parts non-zero and gets
  // none.
  int64_t h = n / 100;
  int64_t m = n % 100;
  // The join word stands only after a larger group, before an even hundred or a number
  // below a hundred: a number that has no larger group starts with no join word.
  if (grouped && ((m == 0 && h > 0) || (m > 0 && h == 0)))
    QNTP_hrule_output(out, lkp(rs, a.parent, "tens_join"), -1);
  if (n >= 100)
    n = chunk_pt(ctx, out, t1, a.parent, rs, n, 100, "hundred", "hundred_plural",
                 "hundred_join", &a);
  QNTP_hrule_numargs below = a;
  below.no_join_delim = 0;
  // The digit table's join word is preferred here, whereas expand_below_hundred reads it from the
  // parent alone. That is why tens with units are written in this function.
  const char *J = lkp(rs, a.digits, "tens_join");
  if (!*J) J = lkp(rs, a.parent, "tens_join");
  int64_t u = n % 10;
  int64_t t = n - u;
  // Even tens, bare units and numbers with an entry in both tables need no join word and go on to
  // expand_below_hundred.
  if (t != 0 && u != 0 && !(has_num(rs, a.parent, n) && has_num(rs, a.digits, n))) {
    // Tens and units around the join word of the digit table, each its own word.
    const char *T = lkp_num(rs, a.reverse_tens ? a.digits : a.parent, t);
    if (!*T) {
      char buf[kNumSz];
      QNTP_ltoa(t, buf, kNumSz);
      QNTP_logger_set_error(logger_of(ctx), QNTP_ERR_MSG_WARN, "H - number missing tens item ",
                            buf);
    }
    const char *U = lkp_num(rs, a.reverse_tens ? a.parent : a.digits, u);
    QNTP_hrule_output(out, a.reverse_tens ? U : T, -1);
    QNTP_hrule_output(out, J, -1);
    QNTP_hrule_output(out, a.reverse_tens ? T : U, -1);
    return 1;
  }
  expand_below_hundred(ctx, rs, out, n, &below);
  return 1;
}

int QNTP_hrule_numbers_pt(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, pt_expander);
}

int QNTP_hrule_numbers_ru(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, ru_expander);
}

int QNTP_hrule_numbers_pl(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, pl_expander);
}

int QNTP_hrule_numbers_recursive_lt(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  for (const GroupKeys &k : kLarge) {
    if (n < k.unit) continue;
    const char *pl = lithuanian_plural(k, n / k.unit);
    // Both tables are the parent, so counts and words of the large groups never take the case
    // form; only hundreds (under agree_all) and the last part do. Counts are expanded by the
    // Lithuanian rules themselves.
    n = QNTP_hrule_number_chunk(ctx, out, a.parent, a.parent, rs, n, k.unit, k.word, pl,
                                k.join, &a, lt_expander);
  }
  if (n >= 100)
    n = QNTP_hrule_number_chunk(ctx, out, a.agree_all ? a.digits : a.parent, a.parent, rs, n,
                                100, "hundred", "hundred_plural", "hundred_join", &a,
                                lt_expander);
  expand_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

int QNTP_hrule_numbers_lt(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, lt_expander);
}

int QNTP_hrule_numbers_lt_with_ending(QNTP_nrules_ctx *ctx, const char *text,
                                      QNTP_dystrarray *out, QNTP_dystrarray *com_args,
                                      QNTP_str2str *hrule_args) {
  // Splits "25-as" at the dash, reads 25 as a number and glues "as" to the last word written. In
  // "-5-as" the search starts after the sign, so the number is "-5". With no dash the whole text
  // is a number.
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(ctx, com_args, hrule_args, &args);
  // A leading minus sign belongs to the number, not to an ending.
  const char *dash = std::strchr(*text == '-' ? text + 1 : text, '-');
  if (!dash) {
    QNTP_hrule_numbers_recursive_lt(ctx, text, out, &args);
    return 1;
  }
  std::string number(text, static_cast<size_t>(dash - text));
  // Comparing the sizes shows whether this number wrote a word. Without that check the ending
  // could be glued to a word that was in out before the call.
  uint32_t before = QNTP_dystrarray_sz(out);
  QNTP_hrule_numbers_recursive_lt(ctx, number.c_str(), out, &args);
  uint32_t after = QNTP_dystrarray_sz(out);
  // The ending joins a word this number wrote; with none written it stands alone.
  if (dash[1]) {
    if (after > before)
      QNTP_dystrarray_append(out, after - 1, dash + 1, -1);
    else
      add_word(out, dash + 1);
  }
  return 1;
}

int QNTP_hrule_numbers_no(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, no_expander);
}

int QNTP_hrule_numbers_ro(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, ro_expander);
}

int QNTP_hrule_numbers_da(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, da_expander);
}

int QNTP_hrule_numbers_ar(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(ctx, com_args, hrule_args, &args);
  // Unlike the handlers that go through run_expander, this one follows a variant argument itself.
  // variant_handler returns NULL for this handler's own name, so the call cannot loop.
  QNTP_hrule_fn other = variant_handler(args.variant, QNTP_hrule_numbers_ar);
  if (other) return other(ctx, text, out, com_args, hrule_args);
  ar_expander(ctx, text, out, &args);
  return 1;
}

int QNTP_hrule_numbers_recursive_zh(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  for (const CjkGroup &g : kCjk) {
    if (n < g.unit) continue;
    int64_t c = n / g.unit;
    // True when the digit right after this group is zero: 1005 leaves 5, below 100, while 1500
    // leaves 500. It also holds when nothing follows. Such groups use the parent table instead of
    // the case table.
    bool zero_follows = n % g.unit < g.unit / 10;
    const char *t1 = zero_follows ? a.parent : a.digits;
    const char *t2 = a.parent;
    // A count of exactly two has tables of its own: 2005 uses the join variant and 2500 the plain
    // one. For thousands the plain one is also the second table, so it supplies the group word
    // before a remainder.
    if (c == 2) {
      t1 = zero_follows ? "digitlkp_alt_2_join" : "digitlkp_alt_2";
      if (g.unit == 1000) t2 = "digitlkp_alt_2";
    }
    n = QNTP_hrule_number_chunk(ctx, out, t1, t2, rs, n, g.unit, g.word, g.plural, g.join, &a,
                                zh_expander);
  }
  cjk_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

int QNTP_hrule_numbers_zh(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, zh_expander);
}

int QNTP_hrule_numbers_recursive_ja(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  for (const CjkGroup &g : kCjk) {
    if (n < g.unit) continue;
    int64_t c = n / g.unit;
    const char *t1;
    // From ten thousand up the count chooses the table: 10 to 19 use the case table, others the
    // ten-to-twenty table. Below that the next digit decides: 3200 has hundreds after the
    // thousands and uses the case table, 3050 uses the parent.
    if (g.unit >= 10000)
      t1 = (c >= 10 && c <= 19) ? a.digits : kTenTwenty;
    else if (g.unit == 1000)
      t1 = n % 1000 >= 100 ? a.digits : a.parent;
    else
      t1 = n % 100 >= 10 ? a.digits : a.parent;
    n = QNTP_hrule_number_chunk(ctx, out, t1, a.parent, rs, n, g.unit, g.word, g.plural,
                                g.join, &a, ja_expander);
  }
  cjk_below_hundred(ctx, rs, out, n, &a);
  return 1;
}

int QNTP_hrule_numbers_ja(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, ja_expander);
}

// Classifies the number first, because the tables and join words depend on its last two digits,
// then reads the groups from large to small and the rest below a hundred.
int QNTP_hrule_numbers_recursive_gd(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_hrule_numargs a = tables_of(args);
  int64_t n = 0;
  if (!lead_in(ctx, text, out, &a, &n)) return 1;
  QNTP_nrules *rs = rules_of(ctx);
  // Taken from the full number, before the groups reduce n. E marks a number above 100 ending in 1
  // to 19, such as 105 or 1012; L marks one ending in even tens from 20 on, such as 150. The two
  // never hold together, so at most one join word follows the hundreds.
  int64_t last_two = n % 100;
  bool E = n > 100 && last_two >= 1 && last_two <= 19;
  bool L = n > 100 && !E && n % 10 == 0 && n % 100 != 0;
  bool first_d = a.agree_all && (n <= 100 || E);
  bool grouped = false;
  // Agreement holds for the first group only; a number without groups agrees throughout.
  auto table1 = [&]() { return !grouped && first_d ? a.digits : a.parent; };
  for (int i = 0; i < 2; ++i) {
    const GroupKeys &k = kLarge[i];
    if (n < k.unit) continue;
    n = QNTP_hrule_number_chunk(ctx, out, table1(), a.parent, rs, n, k.unit, k.word, k.plural,
                                k.join, &a, gd_expander);
    grouped = true;
  }
  // Below a million the leading digit is spoken as hundreds, through the entry for 100 to 900:
  // 345000 looks up "300", writes the hundred-thousand join word and leaves 45000 for the
  // thousands group. 300000 leaves less than a thousand, so the thousand word is written at once.
  if (n >= 100000) {
    const char *t1 = table1();
    QNTP_hrule_output(out, lkp_num(rs, t1, (n / 100000) * 100), -1);
    n %= 100000;
    QNTP_hrule_output(out, lkp(rs, a.parent, n < 1000 ? "thousand" : "hundred_thousand_join"),
                      -1);
    grouped = true;
  }
  if (n >= 1000) {
    n = QNTP_hrule_number_chunk(ctx, out, table1(), a.parent, rs, n, 1000, "thousand",
                                "thousand_plural", "thousand_join", &a, gd_expander);
    grouped = true;
  }
  if (n >= 100) {
    // The join after the hundreds depends on what follows them (below), so the group itself
    // writes none: its own join word would stand twice.
    n = QNTP_hrule_number_chunk(ctx, out, table1(), a.parent, rs, n, 100, "hundred",
                                "hundred_plural", "", &a, gd_expander);
    // 150 gets the parent's hundred join word and 105 the join word of the exceptions table; 125
    // gets neither.
    if (L) QNTP_hrule_output(out, lkp(rs, a.parent, "hundred_join"), -1);
    if (E) QNTP_hrule_output(out, lkp(rs, kExceptions, "tens_join"), -1);
    grouped = true;
  }
  // A number without any group uses the digit table even when agree_all is off.
  bool took_d = first_d || !grouped;
  const char *agree = took_d ? a.digits : a.parent;
  if (n == 0) return 1;
  // The parent decides whether the rest is read as one piece; the word itself comes from the
  // exceptions table for E and from the agreeing table otherwise. If that table lacks it, tens and
  // units are put together below.
  if (has_num(rs, a.parent, n)) {
    const char *v = lkp_num(rs, E ? kExceptions : agree, n);
    if (*v) {
      QNTP_hrule_output(out, v, -1);
      return 1;
    }
  }
  int64_t u = n % 10;
  int64_t t = n - u;
  // Units standing alone take the digit table, units after tens the agreeing one, and E overrides
  // both.
  const char *U = u ? lkp_num(rs, E ? kExceptions : (t ? agree : a.digits), u) : QNTP_EMPTY_STRING;
  if (t == 0) {
    QNTP_hrule_output(out, U, -1);
    return 1;
  }
  // Tens come from the parent first and from the digit table only if it has none; if both lack
  // them, a warning is logged and the other parts are still written.
  const char *T = lkp_num(rs, a.parent, t);
  if (!*T) T = lkp_num(rs, a.digits, t);
  if (!*T) {
    char buf[kNumSz];
    QNTP_ltoa(t, buf, kNumSz);
    QNTP_logger_set_error(logger_of(ctx), QNTP_ERR_MSG_WARN, "H - number missing tens item ", buf);
  }
  if (u == 0) {
    QNTP_hrule_output(out, T, -1);
    return 1;
  }
  QNTP_hrule_output(out, a.reverse_tens ? U : T, -1);
  QNTP_hrule_output(out, lkp(rs, a.digits, "tens_join"), -1);
  QNTP_hrule_output(out, a.reverse_tens ? T : U, -1);
  return 1;
}

int QNTP_hrule_numbers_gd(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, gd_expander);
}

int QNTP_hrule_numbers_recursive_ga(QNTP_nrules_ctx *ctx, const char *text,
                                    QNTP_dystrarray *out, const QNTP_hrule_numargs *args) {
  // Both ga entry points share the gd expander, so a change to that expander affects both
  // languages.
  return QNTP_hrule_numbers_recursive_gd(ctx, text, out, args);
}

int QNTP_hrule_numbers_ga(QNTP_nrules_ctx *ctx, const char *text, QNTP_dystrarray *out,
                          QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  return run_expander(ctx, text, out, com_args, hrule_args, gd_expander);
}

}  // extern "C"
