// Utterances without units, and the pause and mark items of the places around the words: the
// "mark" and "nzaudio" elements of a tag run become MARK items at their offsets, and the
// stretches between them "sil" items.
#include <cstring>
#include <string>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "unitaudio/qndr_audmgr.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

// The tag run of a place and whether it is the run after the last word.
struct Place {
  int32_t first = 0, count = 0;
  bool last_word = false;
};

Place place_of(const QNDR_spurt *s, int32_t place, int32_t word) {
  Place p;
  if (place == 0) {
    p.first = s->spt_tag_first;
    p.count = s->spt_tag_count;
  } else if (place == 1) {
    p.first = s->pend_tag_first;
    p.count = s->pend_tag_count;
  } else if (place == 2 && word >= 0 && word < s->n_word) {
    p.first = s->words[word].tag_first;
    p.count = s->words[word].tag_count;
    p.last_word = word == s->n_word - 1;
  }
  // A run is trusted only inside the tag array.
  if (p.first < 0 || p.count < 0 || static_cast<int64_t>(p.first) + p.count > s->n_tag) p.count = 0;
  return p;
}

const QNDR_spurt_xml_rec *element_of(const QNDR_spurt *s, int32_t tag) {
  const int32_t x = s->tags[tag].xml;
  return x >= 0 && x < s->n_xml ? &s->xml[x] : nullptr;
}

// Attribute k of an element: its name id and value text; false outside the attribute array.
bool attribute(const QNDR_spurt *s, const QNDR_spurt_xml_rec *e, int32_t k, int32_t *name,
               const char **value) {
  const int64_t slot = static_cast<int64_t>(e->att_first) + 2 * static_cast<int64_t>(k);
  if (slot < 0 || slot + 1 >= s->n_att) return false;
  *name = s->att[slot];
  const int32_t v = s->att[slot + 1];
  const char *t = v != 0 ? QNTP_dict_lookup_index(s->vdict, v) : nullptr;
  *value = t ? t : QNTP_EMPTY_STRING;
  return true;
}

const char *attribute_name(const QNDR_spurt *s, int32_t id) {
  const QNTP_dict *d = id > 0 ? (s->voice ? s->voice->adict : nullptr) : s->adict;
  const char *t = QNTP_dict_lookup_index(d, id);
  return t ? t : QNTP_EMPTY_STRING;
}

int32_t to_samples(double seconds, int32_t rate) { return static_cast<int32_t>(rate * seconds); }

// The MARK item of one element, if any, and the offset (samples) it asks for.
struct MarkOf {
  bool has = false;
  std::string name;
  int32_t offset = 0;
};

MarkOf mark_of(const QNDR_spurt *s, const QNDR_spurt_xml_rec *e, bool honour, int32_t rate) {
  MarkOf m;
  if (!e) return m;
  const int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK);
  const int32_t nzaudio = QNDR_spurt_tag_name(s, QNDR_XML_TAG_NZAUDIO);
  const int32_t att_name = QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME);
  const int32_t att_offset = QNDR_spurt_att_name(s, QNDR_XML_ATT_OFFSET);
  if (e->name == mark && mark != 0 && e->att_count > 0) {
    for (int32_t k = 0; k < e->att_count; ++k) {
      int32_t id;
      const char *v;
      if (!attribute(s, e, k, &id, &v)) break;
      if (id == att_name && att_name != 0) {
        m.has = true;
        m.name = v;
      } else if (id == att_offset && att_offset != 0 && honour && *v) {
        m.offset = to_samples(QNTP_atof(v, static_cast<int32_t>(std::strlen(v))), rate);
      }
    }
  } else if (e->name == nzaudio && nzaudio != 0) {
    m.has = true;
    m.name = "nzaudio_";
    for (int32_t k = 0; k < e->att_count; ++k) {
      int32_t id;
      const char *v;
      if (!attribute(s, e, k, &id, &v)) break;
      m.name += attribute_name(s, id);
      m.name += ':';
      m.name += v;
      m.name += '_';
    }
  }
  return m;
}

}  // namespace

extern "C" {

void QNDR_add_trans_mark_sil(QNDR_spurt *spurt, QNDR_abuf *buffer, int32_t place, int32_t word,
                             float time) {
  if (!spurt || !buffer || place < 0 || place > 2) return;
  const int32_t rate = buffer->srate;
  int32_t base = static_cast<int32_t>(static_cast<float>(spurt->srate) * time);
  if (base < 0) base = 0;
  const Place p = place_of(spurt, place, word);
  int32_t end = 0;
  if (place == 0)
    end = to_samples(spurt->pre_pau, rate);
  else if (place == 1 || p.last_word)
    end = static_cast<int32_t>(static_cast<int64_t>(buffer->wav_sz) - base - 1);
  const bool honour = place != 2 || p.last_word;
  int32_t cur = 0;
  int32_t silence = -1;  // the last "sil" item of this call
  for (int32_t t = p.first; t < p.first + p.count; ++t) {
    const MarkOf m = mark_of(spurt, element_of(spurt, t), honour, rate);
    int32_t pos = m.offset > cur ? m.offset : cur;
    if (pos > end) pos = end;
    if (pos > cur) {
      const int32_t i = QNDR_abuf_trans_append_sample_startend(buffer, "sil", 3, base + cur, base + pos,
                                                               QNDR_ABUF_TRANS_TYPE_PHONE);
      if (i >= 0) silence = i;
    }
    if (m.has)
      QNDR_abuf_trans_append_sample_startend(buffer, m.name.c_str(), static_cast<int32_t>(m.name.size()),
                                             base + pos, base + pos, QNDR_ABUF_TRANS_TYPE_MARK);
    cur = pos;
  }
  const int32_t rest = end - cur;
  if (rest < 1) return;
  if (silence < 0) {
    QNDR_abuf_trans_append_sample_startend(buffer, "sil", 3, base + cur, base + end,
                                           QNDR_ABUF_TRANS_TYPE_PHONE);
    return;
  }
  // The silence grows to the end of the place and the marks after it move with its end.
  QNDR_abuf_trans *sil = QNDR_abuf_get_trans(buffer, silence);
  sil->end_sample += rest;
  sil->end = rate > 0 ? static_cast<float>(sil->end_sample) / rate : -1.0f;
  for (int32_t i = silence + 1; i < QNDR_abuf_trans_sz(buffer); ++i) {
    QNDR_abuf_trans *item = QNDR_abuf_get_trans(buffer, i);
    if (item->type != QNDR_ABUF_TRANS_TYPE_MARK) continue;
    item->start_sample += rest;
    item->end_sample += rest;
    if (rate > 0) {
      item->start = static_cast<float>(item->start_sample) / rate;
      item->end = static_cast<float>(item->end_sample) / rate;
    }
  }
}

void QNDR_dump_trans_mark(const QNDR_spurt *spurt, int32_t place, int32_t word, char *text,
                          int32_t size) {
  if (!text || size < 1) return;
  text[0] = 0;
  if (!spurt || place < 0 || place > 2) return;
  const Place p = place_of(spurt, place, word);
  const bool with_offset = place != 2 || p.last_word;
  const int32_t mark = QNDR_spurt_tag_name(spurt, QNDR_XML_TAG_MARK);
  const int32_t att_name = QNDR_spurt_att_name(spurt, QNDR_XML_ATT_NAME);
  const int32_t att_offset = QNDR_spurt_att_name(spurt, QNDR_XML_ATT_OFFSET);
  size_t used = 0;
  auto append = [&](char lead, const char *v) {
    const size_t n = std::strlen(v);
    if (used + 1 + n >= static_cast<size_t>(size) - 2 || size < 3) return false;
    text[used++] = lead;
    std::memcpy(text + used, v, n);
    used += n;
    text[used] = 0;
    return true;
  };
  for (int32_t t = p.first; t < p.first + p.count; ++t) {
    const QNDR_spurt_xml_rec *e = element_of(spurt, t);
    if (!e || e->name != mark || mark == 0 || e->att_count < 1) continue;
    const char *name = QNDR_spurt_xml_attrib(spurt, static_cast<int32_t>(e - spurt->xml), att_name);
    if (!*name || !append(' ', name)) continue;
    if (!with_offset) continue;
    const char *offset = QNDR_spurt_xml_attrib(spurt, static_cast<int32_t>(e - spurt->xml), att_offset);
    if (*offset) append('_', offset);
  }
}

int QNDR_audmgr_silent_spurt(QNDR_spurt *spurt, QNDR_abuf *buffer) {
  if (!spurt || !spurt->voice || !buffer) return 0;
  // A voice without unit audio (a DNN voice's) renders its pauses at the rate its utterance is
  // timed in, which the DNN driver gives it: the marks and the end of the speech still reach
  // the caller. Without either rate there is nothing to time them by.
  const int32_t rate = spurt->voice->audmgr ? spurt->voice->audmgr->srate : spurt->srate;
  if (rate <= 0) return 0;
  if (buffer->srate != rate) {
    buffer->srate = rate;
    QNDR_abuf_clear(buffer);
  }
  const float t0 = rate > 0 ? static_cast<float>(buffer->wav_sz) / rate : 0.0f;
  const int32_t n = static_cast<int32_t>(rate * (spurt->pre_pau + spurt->pst_pau));
  if (n > 0 && QNDR_abuf_wav_extend(buffer, n)) buffer->wav_sz += n;
  QNDR_add_trans_mark_sil(spurt, buffer, 0, -1, t0);
  QNDR_add_trans_mark_sil(spurt, buffer, 1, -1, t0 + spurt->pre_pau);
  buffer->wav_done = buffer->wav_sz - 1;
  buffer->trans_mk = 0;
  buffer->trans_done = QNDR_abuf_trans_sz(buffer) - 1;
  return 1;
}

}  // extern "C"
