#include "unitsel/qndr_syl.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "utterance/qndr_spurt_internal.h"
#include "unitsel/qndr_unitsel_internal.h"
#include "voice/qndr_error.h"

namespace {

// Syllable names and onset texts are cut at 99 characters.
const int32_t kNameMax = 99;

struct Name {
  char text[kNameMax + 1];
  int32_t len;
  void clear() {
    len = 0;
    text[0] = '\0';
  }
  void add(const char *s, int32_t n) {
    if (n > kNameMax - len) n = kNameMax - len;
    if (n <= 0) return;
    memcpy(text + len, s, static_cast<size_t>(n));
    len += n;
    text[len] = '\0';
  }
  void drop_last_underscore() {
    if (len > 0 && text[len - 1] == '_') text[--len] = '\0';
  }
};

bool syllabic(const QNDR_spurt *s, int32_t i) {
  const QNDR_voice_phone_rec *r = QNDR_voice_phoneidx(s->voice, s->phones[i].pid);
  return r && r->syllabic != 0;
}

const char *phone_name(const QNDR_spurt *s, int32_t i) {
  return QNDR_voice_pidx2phone(s->voice, s->phones[i].pid);
}

bool word_final_of_long_word(const QNDR_spurt *s, int32_t i) {
  int32_t w = s->phones[i].word;
  if (w < 0 || w >= s->n_word) return false;
  const QNDR_spurt_word_rec &r = s->words[w];
  return r.ph_count > 1 && i == r.ph_first + r.ph_count - 1;
}

int8_t stress_of(const QNDR_spurt_phone_rec &r) { return static_cast<int8_t>(r.stress & 0xff); }

// Marks the boundaries from the nuclei and the onset dictionary (step 2 of syllabification).
void mark_boundaries(QNDR_spurt *s) {
  const int32_t n = s->n_phone;
  // The pronunciation's marks are kept as they stand (the caller skips this step when any phone
  // carries one), so no word holds a mark yet. The walk keeps no flag for a word that holds one:
  // the only mark it could see is the phrase-final one set next, and counting it would leave the
  // phrase's last word unsplit ("a banana" would be two syllables, not four).
  s->phones[n - 1].sylpos = -1;
  int32_t prev_nucleus = 0, nuclei = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0 && s->phones[i - 1].sylpos == -1) nuclei = 0;
    if (!syllabic(s, i)) continue;
    if (nuclei < 1) {
      ++nuclei;
      prev_nucleus = i;
      continue;
    }
    nuclei = 1;
    int32_t g = i - prev_nucleus;
    int32_t end = i - 1;
    if (g >= 4 && QNDR_syl_is_valid_onset_sz(s, i, 3))
      end = i - 4;
    else if (g >= 3 && QNDR_syl_is_valid_onset_sz(s, i, 2))
      end = i - 3;
    else if (g >= 2 && QNDR_syl_is_valid_onset_sz(s, i, 1))
      end = i - 2;
    s->phones[end].sylpos = -1;
    prev_nucleus = i;
  }
}

// Builds the syllable records from the marks (step 4).
bool make_syllables(QNDR_spurt *s) {
  const int32_t n = s->n_phone;
  Name name;
  name.clear();
  int32_t cur = -1;
  bool nucleus_seen = false;
  bool open_next = true;
  for (int32_t i = 0; i < n; ++i) {
    QNDR_spurt_phone_rec &ph = s->phones[i];
    if (open_next) {
      if (!qn::utt::grow_syls(s, s->n_syl + 1)) return false;
      cur = s->n_syl++;
      QNDR_spurt_syl_rec &sy = s->syls[cur];
      memset(&sy, 0, sizeof sy);
      sy.ph_first = i;
      sy.word = -1;
      name.clear();
      nucleus_seen = false;
      open_next = false;
    }
    QNDR_spurt_syl_rec &sy = s->syls[cur];
    const char *pn = phone_name(s, i);
    name.add(pn, QNTP_strlen(pn));
    name.add("_", 1);
    // A phrase's end always closes the open syllable, so that pronunciation marks that leave the
    // last phone unmarked still give the last syllable its id.
    bool ends = ph.sylpos == -1 || i == n - 1;
    if (ends) {
      name.drop_last_underscore();
      sy.id = QNDR_spurt_syl_id(s, name.text, name.len);
      if (sy.word == -1) sy.word = ph.word;
      if (sy.word >= 0 && sy.word < s->n_word) {
        QNDR_spurt_word_rec &w = s->words[sy.word];
        if (w.syl_count == 0) w.syl_first = cur;
        ++w.syl_count;
      }
      open_next = true;
    }
    ++sy.ph_count;
    ph.syl = cur;
    if (syllabic(s, i)) {
      sy.word = ph.word;
      sy.stress = stress_of(ph);
      ph.sylpos = 1;
      nucleus_seen = true;
    } else {
      ph.sylpos = nucleus_seen ? 3 : 2;
    }
  }
  return true;
}

}  // namespace

extern "C" {

int QNDR_syl_is_valid_onset_sz(const QNDR_spurt *spurt, int32_t i, int32_t k) {
  if (!spurt || !spurt->voice || k < 1 || i - k < 0 || i > spurt->n_phone) return 0;
  Name text;
  text.clear();
  bool boundary = false;
  for (int32_t j = i - k; j < i; ++j) {
    const char *pn = phone_name(spurt, j);
    text.add(pn, QNTP_strlen(pn));
    text.add("_", 1);
    if (word_final_of_long_word(spurt, j)) boundary = true;
  }
  if (boundary)
    text.add("WB", 2);
  else
    text.drop_last_underscore();
  return QNTP_dict_lookup_word(spurt->voice->odict, text.text, text.len) != 0;
}

int QNDR_syl_max_onset(QNDR_spurt *spurt) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  if (!s->voice) {
    qn::us::refuse(s, "Syl: Cannot syllabify without valid voice\n");
    return 0;
  }
  if (s->status != QNDR_SPURT_PRON_END) return QNDR_spurt_status_error(s, "SYL", QNDR_SPURT_PRON_END);
  if (s->n_syl > 0) {
    qn::us::refuse(s, "SYL: Syllables already present in spurt\n");
    return 0;
  }
  s->status = QNDR_SPURT_SYL_START;
  if (s->n_phone > 0) {
    bool marked = false;
    for (int32_t i = 0; i < s->n_phone && !marked; ++i) marked = s->phones[i].sylpos != 0;
    if (!marked) mark_boundaries(s);
    if (!make_syllables(s)) return 0;
  }
  s->status = QNDR_SPURT_SYL_END;
  return 1;
}

}  // extern "C"
