/*
 * Hands finished spurts one by one to the channel's phrase callback and offers helpers that turn a
 * token's tags into small codes for phones, stress, phone types, parts of speech and breaks. The
 * phone helpers read the same syllabified pronunciation, in which '+', '|' and '_' separate phones
 * and digits mark stress. Phone and part-of-speech codes come from two maps borrowed from the
 * channel's data base, bound at creation and again by reset_tpdb. The done field links process and
 * reset: a reset made inside the callback sets it and so ends the loop.
 */
#include "textproc/qntp_cbout.h"

#include <cstring>

#include "foundation/qntp_mem.h"
#include "foundation/qntp_number.h"
#include "foundation/qntp_voidparray.h"
#include "textdata/qntp_tperror.h"
#include "textproc/qntp_tpstage.h"

namespace {

const char *const NAME = "cbout";

bool sep(char c) { return c == '+' || c == '|' || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The syllabified pronunciation of the token's last "lex" tag that has one.
const char *pronunciation(QNTP_toxtoken *token) {
  for (int i = QNTP_toxtoken_notags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(token, i);
    const char *name = QNTP_toxtag_name(tag);
    if (!name || std::strcmp(name, "lex") != 0) continue;
    const char *spron = QNTP_toxtag_val(tag, "spron");
    if (spron) return spron;
  }
  return nullptr;
}

void log_error(QNTP_cbout *stage, const char *message, const char *detail) {
  QNTP_logger *logger = stage ? QNTP_tpc_get_logger(stage->channel) : nullptr;
  if (!logger) return;
  QNTP_logger_set_module_name(logger, NAME);
  QNTP_logger_set_error(logger, QNTP_ERR_MSG_WARN, message, detail);
}

// The maps are borrowed and delete does not free them, so they must be bound again when the
// channel's data base changes.
void bind_maps(QNTP_cbout *stage, QNTP_tpc *channel) {
  QNTP_tpdb *db = channel ? channel->env.tpdb : nullptr;
  stage->phonemap =
      static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_KTPHONEMAP:DEFAULT"));
  stage->posmap =
      static_cast<QNTP_hashstrarray *>(QNTP_tpdb_get_tpdata(db, "TPOBJ_KTPOSMAP:DEFAULT"));
}

// The code of a name in a map; -1 when the map lacks it.
int code(const QNTP_hashstrarray *map, const char *name, int len) {
  const char *value = map ? QNTP_hashstrarray_lookup(map, name, len) : nullptr;
  return value ? QNTP_atoi(value, -1) : -1;
}

// Calls visit(start, length, separator before it) for each phone that stress and phone types
// count: every phone ended by a separator, and the one after the last separator unless it is
// empty. Stops when visit returns false.
template <typename F>
void each_phone(const char *text, F visit) {
  // For "h+E1|l+o" the visits are h with 0, E1 with '+', l with '|' and o with '+'. Two separators
  // in a row give a visit of length 0, while a separator at the very end adds none.
  char before = 0;
  const char *start = text;
  for (const char *p = text;; ++p) {
    if (*p && !sep(*p)) continue;
    if (!*p && p == start) return;
    if (!visit(start, static_cast<int>(p - start), before)) return;
    if (!*p) return;
    before = *p;
    start = p + 1;
  }
}

}  // namespace

extern "C" {

QNTP_cbout *QNTP_cbout_new(QNTP_tpc *channel) {
  QNTP_cbout *stage = static_cast<QNTP_cbout *>(QNTP_malloc(sizeof(QNTP_cbout)));
  if (!stage) return nullptr;
  stage->name = NAME;
  stage->channel = channel;
  stage->done = 1;
  if (channel && QNTP_logger_modulelogging(channel->env.logger))
    stage->logtext = QNTP_dystr_newcustom(nullptr, 0, 1024, 65536);
  bind_maps(stage, channel);
  return stage;
}

// Leaves the channel and the maps as they are; only reset_tpdb replaces those.
void QNTP_cbout_reset(QNTP_cbout *stage, QNTP_tpc *channel) {
  (void)channel;
  if (!stage) return;
  QNTP_dystr_clear(stage->logtext);
  stage->done = 1;
}

void QNTP_cbout_reset_tpdb(QNTP_cbout *stage, QNTP_tpc *channel) {
  if (!stage) return;
  stage->channel = channel;
  bind_maps(stage, channel);
}

void QNTP_cbout_delete(QNTP_cbout *stage) {
  if (!stage) return;
  QNTP_dystr_delete(stage->logtext);
  QNTP_free(stage);
}

int QNTP_cbout_process(QNTP_cbout *stage, QNTP_toxspstream *spurts, int flag) {
  if (!stage) return 0;
  QNTP_tpc *channel = stage->channel;
  stage->done = 0;
  // The count is read afresh each time: a callback that resets the channel empties the stream.
  for (uint32_t i = 0; i < QNTP_voidparray_sz(spurts); ++i) {
    QNTP_toxspurt *spurt = static_cast<QNTP_toxspurt *>(QNTP_voidparray_idx(spurts, i));
    // Set before the callback runs, so that the client already sees the mark on the last spurt of
    // the last call.
    if (flag && i + 1 == QNTP_voidparray_sz(spurts)) spurt->final = 1;
    if (channel && channel->phrase_cb)
      channel->phrase_cb(stage, channel->userdata, spurt, channel->phrase_extra1,
                         channel->phrase_extra2);
    // True only if the callback reset the stage, since done was cleared before the loop.
    if (stage->done) break;
  }
  if (stage->logtext && channel) {
    QNTP_dystr_clear(stage->logtext);
    QNTP_toxspstream_print(spurts, stage->logtext);
    QNTP_logger_logmodule(channel->env.logger, channel->env.jobid, NAME, static_cast<int>(stage->done),
                          QNTP_dystr_cstr(stage->logtext));
  }
  stage->done = static_cast<uint32_t>(flag);
  return 0;
}

QNTP_array *QNTP_cbout_tokens(QNTP_toxspurt *spurt) { return QNTP_toxspurt_tokens(spurt); }

uint32_t QNTP_cbout_sptid(QNTP_toxspurt *spurt) { return QNTP_toxspurt_getid(spurt); }

const char *QNTP_cbout_tpc_jobid(QNTP_cbout *stage) {
  return stage && stage->channel ? stage->channel->env.jobid : nullptr;
}

int QNTP_cbout_isempty(QNTP_toxtoken *token) { return QNTP_toxtoken_issilent(token); }

int QNTP_cbout_nsyl(QNTP_toxtoken *token) { return QNTP_toxtoken_nsyl(token); }

// The last break tag that has a type decides. Types starting with 3 or 4 give that number; any
// other type, or no such tag, gives 1.
int QNTP_cbout_bidx(QNTP_toxtoken *token) {
  for (int i = QNTP_toxtoken_notags(token) - 1; i >= 0; --i) {
    QNTP_toxtag *tag = QNTP_toxtoken_tagidx(token, i);
    const char *name = QNTP_toxtag_name(tag);
    if (!name || std::strcmp(name, "break") != 0) continue;
    const char *type = QNTP_toxtag_val(tag, "type");
    if (!type) continue;
    if (type[0] == '3') return 3;
    if (type[0] == '4') return 4;
    return 1;
  }
  return 1;
}

// Writes one code per phone and stops silently at capacity. An empty phone between two separators
// still takes a byte, as it does in stress and phtype, which keeps the positions in step.
int QNTP_cbout_phones(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity) {
  const char *text = pronunciation(token);
  if (!stage || !text || !out) return 0;
  int written = 0;
  const char *start = text;
  while (written < capacity) {
    const char *end = start;
    int letters = 0;
    for (; *end && !sep(*end); ++end)
      if (!digit(*end)) ++letters;
    if (!*end && letters == 0) break;
    // Looks up only the first letters bytes, so stress digits must stand at the end of the phone:
    // "E1" has one letter and is looked up as "E".
    int c = code(stage->phonemap, start, letters);
    if (c < 0) {
      log_error(stage, "Word not mapped to KT set - phone lost", start);
      // An unmapped phone is written as 0 instead of being skipped, so that the phones after it
      // keep their positions.
      c = 0;
    }
    out[written++] = static_cast<unsigned char>(c);
    if (!*end) break;
    start = end + 1;
  }
  return written;
}

// Writes digit characters, not numbers: '0' for a phone without a digit, else its last digit.
// "h+E1|l+o" gives '0', '1', '0', '0'.
int QNTP_cbout_stress(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity) {
  const char *text = pronunciation(token);
  if (!text || !out) return 0;
  int written = 0;
  each_phone(text, [&](const char *phone, int len, char) {
    if (written >= capacity) {
      log_error(stage, "CBOUT - phone overun", text);
      return false;
    }
    char stress = '0';
    for (int i = 0; i < len; ++i)
      if (digit(phone[i])) stress = phone[i];
    out[written++] = static_cast<unsigned char>(stress);
    return true;
  });
  return written;
}

// Stress outranks position and gives 2. Otherwise the first phone of the word or of a syllable
// gets 1, a phone after '+' gets 3, and one after '_' repeats the type before it. "s_t+a1_I" gives
// 1, 1, 2, 2.
int QNTP_cbout_phtype(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity) {
  const char *text = pronunciation(token);
  if (!text || !out) return 0;
  int written = 0;
  unsigned char previous = 1;
  each_phone(text, [&](const char *phone, int len, char before) {
    if (written >= capacity) {
      log_error(stage, "CBOUT - phone overun", text);
      return false;
    }
    bool stressed = false;
    for (int i = 0; i < len; ++i)
      if (digit(phone[i])) stressed = true;
    unsigned char type;
    if (stressed)
      type = 2;
    else if (before == 0 || before == '|')
      type = 1;
    else if (before == '+')
      type = 3;
    else
      type = previous;
    out[written++] = type;
    previous = type;
    return true;
  });
  return written;
}

// Walks the syllables: pass null first, then the pointer returned, until it points at the
// terminating zero. For "h+E1|l+o" the first call counts 2 and returns "l+o", the second counts 2
// and returns the end. Unlike each_phone, it does not count empty phones.
const char *QNTP_cbout_syl(QNTP_toxtoken *token, int *count, const char *position) {
  if (count) *count = 0;
  const char *p = position ? position : pronunciation(token);
  if (!p) return nullptr;
  int phones = 0;
  bool in_phone = false;
  for (; *p && *p != '|'; ++p) {
    if (sep(*p)) {
      in_phone = false;
    } else if (!in_phone) {
      in_phone = true;
      ++phones;
    }
  }
  if (count) *count = phones;
  return *p == '|' ? p + 1 : p;
}

int QNTP_cbout_pos(QNTP_cbout *stage, QNTP_toxtoken *token, unsigned char *out, int capacity) {
  const char *pos = QNTP_toxtoken_getpos(token);
  if (!stage || !pos || !pos[0] || !out) return 0;
  int index = 0;
  const char *start = pos;
  while (index < capacity) {
    const char *end = std::strchr(start, ' ');
    int len = end ? static_cast<int>(end - start) : static_cast<int>(std::strlen(start));
    const void *under = std::memchr(start, '_', static_cast<size_t>(len));
    // The map is asked for the part before the underscore, so "NN_sg VB" is looked up as "NN" and
    // "VB".
    int c = code(stage->posmap, start,
                 under ? static_cast<int>(static_cast<const char *>(under) - start) : len);
    if (c < 0)
      log_error(stage, "POS tag not mapped to KT set - tag lost", start);
    else
      out[index] = static_cast<unsigned char>(c);
    ++index;
    if (!end) break;
    start = end + 1;
  }
  return index;
}

// Uses only the second and fourth of the four numbers: with b = 12 and d = 5, first becomes 7 and
// second 12. The results are narrowed to 16 bits, and either pointer may be null.
int QNTP_cbout_wordpos(QNTP_toxtoken *token, int16_t *first, int16_t *second) {
  int a, b, c, d;
  if (!QNTP_toxtoken_getcharpos(token, &a, &b, &c, &d)) return 0;
  if (first) *first = static_cast<int16_t>(b - d);
  if (second) *second = static_cast<int16_t>(b);
  return 1;
}

}  // extern "C"
