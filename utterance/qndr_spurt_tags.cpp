/*
 * Finds, reads and changes the markup elements attached to a spurt and its words. Tags lie in one
 * flat array cut into contiguous runs: one for the spurt itself, one per word and one pending run.
 * Each tag points to an element record, whose attributes are id and value pairs in a second flat
 * array. A search turns a name or label into an id, picks the element through the word's run and
 * then scans its pairs. Insertions open a gap in a flat array and then correct the start indices
 * of the other runs or elements, so a tag or attribute position kept from before an insertion may
 * no longer hold.
 */
#include "utterance/qndr_spurt_tags.h"

#include <string.h>

#include "foundation/qntp_char.h"
#include "foundation/qntp_number.h"
#include "utterance/qndr_spurt_internal.h"
#include "voice/qndr_error.h"

using namespace qn::utt;

namespace {

const int32_t kAttStep = 20;

// The defaults mean "no element": xml stays -1 and the kind reads as empty. A kind of
// QNDR_TAG_EMPTY therefore doesn't prove that an element was found; xml does.
struct Found {
  int32_t xml = -1;
  int32_t kind = QNDR_TAG_EMPTY;
};

// Null without a voice, which leaves the lookup with the spurt's own dictionary.
QNTP_dict *voice_xdict(const QNDR_spurt *s) { return s->voice ? s->voice->xdict : nullptr; }
QNTP_dict *voice_adict(const QNDR_spurt *s) { return s->voice ? s->voice->adict : nullptr; }

// The element of the name that applies to the word (see the header).
Found find_element(const QNDR_spurt *s, int32_t word, int32_t name) {
  Found f;
  if (!s || name == 0 || word < -1 || word > s->n_word) return f;
  // Index -1 searches the element records of the whole spurt, not just the leading run, and takes
  // the first one with the name. Its kind comes from the first tag that points to it, and stays
  // empty when no tag does.
  if (word == -1) {
    for (int32_t x = 0; x < s->n_xml; ++x) {
      if (s->xml[x].name != name) continue;
      f.xml = x;
      for (int32_t t = 0; t < s->n_tag; ++t) {
        if (s->tags[t].xml == x) {
          f.kind = s->tags[t].kind;
          break;
        }
      }
      return f;
    }
    return f;
  }
  int32_t first, count;
  run_of(s, word, &first, &count);
  // There is no break on a match, so the last element of that name in the run wins. With matches
  // at tags 4 and 6, tag 6 supplies both the element and the kind.
  for (int32_t t = first; t < first + count && t < s->n_tag; ++t) {
    if (t < 0) continue;
    int32_t x = s->tags[t].xml;
    if (x >= 0 && x < s->n_xml && s->xml[x].name == name) {
      f.xml = x;
      f.kind = s->tags[t].kind;
    }
  }
  return f;
}

const char *value_of(const QNDR_spurt *s, const Found &f, int32_t att, int32_t *kind) {
  // The kind is stored before the early return, so a caller learns it even when the attribute is
  // unknown or absent.
  if (kind) *kind = f.kind;
  if (f.xml < 0 || att == 0) return QNTP_EMPTY_STRING;
  return QNDR_spurt_xml_attrib(s, f.xml, att);
}

// A label outside the table gives 0, the id that searches and insertions treat as no name.
int32_t label_id(const int32_t *ids, int32_t n, int32_t label) {
  return label < 0 || label >= n ? 0 : ids[label];
}

}  // namespace

namespace qn::utt {

// Maps a word index to its run: -1 is the spurt's leading run, 0 to n_word - 1 are the words, and
// n_word is the pending run. With 3 words, index 3 is the pending run and 4 yields an empty run at
// 0. insert_tag_in_run uses the same mapping, and the two must agree.
void run_of(const QNDR_spurt *s, int32_t word, int32_t *first, int32_t *count) {
  if (word == -1) {
    *first = s->spt_tag_first;
    *count = s->spt_tag_count;
  } else if (word == s->n_word) {
    *first = s->pend_tag_first;
    *count = s->pend_tag_count;
  } else if (word >= 0 && word < s->n_word) {
    *first = s->words[word].tag_first;
    *count = s->words[word].tag_count;
  } else {
    *first = *count = 0;
  }
}

// Adds a tag to the word's run and returns its index, or -1 for a bad word or a failed add. For a
// run at 4 with 3 tags, pos -1 becomes 7, the run's end; another run starting at 7 then moves to
// 8, and the target keeps its start at 4 and counts 4 tags.
int32_t insert_tag_in_run(QNDR_spurt *s, int32_t kind, int32_t xml, int32_t pos, int32_t word) {
  int32_t *first = nullptr, *count = nullptr;
  if (word == -1) {
    first = &s->spt_tag_first;
    count = &s->spt_tag_count;
  } else if (word == s->n_word) {
    first = &s->pend_tag_first;
    count = &s->pend_tag_count;
  } else if (word >= 0 && word < s->n_word) {
    first = &s->words[word].tag_first;
    count = &s->words[word].tag_count;
  } else {
    return -1;
  }
  // Runs are contiguous: a place outside the target run becomes the run's end, and an empty run
  // starts at the end of the tag array, where no other run can be cut in two.
  if (*count == 0)
    pos = s->n_tag;
  else if (pos < *first || pos > *first + *count)
    pos = *first + *count;
  int32_t at = QNDR_spurt_add_tag(s, kind, xml, pos);
  if (at < 0) return -1;
  // Runs other than the target that begin at or after the new tag move up with the tags.
  auto shift = [at](int32_t *f, int32_t c, bool target) {
    // The target is left out because a tag inserted at its very start belongs to it; moving its
    // start would drop that tag from the run. Empty runs are skipped, since their start is set
    // when they receive their first tag.
    if (!target && c > 0 && *f >= at) ++*f;
  };
  shift(&s->spt_tag_first, s->spt_tag_count, word == -1);
  shift(&s->pend_tag_first, s->pend_tag_count, word == s->n_word);
  for (int32_t w = 0; w < s->n_word; ++w) shift(&s->words[w].tag_first, s->words[w].tag_count, w == word);
  // This must come before the count grows, as a count of 0 is what marks the start as unset.
  if (*count == 0) *first = at;
  ++*count;
  return at;
}

int32_t word_element(const QNDR_spurt *s, int32_t word, int32_t name) {
  return find_element(s, word, name).xml;
}

}  // namespace qn::utt

extern "C" {

int32_t QNDR_spurt_tag_name(const QNDR_spurt *spurt, int32_t label) {
  return spurt ? label_id(spurt->tag_ids, QNDR_XML_NO_TAGS, label) : 0;
}

int32_t QNDR_spurt_att_name(const QNDR_spurt *spurt, int32_t label) {
  return spurt ? label_id(spurt->att_ids, QNDR_XML_NO_ATTRIBS, label) : 0;
}

int32_t QNDR_spurt_xml_id(const QNDR_spurt *spurt, const char *name, int32_t length) {
  if (!spurt) return 0;
  return name_id(voice_xdict(spurt), spurt->xdict, name, length, false);
}

int32_t QNDR_spurt_att_id(const QNDR_spurt *spurt, const char *name, int32_t length) {
  if (!spurt) return 0;
  return name_id(voice_adict(spurt), spurt->adict, name, length, false);
}

const char *QNDR_spurt_xml_name(const QNDR_spurt *spurt, int32_t id) {
  if (!spurt) return QNTP_EMPTY_STRING;
  return name_text(voice_xdict(spurt), spurt->xdict, id);
}

const char *QNDR_spurt_xml_attrib(const QNDR_spurt *spurt, int32_t xml, int32_t att_id) {
  if (!spurt || xml < 0 || xml >= spurt->n_xml || att_id == 0) return QNTP_EMPTY_STRING;
  const QNDR_spurt_xml_rec *e = &spurt->xml[xml];
  // Pairs lie side by side, id then value: with att_first 6, pair 1 has its id in slot 8 and its
  // value in slot 9. The scan stops at a pair that would reach past the array, and the first
  // matching id wins.
  for (int32_t k = 0; k < e->att_count; ++k) {
    int64_t slot = static_cast<int64_t>(e->att_first) + 2 * k;
    if (slot < 0 || slot + 1 >= spurt->n_att) break;
    if (spurt->att[slot] == att_id) return name_text(nullptr, spurt->vdict, spurt->att[slot + 1]);
  }
  return QNTP_EMPTY_STRING;
}

const char *QNDR_spurt_search_tag_attrib_idx(const QNDR_spurt *spurt, int32_t word, int32_t tag_id,
                                             int32_t att_id, int32_t *kind) {
  Found f = find_element(spurt, word, tag_id);
  return value_of(spurt, f, att_id, kind);
}

const char *QNDR_spurt_search_tag_attrib_type(const QNDR_spurt *spurt, int32_t word,
                                              const char *tag, int32_t tag_length,
                                              const char *att, int32_t att_length, int32_t *kind) {
  // Set before the null check so that the caller's variable is defined on every return.
  if (kind) *kind = QNDR_TAG_EMPTY;
  if (!spurt) return QNTP_EMPTY_STRING;
  return QNDR_spurt_search_tag_attrib_idx(spurt, word, QNDR_spurt_xml_id(spurt, tag, tag_length),
                                          QNDR_spurt_att_id(spurt, att, att_length), kind);
}

const char *QNDR_spurt_search_tag_attrib(const QNDR_spurt *spurt, int32_t word, const char *tag,
                                         int32_t tag_length, const char *att, int32_t att_length,
                                         int32_t *empty) {
  int32_t kind = QNDR_TAG_EMPTY;
  const char *v = QNDR_spurt_search_tag_attrib_type(spurt, word, tag, tag_length, att, att_length,
                                                    &kind);
  // Also 1 when no element was found, because the kind then keeps its default.
  if (empty) *empty = kind == QNDR_TAG_EMPTY;
  return v;
}

const char *QNDR_spurt_search_spt_tag_attrib(const QNDR_spurt *spurt, int32_t word,
                                             int32_t tag_label, int32_t att_label, int32_t *kind) {
  if (kind) *kind = QNDR_TAG_EMPTY;
  return QNDR_spurt_search_tag_attrib_idx(spurt, word, QNDR_spurt_tag_name(spurt, tag_label),
                                          QNDR_spurt_att_name(spurt, att_label), kind);
}

const char *QNDR_spurt_search_spt_tag_attstr(const QNDR_spurt *spurt, int32_t word,
                                             int32_t tag_label, const char *att,
                                             int32_t att_length, int32_t *kind) {
  if (kind) *kind = QNDR_TAG_EMPTY;
  return QNDR_spurt_search_tag_attrib_idx(spurt, word, QNDR_spurt_tag_name(spurt, tag_label),
                                          QNDR_spurt_att_id(spurt, att, att_length), kind);
}

// Sets an attribute of an element and returns the slot of its id, or -1. An id the element already
// has gets its value replaced in place, so nothing moves and no duplicate pair arises.
int32_t QNDR_spurt_insert_attrib(QNDR_spurt *spurt, int32_t xml, int32_t att_id, const char *value,
                                 int32_t value_length) {
  if (!spurt || xml < 0 || xml >= spurt->n_xml || att_id == 0) return -1;
  QNDR_spurt *s = spurt;
  if (value_length < 0) value_length = QNTP_strlen(value);
  // A null or empty value is stored as id 0 without a dictionary entry.
  int32_t vid = value && value_length > 0 ? QNTP_dict_add_entry(s->vdict, value, value_length) : 0;
  QNDR_spurt_xml_rec *e = &s->xml[xml];
  for (int32_t k = 0; k < e->att_count; ++k) {
    int32_t slot = e->att_first + 2 * k;
    if (s->att[slot] == att_id) {
      s->att[slot + 1] = vid;
      return slot;
    }
  }
  // New pairs go right behind the element's own to keep them contiguous: att_first 6 with 2 pairs
  // gives slot 10. Elements whose pairs start at 10 or later then move up by 2. An element without
  // pairs starts at the end of the array.
  int32_t at = e->att_count > 0 ? e->att_first + 2 * e->att_count : s->n_att;
  // A pair added at the end (as the reader adds every element's) has no element's pairs after it.
  bool at_end = at == s->n_att;
  if (!insert_slot(&s->att, &s->n_att, &s->cap_att, kAttStep, 2, at)) return -1;
  e = &s->xml[xml];
  // Elements whose attributes lie after the new pair move with them.
  for (int32_t x = 0; x < s->n_xml && !at_end; ++x)
    if (x != xml && s->xml[x].att_count > 0 && s->xml[x].att_first >= at) s->xml[x].att_first += 2;
  if (e->att_count == 0) e->att_first = at;
  ++e->att_count;
  s->att[at] = att_id;
  s->att[at + 1] = vid;
  return at;
}

int32_t QNDR_spurt_insert_attribstr(QNDR_spurt *spurt, int32_t xml, const char *att,
                                    int32_t att_length, const char *value, int32_t value_length) {
  if (!spurt || !att) return -1;
  if (att_length < 0) att_length = QNTP_strlen(att);
  int32_t id = QNDR_spurt_att_id(spurt, att, att_length);
  if (id == 0) {
    // All of this is checked before the dictionary grows, so a rejected call adds no name to it.
    if (!spurt->voice || att_length < 1 || xml < 0 || xml >= spurt->n_xml) return -1;
    id = QNTP_dict_add_entry(spurt->adict, att, att_length);
    if (id == 0) return -1;
    // The name need not be NUL-terminated (and the value may lie in the spurt's scratch text).
    char *name = QNTP_strndup(att, att_length);
    QNDR_error_log3(spurt->errbuf, "Unknown XML attribute: ", name, "\n");
    QNTP_free(name);
  }
  return QNDR_spurt_insert_attrib(spurt, xml, id, value, value_length);
}

// Unlike QNDR_spurt_insert_attribstr, an attribute name without an id is not added here: the id 0
// makes the insertion return -1. The same result means that the word has no such element.
int32_t QNDR_spurt_set_tag_attrib(QNDR_spurt *spurt, int32_t word, const char *tag,
                                  int32_t tag_length, const char *att, int32_t att_length,
                                  const char *value, int32_t value_length) {
  if (!spurt) return -1;
  Found f = find_element(spurt, word, QNDR_spurt_xml_id(spurt, tag, tag_length));
  if (f.xml < 0) return -1;
  return QNDR_spurt_insert_attrib(spurt, f.xml, QNDR_spurt_att_id(spurt, att, att_length), value,
                                  value_length);
}

int32_t QNDR_spurt_set_spt_tag_attrib(QNDR_spurt *spurt, int32_t word, int32_t tag_label,
                                      int32_t att_label, const char *value, int32_t value_length) {
  if (!spurt) return -1;
  Found f = find_element(spurt, word, QNDR_spurt_tag_name(spurt, tag_label));
  if (f.xml < 0) return -1;
  return QNDR_spurt_insert_attrib(spurt, f.xml, QNDR_spurt_att_name(spurt, att_label), value,
                                  value_length);
}

int QNDR_spurt_add_final_spurt_mark(QNDR_spurt *spurt) {
  if (!spurt) return 0;
  QNDR_spurt *s = spurt;
  int32_t mark = s->tag_ids[QNDR_XML_TAG_MARK];
  int32_t name = s->att_ids[QNDR_XML_ATT_NAME];
  int32_t x = QNDR_spurt_add_xml_rec(s, mark);
  if (x < 0) return 0;
  char offset[32];
  // The offset is the trailing pause when the spurt has words; without words it is the leading
  // pause.
  QNTP_ftoa(offset, sizeof offset, 3, 'f', s->n_word > 0 ? s->pst_pau : s->pre_pau);
  QNDR_spurt_insert_attrib(s, x, name, QNDR_XML_VALUES_LBL[QNDR_XML_VALUE_SPURT_FINAL], -1);
  QNDR_spurt_insert_attrib(s, x, s->att_ids[QNDR_XML_ATT_OFFSET], offset, -1);
  // Just before the mark that closes the whole text, so that this one is delivered first.
  int32_t pos = -1;
  // Searched from the back, so the last closing mark counts. If it sits at tag 6 in the last
  // word's run, the new tag takes 6 and the closing mark moves to 7. When none is found pos stays
  // -1, which puts the new tag at the end of the chosen run.
  for (int32_t t = s->n_tag - 1; t >= 0 && pos < 0; --t) {
    int32_t e = s->tags[t].xml;
    if (e < 0 || e >= s->n_xml || s->xml[e].name != mark) continue;
    const char *v = QNDR_spurt_xml_attrib(s, e, name);
    if (strcmp(v, QNDR_XML_VALUES_LBL[QNDR_XML_VALUE_FINAL]) == 0) pos = t;
  }
  // The mark joins the last word's run. Without words it joins the pending run if that has tags,
  // and otherwise the leading run.
  int32_t word;
  if (s->n_word > 0)
    word = s->n_word - 1;
  else
    word = s->pend_tag_count > 0 ? s->n_word : -1;
  return insert_tag_in_run(s, QNDR_TAG_OPENCLOSE, x, pos, word) >= 0;
}

}  // extern "C"
