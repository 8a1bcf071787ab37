#include "textdata/qntp_hrule.h"

#include <cstring>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_utf8.h"
#include "foundation/qntp_utf8_internal.h"
#include "textdata/qntp_nrules.h"
#include "textdata/qntp_tperror.h"
// Handlers read only the interpreter's rule set and logger fields.
#include "textproc/qntp_rinterp.h"

namespace {

// Room for any 64-bit number (the formatters want 30 bytes).
constexpr int32_t kNumSz = 30;
// Run texts and elided words are built here; longer ones are cut.
constexpr int32_t kRunSz = 256;
// The longest digit string read as one value: 18 digits always fit a signed 64-bit integer, so
// a maxlen raised past that still reads longer numbers digit by digit instead of wrapping.
constexpr int32_t kMaxDigits = 18;

const char kDigitTable[] = "digitlkp";

QNTP_nrules *rules_of(QNTP_rinterp *interp) { return interp ? interp->rules : nullptr; }
QNTP_logger *logger_of(QNTP_rinterp *interp) { return interp ? interp->logger : nullptr; }

const char *lkp(QNTP_nrules *rs, const char *table, const char *key, int32_t keylen = -1) {
  const char *v = QNTP_nrules_lkp(rs, table, -1, key, keylen);
  return v ? v : QNTP_EMPTY_STRING;
}


const char *lkp_num(QNTP_nrules *rs, const char *table, int64_t n) {
  char buf[kNumSz];
  QNTP_ltoa(n, buf, kNumSz);
  return lkp(rs, table, buf);
}

bool has_num(QNTP_nrules *rs, const char *table, int64_t n) { return *lkp_num(rs, table, n); }

// Value of key among alternating keys and values, or NULL.
const char *com_arg(QNTP_dystrarray *args, const char *key) {
  if (!args) return nullptr;
  for (const char *k = QNTP_dystrarray_idx(args, 0); k; ) {
    const char *v = QNTP_dystrarray_next(args, k);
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

bool flag_of(const char *v) { return v && (v[0] == 't' || v[0] == 'T'); }

// The first non-empty of a com argument, an hrule argument and a default.
const char *pick(QNTP_dystrarray *com, QNTP_str2str *hrule, const char *key, const char *def) {
  const char *v = com_arg(com, key);
  if (nonempty(v)) return v;
  v = hrule_arg(hrule, key);
  if (nonempty(v)) return v;
  return def;
}

using qn::tp::utf8_char_len;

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

int64_t digits_without_sep(const char *text, char sep) {
  int64_t n = 0;
  for (const char *p = text; *p; ++p)
    if (*p != sep || sep == '\0') ++n;
  return n;
}

// Generic one-group expander, used as the default of QNTP_hrule_number_chunk.
int generic_expander(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                     const QNTP_hrule_numargs *args) {
  return QNTP_hrule_numbers_recursive(interp, text, out, args);
}

void expand_below_hundred(QNTP_rinterp *interp, QNTP_nrules *rs, QNTP_dystrarray *out,
                          int64_t n, const QNTP_hrule_numargs *a) {
  const char *D = a->digits;
  const char *P = a->parent;
  int64_t u = n % 10;
  int64_t t = n - u;
  const char *T = QNTP_EMPTY_STRING;
  if (t != 0) {
    if (has_num(rs, P, n) && has_num(rs, D, n)) {
      QNTP_hrule_output(out, lkp_num(rs, D, n), -1);
      return;
    }
    T = lkp_num(rs, (u == 0 || a->reverse_tens) ? D : P, t);
    if (!*T) {
      char buf[kNumSz];
      QNTP_ltoa(t, buf, kNumSz);
      QNTP_logger_set_error(logger_of(interp), 15, "H - number missing tens item ", buf);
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
  if (*J) append_last(out, J);
  if (*second) append_last(out, second);
}

// Handlers of number expanders that other languages bring; until a language's expander is
// present its rules still run, and its numbers stay as written.
template <int kIndex>
int not_built(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
              QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  (void)com_args;
  (void)hrule_args;
  QNTP_logger_set_error(logger_of(interp), 15, "H - number handler not available ",
                        QNTP_HRULE_NAMES[kIndex]);
  if (out && text) add_word(out, text);
  return 1;
}

}  // namespace

extern "C" {

const char *const QNTP_HRULE_NAMES[QNTP_HRULE_COUNT + 1] = {
    "number",     "aschars",    "asdigits",   "none",       "number_pt",
    "roman",      "filter",     "numbers_ru", "numbers_pl", "numbers_zh",
    "numbers_gd", "numbers_ga", "numbers_lt", "numbers_lt_with_ending",
    "numbers_no", "numbers_ro", "numbers_da", "numbers_ja", "numbers_ar",
    "extdchars_it", ""};

const QNTP_hrule_fn QNTP_HRULES[QNTP_HRULE_COUNT + 1] = {
    QNTP_hrule_numbers, QNTP_hrule_aschars, QNTP_hrule_asdigits, QNTP_hrule_none,
    not_built<4>,       QNTP_hrule_roman,   QNTP_hrule_filter,   not_built<7>,
    not_built<8>,       not_built<9>,       not_built<10>,       not_built<11>,
    not_built<12>,      not_built<13>,      not_built<14>,       not_built<15>,
    not_built<16>,      not_built<17>,      not_built<18>,       QNTP_hrule_extdchars_it,
    nullptr};

void QNTP_hrule_output(QNTP_dystrarray *out, const char *text, int32_t n) {
  if (!out || !text) return;
  int64_t len = n < 0 ? static_cast<int64_t>(std::strlen(text)) : n;
  int64_t i = 0;
  while (i < len) {
    while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
    int64_t s = i;
    while (i < len && text[i] != ' ' && text[i] != '\t' && text[i] != '\0') ++i;
    if (i > s) QNTP_dystrarray_add(out, text + s, i - s);
    if (i < len && text[i] == '\0') break;
  }
}

void QNTP_hrule_parse_number_args(QNTP_rinterp *interp, QNTP_dystrarray *com_args,
                                  QNTP_str2str *hrule_args, QNTP_hrule_numargs *args) {
  if (!args) return;
  std::memset(args, 0, sizeof(*args));
  args->separator = ',';
  args->digits = kDigitTable;
  args->parent = kDigitTable;
  args->maxlen = 12;
  const char *c = com_arg(com_args, "case");
  if (nonempty(c)) args->digits = c;
  const char *m = com_arg(com_args, "maxlen");
  if (nonempty(m)) args->maxlen = QNTP_atoi(m, -1);
  if (!hrule_args) return;
  args->reverse_tens = flag_of(hrule_arg(hrule_args, "reverse_tens"));
  const char *sep = hrule_arg(hrule_args, "separator");
  if (sep) args->separator = sep[0];
  args->agree_all = flag_of(hrule_arg(hrule_args, "agree_all"));
  args->leading_zero = flag_of(hrule_arg(hrule_args, "leading_zero"));
  args->no_join_delim = flag_of(hrule_arg(hrule_args, "no_join_delim"));
  args->variant = hrule_arg(hrule_args, "variant");
  const char *parent = lkp(rules_of(interp), args->digits, "parent");
  if (*parent) args->parent = parent;
  args->join = flag_of(hrule_arg(hrule_args, "zh_number_join")) ||
               flag_of(hrule_arg(hrule_args, "en_number_join"));
  args->ignore_minus = flag_of(hrule_arg(hrule_args, "ignore_minus"));
}

int QNTP_hrule_numbers(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                       QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(interp, com_args, hrule_args, &args);
  if (nonempty(args.variant)) {
    size_t vlen = std::strlen(args.variant);
    for (int i = 0; i < QNTP_HRULE_COUNT; ++i) {
      if (std::strncmp(QNTP_HRULE_NAMES[i], args.variant, vlen) != 0) continue;
      // A variant that names this handler itself would only come back here.
      if (i != 0 && QNTP_HRULES[i] && QNTP_HRULES[i] != QNTP_hrule_numbers)
        return QNTP_HRULES[i](interp, text, out, com_args, hrule_args);
      break;
    }
  }
  QNTP_hrule_numbers_recursive(interp, text, out, &args);
  return 1;
}

int QNTP_hrule_numbers_recursive(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                                 const QNTP_hrule_numargs *args) {
  if (!text || !out || !args) return 0;
  QNTP_nrules *rs = rules_of(interp);
  const char *D = args->digits ? args->digits : kDigitTable;
  const char *P = args->parent ? args->parent : kDigitTable;
  QNTP_hrule_numargs a = *args;
  a.digits = D;
  a.parent = P;
  if (a.ignore_minus)
    while (*text == '-') ++text;
  const char *whole = lkp(rs, D, text);
  if (*whole) {
    QNTP_hrule_output(out, whole, -1);
    return 1;
  }
  int64_t ndigits = digits_without_sep(text, a.separator);
  if (ndigits > a.maxlen || ndigits > kMaxDigits) {
    for (const char *p = text; *p;) {
      int32_t cl = utf8_char_len(p);
      QNTP_hrule_output(out, lkp(rs, P, p, cl), -1);
      p += cl;
    }
    return 1;
  }
  if (a.leading_zero && text[0] == '0') {
    const char *zero = lkp(rs, D, "0");
    if (!*zero) zero = lkp(rs, P, "0");
    for (const char *p = text; *p == '0'; ++p) QNTP_hrule_output(out, zero, -1);
  }
  int64_t n = QNTP_atolsep(text, -1, a.separator);
  if (n < 0) {
    QNTP_hrule_output(out, lkp(rs, P, "-"), -1);
    n = -n;
  }
  struct Group {
    int64_t unit;
    const char *word, *plural, *join;
  };
  static const Group kGroups[] = {
      {1000000000LL, "billion", "billion_plural", "billion_join"},
      {1000000LL, "million", "million_plural", "million_join"},
      {1000LL, "thousand", "thousand_plural", "thousand_join"},
      {100LL, "hundred", "hundred_plural", "hundred_join"},
  };
  for (const Group &g : kGroups) {
    if (n < g.unit) continue;
    bool case_table = a.agree_all || (g.unit > 100 && n % g.unit >= 100 && a.join);
    n = QNTP_hrule_number_chunk(interp, out, case_table ? D : P, P, rs, n, g.unit, g.word,
                                g.plural, g.join, &a, nullptr);
  }
  expand_below_hundred(interp, rs, out, n, &a);
  return 1;
}

int64_t QNTP_hrule_number_chunk(QNTP_rinterp *interp, QNTP_dystrarray *out, const char *table1,
                                const char *table2, QNTP_nrules *rules, int64_t n, int64_t unit,
                                const char *wordkey, const char *pluralkey, const char *joinkey,
                                const QNTP_hrule_numargs *args, QNTP_hrule_expander expander) {
  if (!out || !table1 || !table2 || !args || unit <= 0 || n < unit) return n;
  if (!expander) expander = generic_expander;
  int64_t q = n / unit;
  int64_t r = n % unit;
  auto entry = [&](const char *key) {
    const char *v = lkp(rules, table1, key);
    return *v ? v : lkp(rules, table2, key);
  };
  const char *W = entry(wordkey);
  const char *L = entry(pluralkey);
  const char *J = entry(joinkey);
  bool bare_one = q == 1 && !*L && *W;
  if (has_num(rules, table1, n)) {
    QNTP_hrule_output(out, lkp_num(rules, table1, n), -1);
    return 0;
  }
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
      QNTP_hrule_output(out, lkp_num(rules, table1, q), -1);
    }
  } else if (q != n) {
    QNTP_hrule_numargs sub = *args;
    sub.digits = table1;
    sub.parent = table2;
    sub.leading_zero = 0;
    char buf[kNumSz];
    QNTP_ltoa(q, buf, kNumSz);
    expander(interp, buf, out, &sub);
  }
  const char *mkey = q >= 2 ? pluralkey : wordkey;
  if (r == 0) {
    QNTP_hrule_output(out, lkp(rules, table1, mkey), -1);
    return 0;
  }
  QNTP_hrule_output(out, lkp(rules, table2, mkey), -1);
  QNTP_hrule_output(out, J, -1);
  return r;
}

int QNTP_hrule_aschars(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                       QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  (void)com_args;
  (void)hrule_args;
  if (!text || !out) return 0;
  QNTP_nrules *rs = rules_of(interp);
  static const char *const kFallbacks[] = {"downcase", "symbols", "currency", "digitlkp"};
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    int32_t k = 1;
    while (std::strncmp(p + k * cl, p, static_cast<size_t>(cl)) == 0) ++k;
    int32_t runlen = k * cl;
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

int QNTP_hrule_asdigits(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                        QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  QNTP_hrule_numargs args;
  QNTP_hrule_parse_number_args(interp, com_args, hrule_args, &args);
  const char *table = args.digits;
  if (std::strcmp(table, kDigitTable) == 0) table = "asdigits";
  QNTP_nrules *rs = rules_of(interp);
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    add_word(out, lkp(rs, table, p, cl));
    p += cl;
  }
  return 1;
}

int QNTP_hrule_none(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                    QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  (void)interp;
  (void)com_args;
  (void)hrule_args;
  if (!text || !out) return 0;
  add_word(out, text);
  return 1;
}

int QNTP_hrule_roman(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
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
      total += pending;
      pending = v;
    } else {
      // A subtractive pair: its smaller value may not repeat the one before it (IIX), and
      // once a total exists the pair may not outgrow it.
      bool repeated = i >= 2 && value_of(text[i - 2]) == pending;
      if (repeated || (total > 0 && v > total)) {
        valid = false;
      } else {
        total += v - pending;
        subtracted = pending;
        pending = 0;
      }
    }
  }
  if (!valid) {
    add_word(out, text);
    return 1;
  }
  total += pending;
  char buf[kNumSz];
  QNTP_ltoa(total, buf, kNumSz);
  return QNTP_hrule_numbers(interp, buf, out, com_args, hrule_args);
}

int QNTP_hrule_filter(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                      QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  QNTP_nrules *rs = rules_of(interp);
  const char *symbols = pick(com_args, hrule_args, "symbols", "symbols");
  const char *currency = pick(com_args, hrule_args, "currency", "currency");
  const char *digits = pick(com_args, hrule_args, "case", kDigitTable);
  char run[kRunSz];
  int32_t runlen = 0;
  enum Kind { kNone, kNumber, kWord } kind = kNone;
  auto finish = [&]() {
    run[runlen] = '\0';
    int r = 1;
    if (kind == kNumber) r = QNTP_hrule_numbers(interp, run, out, com_args, hrule_args);
    if (kind == kWord) QNTP_hrule_word(interp, run, out, com_args, hrule_args);
    kind = kNone;
    runlen = 0;
    return r;
  };
  for (const char *p = text; *p;) {
    int32_t cl = utf8_char_len(p);
    const char *sym = lkp(rs, symbols, p, cl);
    if (!*sym) sym = lkp(rs, currency, p, cl);
    if (*sym) {
      if (kind != kNone) finish();
      QNTP_hrule_output(out, sym, -1);
      p += cl;
      continue;
    }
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
  if (kind == kNumber) return finish();
  finish();
  return 1;
}

int QNTP_hrule_word(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                    QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  const char *acro = pick(com_args, hrule_args, "acrolkp", "acrolkp");
  const char *aschars = com_arg(com_args, "aschars");
  if (!nonempty(aschars)) aschars = hrule_arg(hrule_args, "aschars");
  if (nonempty(aschars)) return QNTP_hrule_aschars(interp, text, out, com_args, hrule_args);
  const char *v = lkp(rules_of(interp), acro, text);
  if (*v)
    QNTP_hrule_output(out, v, -1);
  else
    add_word(out, text);
  return 1;
}

int QNTP_hrule_extdchars_it(QNTP_rinterp *interp, const char *text, QNTP_dystrarray *out,
                            QNTP_dystrarray *com_args, QNTP_str2str *hrule_args) {
  if (!text || !out) return 0;
  size_t len = std::strlen(text);
  if (len == 0 || text[len - 1] != '\'') {
    add_word(out, text);
    return 1;
  }
  size_t n = static_cast<size_t>(std::strchr(text, '\'') - text);
  if (n == 0) return 0;
  static const char *const kGrave[] = {"\xC3\xA0", "\xC3\xA8", "\xC3\xAC", "\xC3\xB2", "\xC3\xB9"};
  static const char kVowels[] = "aeiou";
  char word[kRunSz];
  char last = static_cast<char>(text[n - 1] | 0x20);
  const char *vowel = std::strchr(kVowels, last);
  size_t keep = vowel && last != '\0' ? n - 1 : n;
  // The word ends at its first blank; what does not fit the buffer is cut.
  const char *blank = static_cast<const char *>(std::memchr(text, ' ', keep));
  bool cut_at_blank = blank != nullptr;
  if (blank) keep = static_cast<size_t>(blank - text);
  if (keep > kRunSz - 3) keep = kRunSz - 3;
  std::memcpy(word, text, keep);
  size_t w = keep;
  if (vowel && last != '\0' && !cut_at_blank) {
    std::memcpy(word + w, kGrave[vowel - kVowels], 2);
    w += 2;
  }
  word[w] = '\0';
  QNTP_hrule_word(interp, word, out, com_args, hrule_args);
  return 1;
}

}  // extern "C"
