#include "textproc/qntp_pronounce.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_logger.h"
#include "foundation/qntp_mem.h"
#include "textdata/qntp_lexmgr.h"
#include "textdata/qntp_ltsmgr.h"
#include "textdata/qntp_toxpool.h"
#include "textdata/qntp_toxtag.h"
#include "textdata/qntp_toxtoken.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char kName[] = "pronounce";
// The most words whose guess the stage remembers before it starts afresh.
constexpr size_t kGuessed = 16384;
// The most lexicon answers the stage remembers before it starts afresh.
constexpr size_t kAnswers = 16384;

// A lexicon's answer for one word, as the lookup gave it: the entry (when found) and the length
// of its first field.
struct Answer {
  bool found = false;
  std::string entry;
  uint32_t flen = 0;
};

// The texts of one token. They live with the stage and are assigned in place, so that once the
// first words have sized them a token costs no allocation.
struct Work {
  std::string word, p, entry, selector, lexname, lts, ltsname, lexentry, result, alphabet, copy,
      letter, lang, accent;
  // The words of a stream that will go to the neural letter-to-sound, gathered ahead.
  std::vector<std::string> ahead;
  std::vector<const char *> ahead_words;
  size_t ahead_count = 0;
  // What the guess found for each word it met (the lookup's arguments and the word as the key):
  // a text repeats its words, and a stale guess costs time only.
  std::unordered_map<std::string, bool> guessed;
  std::string key;
  // The lexicons' answers by the lookup's arguments and the word: a lookup in a compressed
  // lexicon decodes its entries afresh each time, and a text repeats its words. Valid for one
  // manager as long as no lexicon is inserted or removed (its change count).
  std::unordered_map<std::string, Answer> answers;
  const QNTP_lexmgr *answers_of = nullptr;
  uint32_t answers_changes = 0;
  std::string answer_key;
};

Work &work_of(QNTP_pronounce *s) { return *static_cast<Work *>(s->work); }

// The attribute's value into out; false (out empty) when the tag does not have it.
bool get(QNTP_toxtag *tag, const char *attribute, std::string &out) {
  const char *v = QNTP_toxtag_val(tag, attribute);
  out.assign(v ? v : "");
  return v != nullptr;
}

void set(QNTP_toxtag *tag, const char *attribute, const std::string &value) {
  QNTP_toxtag_set_attrib(tag, attribute, -1, value.c_str(), static_cast<int>(value.size()));
}

char *copy_text(const char *text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  char *c = static_cast<char *>(QNTP_malloc(n + 1));
  if (c) std::memcpy(c, text, n + 1);
  return c;
}

const char *text_or_empty(const char *t) { return t ? t : ""; }

// The data-base objects that follow the voice: phone set (with the PLS reader made over it),
// language and accent. Taken again at every re-binding, so that the pronunciations checked and
// converted after a voice switch are those of the new voice.
void bind_voice(QNTP_pronounce *s, QNTP_tpdb *db) {
  QNTP_pls_delete(s->pls);
  s->pls = nullptr;
  QNTP_phoneset_delete(s->phoneset);
  s->phoneset = db ? QNTP_tpdb_get_ipa(db) : nullptr;
  if (s->phoneset) {
    s->pls = QNTP_pls_new();
    if (s->pls) {
      QNTP_pls_addphoneset(s->pls, s->phoneset, 0);
      QNTP_pls_setlogger(s->pls, s->logger);
    }
  }
  QNTP_free(s->language);
  QNTP_free(s->accent);
  s->language = copy_text(db ? QNTP_tpdb_header_val(db, "LANGUAGE", -1) : "");
  s->accent = copy_text(db ? QNTP_tpdb_header_val(db, "ACCENT", -1) : "");
}

void bind_objects(QNTP_pronounce *s, QNTP_tpenv *c) {
  QNTP_complkp_lkp_delete(s->lookup);
  s->lookup = nullptr;
  QNTP_tpdb *db = c ? c->tpdb : nullptr;
  s->lexmgr = c ? c->lexmgr : nullptr;
  s->ltsmgr = c ? c->ltsmgr : nullptr;
  s->ccart = nullptr;
  if (!s->ltsmgr && db)
    s->ccart = static_cast<QNTP_ccart *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_CCART:DEFAULT"));
  s->lookup = QNTP_complkp_lkp_new(s->lexmgr ? s->lexmgr->lkpsz : 0);
  s->rules = db ? static_cast<QNTP_nrules *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_NRULES:DEFAULT"))
                : nullptr;
  s->textchannel = c ? c->cpp_text_channel : nullptr;
}

bool has_jtag(QNTP_toxtoken *t) { return QNTP_toxtoken_gettag(t, "jtag") != nullptr; }

// Accent type and mora count of the token's pronunciation, from the last character of each
// phone: 1 ends the accent count, 2 marks a falling accent that the next 0 ends.
void add_jp_pron_tags(QNTP_toxtoken *t, const std::string &phonemes) {
  QNTP_toxtag *j = QNTP_toxtoken_gettag(t, "jtag");
  if (!j) return;
  int count = 0, mora = 0;
  bool seen2 = false, stopped = false, prev_other = false;
  size_t i = 0, n = phonemes.size();
  while (i < n) {
    while (i < n && (phonemes[i] == ' ' || phonemes[i] == '\t' || phonemes[i] == '\n')) ++i;
    if (i >= n) break;
    while (i < n && !(phonemes[i] == ' ' || phonemes[i] == '\t' || phonemes[i] == '\n')) ++i;
    char last = phonemes[i - 1];
    if (!stopped) {
      if (last == '1') {
        ++count;
        stopped = true;
      } else if (last == '2') {
        ++count;
        seen2 = true;
      } else if (last == '0') {
        if (seen2)
          stopped = true;
        else
          ++count;
      }
    }
    bool other = !(last == '0' || last == '1' || last == '2' || last == 'Q' || last == 'x');
    if (!other)
      ++mora;
    else if (prev_other)
      ++mora;
    prev_other = other;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d", stopped ? count : 0);
  QNTP_toxtag_set_attrib(j, "atype", -1, number, -1);
  std::snprintf(number, sizeof number, "%d", mora);
  QNTP_toxtag_set_attrib(j, "mora", -1, number, -1);
}

// Markup phonemes are accepted when every item, without its stress digits, is a phone of the
// voice's set or a word of capitals (the symbols some markup uses for its own phones).
bool valid_phonemes(QNTP_pronounce *s, const std::string &p) {
  std::string &copy = work_of(s).copy;
  copy.assign(p);
  for (char &ch : copy)
    if (ch == '.' || ch == '_' || ch == '+') ch = ' ';
  size_t i = 0, n = copy.size();
  while (i < n) {
    while (i < n && std::strchr(" \t\r\n\f\v", copy[i]) && copy[i]) ++i;
    if (i >= n) break;
    size_t b = i;
    while (i < n && !std::strchr(" \t\r\n\f\v", copy[i])) ++i;
    size_t e = i;
    while (e > b && copy[e - 1] >= '0' && copy[e - 1] <= '9') --e;
    if (e == b) return false;
    bool capitals = true;
    for (size_t k = b; k < e; ++k)
      if (copy[k] < 'A' || copy[k] > 'Z') capitals = false;
    if (capitals) continue;
    if (QNTP_phoneset_find_qndrphone_id(s->phoneset, copy.data() + b,
                                        static_cast<int32_t>(e - b)) == 0)
      return false;
  }
  return true;
}

void strip_non_ascii(const std::string &p, std::string &out) {
  out.clear();
  for (char ch : p)
    if (!(static_cast<unsigned char>(ch) & 0x80)) out += ch;
}

void finish_tag(QNTP_toxtoken *t, QNTP_toxtag *tag) {
  QNTP_toxtag_settype(tag, QNTP_TAGTYPE_STARTEND);
  QNTP_toxtoken_move_tag(t, tag, -1);
}

// The neural letter-to-sound, asked with lang/accent: 1 when it appended a pronunciation, 0 when
// it answered with nothing, -1 when it has no runner or failed.
int neural_lts(QNTP_pronounce *s, const char *lang, const char *accent, const char *word) {
  QNTP_dystr *out = s->letter;
  QNTP_dystr_clear(out);
  int r = -1;
  try {
    r = s->neural(s->textchannel, lang, accent, word, out);
  } catch (const std::exception &e) {
    QNTP_logger_log(s->logger, QNTP_LOGGER_ERROR, "PRONOUNCE", "neural letter-to-sound failed",
                    e.what(), word);
    return -1;
  } catch (...) {
    QNTP_logger_log(s->logger, QNTP_LOGGER_ERROR, "PRONOUNCE", "neural letter-to-sound failed",
                    "unknown exception", word);
    return -1;
  }
  if (r == -2) {
    QNTP_logger_log(s->logger, QNTP_LOGGER_ERROR, "PRONOUNCE", "neural letter-to-sound failed",
                    QNTP_dystr_cstr(out), word);
    return -1;
  }
  if (r < 0) return -1;
  if (QNTP_dystr_sz(out) == 0) return 0;
  QNTP_dystr_append(s->pron, QNTP_dystr_cstr(out), QNTP_dystr_sz(out));
  return 1;
}

// Appends the word's letter-to-sound pronunciation: neural models first, then the manager's
// models, then the voice's compact CART. name: the markup's "ltsname", or NULL.
void use_lts(QNTP_pronounce *s, const char *name, const char *word) {
  if (s->textchannel && s->neural) {
    std::string &lang = work_of(s).lang, &accent = work_of(s).accent;
    lang.assign(text_or_empty(s->language));
    accent.assign(text_or_empty(s->accent));
    size_t n = name ? std::strlen(name) : 0;
    if (n == 2) {
      lang.assign(name, 2);
    } else if (n == 5) {
      lang.assign(name, 2);
      accent.assign(name + 3, 2);
    }
    int r = neural_lts(s, lang.c_str(), accent.c_str(), word);
    if (r > 0) return;
    // Only an empty answer is asked again, with the voice's own codes; a failure goes straight
    // on to the next source.
    if (r == 0 && neural_lts(s, text_or_empty(s->language), text_or_empty(s->accent), word) > 0)
      return;
  }
  const char *r = nullptr;
  if (s->ltsmgr)
    r = QNTP_ltsmgr_lookup(s->ltsmgr, word, name, s->logger, s->lts_padded, s->lts_output,
                           s->lexmgr, s->lookup, s->language);
  else if (s->ccart)
    r = QNTP_runccart(s->ccart, word, s->logger, 0, s->lts_padded, s->lts_output, s->lexmgr,
                      s->lookup, s->language);
  if (r) QNTP_dystr_append(s->pron, r, -1);
}

// Spells the word: each character's "letter" entry, else its letter-to-sound pronunciation.
void spell(QNTP_pronounce *s, const char *name, const std::string &word) {
  size_t i = 0;
  while (i < word.size()) {
    int len = QNTP_tpstage_charlen(word.data() + i, static_cast<int64_t>(word.size() - i));
    if (len < 1) len = 1;
    std::string &letter = work_of(s).letter;
    letter.assign(word, i, static_cast<size_t>(len));
    i += static_cast<size_t>(len);
    uint32_t flen = 0;
    const char *e = s->lexmgr ? QNTP_lexmgr_lookup(s->lexmgr, letter.c_str(), nullptr, "letter",
                                                    s->lookup, &flen)
                              : nullptr;
    QNTP_dystr_append(s->pron, " ", 1);
    if (e)
      QNTP_dystr_append(s->pron, e, flen);
    else
      use_lts(s, name, letter.c_str());
  }
}

bool no_vowel(QNTP_pronounce *s, const std::string &word) {
  if (!s->novowel_spell || !s->rules) return false;
  const pcre *re = QNTP_nrules_getrgx(s->rules, "novowel", -1);
  if (!re) return false;
  int ov[QNTP_NRULES_OVECTOR];
  return QNTP_nrules_exec(re, QNTP_nrules_getrgx_extra(s->rules, "novowel", -1), word.c_str(),
                          static_cast<int32_t>(word.size()), 0, ov, QNTP_NRULES_OVECTOR) > 0;
}

void convert_alphabet(QNTP_pronounce *s, QNTP_toxtag *tag) {
  std::string &alphabet = work_of(s).alphabet, &p = work_of(s).p;
  bool ha = get(tag, "phoneset", alphabet);
  bool hp = get(tag, "phonemes", p);
  if (!ha || !hp) return;
  if (s->phoneset && QNTP_phoneset_chk_name(s->phoneset, alphabet.c_str())) {
    set(tag, "orgipa", p);
    QNTP_dystr_replace(s->scratch, p.c_str(), static_cast<int64_t>(p.size()));
    QNTP_phoneset_parse(s->phoneset, s->scratch, 0, -1);
    set(tag, "phonemes", QNTP_dystr_cstr(s->scratch));
    set(tag, "phoneset", "qndr_converted");
  } else if (!QNTP_phoneset_chk_quenname(alphabet.c_str())) {
    QNTP_logger_log(s->logger, QNTP_LOGGER_WARN, "PRONOUNCE", "phoneset conversion",
                    "unknown alphabet", alphabet.c_str());
  }
}

QNTP_toxtoken *token_at(QNTP_array *tokens, int64_t i) {
  return static_cast<QNTP_toxtoken *>(QNTP_voidparray_idx(tokens, i));
}

bool empty_norm(QNTP_toxtoken *t) {
  const char *n = QNTP_toxtoken_getnorm(t);
  return !n || !*n;
}

QNTP_toxtag *new_lex_tag(QNTP_pronounce *s, QNTP_toxtoken *t) {
  QNTP_toxtag *tag = s->env ? QNTP_toxpool_tag(s->env->toxpool) : nullptr;
  if (!tag) return nullptr;
  QNTP_toxtag_clear(tag);
  if (!QNTP_toxtag_init(tag, t, "lex", 3, QNTP_TAGTYPE_STARTEND)) return nullptr;
  QNTP_toxtoken_addtag(t, tag);
  return tag;
}

// A word's key among the answers remembered for it: whether a lexicon is named and which, the
// entry kind, the word.
void word_key(std::string &key, const char *lexname, const std::string &selector,
              const std::string &word) {
  key.assign(lexname ? "1" : "0");
  if (lexname) key += lexname;
  key += '\x1f';
  key += selector;
  key += '\x1f';
  key += word;
}

// The lexicons' entry for word (in the named lexicon, or in any): under the selected entry kind
// first, then under none.
// Every lookup of the stage names its word, so the context's state after one never steers the
// next: an answer remembered is the answer the lookup would give again, until the lexicons change.
// The entry returned lives until the next call.
const char *lookup_word(QNTP_pronounce *s, const std::string &word, const char *lexname,
                        const std::string &selector, uint32_t *flen) {
  *flen = 0;
  if (!s->lexmgr) return nullptr;
  Work &w = work_of(s);
  if (w.answers_of != s->lexmgr || w.answers_changes != s->lexmgr->changes) {
    w.answers.clear();
    w.answers_of = s->lexmgr;
    w.answers_changes = s->lexmgr->changes;
  }
  std::string &key = w.answer_key;
  word_key(key, lexname, selector, word);
  auto known = w.answers.find(key);
  if (known != w.answers.end()) {
    *flen = known->second.flen;
    return known->second.found ? known->second.entry.c_str() : nullptr;
  }
  const char *found = QNTP_lexmgr_lookup(s->lexmgr, word.c_str(), lexname,
                                         selector.empty() ? nullptr : selector.c_str(), s->lookup, flen);
  if (!found && !selector.empty())
    found = QNTP_lexmgr_lookup(s->lexmgr, word.c_str(), lexname, nullptr, s->lookup, flen);
  if (w.answers.size() >= kAnswers) w.answers.clear();
  Answer &a = w.answers[key];
  a.found = found != nullptr;
  a.entry.assign(found ? found : "");
  a.flen = found ? *flen : 0;
  return found ? a.entry.c_str() : nullptr;
}

// One token at index i (with the tokens joined to it); returns the index of the last token used.
int64_t pronounce_token(QNTP_pronounce *s, QNTP_array *tokens, int64_t i) {
  int64_t n = QNTP_voidparray_sz(tokens);
  QNTP_toxtoken *t = token_at(tokens, i);
  QNTP_toxtag *tag = QNTP_toxtoken_gettag(t, "lex");
  if (empty_norm(t)) {
    if (tag) QNTP_toxtag_settype(tag, QNTP_TAGTYPE_STARTEND);
    return i;
  }
  if (tag)
    convert_alphabet(s, tag);
  else
    tag = new_lex_tag(s, t);

  Work &w = work_of(s);
  std::string &word = w.word;
  word.assign(QNTP_toxtoken_getnorm(t));
  int64_t j = i;
  while (QNTP_toxtoken_getfeat(token_at(tokens, j), QNTP_TOXFEAT_HOMOGRAPH)) {
    int64_t k = j + 1;
    while (k < n && empty_norm(token_at(tokens, k))) ++k;
    if (k >= n) {
      QNTP_logger_set_error(s->logger, QNTP_ERR_FILE_EXISTS,
                            "No token found after morpheme boundary, something is seriously wrong",
                            word.c_str());
      break;
    }
    QNTP_toxtoken *next = token_at(tokens, k);
    word += QNTP_toxtoken_getnorm(next);
    QNTP_toxtag *nt = QNTP_toxtoken_gettag(next, "lex");
    if (!nt) nt = new_lex_tag(s, next);
    if (nt) {
      set(nt, "phonemes", "");
      finish_tag(next, nt);
    }
    j = k;
  }
  if (!tag) {
    QNTP_logger_set_error(s->logger, QNTP_ERR_FILE_EXISTS,
                          "No tags available pronunciation not set", word.c_str());
    return j;
  }

  std::string &p = w.p, &entry = w.entry;
  bool has_p = get(tag, "phonemes", p);
  get(tag, "entry", entry);
  uint32_t type = QNTP_toxtag_type(tag);
  if (has_p && !(!entry.empty() && has_jtag(t)) && type != QNTP_TAGTYPE_CLOSED) {
    if (s->phoneset && !valid_phonemes(s, p)) {
      QNTP_logger_set_error(s->logger, QNTP_ERR_MSG_CRITICAL, "Invalid pronunciation in lex",
                            p.c_str());
      set(tag, "phonemes", "");
      has_p = false;
    } else {
      if (s->logger) QNTP_logger_set_error(s->logger, QNTP_ERR_CONFIG, "Overiding pronunciation",
                                           word.c_str());
      bool first = type == QNTP_TAGTYPE_START || type == QNTP_TAGTYPE_STARTEND;
      std::string &kept = w.result;
      kept.clear();
      if (first) strip_non_ascii(p, kept);
      set(tag, "phonemes", kept);
      finish_tag(t, tag);
      add_jp_pron_tags(t, kept);
      return j;
    }
  }

  // Lexicon: a reduced form asked for in a play language is taken in full.
  std::string &selector = w.selector;
  selector.assign(entry);
  if (selector == "reduced" &&
      ((s->slang && *s->slang) || QNTP_toxtoken_tagval(t, "voice", "slang") != nullptr))
    selector = "full";
  std::string &lexname = w.lexname, &lts = w.lts, &ltsname = w.ltsname;
  bool has_lexname = get(tag, "lexname", lexname);
  bool has_lts = get(tag, "lts", lts);
  bool has_ltsname = get(tag, "ltsname", ltsname);
  const char *ln = has_ltsname ? ltsname.c_str() : nullptr;
  uint32_t flen = 0;
  const char *found = lookup_word(s, word, has_lexname ? lexname.c_str() : nullptr, selector, &flen);
  // The entry lives in the lookup context, which spelling and letter-to-sound reuse.
  std::string &lexentry = w.lexentry;
  lexentry.assign(found ? found : "");
  if (flen > lexentry.size()) flen = static_cast<uint32_t>(lexentry.size());

  QNTP_dystr_clear(s->pron);
  bool ltsused = false;
  if (found) {
    size_t c = lexentry.find("compound_");
    if (c != std::string::npos && c + 9 < lexentry.size())
      QNTP_toxtag_set_attrib(tag, "compound", -1, lexentry.data() + c + 9, 1);
    if (has_lts && lts == "spell")
      spell(s, ln, word);
    else
      QNTP_dystr_append(s->pron, lexentry.data(), flen);
  } else if (has_lts) {
    if (lts == "spell") {
      spell(s, ln, word);
    } else {
      use_lts(s, ln, word.c_str());
      ltsused = true;
    }
  } else if (no_vowel(s, word)) {
    spell(s, ln, word);
  } else {
    use_lts(s, ln, word.c_str());
    ltsused = true;
  }

  if (has_p && type == QNTP_TAGTYPE_CLOSED) QNTP_dystr_append2(s->pron, " ", 1, p.c_str(), -1);
  QNTP_dystr_asciireplace(s->pron, '_', ' ');
  const char *r = QNTP_dystr_cstr(s->pron);
  while (*r == ' ') ++r;
  std::string &result = w.result;
  result.assign(r);
  set(tag, "phonemes", result);
  if (ltsused) set(tag, "ltsused", "true");
  finish_tag(t, tag);
  add_jp_pron_tags(t, result);
  return j;
}

// The word of token i (joined with the tokens after it as pronounce_token joins them) when
// pronounce_token would ask the neural letter-to-sound for it; the index of its last token.
// Only a guess that errs to the cautious side: the words are answered ahead of time and
// remembered, and pronounce_token still decides, so a word guessed wrongly costs time only.
int64_t guess_lts_word(QNTP_pronounce *s, QNTP_array *tokens, int64_t i, std::string &word) {
  int64_t n = QNTP_voidparray_sz(tokens);
  QNTP_toxtoken *t = token_at(tokens, i);
  word.clear();
  if (empty_norm(t)) return i;
  word.assign(QNTP_toxtoken_getnorm(t));
  int64_t j = i;
  while (QNTP_toxtoken_getfeat(token_at(tokens, j), QNTP_TOXFEAT_HOMOGRAPH)) {
    int64_t k = j + 1;
    while (k < n && empty_norm(token_at(tokens, k))) ++k;
    if (k >= n) break;
    word += QNTP_toxtoken_getnorm(token_at(tokens, k));
    j = k;
  }
  QNTP_toxtag *tag = QNTP_toxtoken_gettag(t, "lex");
  if (tag && (QNTP_toxtag_val(tag, "phonemes") || QNTP_toxtag_val(tag, "lts") ||
              QNTP_toxtag_val(tag, "ltsname"))) {
    word.clear();
    return j;
  }
  Work &w = work_of(s);
  std::string &selector = w.selector, &lexname = w.lexname;
  bool has_lexname = false;
  if (tag) {
    get(tag, "entry", selector);
    has_lexname = get(tag, "lexname", lexname);
  } else {
    selector.clear();
  }
  if (selector == "reduced" &&
      ((s->slang && *s->slang) || QNTP_toxtoken_tagval(t, "voice", "slang") != nullptr))
    selector = "full";
  std::string &key = w.key;
  word_key(key, has_lexname ? lexname.c_str() : nullptr, selector, word);
  auto known = w.guessed.find(key);
  if (known != w.guessed.end()) {
    if (!known->second) word.clear();
    return j;
  }
  uint32_t flen = 0;
  const char *found = lookup_word(s, word, has_lexname ? lexname.c_str() : nullptr, selector, &flen);
  const bool to_model = !found && !no_vowel(s, word);
  if (w.guessed.size() >= kGuessed) w.guessed.clear();
  w.guessed.emplace(key, to_model);
  if (!to_model) word.clear();
  return j;
}

// Hands the neural letter-to-sound every word of the stream it will be asked for, so that it
// runs them through its network side by side instead of one at a time.
void prefetch_stream(QNTP_pronounce *s, QNTP_toxspstream *spurts) {
  if (s->neural != QNTP_pronounce_neural_engine || !s->textchannel || !s->env || !s->env->tpdb)
    return;
  Work &w = work_of(s);
  w.ahead_count = 0;
  uint32_t n = QNTP_voidparray_sz(spurts);
  for (uint32_t p = 0; p < n; ++p) {
    QNTP_toxspurt *spurt = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(spurts, p));
    if (!spurt) continue;
    QNTP_array *tokens = QNTP_toxspurt_tokens(spurt);
    int64_t count = QNTP_voidparray_sz(tokens);
    for (int64_t i = 0; i < count; ++i) {
      if (w.ahead_count == w.ahead.size()) w.ahead.emplace_back();
      std::string &word = w.ahead[w.ahead_count];
      i = guess_lts_word(s, tokens, i, word);
      if (!word.empty()) ++w.ahead_count;
    }
  }
  if (w.ahead_count == 0) return;
  w.ahead_words.clear();
  for (size_t i = 0; i < w.ahead_count; ++i) w.ahead_words.push_back(w.ahead[i].c_str());
  QNTP_pronounce_neural_engine_prefetch(s->textchannel, text_or_empty(s->language),
                                        text_or_empty(s->accent), w.ahead_words.data(),
                                        static_cast<uint32_t>(w.ahead_count));
}

void process_spurt(QNTP_pronounce *s, QNTP_toxspurt *spurt) {
  QNTP_array *tokens = QNTP_toxspurt_tokens(spurt);
  int64_t n = QNTP_voidparray_sz(tokens);
  for (int64_t i = 0; i < n; ++i) i = pronounce_token(s, tokens, i);
}

}  // namespace

extern "C" {

QNTP_pronounce *QNTP_pronounce_new(QNTP_tpenv *env) {
  // A channel without a data base still gets its stage, so that re-binding it to a voice later
  // gives that voice pronunciations; until then the stage hands its spurts on untouched.
  if (!env) return nullptr;
  QNTP_pronounce *s = static_cast<QNTP_pronounce *>(QNTP_malloc(sizeof(QNTP_pronounce)));
  if (!s) return nullptr;
  int made = QNTP_tpstage_init(s, env, kName, nullptr);
  s->logger = env->logger;
  const char *v = QNTP_configsettings_lookup(env->settings, kName, -1, "novowel_spell", -1);
  s->novowel_spell = v && QNTP_strcmp_nocase(v, "True") ? 1 : 0;
  s->slang = copy_text(QNTP_configsettings_lookup(env->settings, "syllabify", -1, "slang", -1));
  s->pron = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->word = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->letter = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->scratch = QNTP_dystr_newcustom(nullptr, 0, 64, 64);
  s->lts_padded = QNTP_dystr_newcustom(nullptr, 0, 128, 128);
  s->lts_output = QNTP_dystr_newcustom(nullptr, 0, 128, 128);
  s->neural = QNTP_pronounce_neural_engine;
  s->work = new (std::nothrow) Work();
  if (!made || !s->slang || !s->pron || !s->word || !s->letter || !s->scratch ||
      !s->lts_padded || !s->lts_output || !s->work) {
    QNTP_pronounce_delete(s);
    return nullptr;
  }
  bind_voice(s, env->tpdb);
  bind_objects(s, env);
  return s;
}

void QNTP_pronounce_reset(QNTP_pronounce *stage, QNTP_tpenv *env) {
  (void)env;
  QNTP_tpstage_reset(stage);
}

void QNTP_pronounce_reset_tpdb(QNTP_pronounce *stage, QNTP_tpenv *env) {
  if (!stage) return;
  QNTP_tpstage_rebind(stage, env);
  if (env) stage->logger = env->logger;
  bind_voice(stage, stage->env ? stage->env->tpdb : nullptr);
  bind_objects(stage, stage->env);
  if (stage->work) {
    work_of(stage).guessed.clear();
    work_of(stage).answers.clear();
  }
}

void QNTP_pronounce_delete(QNTP_pronounce *stage) {
  if (!stage) return;
  QNTP_pls_delete(stage->pls);
  QNTP_phoneset_delete(stage->phoneset);
  QNTP_complkp_lkp_delete(stage->lookup);
  QNTP_tpstage_free(stage);
  QNTP_dystr *texts[] = {stage->pron,       stage->word,       stage->letter,
                         stage->scratch,    stage->lts_padded, stage->lts_output};
  for (QNTP_dystr *d : texts) QNTP_dystr_delete(d);
  delete static_cast<Work *>(stage->work);
  QNTP_free(stage->slang);
  QNTP_free(stage->language);
  QNTP_free(stage->accent);
  QNTP_free(stage);
}

QNTP_toxspstream *QNTP_pronounce_process(QNTP_pronounce *stage, QNTP_toxspstream *spurts,
                                         int flag) {
  if (!stage) return spurts;
  QNTP_tpstage_begin(stage);
  try {
    prefetch_stream(stage, spurts);
  } catch (...) {
    // Only memory running out gets here; the words are then asked one by one.
  }
  uint32_t n = QNTP_voidparray_sz(spurts);
  for (uint32_t i = 0; i < n; ++i) {
    QNTP_toxspurt *spurt = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(spurts, i));
    try {
      if (spurt && stage->env && stage->env->tpdb) process_spurt(stage, spurt);
    } catch (...) {
      // Only memory running out gets here; the spurt goes on with what it has.
      QNTP_logger_log(stage->logger, QNTP_LOGGER_ERROR, "PRONOUNCE", "pronunciation failed",
                      "out of memory", nullptr);
    }
    QNTP_voidparray_add(stage->output, spurt);
  }
  return QNTP_tpstage_hand_over(stage, flag);
}

void QNTP_pronounce_set_cpp_channel(QNTP_pronounce *stage, void *textchannel) {
  if (stage) stage->textchannel = textchannel;
}

void QNTP_pronounce_set_neural_fn(QNTP_pronounce *stage, QNTP_pronounce_neural_fn fn) {
  if (stage) stage->neural = fn;
}

int QNTP_pronounce_fit_lookup(QNTP_pronounce *stage) {
  if (!stage || !stage->lexmgr || !stage->lookup) return 0;
  // New lexicons may hold words guessed to be missing.
  if (stage->work) {
    work_of(stage).guessed.clear();
    work_of(stage).answers.clear();
  }
  return QNTP_lexmgr_fit_lkp(stage->lexmgr, stage->lookup);
}

QNTP_phoneset *QNTP_pronounce_get_phoneset(QNTP_pronounce *stage) {
  return stage ? stage->phoneset : nullptr;
}

QNTP_pls *QNTP_pronounce_get_pls(QNTP_pronounce *stage) { return stage ? stage->pls : nullptr; }

}  // extern "C"
