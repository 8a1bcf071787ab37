/*
 * Renders phrases as text lines of the form "key value", grouped into numbered SENTENCE blocks. A
 * token counts as a word when its last "lex" tag has a non-empty "spron"; the word is measured
 * into phones and syllables, checked against the sentence limits and written as a WORD block.
 * Phrases collect in a pending buffer, with running totals and character positions, because the
 * sentence header that precedes them needs the final figures. A break of type 4 or a limit moves
 * the pending sentence to the output. Output is cleared at the start of each process call, while
 * the pending sentence survives from one call to the next until it is written or reset.
 */
#include "textproc/qntp_ktout.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_tperror.h"
#include "textdata/qntp_tpdb.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char *const kName = "ktout";

// Each of these ends a phone. '|' also ends the syllable, '+' moves on to the next part of the
// syllable, and '_' stays in the same part.
bool is_sep(char c) { return c == '|' || c == '+' || c == '_'; }
// Other digits are not stress and stay in the phone name that is looked up in the phone map.
bool is_stress(char c) { return c >= '0' && c <= '2'; }

QNTP_toxtoken *token_at(QNTP_toxspurt *spurt, int64_t i) {
  return QNTP_toxtoken_cast(QNTP_voidparray_idx(QNTP_toxspurt_tokens(spurt), i));
}

int64_t token_count(QNTP_toxspurt *spurt) {
  return QNTP_voidparray_sz(QNTP_toxspurt_tokens(spurt));
}

// The value of an attribute of the last tag of that name on the token, NULL when none.
const char *last_tag_val(QNTP_toxtoken *token, const char *name, const char *attribute) {
  for (int i = QNTP_toxtoken_notags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(token, i);
    const char *n = QNTP_toxtag_name(tag);
    // The last tag of that name decides alone: when it lacks the attribute the search does not go
    // on to earlier tags, unlike in break_type.
    if (n && std::strcmp(n, name) == 0) return QNTP_toxtag_val(tag, attribute);
  }
  return nullptr;
}

// The syllabified pronunciation of a word: the "spron" of its last "lex" tag, NULL when that
// is missing or empty (the token is then no word).
const char *spron_of(QNTP_toxtoken *token) {
  const char *s = last_tag_val(token, "lex", "spron");
  return s && s[0] ? s : nullptr;
}

// The "type" of the last "break" tag of the token that has one.
const char *break_type(QNTP_toxtoken *token) {
  for (int i = QNTP_toxtoken_notags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(token, i);
    const char *n = QNTP_toxtag_name(tag);
    if (!n || std::strcmp(n, "break") != 0) continue;
    const char *type = QNTP_toxtag_val(tag, "type");
    // A break tag without a type is passed over, so an earlier one can still supply it.
    if (type) return type;
  }
  return nullptr;
}

// Start character and length in characters of a word, from the tokeniser's mark on it. Marks of
// other origins (sync marks on a lead token) carry no position.
bool char_position(QNTP_toxtoken *token, int *start, int *length) {
  const char *name = nullptr;
  for (int i = QNTP_toxtoken_notags(token) - 1; i >= 0 && !name; --i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(token, i);
    const char *n = QNTP_toxtag_name(tag);
    if (!n || std::strcmp(n, "mark") != 0) continue;
    const char *v = QNTP_toxtag_val(tag, "name");
    if (v && v[0]) name = v;
  }
  // Only the last mark with a non-empty name is tested, so a later mark of another origin leaves
  // the token without a position.
  if (!name || std::strncmp(name, "qntk_", 5) != 0) return false;
  int a, b, c, d;
  if (!QNTP_toxtoken_getcharpos(token, &a, &b, &c, &d)) return false;
  *start = b;
  *length = d;
  return true;
}

struct Phone {
  std::string name;  // without its stress digit
  char letter;       // O, N or C
  char digit;        // stress, '0' when none
};

// Every phone of a pronunciation: each ends at a separator, and a last one without a separator
// after it counts too.
std::vector<Phone> phones_of(const char *spron) {
  // Traced on "k_ae1+t|": k is stored as O; the digit turns ae into N with stress 1; '+' then
  // moves N to C for t; '|' sets the letter back to O for the next syllable.
  std::vector<Phone> out;
  char letter = 'O', digit = '0';
  std::string name;
  bool open = false;
  for (const char *p = spron; *p; ++p) {
    // A separator ends a phone even when no text stands before it, which gives a phone with an
    // empty name. measure counts by the same rule, and the two must stay in step because
    // write_word combines their results.
    if (is_sep(*p)) {
      out.push_back({name, letter, digit});
      name.clear();
      open = false;
      if (*p == '|')
        letter = 'O';
      else if (*p == '+')
        letter = letter == 'O' ? 'N' : 'C';
      digit = '0';
    } else {
      open = true;
      if (is_stress(*p)) {
        // A stress digit marks the nucleus even where no '+' came before it, so the next '+' leads
        // to C.
        letter = 'N';
        digit = *p;
      } else {
        name += *p;
      }
    }
  }
  if (open) out.push_back({name, letter, digit});
  return out;
}

// A run of phones in the word: index of its first phone, counted from 0 over the whole word, and
// their number.
struct Syllable {
  uint32_t first;
  uint32_t phones;
};

// One word of the phrase being processed. Token and spron are borrowed from the spurt, so a Word
// must not outlive it.
struct Word {
  QNTP_toxtoken *token;
  const char *spron;
  uint32_t phones;  // every phone of the pronunciation
  std::vector<Syllable> syllables;
};

// Syllables end at '|'. Counting stops once the phones pass the limit, keeping the syllables
// completed so far; otherwise phones after the last '|' belong to the last syllable (or make
// the only one), so that every word has at least one.
Word measure(QNTP_toxtoken *token, const char *spron, int32_t max_phones) {
  Word w{token, spron, 0, {}};
  uint32_t start = 0, current = 0;
  bool stopped = false;
  bool open = false;
  // The loop also visits the terminating zero, where a phone still open is counted; text that ends
  // in a separator adds nothing there.
  for (const char *p = spron;; ++p) {
    bool ends = *p ? is_sep(*p) : open;
    if (ends) {
      ++w.phones;
      // The phone count runs on past the limit so that write_word can tell that phones were lost.
      // With a limit of 3, "a|b_c_d|" counts 4 phones but keeps only the syllable of a; a word
      // that passes the limit within its first syllable keeps none.
      if (!stopped && w.phones > static_cast<uint32_t>(max_phones)) stopped = true;
      if (!stopped) {
        ++current;
        if (*p == '|') {
          w.syllables.push_back({start, current});
          start += current;
          current = 0;
        }
      }
      open = false;
    } else if (*p) {
      open = true;
    }
    if (!*p) break;
  }
  // For "a_b|c" the syllable {0, 2} grows to {0, 3}, taking in the c after the last '|'.
  if (!stopped && current > 0) {
    if (w.syllables.empty())
      w.syllables.push_back({start, current});
    else
      w.syllables.back().phones += current;
  }
  return w;
}

uint32_t syllables_of(const std::vector<Word> &words, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n && i < words.size(); ++i) s += static_cast<uint32_t>(words[i].syllables.size());
  return s;
}

// Without a logger the message is dropped; in either case the caller carries on with its shortened
// data.
void report(QNTP_ktout *stage, int code, const char *message, const char *detail) {
  QNTP_logger *lg = QNTP_tpstage_logger(stage);
  if (!lg) return;
  QNTP_logger_set_module_name(lg, kName);
  QNTP_logger_set_error(lg, code, message, detail ? detail : "");
}

// With n the value is cut to its first n bytes; the default -1 takes all of it.
void line(QNTP_dystr *out, const char *key, const char *value, int64_t n = -1) {
  QNTP_dystr_append3(out, key, -1, " ", 1, value, n);
  QNTP_dystr_append(out, "\n", 1);
}

void line_int(QNTP_dystr *out, const char *key, int64_t value) {
  line(out, key, std::to_string(value).c_str());
}

// A setting of zero or below counts as missing. Each limit is therefore at least 1, which the
// casts to unsigned and the comparisons in process_phrase rely on.
int32_t limit(QNTP_tpenv *env, const char *key, int32_t fallback) {
  const char *v = env ? QNTP_configsettings_lookup(env->settings, kName, -1, key, -1) : nullptr;
  int32_t n = v ? QNTP_atoi(v, -1) : fallback;
  return n > 0 ? n : fallback;
}

// The tables stay the property of the data base, so they must be fetched again when it changes.
// When one is missing, write_word reports each phone or tag as lost and writes no codes for it.
void fetch_tables(QNTP_ktout *stage) {
  QNTP_tpdb *db = stage->env ? stage->env->tpdb : nullptr;
  stage->phonemap =
      static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_KTPHONEMAP:DEFAULT"));
  stage->posmap =
      static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_KTPOSMAP:DEFAULT"));
}

// Cuts a text to at most n bytes without splitting a UTF-8 sequence.
size_t cut_at_character(const char *text, size_t n) {
  // With n = 2 and a two-byte character after "a", text[2] is a continuation byte, so n steps back
  // to 1 and only "a" is kept.
  size_t len = std::strlen(text);
  if (len <= n) return len;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Builds the block in the work buffer and appends it to out in one piece at the end. The limits on
// text, phones and parts of speech shorten the word with a warning but do not drop it.
void write_word(QNTP_ktout *stage, QNTP_dystr *out, const Word &w, uint32_t j,
                const char *boundary) {
  QNTP_dystr *work = stage->work;
  QNTP_dystr_clear(work);
  line_int(work, "WORD", j);

  const char *norm = QNTP_toxtoken_getnorm(w.token);
  if (!norm) norm = "";
  // The limit is applied in bytes, so a norm in a multi-byte script holds fewer characters than
  // its number.
  size_t chars = cut_at_character(norm, static_cast<size_t>(stage->max_chars_word));
  if (chars < std::strlen(norm)) report(stage, QNTP_ERR_MSG_WARN,
                                        "Word characters truncated in ktout", norm);
  line(work, "pcText", norm, static_cast<int64_t>(chars));

  uint32_t max_phones = static_cast<uint32_t>(stage->max_phone_word);
  uint32_t n = w.phones < max_phones ? w.phones : max_phones;
  if (w.phones > max_phones) report(stage, QNTP_ERR_MSG_WARN,
                                    "Word phones truncated in ktout - phones lost", w.spron);
  // The count is taken before mapping and includes phones without a code; ph_type and pcAccent
  // hold one character for each counted phone.
  line_int(work, "nNumberOfPhones", n);
  std::vector<Phone> phones = phones_of(w.spron);
  if (phones.size() > n) phones.resize(n);
  std::string codes;
  for (const Phone &p : phones) {
    const char *code = stage->phonemap ? QNTP_hashstrarray_lookup(stage->phonemap, p.name.c_str(),
                                                                  static_cast<int32_t>(p.name.size()))
                                       : nullptr;
    if (!code) {
      report(stage, QNTP_ERR_MSG_WARN, "Word not mapped to KT set - phone lost", p.name.c_str());
      continue;
    }
    if (!codes.empty()) codes += ' ';
    codes += code;
  }
  line(work, "pcPhonemeCode", codes.c_str());
  line(work, "cBoundary", boundary);

  std::vector<std::string> tags;
  const char *pos = QNTP_toxtoken_getpos(w.token);
  for (const char *p = pos ? pos : ""; *p;) {
    while (*p == ' ') ++p;
    const char *e = p;
    while (*e && *e != ' ') ++e;
    // The test keeps trailing spaces from adding an empty tag.
    if (e > p) tags.emplace_back(p, static_cast<size_t>(e - p));
    p = e;
  }
  if (tags.size() > static_cast<size_t>(stage->max_pos_word)) {
    report(stage, QNTP_ERR_MSG_WARN, "Word part of speech truncated in ktout - pos items lost",
           pos);
    tags.resize(static_cast<size_t>(stage->max_pos_word));
  }
  // Counts the tags left after the cut, before they are mapped.
  line_int(work, "nSegment", static_cast<int64_t>(tags.size()));
  codes.clear();
  for (const std::string &t : tags) {
    const char *code = stage->posmap ? QNTP_hashstrarray_lookup(stage->posmap, t.c_str(),
                                                                static_cast<int32_t>(t.size()))
                                     : nullptr;
    if (!code) {
      report(stage, QNTP_ERR_MSG_WARN, "POS tag not mapped to KT set - tag lost", t.c_str());
      continue;
    }
    if (!codes.empty()) codes += ' ';
    codes += code;
  }
  line(work, "pos", codes.c_str());

  // "k_ae1+t|" gives "ONC" and "010", one position for each phone in both strings.
  std::string letters, digits;
  for (const Phone &p : phones) {
    letters += p.letter;
    digits += p.digit;
  }
  line(work, "ph_type", letters.c_str());
  line(work, "pcAccent", digits.c_str());
  line_int(work, "nNumberOfSyllable", static_cast<int64_t>(w.syllables.size()));
  // measure stopped at the same phone limit, so these ranges stay within the phones written above.
  for (size_t k = 0; k < w.syllables.size(); ++k) {
    line_int(work, "SYL", static_cast<int64_t>(k));
    line_int(work, "phidx", w.syllables[k].first);
    line_int(work, "nNumberOfPhones", w.syllables[k].phones);
  }
  QNTP_dystr_append(out, QNTP_dystr_cstr(work), QNTP_dystr_sz(work));
}

// Adds a phrase of its first nwords words to the pending sentence, as its next PHRASE block.
void add_phrase(QNTP_ktout *stage, QNTP_toxspurt *spurt, const std::vector<Word> &words,
                size_t nwords, uint32_t syllables) {
  const int64_t ntokens = token_count(spurt);
  // In a cut phrase the positions end with the last word written.
  int64_t last_token = ntokens - 1;
  if (nwords < words.size()) {
    // When not even the first word fits, nwords is 0, this stays -1 and the phrase adds no
    // positions.
    last_token = -1;
    for (int64_t t = 0; t < ntokens && nwords > 0; ++t)
      if (token_at(spurt, t) == words[nwords - 1].token) last_token = t;
  }
  for (int64_t t = 0; t <= last_token; ++t) {
    int start, length;
    if (!char_position(token_at(spurt, t), &start, &length)) continue;
    // The start comes from the first token with a position in the whole sentence, while each later
    // one moves the end. The end is one past the last character: start 10 and length 3 give 13.
    // Tokens that are no words count here too.
    if (stage->start_pos < 0) stage->start_pos = start;
    stage->end_pos = start + length;
  }

  QNTP_dystr *out = stage->pending;
  line_int(out, "PHRASE", stage->phrases);
  line_int(out, "num_words", static_cast<int64_t>(nwords));
  line_int(out, "num_syllables", syllables);
  // Taken from the last token of the phrase, whether or not that token is a word.
  const char *type = ntokens > 0 ? break_type(token_at(spurt, ntokens - 1)) : nullptr;
  for (size_t j = 0; j < nwords; ++j) {
    // Compared with all the words, not with nwords, so the last word kept of a shortened phrase
    // gets boundary "0" rather than the break type.
    bool last = j + 1 == words.size();
    write_word(stage, out, words[j], static_cast<uint32_t>(j), last ? (type ? type : "0") : "0");
  }
  // These totals must grow together with the pending text: process_phrase tests them against the
  // limits and write_sentence prints them in the header.
  stage->phrases += 1;
  stage->words += static_cast<uint32_t>(nwords);
  stage->syllables += syllables;
}

void clear_pending(QNTP_ktout *stage) {
  QNTP_dystr_clear(stage->pending);
  stage->words = stage->syllables = stage->phrases = 0;
  // -1 stands for no position yet; add_phrase takes the next start only while it is negative.
  stage->start_pos = stage->end_pos = -1;
}

void write_sentence(QNTP_ktout *stage) {
  // With nothing pending no header is written and no sentence number is used up.
  if (stage->phrases == 0) return;
  QNTP_dystr *out = stage->output;
  line_int(out, "SENTENCE", stage->sentence++);
  line_int(out, "nNumberOfWords", stage->words);
  line_int(out, "nNumberOfSyllables", stage->syllables);
  line_int(out, "nNumberOfIps", stage->phrases);
  line_int(out, "nSentenceStartPos", stage->start_pos);
  line_int(out, "nSentenceEndPos", stage->end_pos);
  QNTP_dystr_append(out, QNTP_dystr_cstr(stage->pending), QNTP_dystr_sz(stage->pending));
  clear_pending(stage);
}

// A phrase that alone reaches a sentence limit is shortened and becomes a sentence of its own. Any
// other joins the pending sentence, or starts a new one when the two together would reach a limit.
void process_phrase(QNTP_ktout *stage, QNTP_toxspurt *spurt) {
  std::vector<Word> words;
  const int64_t ntokens = token_count(spurt);
  for (int64_t t = 0; t < ntokens; ++t) {
    QNTP_toxtoken *token = token_at(spurt, t);
    const char *spron = spron_of(token);
    if (spron) words.push_back(measure(token, spron, stage->max_phone_word));
  }

  // Where one sentence could not hold the phrase.
  const uint32_t max_words = static_cast<uint32_t>(stage->max_word_sentence);
  const uint32_t max_syllables = static_cast<uint32_t>(stage->max_syllable_sentence);
  bool cut = false;
  uint32_t W = 0, S = 0;
  for (const Word &w : words) {
    uint32_t s = static_cast<uint32_t>(w.syllables.size());
    // The word that reaches the syllable limit is left out: with a limit of 6000 and 5990
    // syllables so far, a word of 10 ends the phrase before it.
    if (S + s >= max_syllables) {
      cut = true;
      break;
    }
    if (W + 1 >= max_words) {
      // The word that reaches the limit is the last one kept, and its syllables with it.
      cut = true;
      // With a limit of 50, the fiftieth word arrives here with W at 49 and W becomes 50, so a
      // phrase of exactly 50 words takes this path and keeps them all.
      W = max_words;
      S += s;
      break;
    }
    W += 1;
    S += s;
  }

  if (cut) {
    report(stage, QNTP_ERR_MSG_WARN, "Sentence truncated in ktout", "");
    // The pending sentence goes out first to keep the phrases in order and to start the shortened
    // one from zero totals.
    write_sentence(stage);
    report(stage, QNTP_ERR_MSG_WARN, "Phrase truncated in ktout - words lost", "");
    add_phrase(stage, spurt, words, W, S);
    write_sentence(stage);
    return;
  }

  const uint32_t w = static_cast<uint32_t>(words.size());
  const uint32_t s = syllables_of(words, words.size());
  // The sums must stay below the limits: 30 pending words and 20 new ones make 50, so with a limit
  // of 50 the pending sentence is written first. The phrase then fits an empty sentence, since the
  // loop above did not cut it.
  if (!(stage->words + w < max_words && stage->syllables + s < max_syllables &&
        stage->phrases < static_cast<uint32_t>(stage->max_phrase_sentence))) {
    report(stage, QNTP_ERR_MSG_WARN, "Sentence truncated in ktout", "");
    write_sentence(stage);
  }
  // A phrase without words is added as well, with num_words 0, and its break can still end the
  // sentence.
  add_phrase(stage, spurt, words, words.size(), s);
  const char *type = ntokens > 0 ? break_type(token_at(spurt, ntokens - 1)) : nullptr;
  // Any other break leaves the sentence pending, so later phrases, even from the next call, can
  // join it.
  if (type && QNTP_atoi(type, -1) == 4) write_sentence(stage);
}

}  // namespace

extern "C" {

QNTP_ktout *QNTP_ktout_new(QNTP_tpenv *env) {
  QNTP_ktout *stage = static_cast<QNTP_ktout *>(QNTP_malloc(sizeof(QNTP_ktout)));
  if (!stage) return nullptr;
  stage->name = kName;
  stage->env = env;
  stage->output = QNTP_dystr_newcustom(nullptr, 0, 16384, 16384);
  stage->pending = QNTP_dystr_newcustom(nullptr, 0, 4096, 4096);
  stage->work = QNTP_dystr_newcustom(nullptr, 0, 1024, 1024);
  // All three pointers are set before this test because delete passes each of them on.
  if (!stage->output || !stage->pending || !stage->work) {
    QNTP_ktout_delete(stage);
    return nullptr;
  }
  stage->max_phone_word = limit(env, "max_phone_word", 120);
  stage->max_chars_word = limit(env, "max_chars_word", 30);
  stage->max_pos_word = limit(env, "max_pos_word", 1);
  stage->max_phrase_sentence = limit(env, "max_phrase_sentence", 50);
  stage->max_word_sentence = limit(env, "max_word_sentence", 50);
  stage->max_syllable_sentence = limit(env, "max_syllable_sentence", 6000);
  stage->sentence = 0;
  fetch_tables(stage);
  stage->clean = 1;
  clear_pending(stage);
  return stage;
}

void QNTP_ktout_reset(QNTP_ktout *stage) {
  if (!stage) return;
  // Dropping a pending sentence is reported only when the last process call had flag 0, that is,
  // when more input was to follow. The sentence number is not set back here.
  if (!stage->clean && stage->phrases > 0) report(stage, QNTP_ERR_CONTEXT_LOST,
                                                  "KTout context lost", "");
  stage->clean = 1;
  QNTP_dystr_clear(stage->output);
  clear_pending(stage);
}

// A NULL env keeps the present one. The limits are not read again; they stay as they were when the
// stage was made.
void QNTP_ktout_reset_tpdb(QNTP_ktout *stage, QNTP_tpenv *env) {
  if (!stage) return;
  if (env) stage->env = env;
  fetch_tables(stage);
}

// Frees only the stage and its three buffers; env and the mapping tables are borrowed.
void QNTP_ktout_delete(QNTP_ktout *stage) {
  if (!stage) return;
  QNTP_dystr_delete(stage->output);
  QNTP_dystr_delete(stage->pending);
  QNTP_dystr_delete(stage->work);
  QNTP_free(stage);
}

// Returns the sentences completed by this call, empty when none was. The text belongs to the stage
// and holds until the next process, reset or delete.
const char *QNTP_ktout_process(QNTP_ktout *stage, QNTP_toxspstream *spurts, int flag) {
  if (!stage) return nullptr;
  QNTP_dystr_clear(stage->output);
  // The strings and vectors throw when memory runs out, and no exception may leave through this C
  // interface. Spurts after the failing one are not rendered.
  try {
    for (uint32_t i = 0; i < QNTP_voidparray_sz(spurts); ++i) {
      QNTP_toxspurt *spurt = QNTP_toxspurt_cast(QNTP_voidparray_idx(spurts, i));
      if (spurt) process_phrase(stage, spurt);
    }
  } catch (...) {
    // Out of memory while rendering: what is complete stays, the pending sentence goes.
    report(stage, QNTP_ERR_CONTEXT_LOST, "KTout context lost", "");
    clear_pending(stage);
  }
  QNTP_logger *lg = QNTP_tpstage_logger(stage);
  // clean still holds the flag of the previous call here, so the log shows whether this call began
  // a new pass; it must be updated only afterwards.
  if (lg && QNTP_logger_modulelogging(lg))
    QNTP_logger_logmodule(lg, stage->env->jobid ? stage->env->jobid : "", kName,
                          static_cast<int>(stage->clean), QNTP_dystr_cstr(stage->output));
  // The flag serves the next log entry and the check in reset; it does not write out a sentence
  // that is still pending.
  stage->clean = flag ? 1 : 0;
  return QNTP_dystr_cstr(stage->output);
}

}  // extern "C"
