/*
 * Turns the units of an utterance into rows of numbers for a DNN. A manager holds features, their
 * question sets and the voice-level features; complete must run before bind, because bind makes
 * columns from the questions that exist by then. bind checks the features against one voice and
 * sets the row width, and fill_row later writes the values in the same order in which bind counted
 * them. A voice owns up to three managers, one per role. Filling changes a bound manager only
 * through answers made on demand and, when switched on, the statistics. The remaining code saves,
 * prints and reports this state.
 */
#include "unitsel/qndr_dnnmgr.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "unitsel/qndr_dnnmgr_internal.h"
#include "unitsel/qndr_fx.h"
#include "utterance/qndr_spurt_phone.h"
#include "voice/qndr_error.h"

namespace qn::dnnmgr {

// A caller gets a whole feature or null: one that lacks its name or an array goes to
// QNDR_dnnfeat_delete. The column stays -1 until bind finds the feature in a voice. The caller
// owns the result until it is put into a manager's feats, whose entries QNDR_dnnmgr_delete frees.
QNDR_dnnfeat *feat_new(const char *name, int32_t continuous, float min, float max) {
  auto *f = static_cast<QNDR_dnnfeat *>(QNTP_calloc(1, sizeof(QNDR_dnnfeat)));
  if (!f) return nullptr;
  f->name = QNTP_strdup(name);
  f->qsets = QNTP_voidparray_new();
  f->distribution = QNTP_intarray_new();
  if (!f->name || !f->qsets || !f->distribution) {
    QNDR_dnnfeat_delete(f);
    return nullptr;
  }
  f->continuous = continuous;
  f->min = min;
  f->max = max;
  f->column = -1;
  return f;
}

// Appends the new set to the feature, which owns it from then on. Its place in the list is also
// its place among the feature's input columns, and last_qs finds it there for the tokens that
// follow. Without a name it gets the feature's name and the number of sets before it: a third set
// of "tone" becomes "tone_2".
QNDR_dnnqs *qs_add(QNDR_dnnfeat *feat, const char *name, const char *embedding) {
  if (!feat) return nullptr;
  auto *qs = static_cast<QNDR_dnnqs *>(QNTP_calloc(1, sizeof(QNDR_dnnqs)));
  if (!qs) return nullptr;
  std::string fallback;
  if (!name) fallback = std::string(feat->name) + "_" + std::to_string(QNTP_voidparray_sz(feat->qsets));
  qs->name = QNTP_strdup(name ? name : fallback.c_str());
  qs->embedding = embedding ? QNTP_strdup(embedding) : nullptr;
  qs->values = QNTP_dict_new_empty(0);
  if (qs->values) QNTP_dict_set_loc(qs->values, 1);
  // The add is the last operand on purpose: a set that lacks a part fails earlier and is deleted
  // before the feature can point to it.
  if (!qs->name || (embedding && !qs->embedding) || !qs->values || !QNTP_voidparray_add(feat->qsets, qs)) {
    QNDR_dnnqs_delete(qs);
    return nullptr;
  }
  return qs;
}

QNDR_dnnqs *last_qs(const QNDR_dnnfeat *feat) {
  const uint32_t n = feat ? QNTP_voidparray_sz(feat->qsets) : 0;
  return n ? static_cast<QNDR_dnnqs *>(QNTP_voidparray_idx(feat->qsets, n - 1)) : nullptr;
}

bool qs_add_value(QNDR_dnnqs *qs, const char *value, int32_t length, bool weighted, float weight) {
  if (!qs || !value || length < 1) return false;
  const int32_t id = QNTP_dict_add_entry(qs->values, value, length);
  if (id < 1) return false;
  if (weighted && !qs->weights) {
    qs->weights = QNTP_floatarray_new();
    qs->value_counts = QNTP_intarray_new();
    if (!qs->weights || !qs->value_counts) return false;
  }
  if (!qs->weights) return true;
  // Weights lie at their values' ids; a value given without a weight answers 1.0.
  while (QNTP_floatarray_sz(qs->weights) < static_cast<uint32_t>(id))
    if (!QNTP_floatarray_add(qs->weights, 1.0f)) return false;
  if (weighted) QNTP_floatarray_replace(qs->weights, id - 1, weight);
  return true;
}

// The first colon splits value and weight, so "a:0.5" is value a with weight 0.5. With nothing
// before the colon the value has length 0 and qs_add_value refuses it; with nothing after it the
// weight reads as 0.
bool qs_add_token(QNDR_dnnqs *qs, const char *token, int32_t length) {
  const char *colon = static_cast<const char *>(std::memchr(token, ':', static_cast<size_t>(length)));
  if (!colon) return qs_add_value(qs, token, length, false, 0.0f);
  // The token ends by its length, not by a zero byte, and strtof needs a terminated string, hence
  // the copy.
  const std::string weight(colon + 1, token + length);
  return qs_add_value(qs, token, static_cast<int32_t>(colon - token), true, std::strtof(weight.c_str(), nullptr));
}

// Splits the text at white space and gives the words to the newest question set of the feature, so
// the set must be added before its text. Text that comes while the feature has no set is dropped.
void add_tokens(QNDR_dnnfeat *feat, const char *text, int64_t length) {
  QNDR_dnnqs *qs = last_qs(feat);
  if (!qs) return;
  int64_t i = 0;
  while (i < length) {
    while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    int64_t j = i;
    while (j < length && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) qs_add_token(qs, text + i, static_cast<int32_t>(j - i));
    i = j;
  }
}

// Finishes a manager once its text is read. Features that are neither continuous nor have
// questions get them from their type, and voice-level features get their map and defaults. It
// needs no voice, since the type comes from the feature's name. Features that already have
// questions are left alone, so a second run does not double them. It throws std::bad_alloc when
// memory runs out, and a caller behind a C interface has to catch that.
void complete(QNDR_dnnmgr *m) {
  const uint32_t n = QNTP_voidparray_sz(m->feats);
  for (uint32_t i = 0; i < n; ++i) {
    auto *f = static_cast<QNDR_dnnfeat *>(QNTP_voidparray_idx(m->feats, i));
    if (f->continuous || QNTP_voidparray_sz(f->qsets) > 0) continue;
    const int32_t type = QNDR_featstr_gettype(f->name, -1);
    if (type == QNDR_FX_TYPE_INTEGER) {
      // One question per integer of the range, which the text may make as wide as it likes:
      // the questions stop after the manager's limit.
      const double first = std::trunc(static_cast<double>(f->min));
      int32_t made = 0;
      // The upper end is excluded: min 0 and max 3 give questions for 0, 1 and 2. An infinite min
      // makes none.
      for (double k = first; k < f->max && std::isfinite(k); k += 1.0) {
        if (made == QNDR_DNNMGR_MAX_INT_QUESTIONS) {
          QNTP_errout_printf("ERROR: dnn feat %s has more than %d integer values, questions stop there\n",
                             f->name, QNDR_DNNMGR_MAX_INT_QUESTIONS);
          break;
        }
        // The padding belongs to the question's name alone: for 7 the name ends in "_07" but the
        // value is "7". The value must equal the decimal text that value_text makes of a raw
        // value, or the lookup in answer_of would not find it.
        char name[64], value[32];
        std::snprintf(value, sizeof value, "%d", static_cast<int32_t>(k));
        std::string qsname = std::string(f->name) + "_";
        std::snprintf(name, sizeof name, "%02d", static_cast<int32_t>(k));
        qsname += name;
        QNDR_dnnqs *qs = qs_add(f, qsname.c_str(), nullptr);
        if (!qs || !qs_add_value(qs, value, static_cast<int32_t>(std::strlen(value)), false, 0.0f)) throw std::bad_alloc();
        ++made;
      }
    } else if (type == QNDR_FX_TYPE_BOOLEAN) {
      // One question is enough for a flag. Its value "1" is the text value_text gives for a raw 1,
      // so a raw 0 finds nothing and answers 0.
      const std::string qsname = std::string(f->name) + "_true";
      QNDR_dnnqs *qs = qs_add(f, qsname.c_str(), nullptr);
      if (!qs || !qs_add_value(qs, "1", 1, false, 0.0f)) throw std::bad_alloc();
    }
    // What still has no question, such as an integer whose min and max are equal or a dictionary
    // feature, is noted once by name. write_architecture lists these names as missing_questions.
    if (QNTP_voidparray_sz(f->qsets) == 0 && !QNTP_strarray_has_str(m->no_input, f->name, -1))
      QNTP_strarray_add(m->no_input, f->name, -1);
  }
  const uint32_t fxs = QNTP_voidparray_sz(m->dnnfx);
  for (uint32_t i = 0; i < fxs; ++i) {
    auto *fx = static_cast<QNDR_dnnfx *>(QNTP_voidparray_idx(m->dnnfx, i));
    if (fx->map_name) {
      const uint32_t maps = QNTP_strarray_sz(m->map_names);
      for (uint32_t k = 0; k < maps; ++k) {
        // The first map of the name wins, because the loop ends after it. A name that matches no
        // map leaves fx->map as it was.
        if (std::strcmp(QNTP_strarray_idx(m->map_names, k), fx->map_name) != 0) continue;
        auto *table = static_cast<QNTP_str2doublearray *>(QNTP_voidparray_idx(m->maps, k));
        fx->map = table;
        // Entries shorter than the feature are filled up with zeros, so that size values can be
        // read from each: an entry of 2 numbers gets two zeros for a feature of size 4. The table
        // is shared, so features of different sizes on one map leave its entries at least as long
        // as the largest size. Keys count from 1.
        for (uint32_t e = 1; e <= QNTP_str2doublearray_nrkeys(table); ++e) {
          QNTP_doublearray *entry = QNTP_str2doublearray_val(table, e);
          while (entry && QNTP_doublearray_sz(entry) < static_cast<uint32_t>(fx->size))
            if (!QNTP_doublearray_add(entry, 0.0)) throw std::bad_alloc();
        }
        break;
      }
    }
    // This must follow the map's assignment, because the feature's function may look its default
    // text up in that map.
    QNDR_dnnfx_compute_defaults(fx);
  }
}

}  // namespace qn::dnnmgr

// The answers of a feature's questions for each value a row may give it, from the lowest: one
// array per value, made by the first row that meets the value and kept for the later ones (a
// voice's rows repeat few values, and each answer is a dictionary lookup of the value's text).
// The arrays are handed over with a compare-and-swap, so that channels that share the voice
// may fill rows at once; the one that loses frees its own.
struct QNDR_dnnfeat_answers {
  // Slot i of values belongs to the raw value lowest + i: with lowest -2, the value 3 lies in slot
  // 5.
  int64_t lowest = 0;
  // The length of each array in values, taken when the room was made. fill_row reads as many
  // answers as the feature has questions at that moment, so a question added later needs a new
  // bind before rows are filled again.
  uint32_t questions = 0;
  // A null slot means that no row has met the value yet. A filled slot keeps its array until
  // answers_delete.
  std::vector<std::atomic<float *>> values;
};

namespace {

using qn::dnnmgr::last_qs;

// Values past this many keep no answers: they are looked up row by row.
constexpr int64_t kMaxAnsweredValues = 4096;

// Relaxed loads are enough because no channel may be filling rows of this feature any more: the
// arrays that answers_for has handed out end here.
void answers_delete(QNDR_dnnfeat_answers *a) {
  if (!a) return;
  for (std::atomic<float *> &v : a->values) QNTP_free(v.load(std::memory_order_relaxed));
  delete a;
}

QNDR_dnnfeat *feat_at(const QNDR_dnnmgr *m, uint32_t i) {
  return static_cast<QNDR_dnnfeat *>(QNTP_voidparray_idx(m->feats, i));
}

QNDR_dnnqs *qs_at(const QNDR_dnnfeat *f, uint32_t i) {
  return static_cast<QNDR_dnnqs *>(QNTP_voidparray_idx(f->qsets, i));
}

QNDR_dnnfx *fx_at(const QNDR_dnnmgr *m, uint32_t i) {
  return static_cast<QNDR_dnnfx *>(QNTP_voidparray_idx(m->dnnfx, i));
}

// Room for the answers of the values a bound feature's rows can give it: the integers from min
// to max (a value outside is held to them), true and false, the dictionary's ids. Other values
// (a flag of any other number, an id past the dictionary) are looked up row by row.
void make_answers(QNDR_dnnfeat *f) {
  // A new bind may change the range, the dictionary or the questions, so answers of an earlier one
  // are dropped first. Each early return below leaves answers null, which costs speed and not
  // correctness, since fill_row then looks the questions up itself.
  answers_delete(f->answers);
  f->answers = nullptr;
  const uint32_t questions = QNTP_voidparray_sz(f->qsets);
  if (f->status != QNDR_DNNFEAT_OK || questions == 0) return;
  int64_t lowest = 0, count = 0;
  switch (f->kind) {
    case QNDR_DNNFEAT_INT: {
      // Rounding outwards covers a fractional range: 0.5 to 3.2 gives slots for 0 to 4. The test
      // is written as a negation so that a NaN limit also fails it. A difference below 4096 means
      // at most 4096 slots, and a wider range gets none at all.
      const double low = std::floor(static_cast<double>(f->min)), high = std::ceil(static_cast<double>(f->max));
      if (!(low >= INT32_MIN && high <= INT32_MAX && high - low < kMaxAnsweredValues)) return;
      lowest = static_cast<int64_t>(low);
      count = static_cast<int64_t>(high - low) + 1;
      break;
    }
    case QNDR_DNNFEAT_BOOL: count = 2; break;
    case QNDR_DNNFEAT_DICT:
      // Ids run from 0 to the dictionary's size, so 30 words need 31 slots. Unlike a wide integer
      // range, a large dictionary keeps answers for its first 4096 ids, and answers_for returns
      // null for the others.
      count = std::min<int64_t>(static_cast<int64_t>(QNDR_feat_ext_dict_sz(f->feat)) + 1, kMaxAnsweredValues);
      break;
    default: return;
  }
  auto *a = new (std::nothrow) QNDR_dnnfeat_answers;
  if (!a) return;
  try {
    // Atomics can be neither copied nor moved, so the vector is made at its full size and then
    // moved as a whole; resize would not compile.
    a->values = std::vector<std::atomic<float *>>(static_cast<size_t>(count));
  } catch (const std::bad_alloc &) {
    delete a;
    return;
  }
  // Null is the state that answers_for replaces by its compare-and-swap. Relaxed stores will do,
  // as no other thread can see the object before it is put into the feature.
  for (std::atomic<float *> &v : a->values) v.store(nullptr, std::memory_order_relaxed);
  a->lowest = lowest;
  a->questions = questions;
  f->answers = a;
}

// Gives the address of the role's own pointer, so that set_in_role can replace what is there.
// There is no fallback to the main manager here, unlike in QNDR_dnnmgr_of_role: setting a role
// must not overwrite another one.
QNDR_dnnmgr **slot_of(QNDR_voice *voice, int32_t role) {
  return role == 1 ? &voice->dnnmgr_pros : role == 2 ? &voice->dnnmgr_acf : &voice->dnnmgr;
}

// Checks every input feature against the voice's architecture and gives the usable ones and
// the voice-level features their columns. false when a feature has a type no input can encode.
bool bind(const QNDR_voice *voice, QNDR_dnnmgr *m) {
  // Most problems just leave one feature out: its status says why and fill_row skips it. Only a
  // type that no branch knows makes the whole bind fail. Even then the loops run to the end, so
  // the statuses of all features are set.
  bool ok = true;
  const int32_t run_width = QNDR_featmgr_runwidth(voice);
  const uint32_t n = QNTP_voidparray_sz(m->feats);
  for (uint32_t i = 0; i < n; ++i) {
    QNDR_dnnfeat *f = feat_at(m, i);
    f->feat = QNDR_feat_featstr(voice, f->name, -1);
    f->kind = QNDR_DNNFEAT_NONE;
    if (!f->feat) {
      f->status = QNDR_DNNFEAT_MISSING;
      continue;
    }
    // This column is an index into a unit's vector of raw values, where fill_row reads it. The
    // column of a voice-level feature, set further down, is an index into the output row instead.
    f->column = f->feat->offset;
    const int32_t type = QNDR_feat_gettype(f->feat);
    const bool has_qsets = QNTP_voidparray_sz(f->qsets) > 0;
    // fill_row reads one integer per feature, so a feature of any other width cannot be encoded.
    if (QNDR_FX_WIDTH[f->feat->aidx] != 1) {
      f->status = QNDR_DNNFEAT_HAS_WIDTH;
    } else if (type == QNDR_FX_TYPE_DICTIONARY && !has_qsets) {
      f->status = QNDR_DNNFEAT_TYPE_MISMATCH;
    } else if (type == QNDR_FX_TYPE_FIXED_POINT) {
      f->status = QNDR_DNNFEAT_FLOAT_VALUE;
    } else if (f->column >= run_width) {
      f->status = QNDR_DNNFEAT_TYPE_MISMATCH;
    } else if (type == QNDR_FX_TYPE_INTEGER) {
      // The continuous value divides by max - min, and the bins run from min to max.
      if (!(f->max > f->min)) {
        f->status = QNDR_DNNFEAT_NO_RANGE;
      } else {
        f->status = QNDR_DNNFEAT_OK;
        f->kind = QNDR_DNNFEAT_INT;
        if (f->max == 0.0f) f->max = 1.0f;
      }
    } else if (type == QNDR_FX_TYPE_BOOLEAN) {
      f->status = QNDR_DNNFEAT_OK;
      f->kind = QNDR_DNNFEAT_BOOL;
      // This fixed range makes the continuous value of a flag the flag itself: (1 - 0) / (1 - 0)
      // is 1.
      f->min = 0.0f;
      f->max = 1.0f;
    } else if (type == QNDR_FX_TYPE_DICTIONARY) {
      // A dictionary value can be encoded by its questions alone, so a range is demanded just for
      // the continuous column, whose formula divides by max - min.
      if (f->continuous && !(f->max > f->min)) {
        f->status = QNDR_DNNFEAT_NO_RANGE;
      } else {
        f->status = QNDR_DNNFEAT_OK;
        f->kind = QNDR_DNNFEAT_DICT;
      }
    } else {
      f->status = QNDR_DNNFEAT_TYPE_MISMATCH;
      ok = false;
    }
  }
  // Counts the row's columns in the order in which fill_row writes them; the two must be changed
  // together. A continuous feature with 3 questions takes 4 columns and one with 2 questions takes
  // 2, so a voice-level feature of size 2 starts at column 6 and dim becomes 8.
  int32_t column = 0;
  for (uint32_t i = 0; i < n; ++i) {
    QNDR_dnnfeat *f = feat_at(m, i);
    // Status, kind and range must be final here, because the room for answers is measured from
    // them.
    make_answers(f);
    if (f->status != QNDR_DNNFEAT_OK) continue;
    column += (f->continuous ? 1 : 0) + static_cast<int32_t>(QNTP_voidparray_sz(f->qsets));
  }
  const uint32_t fxs = QNTP_voidparray_sz(m->dnnfx);
  for (uint32_t i = 0; i < fxs; ++i) {
    QNDR_dnnfx *fx = fx_at(m, i);
    fx->column = column;
    column += fx->size;
  }
  m->dim = column;
  return ok;
}

// On success the voice owns the manager. On 0 the caller still owns it and the voice keeps its old
// one, since bind runs before anything is replaced.
int set_in_role(QNDR_voice *voice, QNDR_dnnmgr *m, int32_t role) {
  if (!voice || !m) return 0;
  if (!bind(voice, m)) return 0;
  QNDR_dnnmgr **slot = slot_of(voice, role);
  // A manager may be set again in its own slot just to bind it anew, so it must not be deleted
  // then. Any other manager in the slot is freed at once: it must not sit in a second slot, and no
  // channel may still be filling rows with it.
  if (*slot && *slot != m) QNDR_dnnmgr_delete(*slot);
  *slot = m;
  return 1;
}

// The manager made here is either handed to the voice or deleted again, whether reading the text
// or binding fails, so the caller has nothing to free.
int set_from_text(QNDR_voice *voice, const char *text, int32_t length, int32_t role) {
  if (!voice || !text) return 0;
  QNDR_dnnmgr *m = QNDR_dnnmgr_new();
  if (!m) return 0;
  if (!QNDR_dnnmgr_add_dnnmgr(m, text, length) || !set_in_role(voice, m, role)) {
    QNDR_dnnmgr_delete(m);
    return 0;
  }
  return 1;
}

// Without a manager in the role's own slot the result is the largest uint32_t, which must be
// checked before it is used as a size. The fallback of QNDR_dnnmgr_of_role does not apply here, so
// a role without a manager has no dimension although its rows can be filled by the main one.
uint32_t dim_of(const QNDR_voice *voice, int32_t role) {
  if (!voice) return static_cast<uint32_t>(-1);
  const QNDR_dnnmgr *m = role == 1 ? voice->dnnmgr_pros : role == 2 ? voice->dnnmgr_acf : voice->dnnmgr;
  return m ? static_cast<uint32_t>(m->dim) : static_cast<uint32_t>(-1);
}

// Counts a value into the feature's distribution: bins of the value range (bounded), then the
// under-min and the over-max bin for integers; the dictionary's ids; true and false.
void count_value(QNDR_dnnfeat *f, int32_t x, bool under, bool over) {
  // The counts are plain increments on the shared feature, so with statistics on, channels that
  // share the voice must not fill rows at the same time.
  int64_t bins = 0, bin = 0;
  switch (f->kind) {
    case QNDR_DNNFEAT_INT: {
      // For min 0 and max 10 the span is 12 bins: value 3 goes to bin 3, a value below the range
      // to bin 10 and one above it to bin 11. The lower limit of 3 leaves at least one ordinary
      // bin beside those two, and the clamp to bins - 3 keeps ordinary values out of them.
      const double span = std::trunc(static_cast<double>(f->max) - f->min + 2.0);
      bins = static_cast<int64_t>(std::clamp(span, 3.0, static_cast<double>(QNDR_DNNMGR_MAX_BINS)));
      if (under) {
        bin = bins - 2;
        ++f->under_min;
      } else if (over) {
        bin = bins - 1;
        ++f->over_max;
      } else {
        bin = std::clamp<int64_t>(static_cast<int64_t>(std::trunc(x - static_cast<double>(f->min))), 0, bins - 3);
      }
      break;
    }
    case QNDR_DNNFEAT_DICT:
      bins = std::min<int64_t>(static_cast<int64_t>(QNDR_feat_ext_dict_sz(f->feat)) + 1, QNDR_DNNMGR_MAX_BINS);
      if (x < 0 || x >= bins) return;
      bin = x;
      break;
    case QNDR_DNNFEAT_BOOL:
      bins = 2;
      // True is bin 0 and false is bin 1, the order in which QNDR_dnnmgr_save_qsstats prints them.
      // Any number but 0 counts as true.
      bin = x ? 0 : 1;
      break;
    default: return;
  }
  // The array grows to its full length with the first counted value, so a feature that no row has
  // used keeps an empty distribution.
  if (QNTP_intarray_sz(f->distribution) < static_cast<uint64_t>(bins)) {
    while (QNTP_intarray_sz(f->distribution) < static_cast<uint64_t>(bins))
      if (!QNTP_intarray_add(f->distribution, 0)) return;
  }
  QNTP_intarray_replace(f->distribution, bin, QNTP_intarray_idx(f->distribution, bin) + 1);
}

// The id comes from answer_of; 0 or less means that the value is not in the set, which counts as a
// no. Sets with weights also count each value by itself, at id - 1 like the weights, so that the
// saved statistics can pair the two.
void count_qs(QNDR_dnnqs *qs, int32_t id) {
  if (id > 0) {
    ++qs->yes;
    if (qs->value_counts) {
      while (QNTP_intarray_sz(qs->value_counts) < static_cast<uint32_t>(id))
        if (!QNTP_intarray_add(qs->value_counts, 0)) return;
      QNTP_intarray_replace(qs->value_counts, id - 1, QNTP_intarray_idx(qs->value_counts, id - 1) + 1);
    }
  } else {
    ++qs->no;
  }
}

// Writes "name:text ", the form that QNDR_dnnmgr_fx_info_tolog takes apart again at the spaces and
// the first colon. The separators have to change in both places together.
void info_field(QNDR_buf *info, const char *name, const char *text) {
  QNDR_buf_add(info, name);
  QNDR_buf_add(info, ":");
  QNDR_buf_add(info, text);
  QNDR_buf_add(info, " ");
}

// The text the questions name value x by: the integer in decimal, or the dictionary's word.
const char *value_text(const QNDR_dnnfeat *f, int32_t x, char *text, size_t size) {
  // The result points either into the caller's buffer or to the dictionary's own word, so it must
  // not be freed, and it must not be used after the buffer is gone.
  if (f->kind == QNDR_DNNFEAT_DICT) return QNDR_feat_int2ext_dict(f->feat, x);
  std::snprintf(text, size, "%d", x);
  return text;
}

// The answer of question set qs to the value's text: 0 when the value is not one of its values,
// else 1 or the value's weight; and the value's id in the set (0: not one of them).
float answer_of(const QNDR_dnnqs *qs, const char *value, int32_t *id_out) {
  const int32_t id = QNTP_dict_lookup_word(qs->values, value, -1);
  if (id_out) *id_out = id;
  if (id <= 0) return 0.0f;
  return qs->weights ? QNTP_floatarray_idx(qs->weights, id - 1) : 1.0f;
}

// The answers of f's questions to value x, made now if no row met x before; NULL where the
// feature keeps no answers for x (or memory runs out): then each is looked up.
const float *answers_for(const QNDR_dnnfeat *f, int32_t x) {
  QNDR_dnnfeat_answers *a = f->answers;
  if (!a) return nullptr;
  // Computed in 64 bits, since x minus a negative lowest could overflow an int32_t.
  const int64_t at = static_cast<int64_t>(x) - a->lowest;
  if (at < 0 || at >= static_cast<int64_t>(a->values.size())) return nullptr;
  std::atomic<float *> &slot = a->values[static_cast<size_t>(at)];
  // The acquire load pairs with the release in the exchange below: a thread that sees the pointer
  // also sees the floats written before it was stored.
  float *answers = slot.load(std::memory_order_acquire);
  if (answers) return answers;
  answers = static_cast<float *>(QNTP_malloc(a->questions * sizeof(float)));
  if (!answers) return nullptr;
  char text[32];
  const char *value = value_text(f, x, text, sizeof text);
  for (uint32_t k = 0; k < a->questions; ++k) answers[k] = answer_of(qs_at(f, k), value, nullptr);
  // The exchange succeeds only while the slot is still null. If another channel was faster, the
  // failed exchange puts that channel's array into before, and it holds the same answers because
  // they depend on the value alone. The strong form is needed: a spurious failure of the weak one
  // would leave before null and throw good answers away.
  float *before = nullptr;
  if (slot.compare_exchange_strong(before, answers, std::memory_order_acq_rel, std::memory_order_acquire))
    return answers;
  QNTP_free(answers);
  return before;
}

// One row of the matrix for unit t of the spurt.
bool fill_row(QNDR_dnnmgr *m, QNDR_spurt *spurt, const int32_t *vec, int32_t t, double *row, QNDR_buf *info) {
  // c is the next output column. It moves in the order bind counted, so after the last voice-level
  // feature it equals m->dim. False comes only from a feature whose status is OK but whose kind is
  // none of the three known ones, a pair bind does not produce.
  int32_t c = 0;
  char text[32];
  const uint32_t n = QNTP_voidparray_sz(m->feats);
  for (uint32_t i = 0; i < n; ++i) {
    QNDR_dnnfeat *f = feat_at(m, i);
    if (f->status != QNDR_DNNFEAT_OK) continue;
    int32_t x = vec[f->column];
    bool under = false, over = false;
    switch (f->kind) {
      case QNDR_DNNFEAT_INT:
        // Holding integers to the range keeps the continuous value within 0 to 1 and lets the
        // questions see the nearest limit: with 0 to 10, a raw 14 becomes 10 and encodes as 1.0.
        // The flags keep what happened for the statistics, as x no longer shows it.
        if (x < f->min) {
          x = static_cast<int32_t>(std::trunc(f->min));
          under = true;
        } else if (x > f->max) {
          x = static_cast<int32_t>(std::trunc(f->max));
          over = true;
        }
        break;
      case QNDR_DNNFEAT_BOOL:
      case QNDR_DNNFEAT_DICT: break;
      default: return false;
    }
    const uint32_t qsets = QNTP_voidparray_sz(f->qsets);
    // The statistics count each question's value ids, which only a lookup gives.
    const float *answers = qsets && !m->stats ? answers_for(f, x) : nullptr;
    // The text is made only where something reads it, which is the info buffer or a lookup; with
    // kept answers and no info the step is skipped.
    const char *value = info || (qsets && !answers) ? value_text(f, x, text, sizeof text) : nullptr;
    if (m->stats) count_value(f, x, under, over);
    if (info) info_field(info, f->name, value);
    // With min 0 and max 10 a raw 4 gives 0.4. bind has made sure that max is above min for
    // integers and continuous dictionary features, so the divisor is not 0. Dictionary ids are not
    // held to the range and may fall outside 0 to 1.
    if (f->continuous) row[c++] = (x - static_cast<double>(f->min)) / (static_cast<double>(f->max) - f->min);
    if (answers) {
      for (uint32_t k = 0; k < qsets; ++k) row[c++] = answers[k];
      continue;
    }
    for (uint32_t k = 0; k < qsets; ++k) {
      QNDR_dnnqs *qs = qs_at(f, k);
      int32_t id = 0;
      const float answer = answer_of(qs, value, &id);
      if (m->stats) count_qs(qs, id);
      row[c++] = answer;
    }
  }
  const uint32_t fxs = QNTP_voidparray_sz(m->dnnfx);
  for (uint32_t i = 0; i < fxs; ++i) {
    QNDR_dnnfx *fx = fx_at(m, i);
    double values[QNDR_DNNFX_MAX_SIZE];
    // Starting from the defaults means that a column the feature's function does not write keeps
    // its normalised default. The fixed array is large enough because a feature's size is held to
    // 64.
    for (int32_t j = 0; j < fx->size; ++j) values[j] = fx->defaults[j];
    QNDR_dnnfx_compute(fx, spurt, t, values);
    for (int32_t j = 0; j < fx->size; ++j) row[c++] = values[j];
    if (info) {
      QNDR_buf_add(info, fx->name);
      QNDR_buf_add(info, ":");
      for (int32_t j = 0; j < fx->size; ++j) {
        std::snprintf(text, sizeof text, j ? ", %.6f" : "%.6f", values[j]);
        QNDR_buf_add(info, text);
      }
      QNDR_buf_add(info, " ");
    }
  }
  if (info) QNDR_buf_add(info, "\n");
  return true;
}

int fill(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info, int32_t role) {
  if (!spurt || !matrix) return 0;
  // Roles 1 and 2 use the main manager when they have none of their own.
  QNDR_dnnmgr *m = QNDR_dnnmgr_of_role(QNDR_spurt_voice(spurt), role);
  if (!m) return 0;
  // The spurt keeps this pointer, not a copy, and it is set before the checks, so it stays even
  // when the filling fails. The matrix has to live as long as anything may read it through the
  // spurt.
  if (role == 1) spurt->last_pros_input = matrix;
  if (role == 2) spurt->last_acf_input = matrix;
  // The raw values of the units are read below, so the utterance must have passed its feature step
  // first.
  if (QNDR_spurt_status(spurt) < QNDR_SPURT_FEAT_END) {
    QNDR_error_log3(QNDR_spurt_error(spurt), "DNNFX: spurt status error, expects QNDR_SPURT_FEAT_END, got: ",
                    QNDR_spurt_status_name(QNDR_spurt_status(spurt)), "\n");
    spurt->error_type = 1;
    return 0;
  }
  QNDR_buf_clear(info);
  // A matrix wider than the row is accepted, and its further columns are left untouched. A
  // narrower one would be written past the end of its rows.
  if (QNTP_doublematrix_n(matrix) < m->dim) {
    QNTP_errout_printf("*** The feature buffer size (%d) and the input of the dnnmodel (%d) are mismatching, "
                       "something has gone horribly wrong in the voice build! ***\n",
                       m->dim, QNTP_doublematrix_n(matrix));
    return 0;
  }
  const int32_t rows = QNTP_doublematrix_m(matrix);
  if (rows == 0) return 1;
  // One row per unit and the row of unit -1 before them; rows past them are left as they are.
  const int32_t units = spurt->n_units;
  // Row r belongs to unit r - 1. With 3 units, rows 0 to 3 hold the units -1, 0, 1 and 2; a matrix
  // of 2 rows gets just the units -1 and 0.
  for (int32_t r = 0; r < rows && r <= units; ++r) {
    int32_t *own = nullptr;
    const int32_t *vec = nullptr;
    if (r == 0) {
      // The vector of unit -1 is made for this call and freed after its row, while those of the
      // real units belong to the spurt. That is why own is kept apart from vec.
      own = QNDR_featmgr_fx_lidx(spurt, -1);
      vec = own;
    } else {
      vec = QNDR_spurt_tgt(spurt, r - 1);
    }
    bool ok = vec && fill_row(m, spurt, vec, r - 1, QNTP_doublematrix_get_row_ptr(matrix, r), info);
    QNTP_free(own);
    // A unit without a vector leaves its row as it was and does not end the call, so callers who
    // need defined values there must set the matrix beforehand.
    if (!vec) continue;
    if (!ok) return 0;
  }
  return 1;
}

// The value passes through float, so a double such as 0.1 is saved as its nearest float and not
// with its full precision.
void append_number(QNTP_dystr *out, double v) { QNTP_dystr_appendfloat(out, 18, 'e', static_cast<float>(v)); }

void write_dnnfx(QNTP_dystr *out, const QNDR_dnnfx *fx) {
  QNTP_dystr_append3(out, "          <dnnfx name = \"", -1, fx->name, -1, "\" ", -1);
  char size[32];
  std::snprintf(size, sizeof size, "size = \"%d\" ", fx->size);
  QNTP_dystr_append(out, size, -1);
  if (fx->default_text) QNTP_dystr_append3(out, "default = \"", -1, fx->default_text, -1, "\" ", -1);
  if (fx->map_name) QNTP_dystr_append3(out, "mapping = \"", -1, fx->map_name, -1, "\" ", -1);
  // Offsets of 0 and scalings of 1 are what a new feature starts with, so such lists are left out.
  // When one column differs, the whole list is written, because a number's place in it is its
  // column: scalings 1, 20 and 1 are saved as all three.
  bool offsets = false, scalings = false;
  for (int32_t j = 0; j < fx->size; ++j) {
    offsets = offsets || fx->offsets[j] != 0.0;
    scalings = scalings || fx->scalings[j] != 1.0;
  }
  const double *lists[2] = {fx->offsets, fx->scalings};
  const bool any[2] = {offsets, scalings};
  const char *heads[2] = {"offset = \"", "scaling = \""};
  for (int k = 0; k < 2; ++k) {
    if (!any[k]) continue;
    QNTP_dystr_append(out, heads[k], -1);
    for (int32_t j = 0; j < fx->size; ++j) {
      if (j) QNTP_dystr_append(out, " ", 1);
      append_number(out, lists[k][j]);
    }
    QNTP_dystr_append(out, "\" ", -1);
  }
  QNTP_dystr_append(out, "/>\n", -1);
}

// Writes the manager back as dnnsetup text, with the features first and their questions after
// them. The questions that complete made are written out as well, so the text names them
// explicitly.
void write_architecture(const QNDR_dnnmgr *m, QNTP_dystr *out) {
  char number[64];
  QNTP_dystr_append(out, "<?xml version=\"1.0\" ?>\n<dnnsetup>\n    <add_dnnfeat>\n", -1);
  const uint32_t n = QNTP_voidparray_sz(m->feats);
  for (uint32_t i = 0; i < n; ++i) {
    const QNDR_dnnfeat *f = feat_at(m, i);
    QNTP_dystr_append3(out, "        <feat name=\"", -1, f->name, -1, "\"", -1);
    // Equal limits stand for a feature without a range, so they are left out. Limits are saved
    // with three decimals.
    if (f->min != f->max) {
      std::snprintf(number, sizeof number, " min=\"%.3f\" max=\"%.3f\"", f->min, f->max);
      QNTP_dystr_append(out, number, -1);
    }
    if (f->continuous) QNTP_dystr_append(out, " continuous=\"true\"", -1);
    QNTP_dystr_append(out, "/>\n", -1);
  }
  QNTP_dystr_append(out, "    </add_dnnfeat>\n    <qset>\n", -1);
  for (uint32_t i = 0; i < n; ++i) {
    const QNDR_dnnfeat *f = feat_at(m, i);
    const uint32_t qsets = QNTP_voidparray_sz(f->qsets);
    if (!qsets) continue;
    QNTP_dystr_append3(out, "          <feat name=\"", -1, f->name, -1, "\">\n", -1);
    for (uint32_t k = 0; k < qsets; ++k) {
      const QNDR_dnnqs *qs = qs_at(f, k);
      QNTP_dystr_append3(out, "               <qs name=\"", -1, qs->name, -1, "\"", -1);
      if (qs->embedding) QNTP_dystr_append3(out, " embedding=\"", -1, qs->embedding, -1, "\"", -1);
      QNTP_dystr_append(out, ">", 1);
      const uint32_t values = QNTP_dict_size(qs->values);
      for (uint32_t id = 1; id <= values; ++id) {
        if (id > 1) QNTP_dystr_append(out, " ", 1);
        QNTP_dystr_append(out, QNTP_dict_lookup_index(qs->values, static_cast<int32_t>(id)), -1);
        // Once a set has weights, they are written for all its values, also for those that got 1.0
        // by default: "a:1.00 b:0.50". Two decimals are kept, so 0.333 is saved as 0.33.
        if (qs->weights) {
          std::snprintf(number, sizeof number, ":%.2f", QNTP_floatarray_idx(qs->weights, id - 1));
          QNTP_dystr_append(out, number, -1);
        }
      }
      QNTP_dystr_append(out, "</qs>\n", -1);
    }
    QNTP_dystr_append(out, "          </feat>\n", -1);
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->dnnfx); ++i) write_dnnfx(out, fx_at(m, i));
  QNTP_dystr_append(out, "    </qset>\n", -1);
  const QNTP_strarray *lists[2] = {m->missing, m->no_input};
  const char *open[2] = {"    <missing_features>", "    <missing_questions>"};
  const char *close[2] = {"</missing_features>\n", "</missing_questions>\n"};
  for (int k = 0; k < 2; ++k) {
    const uint32_t count = QNTP_strarray_sz(lists[k]);
    if (!count) continue;
    QNTP_dystr_append(out, open[k], -1);
    for (uint32_t i = 0; i < count; ++i) {
      if (i) QNTP_dystr_append(out, " ", 1);
      QNTP_dystr_append(out, QNTP_strarray_idx(lists[k], i), -1);
    }
    QNTP_dystr_append(out, close[k], -1);
  }
  for (uint32_t k = 0; k < QNTP_strarray_sz(m->map_names); ++k) {
    QNTP_dystr_append3(out, "    <dnnfxmap name=\"", -1, QNTP_strarray_idx(m->map_names, k), -1, "\">\n", -1);
    const auto *table = static_cast<const QNTP_str2doublearray *>(QNTP_voidparray_idx(m->maps, k));
    for (uint32_t e = 1; e <= QNTP_str2doublearray_nrkeys(table); ++e) {
      QNTP_dystr_append3(out, "        <entry key=\"", -1, QNTP_str2doublearray_key(table, e), -1, "\" val=\"", -1);
      const QNTP_doublearray *values = QNTP_str2doublearray_val(table, e);
      for (uint32_t j = 0; j < QNTP_doublearray_sz(values); ++j) {
        if (j) QNTP_dystr_append(out, " ", 1);
        append_number(out, QNTP_doublearray_idx(values, j));
      }
      QNTP_dystr_append(out, "\"/>\n", -1);
    }
    QNTP_dystr_append(out, "    </dnnfxmap>\n", -1);
  }
  QNTP_dystr_append(out, "</dnnsetup>\n", -1);
}

// Indexed by a feature's kind, 0 to 5, so the order must follow the values of the QNDR_DNNFEAT
// kinds.
const char *const kKindNames[] = {"type: none ", "type: none ", "type: int ", "type: float ", "type: dict ",
                                  "type: bool "};
// Indexed by a feature's status, 0 to 5. Entry 0 is empty because a usable feature prints no
// error.
const char *const kStatusNames[] = {"", "error: has width ", "error: type mismatch ", "error: float value ",
                                    "error: missing ", "error: range of int value is 0 "};

void print_to_stdout(const QNTP_dystr *text) { QNTP_dump_printf("%s", QNTP_dystr_cstr(text)); }

}  // namespace

extern "C" {

// The zeroed memory matters: when one part cannot be made, QNDR_dnnmgr_delete runs on a half-built
// manager and must find null and not garbage in the remaining fields.
QNDR_dnnmgr *QNDR_dnnmgr_new(void) {
  auto *m = static_cast<QNDR_dnnmgr *>(QNTP_calloc(1, sizeof(QNDR_dnnmgr)));
  if (!m) return nullptr;
  m->feats = QNTP_voidparray_new();
  m->dnnfx = QNTP_voidparray_new();
  m->dnnfx_names = QNTP_dict_new_empty(0);
  if (m->dnnfx_names) QNTP_dict_set_loc(m->dnnfx_names, 1);
  m->map_names = QNTP_strarray_new();
  m->maps = QNTP_voidparray_new();
  m->out = QNTP_dystr_new(nullptr, 0);
  m->missing = QNTP_strarray_new();
  m->no_input = QNTP_strarray_new();
  if (!m->feats || !m->dnnfx || !m->dnnfx_names || !m->map_names || !m->maps || !m->out || !m->missing ||
      !m->no_input) {
    QNDR_dnnmgr_delete(m);
    return nullptr;
  }
  return m;
}

// The entries are freed before the arrays that lead to them. The maps are freed here, once,
// because voice-level features only borrow them and several may share one.
void QNDR_dnnmgr_delete(QNDR_dnnmgr *m) {
  if (!m) return;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) QNDR_dnnfeat_delete(feat_at(m, i));
  QNTP_voidparray_delete(m->feats);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->dnnfx); ++i) QNDR_dnnfx_delete(fx_at(m, i));
  QNTP_voidparray_delete(m->dnnfx);
  QNTP_dict_delete(m->dnnfx_names);
  QNTP_strarray_delete(m->map_names);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->maps); ++i)
    QNTP_str2doublearray_delete(static_cast<QNTP_str2doublearray *>(QNTP_voidparray_idx(m->maps, i)));
  QNTP_voidparray_delete(m->maps);
  qn::dnnmgr::reader_delete(m->reader);
  QNTP_dystr_delete(m->out);
  QNTP_free(m->tpdb_path);
  QNTP_phoneset_delete(m->ipa);
  QNTP_strarray_delete(m->missing);
  QNTP_strarray_delete(m->no_input);
  QNTP_free(m);
}

// f->feat is not freed: bind took it from the voice, which keeps it.
void QNDR_dnnfeat_delete(QNDR_dnnfeat *f) {
  if (!f) return;
  answers_delete(f->answers);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(f->qsets); ++i) QNDR_dnnqs_delete(qs_at(f, i));
  QNTP_voidparray_delete(f->qsets);
  QNTP_intarray_delete(f->distribution);
  QNTP_free(f->name);
  QNTP_free(f);
}

void QNDR_dnnqs_delete(QNDR_dnnqs *qs) {
  if (!qs) return;
  QNTP_free(qs->name);
  QNTP_free(qs->embedding);
  QNTP_dict_delete(qs->values);
  QNTP_floatarray_delete(qs->weights);
  QNTP_intarray_delete(qs->value_counts);
  QNTP_free(qs);
}

// Returns how many voice-level features got the flag; the ordinary features have none.
int32_t QNDR_dnnmgr_settraining(QNDR_dnnmgr *m, int flag) {
  if (!m) return 0;
  const uint32_t n = QNTP_voidparray_sz(m->dnnfx);
  for (uint32_t i = 0; i < n; ++i) fx_at(m, i)->training = static_cast<int16_t>(flag);
  return static_cast<int32_t>(n);
}

// The text is built in m->out even without a path, so a null path is a way to get just the text.
// It replaces what m->out held before.
void QNDR_dnnmgr_save_architecture(QNDR_dnnmgr *m, const char *path) {
  if (!m) return;
  QNTP_dystr_clear(m->out);
  write_architecture(m, m->out);
  if (!path) return;
  FILE *f = std::fopen(path, "w");
  if (!f) return;
  std::fwrite(QNTP_dystr_cstr(m->out), 1, QNTP_dystr_sz(m->out), f);
  std::fclose(f);
}

// Only rows filled after this call are counted. From then on fill_row looks every question up
// instead of using kept answers, so filling gets slower, and nothing in this code switches the
// counting off again.
void QNDR_dnnmgr_log_qsstats(QNDR_dnnmgr *m) {
  if (m) m->stats = 1;
}

// Needs QNDR_dnnmgr_log_qsstats before the rows were filled. Features that bind left out are
// skipped, as they have no counts.
void QNDR_dnnmgr_save_qsstats(const QNDR_dnnmgr *m, const char *path) {
  if (!m) return;
  if (!m->stats) {
    QNTP_errout_write("ERROR: dnnmgr is not logging statistics\n", -1);
    return;
  }
  FILE *out = path ? std::fopen(path, "w") : nullptr;
  if (!out) return;
  const uint32_t n = QNTP_voidparray_sz(m->feats);
  for (uint32_t i = 0; i < n; ++i) {
    const QNDR_dnnfeat *f = feat_at(m, i);
    if (f->status != QNDR_DNNFEAT_OK) continue;
    std::fprintf(out, "Feature: %s\n    Value distribution\n", f->name);
    const uint32_t bins = QNTP_intarray_sz(f->distribution);
    switch (f->kind) {
      case QNDR_DNNFEAT_NONE: std::fputs("feature type not set\n", out); break;
      case QNDR_DNNFEAT_INT:
      case QNDR_DNNFEAT_FLOAT: {
        int64_t valid = 0;
        for (uint32_t b = 0; b < bins; ++b) valid += QNTP_intarray_idx(f->distribution, b);
        std::fprintf(out, "        Undermin     : %7d\n", f->under_min);
        std::fprintf(out, "        Valid values : %7d\n", static_cast<int32_t>(valid));
        std::fprintf(out, "        Overmax      : %7d\n", f->over_max);
        break;
      }
      case QNDR_DNNFEAT_DICT:
        for (uint32_t b = 0; b < bins; ++b)
          std::fprintf(out, "        %-10s : %7d\n", QNDR_feat_int2ext_dict(f->feat, static_cast<int32_t>(b)),
                       QNTP_intarray_idx(f->distribution, b));
        break;
      case QNDR_DNNFEAT_BOOL:
        std::fprintf(out, "        True  : %7d\n", QNTP_intarray_idx(f->distribution, 0));
        std::fprintf(out, "        False : %7d\n", QNTP_intarray_idx(f->distribution, 1));
        break;
      default: break;
    }
    const uint32_t qsets = QNTP_voidparray_sz(f->qsets);
    if (qsets) {
      std::fputs("    Binary questions\n", out);
      for (uint32_t k = 0; k < qsets; ++k) {
        const QNDR_dnnqs *qs = qs_at(f, k);
        if (qs->weights) {
          std::fprintf(out, "        qs name: %-23s  ", qs->name);
          for (uint32_t w = 0; w < QNTP_floatarray_sz(qs->weights); ++w)
            std::fprintf(out, "  %.3f: %7d", QNTP_floatarray_idx(qs->weights, w), QNTP_intarray_idx(qs->value_counts, w));
          std::fputs("\n", out);
        }
        std::fprintf(out, "        qs name: %-23s    yes: %7d  no: %7d\n", qs->name, qs->yes, qs->no);
      }
    } else if (f->continuous) {
      std::fputs("    Continuous value distribution\n", out);
      const double span = static_cast<double>(f->max) - f->min;
      // Stopping at the span leaves out the two bins for values outside the range: with 0 to 10
      // there are 12 bins but the loop ends after bin 9. Bin 4 is printed as 0.400.
      for (uint32_t b = 0; b < bins && b < span; ++b) {
        const int32_t count = QNTP_intarray_idx(f->distribution, b);
        // Bin b counts the values min + b: printed as their normalised value.
        if (count) std::fprintf(out, "        %0.3f : %7d\n", b / span, count);
      }
    }
  }
  std::fclose(out);
}

// 1 means that the voice has a new manager and the old one is gone; on 0 the old one stays in use.
int QNDR_voice_set_dnnmgr(QNDR_voice *voice, const char *text, int32_t length) {
  return set_from_text(voice, text, length, 0);
}

int QNDR_voice_set_dnnmgr_pros(QNDR_voice *voice, const char *text, int32_t length) {
  return set_from_text(voice, text, length, 1);
}

int QNDR_voice_set_dnnmgr_acf(QNDR_voice *voice, const char *text, int32_t length) {
  return set_from_text(voice, text, length, 2);
}

// After a 1 the caller must not delete the manager, since the voice owns it; after a 0 the caller
// still has to.
int QNDR_dnnmgr_setvoice(QNDR_voice *voice, QNDR_dnnmgr *m) { return set_in_role(voice, m, 0); }
int QNDR_dnnmgr_pros_setvoice(QNDR_voice *voice, QNDR_dnnmgr *m) { return set_in_role(voice, m, 1); }
int QNDR_dnnmgr_acf_setvoice(QNDR_voice *voice, QNDR_dnnmgr *m) { return set_in_role(voice, m, 2); }

uint32_t QNDR_dnnmgr_dim(const QNDR_voice *voice) { return dim_of(voice, 0); }
uint32_t QNDR_dnnmgr_pros_dim(const QNDR_voice *voice) { return dim_of(voice, 1); }
uint32_t QNDR_dnnmgr_acf_dim(const QNDR_voice *voice) { return dim_of(voice, 2); }

// The result is borrowed from the voice and may be null even for a valid voice, when neither the
// role nor the main slot has a manager.
QNDR_dnnmgr *QNDR_dnnmgr_of_role(const QNDR_voice *voice, int32_t role) {
  if (!voice) return nullptr;
  if (role == 1 && voice->dnnmgr_pros) return voice->dnnmgr_pros;
  if (role == 2 && voice->dnnmgr_acf) return voice->dnnmgr_acf;
  return voice->dnnmgr;
}

// C callers cannot handle C++ exceptions, so none may leave this function or its two siblings.
// After a 0 the matrix may already hold some new rows.
int QNDR_dnnmgr_fx(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info) {
  try {
    return fill(spurt, matrix, info, 0);
  } catch (...) {
    return 0;
  }
}

int QNDR_dnnmgr_pros_fx(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info) {
  try {
    return fill(spurt, matrix, info, 1);
  } catch (...) {
    return 0;
  }
}

int QNDR_dnnmgr_acf_fx(QNDR_spurt *spurt, QNTP_doublematrix *matrix, QNDR_buf *info) {
  try {
    return fill(spurt, matrix, info, 2);
  } catch (...) {
    return 0;
  }
}

// Turns the info lines of the fill functions into a list with one object per row: the line "tone:3
// voiced:1 " becomes {"tone":"3","voiced":"1"}. Empty lines give no object, and without any line
// the result is "[]". The text is appended, so out keeps what it held.
void QNDR_dnnmgr_fx_info_tolog(const QNDR_buf *info, QNTP_dystr *out) {
  if (!out) return;
  const std::string text = QNDR_buf_get(info);
  QNTP_dystr_append(out, "[", 1);
  bool first_object = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (!first_object) QNTP_dystr_append(out, ",", 1);
    first_object = false;
    QNTP_dystr_append(out, "{", 1);
    bool first_field = true;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      if (j > i) {
        const std::string field = line.substr(i, j - i);
        // The first colon ends the key, so a value may contain further ones. A field without a
        // colon becomes a key with an empty value.
        const size_t colon = field.find(':');
        const std::string key = field.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : field.substr(colon + 1);
        if (!first_field) QNTP_dystr_append(out, ",", 1);
        first_field = false;
        QNTP_dystr_append4(out, "\"", 1, key.data(), static_cast<int64_t>(key.size()), "\":\"", 3, value.data(),
                           static_cast<int64_t>(value.size()));
        QNTP_dystr_append(out, "\"", 1);
      }
      i = j;
    }
    QNTP_dystr_append(out, "}", 1);
  }
  QNTP_dystr_append(out, "]", 1);
}

// Lists names in the order of a row's columns. A continuous feature "tone" with one question gives
// "toneVAL Cont tone_00 ". The first word marks the feature and stands for no column, and the
// voice-level columns at the row's end are not listed.
void QNDR_dnnmgr_fx_names(const QNDR_dnnmgr *m, QNTP_dystr *out) {
  if (!m || !out) return;
  QNTP_dystr_clear(out);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) {
    const QNDR_dnnfeat *f = feat_at(m, i);
    if (f->status != QNDR_DNNFEAT_OK) continue;
    QNTP_dystr_append2(out, f->name, -1, "VAL ", -1);
    if (f->continuous) QNTP_dystr_append(out, "Cont ", -1);
    for (uint32_t k = 0; k < QNTP_voidparray_sz(f->qsets); ++k)
      QNTP_dystr_append2(out, qs_at(f, k)->name, -1, " ", 1);
  }
  QNTP_dystr_append(out, "\n", 1);
}

void QNDR_dnnfeat_print(const QNDR_dnnfeat *f, QNTP_dystr *out) {
  if (!f || !out) return;
  char text[96];
  QNTP_dystr_append3(out, "context feat: ", -1, f->name, -1, " ", 1);
  std::snprintf(text, sizeof text, "tkidx: %d ", f->column);
  QNTP_dystr_append(out, text, -1);
  // A kind outside the table is printed as none, so the table is not read past its end.
  const int32_t kind = f->kind >= 0 && f->kind <= 5 ? f->kind : 0;
  QNTP_dystr_append(out, kKindNames[kind], -1);
  if (kind == QNDR_DNNFEAT_INT || kind == QNDR_DNNFEAT_FLOAT) {
    std::snprintf(text, sizeof text, "min: %.3f   max: %.3f ", f->min, f->max);
    QNTP_dystr_append(out, text, -1);
  }
  if (f->status > 0 && f->status <= 5) QNTP_dystr_append(out, kStatusNames[f->status], -1);
}

// Unlike QNDR_dnnmgr_fx_names, this appends to out without clearing it. Features that bind left
// out are printed too, with their error, which makes it the place to see why an input is absent
// from the rows.
void QNDR_dnnmgr_print(const QNDR_dnnmgr *m, QNTP_dystr *out) {
  if (!out) return;
  if (!m || !m->feats) {
    QNTP_dystr_append(out, "none", -1);
    return;
  }
  QNTP_dystr_append(out, "features:\n", -1);
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) {
    QNTP_dystr_append(out, "    ", 4);
    QNDR_dnnfeat_print(feat_at(m, i), out);
    QNTP_dystr_append(out, "\n", 1);
  }
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->dnnfx); ++i) {
    QNTP_dystr_append(out, "    ", 4);
    QNDR_dnnfx_print(fx_at(m, i), out);
    QNTP_dystr_append(out, "\n", 1);
  }
  char text[64];
  std::snprintf(text, sizeof text, "    output dimension: %d\n", m->dim);
  QNTP_dystr_append(out, text, -1);
}

void QNDR_dnnfeat_printf(const QNDR_dnnfeat *f) {
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  QNDR_dnnfeat_print(f, text);
  print_to_stdout(text);
  QNTP_dystr_delete(text);
}

void QNDR_dnnmgr_printf(const QNDR_dnnmgr *m) {
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  QNDR_dnnmgr_print(m, text);
  print_to_stdout(text);
  QNTP_dystr_delete(text);
}

void QNDR_dnnfeat_printl(const QNDR_dnnfeat *) {}
void QNDR_dnnmgr_printl(const QNDR_dnnmgr *) {}
void TEMP_print_dnn_architecture(const QNDR_dnnmgr *) {}

}  // extern "C"
