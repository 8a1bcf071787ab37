// The accent stage: Japanese accent phrases from the three rule tables and the words' accent
// data, Swedish and Norwegian compound stress and stress markup.
#include "textproc/qntp_jpaccent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "jpaccenting";

// Token feature 7: the word joins the accent phrase of the word before it. Feature 8: a compound
// piece that continues in the next token.
const int kJoined = QNTP_TOXFEAT_HOMOGRAPH;
const int kContinues = QNTP_TOXFEAT_DISAMBIGUATED;

// Rule modes: bit 128 moves the window phrase by phrase, bit 64 stops at the first rule that
// matches a word.
const int kWordMode = 128;
const int kFirstOnly = 64;

}  // namespace

struct QNTP_jpaccent : QNTP_tpstage {
  const char *language;  // data-base header values, borrowed; "" when none
  const char *region;
  QNTP_dystr *join;   // a compound's pronunciation while its pieces are joined
  QNTP_dystr *spare;  // a pronunciation being rewritten
  const QNTP_hashstrarray *compound;  // borrowed from the data base
  const QNTP_hashstrarray *accent;
  const QNTP_hashstrarray *numbers;
};

namespace {

const char *str(const char *s) { return s ? s : ""; }

void take_tpdb(QNTP_jpaccent *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->language = db ? str(QNTP_tpdb_header_val(db, "LANGUAGE", -1)) : "";
  s->region = db ? str(QNTP_tpdb_header_val(db, "REGION", -1)) : "";
  auto table = [db](const char *name) {
    return db ? static_cast<const QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, name)) : nullptr;
  };
  s->compound = table("TPOBJ_JPACCENT:COMPOUND");
  s->accent = table("TPOBJ_JPACCENT:ACCENT");
  s->numbers = table("TPOBJ_JPACCENT:NUMBERS");
}

// --- Words of a spurt ---

QNTP_toxtoken *token_at(QNTP_toxspurt *spurt, uint32_t i) {
  return QNTP_toxtoken_cast(QNTP_voidparray_idx(QNTP_toxspurt_tokens(spurt), i));
}

uint32_t token_count(QNTP_toxspurt *spurt) { return QNTP_voidparray_sz(QNTP_toxspurt_tokens(spurt)); }

// A word the stage works on: a "lex" tag and a norm text.
bool is_real(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return t && n && n[0] && QNTP_toxtoken_gettag(t, "lex");
}

bool feature(QNTP_toxtoken *t, int index) { return QNTP_toxtoken_getfeat(t, index) != 0; }

std::string phonemes_of(QNTP_toxtoken *t) {
  return str(QNTP_toxtoken_tagval(t, "lex", "phonemes"));
}

void set_phonemes(QNTP_toxtoken *t, const char *text) {
  QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
  if (lex) QNTP_toxtag_set_attrib(lex, "phonemes", -1, text, -1);
}

// A decimal "jtag" value; missing or not a number counts as 0.
int32_t jtag_number(QNTP_toxtoken *t, const char *attribute) {
  return QNTP_tpstage_parse_int(QNTP_toxtoken_tagval(t, "jtag", attribute), 0);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// --- Swedish and Norwegian ---

// The compound stress of one piece, on the digits of its pronunciation. first: the piece begins
// a compound; last: it ends one.
void compound_stress(QNTP_toxtoken *t, bool swedish, bool first, bool last) {
  std::string p = phonemes_of(t);
  size_t digits = 0, final_high = std::string::npos;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!is_digit(p[i])) continue;
    ++digits;
    if (p[i] >= '2') final_high = i;
  }
  if (!first && !last) {
    for (char &c : p)
      if (is_digit(c)) c = '0';
  } else if (first) {
    if (swedish) {
      for (char &c : p)
        if (is_digit(c)) c = c > '2' ? '3' : '0';
    } else if (digits >= 2) {
      for (char &c : p)
        if (c >= '0' && c <= '2') c = '0';
    } else {
      const char *compound = QNTP_toxtoken_tagval(t, "lex", "compound");
      if (compound && compound[0])
        for (char &c : p)
          if (is_digit(c)) {
            c = compound[0];
            break;
          }
    }
  } else if (swedish) {
    for (size_t i = 0; i < p.size(); ++i)
      if (is_digit(p[i])) p[i] = i == final_high ? '2' : '0';
  } else {
    for (char &c : p)
      if (is_digit(c)) c = c > '2' ? '2' : '0';
  }
  set_phonemes(t, p.c_str());
}

// A compound whose last piece still says that it continues: the spurt ended inside it.
void broken_compound(QNTP_jpaccent *s, QNTP_toxspurt *spurt, uint32_t at, const std::string &text) {
  QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_CRITICAL,
                        "Broken compound encountered!\n", text.c_str());
  // The dump goes to standard error beside the position line: standard output carries the
  // channel's own results in the tools.
  QNTP_dystr *dump = QNTP_dystr_new(nullptr, 256);
  for (uint32_t i = 0; dump && i < token_count(spurt); ++i) {
    QNTP_dystr_clear(dump);
    QNTP_toxtoken_print(token_at(spurt, i), dump);
    QNTP_errout_write(QNTP_dystr_cstr(dump), -1);
  }
  QNTP_dystr_delete(dump);
  QNTP_errout_printf("Pos: %d; norm: %s\n", static_cast<int>(at), text.c_str());
}

void nordic_spurt(QNTP_jpaccent *s, QNTP_toxspurt *spurt, bool swedish) {
  const uint32_t n = token_count(spurt);
  bool prev = false;
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_toxtoken *t = token_at(spurt, i);
    if (!is_real(t)) {
      prev = false;
      continue;
    }
    bool cont = feature(t, kContinues);
    if (prev || cont) compound_stress(t, swedish, !prev, !cont);
    prev = cont;
  }
  // The pieces go back into their first token, text and pronunciation.
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_toxtoken *head = token_at(spurt, i);
    const char *norm = QNTP_toxtoken_getnorm(head);
    if (!norm || !norm[0] || !feature(head, kContinues)) continue;
    std::string text = norm;
    QNTP_dystr_replace(s->join, phonemes_of(head).c_str(), -1);
    QNTP_toxtoken *last = head;
    uint32_t j = i + 1;
    for (; j < n && feature(last, kContinues); ++j) {
      QNTP_toxtoken *piece = token_at(spurt, j);
      text += str(QNTP_toxtoken_getnorm(piece));
      QNTP_toxtoken_set_norm(piece, "", 0);
      std::string p = phonemes_of(piece);
      QNTP_dystr_append(s->join, " . ", 3);
      QNTP_dystr_append(s->join, p.c_str(), static_cast<int64_t>(p.size()));
      set_phonemes(piece, "");
      last = piece;
    }
    if (feature(last, kContinues)) broken_compound(s, spurt, i, text);
    QNTP_toxtoken_set_norm(head, text.c_str(), static_cast<int>(text.size()));
    set_phonemes(head, QNTP_dystr_cstr(s->join));
    i = j - 1;
  }
}

void stress_markup(QNTP_jpaccent *s, QNTP_toxspurt *spurt) {
  bool seen2 = false;
  for (uint32_t i = 0; i < token_count(spurt); ++i) {
    QNTP_toxtoken *t = token_at(spurt, i);
    if (!is_real(t)) continue;
    const char *mark = str(QNTP_toxtoken_tagval(t, "lex", "stress"));
    bool three = std::strcmp(mark, "stress3") == 0;
    if (!three && std::strcmp(mark, "stress2") != 0) continue;
    std::string p = phonemes_of(t);
    if (p.find('2') != std::string::npos) seen2 = true;
    for (char &c : p) {
      if (three && (c == '1' || c == '4')) c = '3';
      if (!three && (c == '1' || c == '3' || c == '4')) c = seen2 ? '0' : '2';
    }
    QNTP_dystr_replace(s->spare, p.c_str(), -1);
    set_phonemes(t, QNTP_dystr_cstr(s->spare));
  }
}

// --- Japanese rules ---

// The words of one spurt and where the rules stand.
struct Phrase {
  std::vector<QNTP_toxtoken *> words;
  size_t at = 0;  // the current word
};

// The phrase head: the nearest word at or before k that does not join the one before it.
int64_t head_of(const Phrase &ph, size_t k) {
  for (int64_t i = static_cast<int64_t>(k); i >= 0; --i)
    if (!feature(ph.words[static_cast<size_t>(i)], kJoined)) return i;
  return -1;
}

QNTP_toxtoken *word(const Phrase &ph, int64_t k) {
  return k >= 0 && k < static_cast<int64_t>(ph.words.size()) ? ph.words[static_cast<size_t>(k)] : nullptr;
}

// What a pattern part compares: one word's values, or the marks before ("^") and after ("$")
// the words.
struct Values {
  std::string pos, norm, atype, aconr;
};

Values values_of(QNTP_toxtoken *t) {
  return {str(QNTP_toxtoken_getpos(t)), str(QNTP_toxtoken_getnorm(t)),
          str(QNTP_toxtoken_tagval(t, "jtag", "atype")), str(QNTP_toxtoken_tagval(t, "jtag", "aconr"))};
}

// The window holds, for the word before, the current word and the word after, either the word or
// a mark; its values are read when a rule asks, so that what an earlier rule set is seen.
struct Slot {
  QNTP_toxtoken *t;
  const char *mark;
};

struct Window {
  Slot before{nullptr, "^"}, current{nullptr, "^"}, after{nullptr, "^"};
};

Values value_at(const Phrase &ph, const Window &w, int offset) {
  const Slot *slot = offset == -1 ? &w.before : offset == 0 ? &w.current : offset == 1 ? &w.after : nullptr;
  if (slot) {
    if (slot->t) return values_of(slot->t);
    return {slot->mark, slot->mark, slot->mark, slot->mark};
  }
  int64_t k = static_cast<int64_t>(ph.at) + offset;
  if (k < 0) return {"", "^", "", ""};
  if (k >= static_cast<int64_t>(ph.words.size())) return {"", "$", "", ""};
  return values_of(ph.words[static_cast<size_t>(k)]);
}

// One alternative against a value: "*" is any word (not a mark); a '*' at the start, the end or
// inside asks for a prefix and a suffix.
bool wild_match(const std::string &alt, const std::string &v) {
  if (alt == "*") return v != "^" && v != "$";
  size_t first = alt.find('*');
  if (first == std::string::npos) return alt == v;
  size_t last = alt.rfind('*');
  std::string head = alt.substr(0, first), tail = alt.substr(last + 1);
  return v.size() >= head.size() + tail.size() && v.compare(0, head.size(), head) == 0 &&
         v.compare(v.size() - tail.size(), tail.size(), tail) == 0;
}

// Hierarchical part-of-speech match: v's parts are separated by '-' (v taken up to its first
// '_'); "x-" asks for v's first part, "-y" for its second, "x-y" for both; an alternative with a
// '-' needs a v with one, one without is compared with v's first part.
bool pos_match(const std::string &alt, const std::string &value) {
  if (alt.find('*') != std::string::npos) return wild_match(alt, value);
  size_t dash = value.find('-');
  size_t adash = alt.find('-');
  if (adash == std::string::npos) return alt == value.substr(0, dash);
  if (dash == std::string::npos) return false;
  std::string first = value.substr(0, dash);
  size_t dash2 = value.find('-', dash + 1);
  std::string second = value.substr(dash + 1, dash2 == std::string::npos ? std::string::npos : dash2 - dash - 1);
  if (adash + 1 == alt.size()) return alt.substr(0, adash) == first;
  if (adash == 0) return alt.substr(1) == second;
  return alt == first + "-" + second;
}

template <class Match>
bool any_alternative(const std::string &body, const std::string &value, Match match) {
  size_t at = 0;
  for (;;) {
    size_t bar = body.find('|', at);
    if (match(body.substr(at, bar == std::string::npos ? std::string::npos : bar - at), value)) return true;
    if (bar == std::string::npos) return false;
    at = bar + 1;
  }
}

// The atype of the word a letter names: C the current word, P the word before, T the phrase
// head; no such word counts as 0.
QNTP_toxtoken *named_word(const Phrase &ph, char which) {
  if (which == 'C') return word(ph, static_cast<int64_t>(ph.at));
  if (which == 'P') return word(ph, static_cast<int64_t>(ph.at) - 1);
  return word(ph, head_of(ph, ph.at));
}

bool part_matches(const Phrase &ph, const Window &w, int offset, char open, const std::string &body) {
  if (open == '{' && body.size() == 2 && std::strchr("CPT", body[0]) && (body[1] == '0' || body[1] == '+')) {
    int32_t atype = jtag_number(named_word(ph, body[0]), "atype");
    return body[1] == '0' ? atype == 0 : atype > 0;
  }
  Values v = value_at(ph, w, offset);
  switch (open) {
    case '[':
      return any_alternative(body, v.pos.substr(0, v.pos.find('_')), pos_match);
    case '(':
      return any_alternative(body, v.norm, wild_match);
    case '<':
      return any_alternative(body, v.aconr, wild_match);
    default: {
      size_t d1 = v.pos.find('-');
      size_t d2 = d1 == std::string::npos ? d1 : v.pos.find('-', d1 + 1);
      if (d2 == std::string::npos) return false;
      return any_alternative(body, v.pos.substr(d2 + 1), wild_match);
    }
  }
}

char closing(char open) {
  switch (open) {
    case '[': return ']';
    case '(': return ')';
    case '<': return '>';
    case '{': return '}';
    default: return 0;
  }
}

bool rule_matches(QNTP_jpaccent *s, const Phrase &ph, const Window &w, const char *pattern) {
  int offset = 0;
  int depth = 0;
  for (const char *p = pattern; *p; ++p) {
    if (closing(*p)) ++depth;
    else if (depth > 0 && std::strchr("])>}", *p)) --depth;
    else if (*p == '-' && depth == 0) --offset;
  }
  for (const char *p = pattern; *p;) {
    char c = *p;
    if (c == '-' || c == '+') {
      ++offset;
      ++p;
      continue;
    }
    char close = closing(c);
    if (!close) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_ERROR,
                            "Character not valid in rule.\n", pattern);
      ++p;
      continue;
    }
    const char *end = std::strchr(p + 1, close);
    if (!end) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_ERROR,
                            "Illegal archiphoneme rule, ignored.\n", pattern);
      return false;
    }
    if (!part_matches(ph, w, offset, c, std::string(p + 1, static_cast<size_t>(end - p - 1)))) return false;
    p = end + 1;
  }
  return true;
}

// Sets a "jtag" attribute of a word; 0 without the tag.
bool set_jtag(QNTP_toxtoken *t, const char *attribute, const char *value) {
  QNTP_toxtag *j = QNTP_toxtoken_gettag(t, "jtag");
  return j && QNTP_toxtag_set_attrib(j, attribute, -1, value, -1);
}

// An atype expression. The value A starts at 0; a pending operation o (first: choose the target)
// is applied by C, P and T to the current word, the word before and the phrase head, or by ')',
// '+' and '-' (when a number or an M is pending, which they use up) to the current word. Operations: 1 the target
// becomes that word and A 0; 2 and 16 add the pending number; 3 add the word's atype; 4 add its
// mora count (from ')', '+' and '-': the mora counts of the phrase from its head to the word
// before the current one); 5 add the accent-connection number of the current word for the part
// of speech of the word before. A number still pending at the end adds nothing.
void run_expression(QNTP_jpaccent *s, const Phrase &ph, const char *expr) {
  int op = 1;
  int64_t value = 0;
  QNTP_toxtoken *target = nullptr;
  std::string number;
  bool pending = false;
  auto apply = [&](QNTP_toxtoken *t, bool from_close) {
    switch (op) {
      case 1:
        target = t;
        value = 0;
        break;
      case 2:
      case 16:
        value += number.empty() ? 0 : std::atol(number.c_str());
        break;
      case 3:
        value += jtag_number(t, "atype");
        break;
      case 4:
        if (from_close) {
          int64_t h = head_of(ph, ph.at);
          for (int64_t k = h < 0 ? 0 : h; k < static_cast<int64_t>(ph.at); ++k) value += jtag_number(word(ph, k), "mora");
        } else {
          value += jtag_number(t, "mora");
        }
        break;
      case 5: {
        int32_t n = 0;
        QNTP_accentjp_get_aconrule(QNTP_toxtoken_tagval(t, "jtag", "acon"),
                                   QNTP_toxtoken_getpos(word(ph, static_cast<int64_t>(ph.at) - 1)), nullptr, &n);
        value += n;
        break;
      }
      default:  // 32: the operand after a '-' adds nothing
        break;
    }
  };
  QNTP_toxtoken *current = word(ph, static_cast<int64_t>(ph.at));
  for (const char *p = expr; *p; ++p) {
    char c = *p;
    if (c == 'C' || c == 'P' || c == 'T') {
      apply(named_word(ph, c), false);
      number.clear();
      pending = false;
    } else if (c == 'A') {
      op = 5;
      apply(current, false);
      number.clear();
      pending = false;
    } else if (is_digit(c)) {
      if (number.size() < 9) number.push_back(c);
      pending = true;
    } else if (c == 'M') {
      op = 4;
      pending = true;
    } else if (c == '(' || c == '}' || c == '{') {
      op = c == '{' ? 3 : 2;
      if (!pending) number.clear();
    } else if (c == ')') {
      // What a ')' applies is used up: left pending, a '+' after it would add it again.
      if (pending) apply(current, true);
      number.clear();
      pending = false;
    } else if (c == '+' || c == '-') {
      if (pending) apply(current, true);
      op = c == '+' ? 16 : 32;
      number.clear();
      pending = false;
    } else {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_ERROR,
                            "Unknown character in rule replacement.\n", expr);
    }
  }
  char text[24];
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  if (!target || !set_jtag(target, "atype", text))
    QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_ERROR,
                          "The jtag has not been set.\n", expr);
}

void replace(QNTP_jpaccent *s, const Phrase &ph, const char *replacement) {
  QNTP_toxtoken *t = word(ph, static_cast<int64_t>(ph.at));
  if (std::strcmp(replacement, "0") == 0 || std::strcmp(replacement, "1") == 0) {
    bool join = replacement[0] == '1';
    QNTP_toxtoken_setfeat(t, kJoined, join ? 1 : 0);
    set_jtag(t, "top", join ? "0" : "1");
    return;
  }
  run_expression(s, ph, replacement);
}

bool strong_break(QNTP_toxtoken *t) {
  for (int i = 0; i < QNTP_toxtoken_notags(t); ++i) {
    QNTP_toxtag *g = QNTP_toxtoken_tagidx(t, i);
    const char *name = QNTP_toxtag_name(g);
    if (name && std::strcmp(name, "break") == 0 && str(QNTP_toxtag_val(g, "type"))[0] == '4') return true;
  }
  return false;
}

void apply_rules(QNTP_jpaccent *s, Phrase &ph, const QNTP_hashstrarray *table, int mode) {
  Window w;
  bool had_next = false;
  const uint32_t nrules = QNTP_hashstrarray_sz(table);
  for (ph.at = 0; ph.at < ph.words.size(); ++ph.at) {
    QNTP_toxtoken *t = ph.words[ph.at];
    QNTP_toxtoken *next = strong_break(t) ? nullptr : word(ph, static_cast<int64_t>(ph.at) + 1);
    bool restart;
    if (mode & kWordMode) {
      restart = !feature(t, kJoined);
      if (next && !feature(next, kJoined)) next = nullptr;
    } else {
      restart = ph.at == 0 || !had_next;
    }
    w.before = restart ? Slot{nullptr, "^"} : w.current;
    w.current = {t, nullptr};
    w.after = next ? Slot{next, nullptr} : Slot{nullptr, "$"};
    had_next = next != nullptr;
    for (uint32_t r = 0; r < nrules; ++r) {
      const char *pattern = QNTP_hashstrarray_key(table, r);
      const char *replacement = QNTP_hashstrarray_entry(table, r);
      if (!pattern || !replacement || !rule_matches(s, ph, w, pattern)) continue;
      replace(s, ph, replacement);
      if (mode & kFirstOnly) break;
    }
  }
}

// The pitch marks: per accent phrase a count n from its atype; each mora's vowel gets 1 at n = 1,
// 2 on the high morae after the first while n is not 0, else 0.
void accent_marks(QNTP_jpaccent *s, Phrase &ph) {
  int32_t n = -1;
  bool first = true;
  for (size_t k = 0; k < ph.words.size(); ++k) {
    QNTP_toxtoken *t = ph.words[k];
    // A phrase cannot go on from the spurt before: its first word starts one whatever it says.
    if (k == 0 || !feature(t, kJoined)) {
      const char *atype = QNTP_toxtoken_tagval(t, "jtag", "atype");
      if (!atype) QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_CRITICAL,
                                        "Token does not have atype set\n", QNTP_toxtoken_getnorm(t));
      n = atype ? QNTP_tpstage_parse_int(atype, 0) : -1;
      if (n == 0) n = -1;
      first = true;
    }
    std::string p = phonemes_of(t);
    bool prev_consonant = false;
    for (size_t i = 0; i < p.size();) {
      while (i < p.size() && is_blank(p[i])) ++i;
      if (i >= p.size()) break;
      while (i < p.size() && !is_blank(p[i])) ++i;
      char &last = p[i - 1];
      bool consonant = false;
      if (last == '0' || last == '1' || last == '2') {
        last = n == 1 ? '1' : (!first && n != 0) ? '2' : '0';
        first = false;
        if (n > 0) --n;
      } else if (last == 'Q' || last == 'x') {
        if (n > 0) --n;
      } else {
        consonant = true;
        if (prev_consonant && n > 0) --n;
      }
      prev_consonant = consonant;
    }
    QNTP_dystr_replace(s->spare, p.c_str(), -1);
    set_phonemes(t, QNTP_dystr_cstr(s->spare));
  }
}

void japanese_spurt(QNTP_jpaccent *s, QNTP_toxspurt *spurt) {
  Phrase ph;
  for (uint32_t i = 0; i < token_count(spurt); ++i)
    if (is_real(token_at(spurt, i))) ph.words.push_back(token_at(spurt, i));
  apply_rules(s, ph, s->compound, 0);
  apply_rules(s, ph, s->accent, kWordMode | kFirstOnly);
  apply_rules(s, ph, s->numbers, kWordMode | kFirstOnly);
  accent_marks(s, ph);
}

}  // namespace

extern "C" {

int32_t QNTP_accentjp_get_aconrule(const char *acon, const char *prevpos, QNTP_dystr *rule,
                                   int32_t *number) {
  if (rule) QNTP_dystr_replace(rule, "*", 1);
  if (number) *number = 0;
  if (!acon || !acon[0]) return -1;
  const char *pos = str(prevpos);
  int32_t index = 0;
  for (const char *alt = acon;; ++index) {
    const char *end = std::strchr(alt, '/');
    if (!end) end = alt + std::strlen(alt);
    // Conditions end at the alternative's last '%'; each must be a prefix of the part of speech.
    const char *text = alt;
    bool holds = true;
    for (const char *c = alt; c < end; ++c) {
      if (*c != '%') continue;
      size_t len = static_cast<size_t>(c - text);
      if (std::strncmp(pos, text, len) != 0) holds = false;
      text = c + 1;
    }
    if (holds) {
      const char *at = static_cast<const char *>(std::memchr(text, '@', static_cast<size_t>(end - text)));
      if (rule) QNTP_dystr_replace(rule, text, static_cast<int64_t>((at ? at : end) - text));
      // The number ends at the '/' of the next alternative, where the decimal reading stops.
      if (number && at) *number = QNTP_tpstage_parse_int(at + 1, 0);
      return index;
    }
    if (!*end) return -1;
    alt = end + 1;
  }
}

QNTP_jpaccent *QNTP_jpaccent_new(QNTP_tpenv *env) {
  QNTP_jpaccent *s = static_cast<QNTP_jpaccent *>(QNTP_malloc(sizeof(QNTP_jpaccent)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  int made = QNTP_tpstage_init(s, env, kName, nullptr);
  s->join = QNTP_dystr_new(nullptr, 128);
  s->spare = QNTP_dystr_new(nullptr, 128);
  if (!made || !s->join || !s->spare) {
    QNTP_jpaccent_delete(s);
    return nullptr;
  }
  take_tpdb(s);
  return s;
}

void QNTP_jpaccent_reset(QNTP_jpaccent *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  QNTP_tpstage_reset(stage);
  QNTP_dystr_clear(stage->spare);
}

void QNTP_jpaccent_reset_tpdb(QNTP_jpaccent *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  take_tpdb(stage);
}

void QNTP_jpaccent_set_tables(QNTP_jpaccent *stage, const QNTP_hashstrarray *compound,
                              const QNTP_hashstrarray *accent, const QNTP_hashstrarray *numbers) {
  if (!stage) return;
  stage->compound = compound;
  stage->accent = accent;
  stage->numbers = numbers;
}

void QNTP_jpaccent_delete(QNTP_jpaccent *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_dystr_delete(stage->join);
  QNTP_dystr_delete(stage->spare);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_jpaccent_process(QNTP_jpaccent *stage, QNTP_toxspstream *spurts, int flag) {
  if (!stage) return spurts;
  QNTP_tpstage_begin(stage);
  const bool swedish = std::strcmp(stage->language, "sv") == 0;
  const bool nordic = swedish || std::strcmp(stage->language, "no") == 0;
  const bool japanese = !nordic && stage->compound && stage->accent && stage->numbers;
  const uint32_t n = QNTP_voidparray_sz(spurts);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, i));
    if (!spurt) continue;
    try {
      if (nordic) {
        nordic_spurt(stage, spurt, swedish);
        stress_markup(stage, spurt);
      } else if (japanese) {
        japanese_spurt(stage, spurt);
      }
    } catch (...) {
      // Only memory can fail here; the spurt goes on with what was done to it.
      QNTP_logger_set_error(QNTP_tpstage_logger(stage), QNTP_ERR_MSG_CRITICAL,
                            "Accent processing failed, spurt kept", kName);
    }
    QNTP_voidparray_add(stage->output, spurt);
  }
  return QNTP_tpstage_hand_over(stage, flag);
}

}  // extern "C"
