#include "utterance/qndr_spurt_parse.h"

#include <stdio.h>
#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_internal.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"
#include "voice/qndr_error.h"

using namespace qn::utt;

namespace {

const int32_t kExcludeMax = 17;
const int32_t kUnknownPhoneMax = 80;
const int32_t kF0Points = 100;
const int32_t kDefaultBreakType = 4;

bool is(const char *a, const char *b) { return a && strcmp(a, b) == 0; }

// Appends the UTF-8 form of a code point; false for one that is no character.
bool put_code_point(QNTP_dystr *out, uint32_t c) {
  char b[4];
  int n;
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  if (c < 0x80) {
    b[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    b[0] = static_cast<char>(0xC0 | (c >> 6));
    b[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (c >> 12));
    b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (c >> 18));
    b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  QNTP_dystr_append(out, b, n);
  return true;
}

// The reference between "&" and ";" (name of length n): appended decoded, true; false when it is
// none of the five entities nor a character reference.
bool decode_ref(const char *name, int32_t n, QNTP_dystr *out) {
  static const struct {
    const char *name;
    const char *text;
  } kEntities[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"apos", "'"}, {"quot", "\""}};
  for (const auto &e : kEntities) {
    if (static_cast<int32_t>(strlen(e.name)) == n && memcmp(name, e.name, static_cast<size_t>(n)) == 0) {
      QNTP_dystr_append(out, e.text, 1);
      return true;
    }
  }
  if (n < 2 || name[0] != '#') return false;
  bool hex = name[1] == 'x' || name[1] == 'X';
  int32_t i = hex ? 2 : 1;
  if (i >= n) return false;
  uint32_t c = 0;
  for (; i < n; ++i) {
    char ch = name[i];
    uint32_t d;
    if (ch >= '0' && ch <= '9')
      d = static_cast<uint32_t>(ch - '0');
    else if (hex && ch >= 'a' && ch <= 'f')
      d = static_cast<uint32_t>(ch - 'a' + 10);
    else if (hex && ch >= 'A' && ch <= 'F')
      d = static_cast<uint32_t>(ch - 'A' + 10);
    else
      return false;
    c = c * (hex ? 16u : 10u) + d;
    if (c > 0x10FFFF) return false;  // no character; also keeps the sum from wrapping
  }
  return put_code_point(out, c);
}

bool ref_name_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '#';
}

QNDR_spurt *of(void *user) { return static_cast<QNDR_spurt *>(user); }

void add_word_text(QNDR_spurt *s);

// Character data: white space ends the word being collected; everything else is part of it.
void take_text(QNDR_spurt *s, const char *text, int32_t len) {
  int32_t i = 0;
  while (i < len) {
    int32_t ws = 0;
    while (i + ws < len && QNTP_is_whitespace(text[i + ws])) ++ws;
    if (ws > 0) {
      add_word_text(s);
      i += ws;
      continue;
    }
    int32_t run = 0;
    while (i + run < len && !QNTP_is_whitespace(text[i + run])) ++run;
    QNTP_dystr_append(s->word_text, text + i, run);
    i += run;
  }
}

int on_chardata(void *user, const char *text, int length) {
  if (length > 0) take_text(of(user), text, length);
  return 1;
}

// An entity reference in character data: decoded into the word (a decoded white space ends it).
int on_entity(void *user, const char *text, int length) {
  QNDR_spurt *s = of(user);
  if (length < 1) return 1;
  QNDR_xml_decode_refs(text, length, s->scratch_text);
  take_text(s, QNTP_dystr_cstr(s->scratch_text), static_cast<int32_t>(QNTP_dystr_sz(s->scratch_text)));
  return 1;
}

// The id of an element name: the voice's, else the spurt's own, reported every time.
int32_t element_id(QNDR_spurt *s, const char *name) {
  int32_t id = QNTP_dict_lookup_word(s->voice ? s->voice->xdict : nullptr, name, -1);
  if (id != 0) return id;
  QNDR_error_log3(s->errbuf, "Unknown XML:", name, "\n");
  return name_id(nullptr, s->xdict, name, -1, true);
}

int32_t add_element(QNDR_spurt *s, const char *name, const char **atts, bool with_offset,
                    float offset) {
  int32_t x = QNDR_spurt_add_xml_rec(s, element_id(s, name));
  if (x < 0) return -1;
  for (int k = 0; atts && atts[k] && atts[k + 1]; k += 2) {
    // A value without "&" holds no reference: it is stored as it stands, not copied first.
    const char *value = atts[k + 1];
    if (!strchr(value, '&')) {
      QNDR_spurt_insert_attribstr(s, x, atts[k], -1, value, QNTP_strlen(value));
      continue;
    }
    QNDR_xml_decode_refs(value, -1, s->scratch_text);
    QNDR_spurt_insert_attribstr(s, x, atts[k], -1, QNTP_dystr_cstr(s->scratch_text),
                                static_cast<int32_t>(QNTP_dystr_sz(s->scratch_text)));
  }
  if (with_offset) {
    char text[32];
    QNTP_ftoa(text, sizeof text, 3, 'f', offset);
    QNDR_spurt_insert_attrib(s, x, s->att_ids[QNDR_XML_ATT_OFFSET], text, -1);
  }
  return x;
}

const char *att_value(const char **atts, const char *name) {
  for (int k = 0; atts && atts[k] && atts[k + 1]; k += 2)
    if (is(atts[k], name)) return atts[k + 1];
  return nullptr;
}

// A new word from the collected text, owning the pending tags; the elements still open at the
// word before continue over it, ahead of those that open at it.
void add_word_text(QNDR_spurt *s) {
  int32_t len = static_cast<int32_t>(QNTP_dystr_sz(s->word_text));
  if (len == 0) return;
  int32_t id = QNDR_spurt_word_id(s, QNTP_dystr_cstr(s->word_text), len);
  QNTP_dystr_clear(s->word_text);
  int32_t w = QNDR_spurt_add_word_rec(s, id);
  if (w < 0) return;
  QNDR_spurt_word_rec *wr = &s->words[w];
  wr->tag_first = s->pend_tag_count > 0 ? s->pend_tag_first : s->n_tag;
  wr->tag_count = s->pend_tag_count;
  if (w > 0) {
    int32_t pf = s->words[w - 1].tag_first, pc = s->words[w - 1].tag_count;
    int32_t k = 0;
    for (int32_t t = pf; t < pf + pc; ++t) {
      int32_t kind = s->tags[t].kind;
      if (kind != QNDR_TAG_OPEN && kind != QNDR_TAG_CONTINUE) continue;
      int32_t at = QNDR_spurt_add_tag(s, QNDR_TAG_CONTINUE, s->tags[t].xml, s->words[w].tag_first + k);
      if (at < 0) break;
      ++k;
      ++s->words[w].tag_count;
    }
  }
  s->pend_tag_first = s->n_tag;
  s->pend_tag_count = 0;
}

void on_break(QNDR_spurt *s, const char **atts) {
  const char *time = att_value(atts, "time");
  const char *type = att_value(atts, "type");
  float seconds = time ? QNTP_atof(time, QNTP_strlen(time)) : 0.0f;
  int32_t kind = type ? QNTP_atoi(type, -1) : kDefaultBreakType;
  if (s->pauses == 2) {
    s->pst_pau += seconds;
    if (s->pst_break == -1) s->pst_break = kind;
  } else if (s->pauses == 1) {
    s->pre_pau += seconds;
    s->pre_break = kind;
  } else {
    QNDR_error_log(s->errbuf, "Break not in pre or pst pause\n");
  }
}

int on_start(void *user, const char *name, const char **atts) {
  QNDR_spurt *s = of(user);
  if (is(name, "usel")) {
    const char *exclude = att_value(atts, "exclude");
    const QNDR_voice_parts *p = s->parts;
    if (exclude && s->ltc && p && p->ltcmgr_set_exclude) {
      QNDR_xml_decode_refs(exclude, -1, s->scratch_text);
      int32_t n = static_cast<int32_t>(QNTP_dystr_sz(s->scratch_text));
      p->ltcmgr_set_exclude(s->ltc, QNTP_dystr_cstr(s->scratch_text), n < kExcludeMax ? n : kExcludeMax);
    }
  }
  add_word_text(s);
  if (is(name, "pause")) {
    ++s->pauses;
    return 1;
  }
  if (is(name, "speech")) return 1;
  if (is(name, "break")) {
    on_break(s, atts);
    return 1;
  }
  bool mark = is(name, "mark");
  int32_t x = add_element(s, name, atts, mark, s->n_word > 0 ? s->pst_pau : s->pre_pau);
  if (x < 0 || is(name, "spurt")) return 1;
  int32_t at = QNDR_spurt_add_tag(s, QNDR_TAG_OPEN, x, -1);
  if (at < 0) return 1;
  if (s->pend_tag_count == 0) s->pend_tag_first = at;
  ++s->pend_tag_count;
  return 1;
}

// An empty element (opened and closed with no word inside) is the last pending tag: it leaves the
// pending run and joins the end of the last word's run, or the spurt-level run before the first
// word. The run it joins ends where the pending run begins, so the tag is moved to that place and
// the pending tags after it move up by one: every run stays contiguous, and an empty element
// closing while other elements are pending is neither counted into another run nor lost.
void place_empty_element(QNDR_spurt *s) {
  int32_t last = s->pend_tag_first + s->pend_tag_count - 1;
  QNDR_spurt_tag_rec tag = s->tags[last];
  tag.kind = QNDR_TAG_EMPTY;
  int32_t at = s->pend_tag_first;
  memmove(s->tags + at + 1, s->tags + at, sizeof(QNDR_spurt_tag_rec) * static_cast<size_t>(last - at));
  s->tags[at] = tag;
  ++s->pend_tag_first;
  --s->pend_tag_count;
  int32_t *first, *count;
  if (s->n_word > 0) {
    first = &s->words[s->n_word - 1].tag_first;
    count = &s->words[s->n_word - 1].tag_count;
  } else {
    first = &s->spt_tag_first;
    count = &s->spt_tag_count;
  }
  if (*count == 0) *first = at;
  ++*count;
}

int on_end(void *user, const char *name) {
  QNDR_spurt *s = of(user);
  add_word_text(s);
  if (is(name, "spurt") || is(name, "pause") || is(name, "speech") || is(name, "break")) return 1;
  int32_t id = QNDR_spurt_xml_id(s, name, -1);
  if (id == 0) return 1;
  if (s->pend_tag_count > 0) {
    int32_t last = s->pend_tag_first + s->pend_tag_count - 1;
    if (s->xml[s->tags[last].xml].name == id) {
      place_empty_element(s);
      return 1;
    }
  }
  if (s->n_word == 0) {
    for (int32_t t = s->pend_tag_first; t < s->pend_tag_first + s->pend_tag_count; ++t) {
      QNDR_spurt_tag_rec *tag = &s->tags[t];
      if (s->xml[tag->xml].name != id || tag->kind == QNDR_TAG_OPENCLOSE) continue;
      tag->kind = tag->kind == QNDR_TAG_OPEN ? QNDR_TAG_OPENCLOSE : QNDR_TAG_CLOSE;
    }
    return 1;
  }
  const QNDR_spurt_word_rec *w = &s->words[s->n_word - 1];
  for (int32_t t = w->tag_first + w->tag_count - 1; t >= w->tag_first; --t) {
    QNDR_spurt_tag_rec *tag = &s->tags[t];
    if (s->xml[tag->xml].name != id) continue;
    if (tag->kind == QNDR_TAG_CONTINUE) {
      tag->kind = QNDR_TAG_CLOSE;
      break;
    }
    if (tag->kind == QNDR_TAG_OPEN) {
      tag->kind = QNDR_TAG_OPENCLOSE;
      break;
    }
  }
  return 1;
}

// An unknown phone is stored with id 1, and its name reported once per phrase.
void report_unknown_phone(QNDR_spurt *s, const char *token, int32_t len) {
  if (QNTP_dict_lookup_word(s->unknown_phones, token, len) != 0) return;
  QNTP_dict_add_entry(s->unknown_phones, token, len);
  char *shown = QNTP_strndup(token, len < kUnknownPhoneMax ? len : kUnknownPhoneMax);
  QNDR_error_log3(s->errbuf, "Unknown Phone:", shown, "\n");
  QNTP_free(shown);
}

void add_phone(QNDR_spurt *s, int32_t w, const char *token, int32_t len) {
  if (!s->voice) {
    QNDR_error_log(s->errbuf, "No voice loaded for spurt");
    return;
  }
  if (len == 1 && token[0] == '.') {
    if (s->n_phone > 0) s->phones[s->n_phone - 1].sylpos = -1;
    return;
  }
  int32_t stress = 0;
  int32_t base = len;
  if (QNTP_is_digit(token[len - 1])) {
    stress = token[len - 1] - '0';
    --base;
  }
  int32_t id = base > 0 ? QNDR_voice_phone2pidx(s->voice, token, base) : 0;
  if (id == 0) {
    report_unknown_phone(s, token, len);
    id = 1;
  }
  QNDR_spurt_add_phone_rec(s, w, id, stress);
}

// The phone an empty pronunciation gets: the first of the voice's phones whose eighth field is set
// and whose sixth is not ("-" when none is).
const char *default_phone(const QNDR_voice *v) {
  for (uint32_t id = 1; id <= QNDR_voice_no_phones(v); ++id) {
    const QNDR_voice_phone_rec *r = QNDR_voice_phoneidx(v, static_cast<int32_t>(id));
    if (r && r->props[2] != 0 && r->props[0] == 0) return QNDR_voice_pidx2phone(v, static_cast<int32_t>(id));
  }
  return QNTP_HYPHEN;
}

// Calls f(token, length) for each white-space separated token of the first n bytes.
template <class F>
void each_token(const char *text, int32_t n, F f) {
  int32_t i = 0;
  while (i < n) {
    while (i < n && QNTP_is_whitespace(text[i])) ++i;
    int32_t len = 0;
    while (i + len < n && text[i + len] != '\0' && !QNTP_is_whitespace(text[i + len])) ++len;
    if (len == 0) break;
    f(text + i, len);
    i += len;
  }
}

// Reads one list value at *pos (within end): true with the value (three decimals count) or
// with *given false for a token without a digit; false at the end of the list.
bool next_value(const char **pos, const char *end, float *value, bool *given) {
  const char *p = *pos;
  while (p < end && QNTP_is_whitespace(*p)) ++p;
  if (p >= end || *p == '\0') return false;
  int32_t v = 0, nodigit = 1;
  const char *next = QNTP_unpack_noseq(p, static_cast<int32_t>(end - p), 3, &v, &nodigit);
  *pos = next && next > p ? next : end;
  *given = !nodigit;
  *value = nodigit ? 0.0f : static_cast<float>(v) / 1000.0f;
  return true;
}

const char *usel_value(const QNDR_spurt *s, int32_t w, int32_t att_label) {
  return QNDR_spurt_search_spt_tag_attrib(s, w, QNDR_XML_TAG_USEL, att_label, nullptr);
}

// The word's usel element, found once for the many attributes read from it.
int32_t usel_of(const QNDR_spurt *s, int32_t w) {
  return word_element(s, w, QNDR_spurt_tag_name(s, QNDR_XML_TAG_USEL));
}

// An attribute of a usel element by label (x from usel_of), as usel_value gives it.
const char *usel_att(const QNDR_spurt *s, int32_t x, int32_t att_label) {
  return x < 0 ? QNTP_EMPTY_STRING : QNDR_spurt_xml_attrib(s, x, QNDR_spurt_att_name(s, att_label));
}

// One prosody group of one word (usel its usel element): duration and energy lists hold one value
// per phone, the F0 list two (first half, second half).
void read_group(QNDR_spurt *s, int32_t w, int32_t usel, QNDR_pros_group QNDR_spurt_phone_rec::*group,
                int32_t dur_att, int32_t f0_att, int32_t nrg_att) {
  const QNDR_spurt_word_rec *wr = &s->words[w];
  const char *lists[3] = {usel_att(s, usel, dur_att), usel_att(s, usel, f0_att),
                          usel_att(s, usel, nrg_att)};
  for (int l = 0; l < 3; ++l) {
    const char *pos = lists[l];
    const char *end = pos + strlen(pos);
    for (int32_t k = 0; k < wr->ph_count; ++k) {
      int32_t p = wr->ph_first + k;
      if (p < 0 || p >= s->n_phone) break;
      QNDR_pros_group &g = s->phones[p].*group;
      float v;
      bool given;
      if (l == 0 || l == 2) {
        if (!next_value(&pos, end, &v, &given)) break;
        (l == 0 ? g.dur : g.lognrg) = v;
        (l == 0 ? g.dur_given : g.nrg_given) = given;
      } else {
        if (!next_value(&pos, end, &v, &given)) break;
        g.f0h1 = v;
        g.f0_given = given;
        if (!next_value(&pos, end, &v, &given)) break;
        g.f0h2 = v;
        g.f0_given = given;  // the flag follows the second value of the pair
      }
    }
  }
}

// The text of an attribute of the word's usel element by label, or by name when the label's
// attribute is empty.
const char *usel_either(const QNDR_spurt *s, int32_t w, int32_t label, const char *other) {
  const char *v = usel_value(s, w, label);
  if (v[0]) return v;
  return QNDR_spurt_search_spt_tag_attstr(s, w, QNDR_XML_TAG_USEL, other, -1, nullptr);
}

int32_t word_phones_by_syllables(const QNDR_spurt *s, int32_t w) {
  int32_t n = 0;
  for (int32_t k = 0; k < QNDR_spurt_words_no_syl(s, w); ++k) n += QNDR_spurt_words_syl_no_phones(s, w, k);
  return n;
}

QNTP_floatarray *contour(const QNDR_spurt *s, int32_t i) {
  return static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(s->forced_f0, i));
}

QNTP_intarray *contour_set(const QNDR_spurt *s, int32_t i) {
  return static_cast<QNTP_intarray *>(QNTP_voidparray_idx(s->forced_f0set, i));
}

// One forced F0 field "pos:value,pos:value,..." into the contour of list entry i. False when a
// value came without a position (the contour is emptied then).
bool read_f0_field(QNDR_spurt *s, int32_t i, const char *field, int32_t len) {
  QNTP_floatarray *c = contour(s, i);
  QNTP_intarray *set = contour_set(s, i);
  if (!c || !set) return true;
  QNTP_floatarray_resize(c, kF0Points);
  QNTP_floatarray_fill(c, 0.0f);
  QNTP_intarray_resize(set, kF0Points);
  QNTP_intarray_fill(set, 0, kF0Points);
  int32_t position = -1;
  bool any = false;
  int32_t from = 0;
  for (int32_t k = 0; k <= len; ++k) {
    char ch = k < len ? field[k] : ',';
    if (ch == ':') {
      int32_t v = QNTP_atoi(field + from, k - from);
      position = v < 0 ? 0 : (v > kF0Points - 1 ? kF0Points - 1 : v);
      from = k + 1;
    } else if (ch == ',') {
      if (k > from) {
        float value = QNTP_atof(field + from, k - from);
        if (position < 0) {
          QNTP_errout_printf("ERROR: position not set in forced f0 attribute\n");
          QNTP_floatarray_clear(c);
          QNTP_intarray_clear(set);
          return false;
        }
        if (value > 0.0f) {
          QNTP_floatarray_replace(c, position, value);
          QNTP_intarray_replace(set, position, 1);
          any = true;
        }
      }
      position = -1;
      from = k + 1;
    }
  }
  if (!any) {
    QNTP_floatarray_clear(c);
    QNTP_intarray_clear(set);
  }
  return true;
}

}  // namespace

namespace qn::utt {

void install_reader(QNDR_spurt *s) {
  QNTP_tpxml_set_userdata(s->parser, s);
  QNTP_tpxml_set_element_handler(s->parser, on_start, on_end);
  QNTP_tpxml_set_character_data_handler(s->parser, on_chardata);
  QNTP_tpxml_set_entity_handler(s->parser, on_entity);
}

}  // namespace qn::utt

extern "C" {

void QNDR_xml_decode_refs(const char *text, int32_t length, QNTP_dystr *out) {
  if (!out) return;
  QNTP_dystr_clear(out);
  if (!text) return;
  if (length < 0) length = QNTP_strlen(text);
  int32_t i = 0, run = 0;
  while (i < length) {
    if (text[i] != '&') {
      ++i;
      continue;
    }
    int32_t j = i + 1;
    while (j < length && ref_name_char(text[j])) ++j;
    if (j >= length || text[j] != ';' || j == i + 1) {
      ++i;
      continue;
    }
    QNTP_dystr_append(out, text + run, i - run);
    if (!decode_ref(text + i + 1, j - i - 1, out)) QNTP_dystr_append(out, text + i, j + 1 - i);
    i = run = j + 1;
  }
  QNTP_dystr_append(out, text + run, length - run);
}

const char *QNDR_spurt_parse(QNDR_spurt *spurt, const char *text, int32_t length) {
  if (!spurt || !text) return QNTP_EMPTY_STRING;
  if (spurt->status != QNDR_SPURT_EMPTY) {
    QNDR_error_log(spurt->errbuf, "XML_Parse: Spurt not empty\n");
    return QNTP_EMPTY_STRING;
  }
  if (length < 0) length = QNTP_strlen(text);
  const char *start = QNTP_strnstr(text, length, "<spurt ", 7);
  if (!start || start - text >= length) return QNTP_EMPTY_STRING;
  spurt->status = QNDR_SPURT_XML_START;
  spurt->pauses = 0;
  QNTP_dystr_clear(spurt->word_text);
  spurt->pend_tag_first = spurt->n_tag;
  QNTP_tpxml_parse(spurt->parser, start, static_cast<int>(length - (start - text)), 1);
  add_word_text(spurt);  // a document cut off inside its last word
  spurt->status = QNDR_SPURT_XML_END;
  return start;
}

int QNDR_set_pronunciation(QNDR_spurt *spurt, int32_t w, const char *text, int32_t length,
                           int32_t freq) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  if (s->status != QNDR_SPURT_XML_END && s->status != QNDR_SPURT_PRON_START)
    return QNDR_spurt_status_error(s, "PRON", QNDR_SPURT_XML_END);
  if (w == 0 && s->n_word == 0) {
    s->status = QNDR_SPURT_PRON_END;
    return 1;
  }
  if (w < 0 || w >= s->n_word) {
    QNDR_error_log(s->errbuf, "PRON: Word out of bounds\n");
    return 0;
  }
  s->words[w].freq = freq;
  bool in_order = w == 0 ? s->n_phone == 0
                         : s->words[w - 1].ph_first + s->words[w - 1].ph_count == s->n_phone;
  if (!in_order) {
    QNDR_error_log(s->errbuf, "PRON: Attempt to alter pronunciation mid word\n");
    return 0;
  }
  if (w == 0) s->status = QNDR_SPURT_PRON_START;
  if (text && length < 0) length = QNTP_strlen(text);
  int result = 1;
  bool empty = !text || length == 0;
  if (!empty) {
    each_token(text, length, [&](const char *t, int32_t len) { add_phone(s, w, t, len); });
  } else {
    const char *p = default_phone(s->voice);
    add_phone(s, w, p, QNTP_strlen(p));
    QNDR_error_log(s->errbuf, "PRON: Attempt add null pronunciation\n");
    result = 0;
  }
  if (w == s->n_word - 1) s->status = QNDR_SPURT_PRON_END;
  return result;
}

int QNDR_spurt_words_set_freq(QNDR_spurt *spurt, int32_t w, int32_t value) {
  if (!spurt) return 0;
  if (spurt->status != QNDR_SPURT_XML_END && spurt->status != QNDR_SPURT_PRON_START) {
    QNDR_error_log(spurt->errbuf,
                   "PROSODY: word freq, spurt status error, expects QNDR_SPURT_XML_END\n");
    spurt->error_type = 1;
    return 0;
  }
  if (w < 0 || w >= spurt->n_word) {
    QNDR_error_log(spurt->errbuf, "PROSODY: word freq, Word out of bounds\n");
    return 0;
  }
  spurt->words[w].freq = value;
  return 1;
}

int QNDR_spurt_parse_phonexml(QNDR_spurt *spurt) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  if (s->status != QNDR_SPURT_SYL_END) return QNDR_spurt_status_error(s, "PHONE_XML", QNDR_SPURT_SYL_END);
  s->status = QNDR_SPURT_PHONEXML_START;
  const struct {
    QNDR_pros_group QNDR_spurt_phone_rec::*group;
    int32_t dur, f0, nrg;
  } groups[] = {
      {&QNDR_spurt_phone_rec::tgt, QNDR_XML_ATT_DUR_TGT, QNDR_XML_ATT_F0_TGT, QNDR_XML_ATT_NRG_TGT},
      {&QNDR_spurt_phone_rec::dsp, QNDR_XML_ATT_DUR_DSP, QNDR_XML_ATT_F0_DSP, QNDR_XML_ATT_NRG_DSP},
      {&QNDR_spurt_phone_rec::voc, QNDR_XML_ATT_DUR_VOC, QNDR_XML_ATT_F0_VOC, QNDR_XML_ATT_NRG_VOC},
      {&QNDR_spurt_phone_rec::mod, QNDR_XML_ATT_DUR_MOD, QNDR_XML_ATT_F0_MOD, QNDR_XML_ATT_NRG_MOD},
  };
  // Each group writes its own fields of the phones, so word by word gives what group by group
  // would.
  for (int32_t w = 0; w < s->n_word; ++w) {
    int32_t usel = usel_of(s, w);
    for (const auto &g : groups) read_group(s, w, usel, g.group, g.dur, g.f0, g.nrg);
  }
  for (int32_t w = 0; w < s->n_word; ++w) {
    const char *pos = usel_att(s, usel_of(s, w), QNDR_XML_ATT_REV_DSP);
    const char *end = pos + strlen(pos);
    const QNDR_spurt_word_rec *wr = &s->words[w];
    for (int32_t k = 0; k < wr->ph_count; ++k) {
      float v;
      bool given;
      if (!next_value(&pos, end, &v, &given)) break;
      int32_t p = wr->ph_first + k;
      // Reverb values are written in thousandths.
      if (given && p >= 0 && p < s->n_phone) s->phones[p].reverb = v / 1000.0f;
    }
  }
  // Output values of an earlier synthesis are not input.
  const int32_t outputs[] = {QNDR_XML_ATT_DUR_FIN,  QNDR_XML_ATT_F0_FIN,  QNDR_XML_ATT_NRG_FIN,
                             QNDR_XML_ATT_DUR_USEL, QNDR_XML_ATT_F0_USEL, QNDR_XML_ATT_NRG_USEL};
  for (int32_t w = 0; w < s->n_word; ++w) {
    int32_t usel = usel_of(s, w);
    for (int32_t att : outputs)
      if (usel_att(s, usel, att)[0]) QNDR_spurt_set_spt_tag_attrib(s, w, QNDR_XML_TAG_USEL, att, "", 0);
  }
  QNDR_spurt_update_dsp_status(s);
  s->status = QNDR_SPURT_PHONEXML_END;
  return 1;
}

void QNDR_spurt_find_forced_prosody(QNDR_spurt *spurt) {
  if (!spurt) return;
  QNDR_spurt *s = spurt;
  QNTP_floatarray_clear(s->forced_dur);
  s->has_forced_dur = 0;
  for (uint32_t i = 0; i < QNTP_voidparray_sz(s->forced_f0); ++i) QNTP_floatarray_clear(contour(s, i));
  for (uint32_t i = 0; i < QNTP_voidparray_sz(s->forced_f0set); ++i) QNTP_intarray_clear(contour_set(s, i));
  s->has_forced_f0 = 0;
  if (s->n_word == 0) return;
  int32_t n = s->n_phone;
  // Durations.
  int32_t pos = 1;
  for (int32_t w = 0; w < s->n_word; ++w) {
    int32_t count = word_phones_by_syllables(s, w);
    const char *v = usel_either(s, w, QNDR_XML_ATT_FDUR, "htsdur");
    if (v[0]) {
      if (QNTP_floatarray_sz(s->forced_dur) == 0) {
        QNTP_floatarray_resize(s->forced_dur, n + 2);
        QNTP_floatarray_fill(s->forced_dur, 0.0f);
        QNTP_floatarray_replace(s->forced_dur, 0, s->pre_pau);
        QNTP_floatarray_replace(s->forced_dur, n + 1, s->pst_pau);
      }
      int32_t k = 0;
      each_token(v, QNTP_strlen(v), [&](const char *t, int32_t len) {
        if (k >= count || pos + k > n) return;
        QNTP_floatarray_replace(s->forced_dur, pos + k, static_cast<float>(QNTP_atod(t, len)));
        ++k;
      });
    }
    pos += count;
  }
  for (int32_t i = 1; i <= n; ++i)
    if (QNTP_floatarray_idx(s->forced_dur, i) > 0.0f) s->has_forced_dur = 1;
  if (!s->has_forced_dur) QNTP_floatarray_clear(s->forced_dur);
  // F0 contours.
  pos = 1;
  for (int32_t w = 0; w < s->n_word; ++w) {
    int32_t count = word_phones_by_syllables(s, w);
    const char *v = usel_either(s, w, QNDR_XML_ATT_FF0, "htsf0");
    if (v[0]) {
      // Lists only ever grow to the longest phrase: arrays are emptied, not freed, between phrases.
      while (QNTP_voidparray_sz(s->forced_f0) < static_cast<uint32_t>(n + 2))
        QNTP_voidparray_add(s->forced_f0, QNTP_floatarray_new());
      while (QNTP_voidparray_sz(s->forced_f0set) < static_cast<uint32_t>(n + 2))
        QNTP_voidparray_add(s->forced_f0set, QNTP_intarray_new());
      int32_t k = 0;
      bool going = true;
      each_token(v, QNTP_strlen(v), [&](const char *t, int32_t len) {
        if (!going || k >= count || pos + k > n) return;
        going = read_f0_field(s, pos + k, t, len);
        ++k;
      });
    }
    pos += count;
  }
  for (int32_t i = 1; i <= n; ++i)
    if (QNTP_floatarray_sz(contour(s, i)) > 0) s->has_forced_f0 = 1;
}

QNTP_floatarray *QNDR_spurt_forced_dur(const QNDR_spurt *spurt) {
  return spurt ? spurt->forced_dur : nullptr;
}

QNTP_voidparray *QNDR_spurt_forced_f0(const QNDR_spurt *spurt) {
  return spurt ? spurt->forced_f0 : nullptr;
}

QNTP_voidparray *QNDR_spurt_forced_f0set(const QNDR_spurt *spurt) {
  return spurt ? spurt->forced_f0set : nullptr;
}

int32_t QNDR_spurt_has_forced_dur(const QNDR_spurt *spurt) {
  return spurt ? spurt->has_forced_dur : 0;
}

int32_t QNDR_spurt_has_forced_f0(const QNDR_spurt *spurt) {
  return spurt ? spurt->has_forced_f0 : 0;
}

int QNDR_spurt_set_pronunciations(QNDR_spurt *spurt) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  if (s->n_word == 0) return QNDR_set_pronunciation(s, 0, "", 0, 1);
  int ok = 1;
  int32_t freq = 1;
  for (int32_t w = 0; w < s->n_word; ++w) {
    const char *phonemes = QNDR_spurt_search_tag_attrib_type(s, w, "lex", -1, "phonemes", -1, nullptr);
    const char *pos = QNDR_spurt_search_tag_attrib_type(s, w, "lex", -1, "pos", -1, nullptr);
    if (const char *u = strchr(pos, '_')) freq = QNTP_atoi(u + 1, -1);
    // A list of nothing but "_" and white space is no pronunciation. Tabs and line ends count
    // with the blank: the phone reader splits on all white space, so such a list would give the
    // word no phone at all (a word without a phone loses its word item and the marks on its first
    // sample) or "_" read as a phone name; as missing, it gets the default phone and the
    // information line.
    bool missing = true;
    for (const char *c = phonemes; *c && missing; ++c)
      if (*c != '_' && !QNTP_is_whitespace(*c)) missing = false;
    if (missing) {
      QNTP_dystr_clear(s->scratch_text);
      QNTP_dystr_append3(s->scratch_text, "pron '", -1, QNDR_spurt_word(s, w), -1,
                         "' without pronunication\n", -1);
      QNDR_error_log(s->infobuf, QNTP_dystr_cstr(s->scratch_text));
      QNDR_set_pronunciation(s, w, "", 0, freq);
    } else if (!QNDR_set_pronunciation(s, w, phonemes, -1, freq)) {
      ok = 0;
    }
  }
  return ok;
}

}  // extern "C"
