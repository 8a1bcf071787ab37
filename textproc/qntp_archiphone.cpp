/*
 * Resolves archiphones, the upper-case letters at the edges of a word's pronunciation, one token
 * at a time. For each word with a lex tag it builds a Context of previous, current and next word,
 * tries the table's entries on it as ordered rules, then looks up the same table by keys composed
 * from phone, word and tag, and writes a changed pronunciation back to the tag. The left neighbour
 * is carried in the stage from word to word and cleared at a type 4 break or the end of the spurt.
 * Without a table the pronunciations stay as they are.
 */
#include "textproc/qntp_archiphone.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_dystr.h"
#include "foundation/qntp_hashstrarray.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_config.h"
#include "textdata/qntp_toxspurt.h"
#include "textdata/qntp_toxstream.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "archiphone";
const size_t kMaxWord = 31;
const size_t kMaxPhonemes = 255;
const size_t kMaxAlternative = 18;
// A table whose values bring back archiphones could send the rule pass round for ever; a sound
// table resolves every archiphone in a few steps.
const int kMaxRestarts = 16;

}  // namespace

// The object comes from QNTP_malloc and is cleared by memset, so no constructor runs: members
// added here must stay plain pointers, arrays and numbers.
struct QNTP_archiphone : QNTP_tpstage {
  QNTP_dystr *scratch1;
  QNTP_dystr *scratch2;
  QNTP_voidparray *work;
  // The three prev_ buffers are the left context of the next word. "^" as tag and word, with empty
  // phonemes, means there is no left neighbour.
  char prev_tag[kMaxWord + 1];
  char prev_word[kMaxWord + 1];
  char prev_phonemes[kMaxPhonemes + 1];
  // Borrowed from the data base or from set_table, so delete does not free it. Null switches off
  // both the rules and the key lookups.
  QNTP_hashstrarray *table;
  int match_all;
};

namespace {

// dst needs room for most + 1 bytes, as the terminator follows the cut text. A null src gives an
// empty string.
void copy_cut(char *dst, const char *src, size_t most) {
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n > most) n = most;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool is_sep(char c) { return c == ' ' || c == '.'; }
bool is_archi_char(char c) { return c >= 'A' && c <= 'Z'; }

// Only the outermost byte counts: "a N" ends in an archiphone, "a N1" does not, because a digit
// stands last.
bool starts_archi(const std::string &p) { return !p.empty() && is_archi_char(p.front()); }
bool ends_archi(const std::string &p) { return !p.empty() && is_archi_char(p.back()); }

struct Phone {
  size_t begin;
  size_t end;  // one past the last byte
};

// The phones of a pronunciation with their byte spans; separators are blanks and dots.
std::vector<Phone> split(const std::string &p) {
  std::vector<Phone> out;
  size_t i = 0, n = p.size();
  while (i < n) {
    while (i < n && is_sep(p[i])) ++i;
    if (i >= n) break;
    size_t b = i;
    while (i < n && !is_sep(p[i])) ++i;
    out.push_back({b, i});
  }
  return out;
}

// Removes digits anywhere in the phone, whereas edge_phone drops at most one at the end. The cast
// matters because isdigit is undefined for negative char values.
std::string strip_digits(const std::string &phone) {
  std::string o;
  for (char c : phone)
    if (!std::isdigit(static_cast<unsigned char>(c))) o += c;
  return o;
}

std::string edge_phone(const std::string &p, bool last, bool keep_stress) {
  std::vector<Phone> ph = split(p);
  if (ph.empty()) return "";
  const Phone &e = last ? ph.back() : ph.front();
  std::string t = p.substr(e.begin, e.end - e.begin);
  if (!keep_stress && !t.empty() && std::isdigit(static_cast<unsigned char>(t.back()))) t.pop_back();
  return t;
}

// Table values write the blank between phones as an underscore, so "a_m" becomes "a m".
std::string value_text(const char *value) {
  std::string v = value ? value : "";
  for (char &c : v)
    if (c == '_') c = ' ';
  return v;
}

// Replaces bytes [b, e) of p by value; "0" removes them together with one separator beside them.
std::string replace_span(const std::string &p, size_t b, size_t e, const char *value) {
  // One separator has to go with the phone, or two would be left in a row. In "h N d" the span [2,
  // 3) grows to [2, 4) and leaves "h d"; at the end of the text the separator in front goes
  // instead, so "h N" leaves "h".
  if (value && std::strcmp(value, "0") == 0) {
    if (e < p.size() && is_sep(p[e]))
      ++e;
    else if (b > 0 && is_sep(p[b - 1]))
      --b;
    return p.substr(0, b) + p.substr(e);
  }
  return p.substr(0, b) + value_text(value) + p.substr(e);
}

bool replace_edge(std::string &p, bool last, const char *value) {
  std::vector<Phone> ph = split(p);
  if (ph.empty()) return false;
  const Phone &e = last ? ph.back() : ph.front();
  p = replace_span(p, e.begin, e.end, value);
  return true;
}

struct Word {
  std::string text;
  std::string tag;
  std::string phonemes;
};

struct Context {
  Word prev, cur, next;
  std::vector<QNTP_toxtoken *> words;  // the spurt's tokens with a lex tag and a norm text
  // Must advance in step with words. process_spurt raises it under the same conditions that put a
  // token on the list, otherwise offsets of two or more would reach the wrong word.
  int64_t index = -1;                  // the current token among them
};

const char *norm_of(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return n ? n : "";
}

std::string phonemes_of(QNTP_toxtoken *t) {
  const char *p = QNTP_toxtag_val(QNTP_toxtoken_gettag(t, "lex"), "phonemes");
  return p ? p : "";
}

std::string tag_of(QNTP_toxtoken *t) {
  const char *p = QNTP_toxtoken_getpos(t);
  return p ? p : "";
}

// Neighbours at distance one come from the context, which respects pauses and holds the left
// word's pronunciation from before its rewrite. Words further off are read from their tokens at
// the time of the call, so those to the left already show rewritten phonemes.
Word value_at(const Context &c, int offset) {
  if (offset == 0) return c.cur;
  if (offset == -1) return c.prev;
  if (offset == 1) return c.next;
  int64_t k = c.index + offset;
  if (k < 0) return {"^", "^", ""};
  if (k >= static_cast<int64_t>(c.words.size())) return {"$", "$", ""};
  QNTP_toxtoken *t = c.words[static_cast<size_t>(k)];
  return {norm_of(t), tag_of(t), phonemes_of(t)};
}

std::vector<std::string> alternatives(const std::string &test) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t bar = test.find('|', at);
    out.push_back(test.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  return out;
}

// A lone star accepts any value but the two boundary marks. "\2" demands equality with the second
// word or tag tested earlier in the rule and fails if there is none. "*ing" compares the tail and
// "un*" the head; anything else must be equal.
bool match_word(const std::string &alt, const std::string &value, const std::vector<std::string> &seen) {
  if (alt == "*") return value != "^" && value != "$";
  if (alt.size() == 2 && alt[0] == '\\' && alt[1] >= '1' && alt[1] <= '9') {
    size_t n = static_cast<size_t>(alt[1] - '1');
    return n < seen.size() && seen[n] == value;
  }
  if (alt.size() > 1 && alt[0] == '*') {
    std::string tail = alt.substr(1);
    return value.size() >= tail.size() && value.compare(value.size() - tail.size(), tail.size(), tail) == 0;
  }
  if (alt.size() > 1 && alt.back() == '*') {
    std::string head = alt.substr(0, alt.size() - 1);
    return value.compare(0, head.size(), head) == 0;
  }
  return alt == value;
}

struct Span {
  bool set = false;
  size_t begin = 0, end = 0;
};

// One phone alternative against a pronunciation, anchored at its start or its end; the span
// matched in bytes.
bool match_alternative(const std::string &alt, const std::string &p, bool at_start, Span *span) {
  std::vector<std::string> pat;
  size_t i = 0;
  while (i < alt.size()) {
    while (i < alt.size() && (alt[i] == '_' || is_sep(alt[i]))) ++i;
    if (i >= alt.size()) break;
    size_t b = i;
    while (i < alt.size() && alt[i] != '_' && !is_sep(alt[i])) ++i;
    pat.push_back(alt.substr(b, i - b));
  }
  if (pat.empty()) return false;
  // One digit anywhere in the alternative makes the whole comparison sensitive to stress. Without
  // one, digits are stripped from the pronunciation, so "a" matches both "a0" and "a1".
  bool stress = false;
  for (char c : alt)
    if (std::isdigit(static_cast<unsigned char>(c))) stress = true;
  std::vector<Phone> ph = split(p);
  if (pat.size() > ph.size()) return false;
  // Anchored at the end, "a_N" against "b a1 N" has 2 phones against 3, so it starts at phone 1
  // and the span is bytes [2, 6). The size test above keeps the subtraction from wrapping.
  size_t first = at_start ? 0 : ph.size() - pat.size();
  for (size_t k = 0; k < pat.size(); ++k) {
    const Phone &x = ph[first + k];
    std::string phone = p.substr(x.begin, x.end - x.begin);
    if (!stress) phone = strip_digits(phone);
    if (pat[k] != "?" && pat[k] != phone) return false;
  }
  if (span) {
    span->set = true;
    span->begin = ph[first].begin;
    span->end = ph[first + pat.size() - 1].end;
  }
  return true;
}

enum class Parse { Pass, Fail, Bad };

// Evaluates one rule against the context; span gets the stretch of the current word matched by a
// phone test on it.
Parse evaluate(QNTP_archiphone *s, const char *rule, const Context &c, int wcor, Span *span) {
  // Each plus or minus moves on by one word, and starting at -wcor lets the minus signs bring the
  // offset to 0. In "(the)-N" wcor is 1, so (the) tests the previous word and N the current one.
  int offset = -wcor;
  bool negate = false;
  std::vector<std::string> seen_words, seen_tags;
  const char *p = rule;
  while (*p) {
    char ch = *p;
    if (ch == '+' || ch == '-') {
      ++offset;
      ++p;
      continue;
    }
    if (ch == '^') {
      negate = true;
      ++p;
      continue;
    }
    bool ok;
    Word w = value_at(c, offset);
    if (ch == '(' || ch == '[') {
      const char close = ch == '(' ? ')' : ']';
      const char *e = std::strchr(p + 1, close);
      if (!e) return Parse::Bad;
      std::string body(p + 1, static_cast<size_t>(e - p - 1));
      if (body.find(ch) != std::string::npos) return Parse::Bad;
      ok = false;
      if (ch == '(') {
        for (const std::string &a : alternatives(body))
          if (match_word(a, w.text, seen_words)) ok = true;
        // Recorded after the alternatives are tried, so a back reference can see only earlier
        // groups. Nine entries suffice, as \9 is the highest reference.
        if (seen_words.size() < 9) seen_words.push_back(w.text);
      } else {
        std::string tag = w.tag;
        // A test without an underscore sees only the part of the tag before its first underscore:
        // [NN] accepts "NN_sg", while [NN_sg] is compared with the whole tag.
        if (body.find('_') == std::string::npos) {
          size_t u = tag.find('_');
          if (u != std::string::npos) tag.resize(u);
        }
        for (const std::string &a : alternatives(body))
          if (match_word(a, tag, seen_tags)) ok = true;
        if (seen_tags.size() < 9) seen_tags.push_back(tag);
      }
      p = e + 1;
    } else if (ch == ')' || ch == ']') {
      // Crossed pairs such as "(a[b)]" end here. rule_closed counts the two kinds apart and
      // accepts them, but the round group has already swallowed the opening square bracket.
      return Parse::Bad;
    } else {
      const char *e = p;
      while (*e && !std::strchr("[(+-^", *e)) ++e;
      std::string body(p, static_cast<size_t>(e - p));
      p = e;
      // Phones are tested on the side facing the word boundary: a word to the right at its start,
      // one to the left at its end. The current word is tested at its start if the rule has a left
      // context, else at its end.
      bool at_start = offset > 0 || (offset == 0 && wcor > 0);
      bool usable = true;
      // Without match_all a phone test on the current word can match only if the tested edge is an
      // archiphone.
      if (offset == 0 && !s->match_all)
        usable = at_start ? starts_archi(w.phonemes) : ends_archi(w.phonemes);
      ok = false;
      Span found;
      for (std::string a : alternatives(body)) {
        if (a.size() > kMaxAlternative) {
          QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                                "phonetic match too long in archiphone rule, truncated.\n", rule);
          a.resize(kMaxAlternative);
        }
        if (usable && match_alternative(a, w.phonemes, at_start, offset == 0 ? &found : nullptr)) {
          ok = true;
          // The first matching alternative fixes the span, so the order of alternatives within a
          // rule matters.
          break;
        }
      }
      if (ok && !negate && offset == 0) *span = found;
    }
    if (ok == negate) return Parse::Fail;
    negate = false;
  }
  return Parse::Pass;
}

bool rule_closed(const char *rule) {
  int depth_p = 0, depth_b = 0;
  for (const char *p = rule; *p; ++p) {
    if (*p == '(') ++depth_p;
    if (*p == ')') --depth_p;
    if (*p == '[') ++depth_b;
    if (*p == ']') --depth_b;
    if (depth_p < 0 || depth_b < 0 || depth_p > 1 || depth_b > 1) return false;
  }
  return depth_p == 0 && depth_b == 0;
}

// A minus inside a group belongs to the word there, so "(x-y)-N" counts 1 and not 2.
int getwcor(const char *rule) {
  int n = 0, depth = 0;
  for (const char *p = rule; p && *p; ++p) {
    if (*p == '(' || *p == '[') ++depth;
    else if (*p == ')' || *p == ']') { if (depth > 0) --depth; }
    else if (*p == '-' && depth == 0) ++n;
  }
  return n;
}

// The rule pass: true when it changed the phonemes.
void rule_pass(QNTP_archiphone *s, Context &c) {
  // Table order is rule order. After a replacement the scan starts again at entry 0, because the
  // new phonemes may suit an earlier rule.
  const uint32_t n = QNTP_hashstrarray_sz(s->table);
  int restarts = 0;
  uint32_t r = 0;
  while (r < n) {
    const char *rule = QNTP_hashstrarray_key(s->table, r);
    const char *value = QNTP_hashstrarray_entry(s->table, r);
    ++r;
    if (!rule || !rule[0]) continue;
    if (!rule_closed(rule)) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                            "Illegal archiphoneme rule, ignored.\n", rule);
      continue;
    }
    int wcor = getwcor(rule);
    Span span;
    Parse res = evaluate(s, rule, c, wcor, &span);
    if (res == Parse::Bad) {
      QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                            "Illegal archiphoneme rule, ignored.\n", rule);
      continue;
    }
    if (res != Parse::Pass) continue;
    std::string &p = c.cur.phonemes;
    // A phone test on the current word names the exact stretch to replace, which may cover several
    // phones. A rule without one replaces an archiphone edge, the end before the start, and is
    // passed over when neither edge is an archiphone.
    if (span.set) {
      p = replace_span(p, span.begin, span.end, value);
    } else if (ends_archi(p)) {
      replace_edge(p, true, value);
    } else if (starts_archi(p)) {
      replace_edge(p, false, value);
    } else {
      continue;
    }
    if (p.empty() || (!starts_archi(p) && !ends_archi(p))) return;
    // Sixteen restarts are allowed; a seventeenth replacement still stands but ends the pass.
    if (++restarts > kMaxRestarts) return;
    r = 0;
  }
}

// The mask bits are 1 for the phone, 2 for the tag and 4 for the word, and table keys must spell
// them in the order phone, word, tag. Mask 7 gives "N(in)[IN]", mask 5 "N(in)" and mask 0 nothing.
std::string part(const Word &w, const std::string &phone, int mask) {
  std::string o;
  if (mask & 1) o += phone;
  if (mask & 4) o += "(" + w.text + ")";
  if (mask & 2) o += "[" + w.tag + "]";
  return o;
}

// The best key of one side: outer masks over the current word, inner over the neighbour. With
// by_sum the sum of both masks decides, else the neighbour's alone; the first found wins ties.
const char *best_key(QNTP_archiphone *s, const Word &cur, const std::string &cur_phone, const Word &other,
                     const std::string &other_phone, bool end, const std::vector<int> &outer,
                     const std::vector<int> &inner, bool by_sum) {
  const char *best = nullptr;
  int best_score = -1;
  for (int mc : outer) {
    for (int mo : inner) {
      std::string key = end ? part(cur, cur_phone, mc) + "+" + part(other, other_phone, mo)
                            : part(other, other_phone, mo) + "-" + part(cur, cur_phone, mc);
      const char *v = QNTP_hashstrarray_lookup(s->table, key.c_str(), static_cast<int32_t>(key.size()));
      if (!v) continue;
      // By sum, "N(in)+b" scores 5 + 1 = 6 and beats "N+b" with 1 + 1 = 2. As the mask lists
      // descend, a tie goes to the key with the higher mask for the current word.
      int score = by_sum ? mc + mo : mo;
      if (score > best_score) {
        best_score = score;
        best = v;
      }
    }
  }
  return best;
}

void edge_lookups(QNTP_archiphone *s, Context &c) {
  std::string &p = c.cur.phonemes;
  // Estimates the longest key: 3 bytes for a phone, 2 for each pair of brackets, the word and the
  // tag, and 1 for the joining sign. From 257 on, words and tags are left out of the keys.
  auto side = [](const Word &w) { return 3 + 2 + w.text.size() + 2 + w.tag.size(); };
  const size_t longest = side(c.cur) + 1 + (side(c.next) > side(c.prev) ? side(c.next) : side(c.prev));
  std::vector<int> all = {7, 6, 5, 4, 3, 2, 1, 0};
  if (longest >= 257) all = {1, 0};
  // An archiphone for which no key is found is removed through "0". The start is tested
  // afterwards, on the text that this step leaves.
  if (ends_archi(p)) {
    const char *v = best_key(s, c.cur, edge_phone(p, true, false), c.next, edge_phone(c.next.phonemes, false, false),
                             true, all, all, true);
    replace_edge(p, true, v ? v : "0");
  }
  if (starts_archi(p)) {
    const char *v = best_key(s, c.cur, edge_phone(p, false, false), c.prev, edge_phone(c.prev.phonemes, true, false),
                             false, all, all, true);
    replace_edge(p, false, v ? v : "0");
  }
  if (!s->match_all) return;
  // Each mask here has bit 1, so a key must name the ordinary phone it changes. Only the
  // neighbour's mask ranks the keys, and without a hit the phone stays.
  std::vector<int> with_phone = {7, 5, 3, 1};
  if (longest >= 257) with_phone = {1};
  std::vector<Phone> ph = split(p);
  if (ph.empty()) return;
  const char *v = best_key(s, c.cur, edge_phone(p, true, false), c.next, edge_phone(c.next.phonemes, false, false),
                           true, with_phone, all, false);
  if (v) replace_edge(p, true, v);
  // The value may have removed the word's only phone, which leaves no start to look up.
  if (split(p).empty()) return;
  v = best_key(s, c.cur, edge_phone(p, false, false), c.prev, edge_phone(c.prev.phonemes, true, false), false,
               with_phone, all, false);
  if (v) replace_edge(p, false, v);
}

bool pause_after(QNTP_toxtoken *t) {
  const char *type = QNTP_toxtag_val(QNTP_toxtoken_gettag(t, "break"), "type");
  return type && type[0] == '4';
}

void process_spurt(QNTP_archiphone *s, QNTP_toxspurt *spurt) {
  QNTP_toxstream *tokens = QNTP_toxspurt_tokens(spurt);
  const int n = static_cast<int>(QNTP_voidparray_sz(tokens));
  Context c;
  // The list is completed before the first word is treated, as a rule may look several words
  // ahead.
  for (int i = 0; i < n; ++i) {
    QNTP_toxtoken *t = QNTP_toxtoken_cast(QNTP_voidparray_idx(tokens, static_cast<uint32_t>(i)));
    if (t && QNTP_toxtoken_gettag(t, "lex") && norm_of(t)[0]) c.words.push_back(t);
  }
  for (int i = 0; i < n; ++i) {
    QNTP_toxtoken *t = QNTP_toxtoken_cast(QNTP_voidparray_idx(tokens, static_cast<uint32_t>(i)));
    if (!t || !norm_of(t)[0]) continue;
    QNTP_toxtag *lex = QNTP_toxtoken_gettag(t, "lex");
    if (!lex) continue;
    ++c.index;
    c.cur = {norm_of(t), tag_of(t), phonemes_of(t)};
    c.prev = {s->prev_word, s->prev_tag, s->prev_phonemes};
    QNTP_toxtoken *next = QNTP_toxstream_next_realtk(tokens, i + 1);
    const bool pause = pause_after(t);
    if (!next || pause)
      c.next = {"$", "$", ""};
    else
      c.next = {norm_of(next), tag_of(next), phonemes_of(next)};
    // Shows later whether the tag needs writing, and is also what the next word sees on its left:
    // the edge as read, not as resolved.
    const std::string before = c.cur.phonemes;
    if (s->table) {
      // The rules run before the lookups because edge_lookups deletes an archiphone it has no key
      // for, which would leave the rules nothing to resolve.
      if (starts_archi(c.cur.phonemes) || ends_archi(c.cur.phonemes) || s->match_all) rule_pass(s, c);
      edge_lookups(s, c);
      if (c.cur.phonemes != before) {
        if (QNTP_toxtag_set_attrib(lex, "phonemes", -1, c.cur.phonemes.c_str(),
                                   static_cast<int>(c.cur.phonemes.size())) != 1)
          QNTP_logger_set_error(QNTP_tpstage_logger(s), QNTP_ERR_MSG_WARN,
                                "No tags available archiphoneme not set", c.cur.text.c_str());
      }
    }
    // Closes the other side of the pause: the word before it saw "$" on its right, and the word
    // after it will see "^" on its left.
    if (!next || pause) {
      copy_cut(s->prev_tag, "^", kMaxWord);
      copy_cut(s->prev_word, "^", kMaxWord);
      s->prev_phonemes[0] = '\0';
    } else {
      copy_cut(s->prev_tag, c.cur.tag.c_str(), kMaxWord);
      copy_cut(s->prev_word, c.cur.text.c_str(), kMaxWord);
      copy_cut(s->prev_phonemes, before.c_str(), kMaxPhonemes);
    }
  }
}

// Overrides earlier calls of set_table and set_match_all. Only the exact text "True" turns
// match_all on.
void fetch(QNTP_archiphone *s) {
  QNTP_tpdb *db = s->env ? s->env->tpdb : nullptr;
  s->table = static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_ARCHIS:DEFAULT"));
  const char *v = s->env && s->env->settings
                      ? QNTP_configsettings_lookup(s->env->settings, kName, -1, "match_all_phones", -1)
                      : nullptr;
  s->match_all = v && std::strcmp(v, "True") == 0;
}

}  // namespace

extern "C" {

QNTP_archiphone *QNTP_archiphone_new(QNTP_tpenv *env) {
  QNTP_archiphone *s = static_cast<QNTP_archiphone *>(QNTP_malloc(sizeof(QNTP_archiphone)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  int made = QNTP_tpstage_init(s, env, kName, nullptr);
  s->scratch1 = QNTP_dystr_newcustom(nullptr, 0, 128, 128);
  s->scratch2 = QNTP_dystr_newcustom(nullptr, 0, 128, 128);
  s->work = QNTP_voidparray_newcustom(128, 32, 128);
  // Checked once after all parts have been requested, so that delete can take back whatever was
  // made.
  if (!made || !s->scratch1 || !s->scratch2 || !s->work) {
    QNTP_archiphone_delete(s);
    return nullptr;
  }
  QNTP_archiphone_reset(s);
  fetch(s);
  return s;
}

// Clears the left context so that no word of an earlier text influences the next one; the table
// and match_all stay.
void QNTP_archiphone_reset(QNTP_archiphone *stage) {
  if (!stage) return;
  QNTP_tpstage_reset(stage);
  copy_cut(stage->prev_tag, "^", kMaxWord);
  copy_cut(stage->prev_word, "^", kMaxWord);
  stage->prev_phonemes[0] = '\0';
}

void QNTP_archiphone_reset_tpdb(QNTP_archiphone *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  fetch(stage);
}

void QNTP_archiphone_delete(QNTP_archiphone *stage) {
  if (!stage) return;
  QNTP_tpstage_free(stage);
  QNTP_dystr_delete(stage->scratch1);
  QNTP_dystr_delete(stage->scratch2);
  QNTP_voidparray_delete(stage->work);
  QNTP_free(stage);
}

void QNTP_archiphone_set_table(QNTP_archiphone *stage, QNTP_hashstrarray *table) {
  if (stage) stage->table = table;
}

void QNTP_archiphone_set_match_all(QNTP_archiphone *stage, int on) {
  if (stage) stage->match_all = on ? 1 : 0;
}

QNTP_toxspstream *QNTP_archiphone_process(QNTP_archiphone *stage, QNTP_toxspstream *spurts,
                                          int flag) {
  if (!stage) return spurts;
  QNTP_tpstage_begin(stage);
  const uint32_t nspurts = QNTP_voidparray_sz(spurts);
  for (uint32_t si = 0; si < nspurts; ++si) {
    QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, si));
    if (!spurt) continue;
    process_spurt(stage, spurt);
    // The spurt was edited in place, and the same pointer goes into the output list.
    QNTP_voidparray_add(stage->output, spurt);
  }
  return QNTP_tpstage_hand_over(stage, flag);
}

int QNTP_archiphone_getwcor(const char *rule) { return getwcor(rule); }

// Any position other than 0 selects the last phone, and out is left untouched when the result is
// 0.
int QNTP_archiphone_get_phone(QNTP_dystr *out, const char *phonemes, int position, int keep_stress) {
  if (!out || !phonemes) return 0;
  std::string p = phonemes;
  if (split(p).empty()) return 0;
  std::string e = edge_phone(p, position != 0, keep_stress != 0);
  QNTP_dystr_replace(out, e.c_str(), static_cast<int64_t>(e.size()));
  return 1;
}

int QNTP_archiphone_replace_phone(QNTP_dystr *out, const char *phonemes, const char *value,
                                  int position) {
  if (!out || !phonemes) return 0;
  std::string p = phonemes;
  if (!replace_edge(p, position != 0, value)) return 0;
  QNTP_dystr_replace(out, p.c_str(), static_cast<int64_t>(p.size()));
  return 1;
}

}  // extern "C"
