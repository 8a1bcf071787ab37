/*
 * Turns a phrase's records into an XML tree and prints that tree into the spurt's own text. Both
 * entry points go through write(), which sets up a Writer with a scratch buffer for escaping and
 * calls run(). The Writer emits the root element, the pre-pause, the words and the post-pause in
 * that order, and because elements nest by open and close calls, the order of calls is the order
 * of the document. Status decides which phone values and token ids join the attributes copied from
 * the markup. The number and escaping helpers at the end serve the Writer and are also exported.
 */
#include "utterance/qndr_spurt_write.h"

#include <math.h>
#include <string.h>

#include <string>

#include "foundation/qngen_xmldoc.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_internal.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

using namespace qn::utt;

extern "C" {

// The first 17 names are indexed by the list enum in word(), so the two orders must change
// together. "tkid" stands after them because token_ids() writes it by name; it is listed here so
// that copy() leaves it out.
const char *const QNDR_SPURT_GENERATED_ATTRIBS[] = {
    "dur_tgt", "f0_tgt",  "nrg_tgt", "dur_usel", "f0_usel", "nrg_usel", "dur_mod",
    "f0_mod",  "nrg_mod", "dur_voc", "f0_voc",   "nrg_voc", "dur_dsp",  "f0_dsp",
    "nrg_dsp", "rev_dsp", "dur_fin", "tkid",     nullptr};
const char *const QNDR_SPURT_GENERATED_LEX_ATTRIBS[] = {"phonemes", nullptr};

}  // extern "C"

namespace {

// Numbers the writer prints stay within what the number formatter writes in its 30 bytes; no
// phone value or pause of a phrase comes near.
const float kValueMax = 1.0e9f;
// A pause or mark offset that differs from the time written by less than this prints as 0.000:
// no break is written for it.
const float kHalfThousandth = 0.0005f;
// Reverb values are written (and read) in thousandths.
const float kReverbScale = 1000.0f;

// spurt_element() writes these four itself, with defaults for three of them, so its final copy()
// has to skip them or they would be set twice.
const char *const kSpurtFirst[] = {"audio", "spurt_id", "speaker_id", "genre", nullptr};

bool in_list(const char *const *list, const char *name) {
  for (int i = 0; list[i]; ++i)
    if (strcmp(list[i], name) == 0) return true;
  return false;
}

// The number's text in buf (at least 32 bytes).
const char *decimal3(char *buf, float v) {
  // This test must come before the limits: a NaN compares false with both and would reach the
  // formatter. It also means an infinity prints as 0.000, not as the limit.
  if (!isfinite(v)) v = 0.0f;
  if (v > kValueMax) v = kValueMax;
  if (v < -kValueMax) v = -kValueMax;
  QNTP_ftoa(buf, 30, 3, 'f', v);
  return buf;
}

void put_number(std::string *out, float v) {
  char buf[32];
  *out += decimal3(buf, v);
}

// One entry of a value list: three decimals above 0.0, "-" otherwise.
void put_value(std::string *out, float v) {
  // The separator goes before an entry, so a list has no trailing space. The "-" keeps the place
  // of a missing value, so entries still line up with the phones: durations 0.08, 0 and 0.1 give
  // "0.080 - 0.100".
  if (!out->empty()) *out += ' ';
  if (isfinite(v) && v > 0.0f)
    put_number(out, v);
  else
    *out += '-';
}

// State of one write. The pointers are borrowed from the spurt and from write(). The buffer esc is
// shared by all text and attribute escaping, so whoever fills it must empty it again before the
// next use.
struct Writer {
  QNDR_spurt *s;
  QNGEN_xmldoc *doc;
  bool full;
  int32_t status;
  QNTP_dystr *esc;

  bool at_least(int32_t st) const { return full || status >= st; }

  const char *att_name(int32_t id) const {
    // Attribute names may come from the voice's dictionary or from the spurt's own, while values
    // are looked up in the spurt's dictionary alone.
    return name_text(s->voice ? s->voice->adict : nullptr, s->adict, id);
  }
  const char *value_text(int32_t vid) const { return name_text(nullptr, s->vdict, vid); }
  int32_t tag(int32_t label) const { return s->tag_ids[label]; }
  int32_t att(int32_t label) const { return s->att_ids[label]; }

  // The returned handle stays usable after a child is opened: word() adds attributes to the usel
  // while the lex inside it is open. close() takes no handle, so calls must pair up in nesting
  // order.
  uint32_t open(const char *name, bool never_self_closing) {
    return QNGEN_xmldoc_add_element(doc, name, true, never_self_closing);
  }
  void close() { QNGEN_xmldoc_close_element(doc, true); }

  void set(uint32_t e, const char *name, const char *value, int32_t length = -1) {
    QNDR_xml_append_escaped(esc, value, length, 1);
    QNGEN_xmldoc_add_attribute(doc, e, name, -1, QNTP_dystr_cstr(esc),
                               static_cast<int>(QNTP_dystr_sz(esc)), false, nullptr);
    // Escaping appends to the buffer, so without this the next value would begin with this one.
    QNTP_dystr_clear(esc);
  }
  void set(uint32_t e, const char *name, const std::string &value) {
    set(e, name, value.c_str(), static_cast<int32_t>(value.size()));
  }

  // Every attribute of element x except the names of skip (NULL-ended lists).
  void copy(uint32_t e, int32_t x, const char *const *skip1, const char *const *skip2) {
    // Also covers x = -1, which spurt_element() passes when the phrase has no spurt element.
    if (x < 0 || x >= s->n_xml) return;
    const QNDR_spurt_xml_rec &r = s->xml[x];
    for (int32_t k = 0; k < r.att_count; ++k) {
      // An attribute takes two slots, name id then value id: with att_first 10, the third
      // attribute (k = 2) is in slots 14 and 15. The copy stops at the first pair that would run
      // past the array.
      int64_t slot = static_cast<int64_t>(r.att_first) + 2 * k;
      if (slot < 0 || slot + 1 >= s->n_att) break;
      const char *name = att_name(s->att[slot]);
      if (!name[0] || (skip1 && in_list(skip1, name)) || (skip2 && in_list(skip2, name))) continue;
      set(e, name, value_text(s->att[slot + 1]));
    }
  }

  void write_break(int32_t type, float seconds) {
    uint32_t b = open("break", false);
    char text[32];
    QNTP_itoa(type, text, sizeof text);
    set(b, "type", text);
    std::string t;
    // A pause without marks whose length is zero or negative still needs its one break, which then
    // reads 0.000.
    put_number(&t, seconds < 0.0f ? 0.0f : seconds);
    set(b, "time", t);
    close();
  }

  void write_mark(const char *name) {
    uint32_t m = open("mark", false);
    set(m, "name", name);
    close();
  }

  // The name and offset of a mark tag: false when the element is no mark or has no offset.
  bool mark_of(int32_t t, const char **name, float *offset) const {
    if (t < 0 || t >= s->n_tag) return false;
    int32_t x = s->tags[t].xml;
    if (x < 0 || x >= s->n_xml || s->xml[x].name != tag(QNDR_XML_TAG_MARK)) return false;
    const char *off = QNDR_spurt_xml_attrib(s, x, att(QNDR_XML_ATT_OFFSET));
    // A mark without an offset has no place in time and is skipped by both callers. A mark with an
    // offset but no name is still accepted: in write_pause() it can split a break although no mark
    // element is written.
    if (!off[0]) return false;
    *offset = QNTP_atof(off, QNTP_strlen(off));
    if (!isfinite(*offset)) *offset = 0.0f;
    *name = QNDR_spurt_xml_attrib(s, x, att(QNDR_XML_ATT_NAME));
    return true;
  }

  // A pause: the marks of a run with a break before each one that lies later than the time
  // written so far, then a break for what remains of the pause. A pause always gets at least one
  // break, which carries its break type. Offsets count from the pause's start less origin.
  void write_pause(int32_t first, int32_t count, float seconds, int32_t type, bool only_later,
                   float origin) {
    // Example: marks at 0.2 and 0.5 in a pause of 0.8 give break 0.200, mark, break 0.300, mark,
    // break 0.300.
    open("pause", true);
    float written = 0.0f;
    bool broke = false;
    for (int32_t t = first; t < first + count; ++t) {
      const char *name;
      float offset;
      if (!mark_of(t, &name, &offset)) continue;
      offset -= origin;
      // Marks at the start of the post-pause went inside the last word.
      if (only_later && (!(offset > 0.0f) || !name[0])) continue;
      // When the step is too small, the time written is left as it is, so small steps add up
      // instead of being lost: marks at 0.0003 and 0.0006 give no break before the first and one
      // of 0.0006 seconds before the second. A mark that lies earlier than the time written
      // follows directly, without a break.
      if (offset - written >= kHalfThousandth) {
        write_break(type, offset - written);
        written = offset;
        broke = true;
      }
      if (name[0]) write_mark(name);
    }
    float rest = seconds - written;
    if (rest >= kHalfThousandth || !broke) write_break(type, rest);
    close();
  }

  // The run's elements of a tag label.
  template <class F>
  void each_element(int32_t w, int32_t label, F f) const {
    // The walk goes over tags, not elements. f gets the element index for copying attributes and
    // the tag index for mark_of().
    const QNDR_spurt_word_rec &wr = s->words[w];
    for (int32_t t = wr.tag_first; t < wr.tag_first + wr.tag_count; ++t) {
      if (t < 0 || t >= s->n_tag) continue;
      int32_t x = s->tags[t].xml;
      if (x >= 0 && x < s->n_xml && s->xml[x].name == tag(label)) f(x, t);
    }
  }

  bool syllabified(int32_t p) const {
    int32_t syl = s->phones[p].syl;
    // Tests the real status and not at_least(), so a full print of a phrase without syllables
    // falls back to the pronunciation's marks instead of reading syllable records that are not
    // made yet.
    return status >= QNDR_SPURT_SYL_END && syl >= 0 && syl < s->n_syl;
  }

  bool first_of_syllable(int32_t p) const {
    if (syllabified(p)) return s->syls[s->phones[p].syl].ph_first == p;
    // Before syllabification the pronunciation's own marks (-1 on a syllable's last phone).
    return p > 0 && s->phones[p - 1].sylpos == -1;
  }

  void phonemes(int32_t w, std::string *out) const {
    const QNDR_spurt_word_rec &wr = s->words[w];
    for (int32_t k = 0; k < wr.ph_count; ++k) {
      int32_t p = wr.ph_first + k;
      if (p < 0 || p >= s->n_phone) break;
      const QNDR_spurt_phone_rec &ph = s->phones[p];
      *out += first_of_syllable(p) ? " . " : " ";
      *out += QNDR_spurt_phone(s, p);
      // Once syllables are made a syllable's stress is its nucleus's: only the nucleus carries
      // a digit. Before that the pronunciation's digits stand as given.
      int32_t stress = ph.stress & 0xFF;
      // After syllabification a nucleus gets its digit even when the stress is 0; before that a 0
      // is left out. The limit of 9 below keeps the stress to one character.
      const bool digit = syllabified(p) ? ph.sylpos == 1 : stress != 0;
      if (digit && stress <= 9) *out += static_cast<char>('0' + stress);
    }
    // Between words the dot comes from the next word's first phone when that begins a syllable.
    // The last word has no successor, so a closing dot may have to be added here.
    if (w != s->n_word - 1 || wr.ph_count <= 0) return;
    int32_t last = wr.ph_first + wr.ph_count - 1;
    if (last >= s->n_phone) return;
    // With syllables made, the closing dot is left out when the last phone is itself the start of
    // its syllable. Before that it follows the pronunciation's mark on the last phone.
    bool close = syllabified(last) ? !first_of_syllable(last) : s->phones[last].sylpos == -1;
    if (close) *out += " . ";
  }

  void token_ids(uint32_t usel, int32_t w) {
    const QNDR_voice_parts *p = s->parts;
    if (!s->ltc || !p || !p->ltcmgr_unit_tkid) return;
    const QNDR_spurt_word_rec &wr = s->words[w];
    int32_t from, to;
    if (s->unittype == 2) {
      // Phone p has the halves 2p + 1 and 2p + 2. A word with phones 3 to 5 therefore takes units
      // 7 to 12; with whole-phone units it takes 3 to 5. A word without phones gives an empty
      // range.
      from = 2 * wr.ph_first + 1;
      to = 2 * (wr.ph_first + wr.ph_count);
    } else {
      from = wr.ph_first;
      to = wr.ph_first + wr.ph_count - 1;
    }
    // The units at the two ends of the phrase belong to no phone. With 6 phones in halves, the
    // first word starts at unit 0 and the last one ends at unit 13; a single word takes both ends.
    if (w == 0) from = 0;
    if (w == s->n_word - 1) to = s->unittype == 2 ? 2 * s->n_phone + 1 : s->n_phone;
    std::string list;
    bool any = false;
    char text[32];
    for (int32_t u = from; u <= to; ++u) {
      int32_t id = 0;
      if (!list.empty()) list += ' ';
      if (p->ltcmgr_unit_tkid(s->ltc, u, &id)) {
        QNTP_itoa(id, text, sizeof text);
        list += text;
        any = true;
      } else {
        list += '-';
      }
    }
    if (any) set(usel, "tkid", list);
  }

  void word(int32_t w) {
    const QNDR_spurt_word_rec &wr = s->words[w];
    bool vstyle = false;
    // The wrapper has to be opened before the usel, so the run is searched once beforehand. One
    // wrapper serves the word however many tags match, and the same flag decides the extra close
    // at the end.
    each_element(w, QNDR_XML_TAG_VSTYLE, [&](int32_t, int32_t) { vstyle = true; });
    if (vstyle) {
      uint32_t v = open("vstyle", true);
      each_element(w, QNDR_XML_TAG_VSTYLE, [&](int32_t x, int32_t) { copy(v, x, nullptr, nullptr); });
    }
    uint32_t usel = open("usel", true);
    uint32_t lex = open("lex", true);
    each_element(w, QNDR_XML_TAG_USEL,
                 [&](int32_t x, int32_t) { copy(usel, x, QNDR_SPURT_GENERATED_ATTRIBS, nullptr); });
    each_element(w, QNDR_XML_TAG_LEX,
                 [&](int32_t x, int32_t) { copy(lex, x, QNDR_SPURT_GENERATED_LEX_ATTRIBS, nullptr); });
    // The value lists, in the order the attributes are written.
    enum { DUR_TGT, F0_TGT, NRG_TGT, DUR_USEL, F0_USEL, NRG_USEL, DUR_MOD, F0_MOD, NRG_MOD,
           DUR_VOC, F0_VOC, NRG_VOC, DUR_DSP, F0_DSP, NRG_DSP, REV_DSP, DUR_FIN, N_LISTS };
    // Indexed by the enum above, whose order must match the attribute name table. group() also
    // relies on duration, F0 and energy being neighbours within a group.
    std::string lists[N_LISTS];
    for (int32_t k = 0; k < wr.ph_count; ++k) {
      int32_t p = wr.ph_first + k;
      if (p < 0 || p >= s->n_phone) break;
      const QNDR_spurt_phone_rec &ph = s->phones[p];
      auto group = [&](int first, const QNDR_pros_group &g) {
        put_value(&lists[first], g.dur);
        put_value(&lists[first + 1], g.f0h1);
        put_value(&lists[first + 1], g.f0h2);
        put_value(&lists[first + 2], g.lognrg);
      };
      if (at_least(QNDR_SPURT_PROS_END)) group(DUR_TGT, ph.tgt);
      if (at_least(QNDR_SPURT_LTC_END)) {
        put_value(&lists[DUR_USEL], ph.usel_dur);
        put_value(&lists[F0_USEL], ph.usel_f0h1);
        put_value(&lists[F0_USEL], ph.usel_f0h2);
        put_value(&lists[NRG_USEL], ph.usel_lognrg);
        group(DUR_MOD, ph.mod);
        group(DUR_VOC, ph.voc);
        group(DUR_DSP, ph.dsp);
        // A reverb of 0.25 is written as 250.000.
        put_value(&lists[REV_DSP], ph.reverb * kReverbScale);
        put_value(&lists[DUR_FIN], ph.dur);
      }
    }
    // A list stays empty when the status is too low for its group or the word has no phones, and
    // its attribute is then left out.
    for (int l = 0; l < N_LISTS; ++l)
      if (!lists[l].empty()) set(usel, QNDR_SPURT_GENERATED_ATTRIBS[l], lists[l]);
    if (at_least(QNDR_SPURT_PRON_END)) {
      std::string ph;
      phonemes(w, &ph);
      if (!ph.empty()) set(lex, "phonemes", ph);
    }
    if (at_least(QNDR_SPURT_LTC_START)) token_ids(usel, w);
    QNDR_xml_append_escaped(esc, QNDR_spurt_word(s, w), -1, 0);
    QNGEN_xmldoc_add_text(doc, lex, QNTP_dystr_cstr(esc), static_cast<int>(QNTP_dystr_sz(esc)), true,
                          false);
    QNTP_dystr_clear(esc);
    close();  // lex
    // Marks right after the word (offset 0); those later in the post-pause are written there.
    each_element(w, QNDR_XML_TAG_MARK, [&](int32_t, int32_t t) {
      const char *name;
      float offset;
      if (mark_of(t, &name, &offset) && name[0] && !(offset > 0.0f)) write_mark(name);
    });
    close();  // usel
    if (vstyle) close();
  }

  void spurt_element() {
    uint32_t e = open("spurt", true);
    int32_t x = -1;
    // Takes the first matching record; x stays -1 when there is none, and the defaults below then
    // apply.
    for (int32_t i = 0; i < s->n_xml && x < 0; ++i)
      if (s->xml[i].name == tag(QNDR_XML_TAG_SPURT)) x = i;
    auto value = [&](int32_t label) { return QNDR_spurt_xml_attrib(s, x, att(label)); };
    auto named = [&](const char *n) {
      return x < 0 ? QNTP_EMPTY_STRING : QNDR_spurt_xml_attrib(s, x, QNDR_spurt_att_id(s, n, -1));
    };
    const char *audio = value(QNDR_XML_ATT_AUDIO);
    if (audio[0]) set(e, "audio", audio);
    const char *id = named("spurt_id");
    set(e, "spurt_id", id[0] ? id : "unknown");
    const char *speaker = named("speaker_id");
    set(e, "speaker_id", speaker[0] ? speaker : s->voice_id);
    const char *genre = named("genre");
    set(e, "genre", genre[0] ? genre : "-");
    copy(e, x, kSpurtFirst, nullptr);
  }

  void run() {
    // The tree and the text are kept in the spurt between writes, so both are emptied before
    // anything is added.
    QNGEN_xmldoc_clear(doc);
    QNTP_dystr_clear(s->xmltext);
    spurt_element();
    write_pause(s->spt_tag_first, s->spt_tag_count, s->pre_pau, s->pre_break, false, 0.0f);
    open("speech", true);
    for (int32_t w = 0; w < s->n_word; ++w) word(w);
    close();  // speech
    int32_t first, count;
    // With no words the index equals the word count, which addresses the pending run. Those
    // offsets count from the start of the pre-pause: with a pre-pause of 0.3, a mark at 0.5 falls
    // 0.2 into the post-pause.
    run_of(s, s->n_word > 0 ? s->n_word - 1 : s->n_word, &first, &count);
    // Without words the reader measures every mark from the start of the pre-pause.
    write_pause(first, count, s->pst_pau, s->pst_break, s->n_word > 0,
                s->n_word > 0 ? 0.0f : s->pre_pau);
    close();  // spurt
    QNGEN_xmldoc_print(doc, s->xmltext);
    QNTP_dystr_append(s->xmltext, "\n", 1);
  }
};

// Returns 0 before touching the old document when the spurt, its tree, its text or the scratch
// buffer is missing.
int write(QNDR_spurt *spurt, bool full) {
  if (!spurt || !spurt->xmldoc || !spurt->xmltext) return 0;
  QNTP_dystr *esc = QNTP_dystr_new(nullptr, 64);
  if (!esc) return 0;
  Writer w{spurt, spurt->xmldoc, full, spurt->status, esc};
  w.run();
  QNTP_dystr_delete(esc);
  return 1;
}

}  // namespace

extern "C" {

int QNDR_spurt_set_spurtxml(QNDR_spurt *spurt) { return write(spurt, false); }

// The full text replaces the one in the spurt, so a later reader of that text sees the full form
// until QNDR_spurt_set_spurtxml() is called again.
int TEMP_print_spurt(QNDR_spurt *spurt) {
  if (!write(spurt, true)) return 0;
  QNTP_dump_write(QNTP_dystr_cstr(spurt->xmltext), static_cast<int64_t>(QNTP_dystr_sz(spurt->xmltext)));
  QNTP_dump_flush();
  return 1;
}

const char *QNDR_xml_decimal3(char *buf, float value) {
  if (!buf) return QNTP_EMPTY_STRING;
  return decimal3(buf, value);
}

void QNDR_xml_append_decimal3(QNTP_dystr *out, float value) {
  char buf[32];
  QNTP_dystr_append(out, decimal3(buf, value), -1);
}

void QNDR_xml_append_escaped(QNTP_dystr *out, const char *text, int32_t length, int attribute) {
  if (!out || !text) return;
  if (length < 0) length = QNTP_strlen(text);
  // Start of the bytes not yet appended. Plain bytes are copied in stretches: for "a<b" the "a"
  // goes out with the reference when "<" is met, and "b" goes out after the loop.
  int32_t run = 0;
  for (int32_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Three cases: NULL keeps the byte, an empty text drops it, and any other text replaces it.
    const char *ref = nullptr;
    int32_t skip = 1;
    switch (c) {
      case '&': ref = "&amp;"; break;
      case '<': ref = "&lt;"; break;
      case '>': ref = "&gt;"; break;
      case '"': ref = attribute ? "&quot;" : nullptr; break;
      case '\'': ref = attribute ? "&apos;" : nullptr; break;
      case '\t': ref = attribute ? "&#9;" : nullptr; break;
      case '\n': ref = attribute ? "&#10;" : nullptr; break;
      case '\r': ref = attribute ? "&#13;" : nullptr; break;
      default:
        // What XML cannot hold at all is left out: other control characters, U+FFFE and U+FFFF.
        if (c < 0x20) ref = "";
        else if (c == 0xEF && i + 2 < length && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                 (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
          ref = "";
          skip = 3;
        }
        break;
    }
    if (!ref) continue;
    QNTP_dystr_append(out, text + run, i - run);
    QNTP_dystr_append(out, ref, -1);
    // The loop adds one itself. For a dropped three-byte character at index 4, i becomes 6 and the
    // next stretch starts at 7.
    i += skip - 1;
    run = i + 1;
  }
  QNTP_dystr_append(out, text + run, length - run);
}

void QNDR_xml_drop_unwritable(QNTP_dystr *text) {
  if (!text) return;
  // The text is compacted in its own buffer. The write position k never passes the read position
  // i, so no byte is overwritten before it is read.
  char *t = const_cast<char *>(QNTP_dystr_cstr(text));
  int64_t n = static_cast<int64_t>(QNTP_dystr_sz(text)), k = 0;
  for (int64_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF in UTF-8; masking the lowest bit of the third byte
    // matches both.
    if (c == 0xEF && i + 2 < n && static_cast<unsigned char>(t[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(t[i + 2]) & 0xFE) == 0xBE) {
      i += 2;
      continue;
    }
    t[k++] = t[i];
  }
  if (k < n) QNTP_dystr_truncate(text, k);
}

}  // extern "C"
