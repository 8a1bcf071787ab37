// Audio-library substitution: the spurt rebuilt from a recording's transcription, and the
// recording copied into the phrase buffer.
#include "utterance/qndr_spurt_library.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "audio/qndr_abuf_library.h"
#include "utterance/qndr_spurt_internal.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

// Refers to its element by XML record index, not by tag index: the rebuild empties and refills the
// tag array but keeps the XML records, so these pairs stay valid throughout.
struct NewTag {
  int32_t kind, xml;
};

struct NewWord {
  int32_t id;
  std::vector<NewTag> tags;
};

// The word is an index into the new word list. It serves unchanged as the spurt's word index,
// because the words are later added in the same order from a count of 0.
struct NewPhone {
  int32_t word, pid, stress;
  float dur;
  int32_t len;
};

// Only the first spurt element counts: when its attribute is missing or empty the search ends
// there, and later ones are not tried.
const char *library_name(const QNDR_spurt *s) {
  const int32_t spurt_id = QNDR_spurt_tag_name(s, QNDR_XML_TAG_SPURT);
  const int32_t audio_id = QNDR_spurt_att_name(s, QNDR_XML_ATT_AUDIO);
  if (spurt_id == 0 || audio_id == 0) return nullptr;
  for (int32_t x = 0; x < s->n_xml; ++x) {
    if (s->xml[x].name != spurt_id) continue;
    const char *v = QNDR_spurt_xml_attrib(s, x, audio_id);
    return *v ? v : nullptr;
  }
  return nullptr;
}

// The run of a tag list, trusted only inside the tag array.
bool run_ok(const QNDR_spurt *s, int32_t first, int32_t count) {
  // The sum is taken in 64 bits so that a large first and count cannot wrap and pass the test. An
  // empty run also answers false, so callers simply skip it.
  return first >= 0 && count > 0 && static_cast<int64_t>(first) + count <= s->n_tag;
}

// The phone id and stress of an item name: the trailing decimal digits are the stress, the rest
// the phone.
void phone_of(QNDR_spurt *s, const char *name, int32_t *pid, int32_t *stress) {
  const size_t n = std::strlen(name);
  size_t cut = n;
  while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') --cut;
  int32_t value = 0;
  // The mask keeps a long digit string from overflowing, and the stress is then the low byte:
  // "ah1" gives phone "ah" with stress 1, while a suffix of 300 gives 44.
  for (size_t i = cut; i < n; ++i) value = (value * 10 + (name[i] - '0')) & 0xffff;
  *stress = value & 0xff;
  const std::string base(name, cut);
  *pid = QNDR_voice_phone2pidx(s->voice, base.c_str(), static_cast<int32_t>(base.size()));
  if (*pid == 0 && base != "sil") {
    const std::string line = "Unknown Phone: '" + base.substr(0, 80) + "'\n";
    QNDR_buf_add(s->errbuf, line.c_str());
  }
}

// Fits the phone lengths to the recording: the difference goes to the phones from the ends
// inward (last, first, second-to-last, second, ...), each but the last of that order taking the
// difference halved until it is at most half its length; the last takes what remains. No length
// goes below 0: what a phone cannot give up is taken from the others in the same order.
void fit_lengths(QNDR_spurt *s, int64_t samples) {
  // Lengths 100, 40, 60 for a recording of 150 samples leave 50 to remove. The last phone is
  // offered 50, halved to 25 to stay within half of 60; the first then takes the other 25, and the
  // result is 75, 40, 35.
  const int32_t n = s->n_phone;
  if (n == 0) return;
  int64_t sum = 0;
  for (int32_t p = 0; p < n; ++p) sum += s->phones[p].len;
  int64_t rest = samples - sum;
  if (rest == 0) return;
  const int64_t sign = rest > 0 ? 1 : -1;
  rest = rest > 0 ? rest : -rest;
  std::vector<int32_t> order;
  // Five phones give the order 4, 0, 3, 1, 2. With an odd count the middle phone is entered once
  // and comes last, so it is the one that takes the remainder.
  for (int32_t lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
    order.push_back(hi);
    if (lo != hi) order.push_back(lo);
  }
  const int32_t rate = s->srate;
  // The share is a magnitude and the captured sign gives its direction. Half of it goes to the
  // first half of the phone, which is then held between 0 and the new length. Only dur and the
  // target duration follow the new length; usel_dur and h1dur keep the transcription's values.
  auto apply = [&](int32_t p, int64_t share) {
    QNDR_spurt_phone_rec *r = &s->phones[p];
    const int64_t len = r->len + sign * share;
    int64_t h1 = r->h1len + sign * (share / 2);
    if (h1 < 0) h1 = 0;
    if (h1 > len) h1 = len;
    r->len = static_cast<int32_t>(len);
    r->h1len = static_cast<int32_t>(h1);
    if (rate > 0) r->dur = r->tgt.dur = static_cast<float>(r->len) / static_cast<float>(rate);
  };
  for (size_t k = 0; k < order.size() && rest > 0; ++k) {
    const int32_t p = order[k];
    const int64_t len = s->phones[p].len;
    int64_t share = rest;
    if (k + 1 < order.size()) {
      // A phone of length 0 or 1 ends with a share of 0 here, so the whole difference passes on to
      // the next in the order.
      while (2 * share > len) {
        if (share <= 1) {
          share = 0;
          break;
        }
        share /= 2;
      }
    }
    if (sign < 0 && share > len) share = len;
    if (share > INT32_MAX - len) share = INT32_MAX - len;
    apply(p, share);
    rest -= share;
  }
  // Needed when shrinking leaves the last of the order too short for the remainder. Lengths 10, 10
  // for 2 samples: the first pass takes 4 and then 10 of the 18, and this pass takes the missing 4
  // from the phone that still has 6.
  for (size_t k = 0; k < order.size() && rest > 0 && sign < 0; ++k) {
    const int64_t share = rest < s->phones[order[k]].len ? rest : s->phones[order[k]].len;
    apply(order[k], share);
    rest -= share;
  }
}

}  // namespace

extern "C" {

// The look-up is made afresh on each call, so a missing recording is reported again by every
// function here that asks for it.
QNDR_abuf *QNDR_spurt_get_library_abuf(QNDR_spurt *spurt) {
  if (!spurt) return nullptr;
  const char *name = library_name(spurt);
  if (!name) return nullptr;
  QNDR_abuf *item = QNDR_abuf_library_get(spurt->voice, name, -1);
  if (!item) {
    const std::string line = std::string("ALIB: cannot find audio library item: '") + name + "'\n";
    QNDR_buf_add(spurt->errbuf, line.c_str());
  }
  return item;
}

int QNDR_spurt_is_library(QNDR_spurt *spurt) { return QNDR_spurt_get_library_abuf(spurt) ? 1 : 0; }

// Works in three stages: collect what survives of the old content, build the new words and phones
// in local lists, then overwrite the spurt. A mark that cannot be added returns 0 before the
// overwrite, with the old words, tags and phones still in place.
int QNDR_spurt_replace_content_with_library(QNDR_spurt *spurt) {
  QNDR_abuf *item = QNDR_spurt_get_library_abuf(spurt);
  if (!item) return 0;
  QNDR_spurt *s = spurt;
  const std::string item_name = library_name(s);
  const int32_t lex = QNDR_spurt_tag_name(s, QNDR_XML_TAG_LEX);
  const int32_t usel = QNDR_spurt_tag_name(s, QNDR_XML_TAG_USEL);
  const int32_t mark = QNDR_spurt_tag_name(s, QNDR_XML_TAG_MARK);
  const int32_t att_name = QNDR_spurt_att_name(s, QNDR_XML_ATT_NAME);
  // Elements that are not carried over to the new words. An index outside the XML records counts
  // as excluded too, which guards the array access.
  auto excluded = [&](int32_t xml) {
    if (xml < 0 || xml >= s->n_xml) return true;
    const int32_t name = s->xml[xml].name;
    return name == lex || name == usel;
  };

  // What the old content leaves to the new one.
  std::vector<NewTag> spurt_level, continuing, trailing, outside;
  std::vector<int32_t> opened;
  std::vector<bool> in_run(static_cast<size_t>(s->n_tag), false);
  if (run_ok(s, s->spt_tag_first, s->spt_tag_count)) {
    for (int32_t t = s->spt_tag_first; t < s->spt_tag_first + s->spt_tag_count; ++t) {
      in_run[static_cast<size_t>(t)] = true;
      const QNDR_spurt_tag_rec &tag = s->tags[t];
      spurt_level.push_back({tag.kind, tag.xml});
      // The spurt-level run keeps its tags as they are; those still open there are also noted as
      // continuing, so that each new word's run shows them.
      if ((tag.kind == QNDR_TAG_OPEN || tag.kind == QNDR_TAG_CONTINUE) && !excluded(tag.xml))
        continuing.push_back({QNDR_TAG_CONTINUE, tag.xml});
    }
  }
  for (int32_t w = 0; w < s->n_word; ++w) {
    const QNDR_spurt_word_rec &word = s->words[w];
    if (!run_ok(s, word.tag_first, word.tag_count)) continue;
    for (int32_t t = word.tag_first; t < word.tag_first + word.tag_count; ++t) {
      in_run[static_cast<size_t>(t)] = true;
      const QNDR_spurt_tag_rec &tag = s->tags[t];
      if (excluded(tag.xml)) continue;
      // CONTINUE and CLOSE tags are passed over because the element was already noted where it
      // opened. An element that covered only some of the old words will cover all the new ones.
      if (tag.kind == QNDR_TAG_OPEN) opened.push_back(tag.xml);
      if (tag.kind == QNDR_TAG_OPENCLOSE || tag.kind == QNDR_TAG_EMPTY) trailing.push_back({tag.kind, tag.xml});
    }
  }
  for (int32_t t = 0; t < s->n_tag; ++t)
    if (!in_run[static_cast<size_t>(t)]) outside.push_back({s->tags[t].kind, s->tags[t].xml});

  // The new words and phones, from the items in order.
  std::vector<NewWord> words;
  std::vector<NewPhone> phones;
  auto start_word = [&](const char *text) {
    // Elements open since the spurt level come ahead of those opening at the first word, the order
    // the parser also keeps within a run.
    NewWord w{QNDR_spurt_word_id(s, text, -1), continuing};
    const int32_t kind = words.empty() ? QNDR_TAG_OPEN : QNDR_TAG_CONTINUE;
    for (int32_t x : opened) w.tags.push_back({kind, x});
    words.push_back(std::move(w));
  };
  for (int32_t i = 0; i < QNDR_abuf_trans_sz(item); ++i) {
    const QNDR_abuf_trans *t = QNDR_abuf_get_trans(item, i);
    const char *name = t->full_name ? t->full_name : t->name;
    if (!name) name = "";
    if (t->type >= QNDR_ABUF_TRANS_TYPE_ERROR) continue;
    if (t->type == QNDR_ABUF_TRANS_TYPE_WORD) {
      start_word(name);
    } else if (t->type == QNDR_ABUF_TRANS_TYPE_MARK) {
      const int32_t x = QNDR_spurt_add_xml_rec(s, mark);
      if (x < 0) return 0;
      QNDR_spurt_insert_attrib(s, x, att_name, name, -1);
      if (words.empty())
        spurt_level.push_back({QNDR_TAG_OPENCLOSE, x});
      else
        words.back().tags.push_back({QNDR_TAG_OPENCLOSE, x});
    } else {
      // Guarantees that every phone has a word, so the index below is never -1.
      if (words.empty()) start_word(item_name.c_str());
      NewPhone p{static_cast<int32_t>(words.size()) - 1, 0, 0, 0.0f, 0};
      phone_of(s, name, &p.pid, &p.stress);
      // Item times come from the voice image: a duration that is negative, not a number or
      // beyond what a phone can hold counts as none or as the most.
      const float d = t->end - t->start;
      p.dur = d > 0.0f ? d : 0.0f;
      const double samples = static_cast<double>(p.dur) * static_cast<double>(s->srate);
      // The range is tested before the cast, since converting a value too large for the type is
      // undefined. Fractions of a sample are dropped here; fit_lengths later makes up the
      // difference.
      p.len = samples >= INT32_MAX ? INT32_MAX : samples > 0 ? static_cast<int32_t>(samples) : 0;
      phones.push_back(p);
    }
  }
  if (!words.empty()) {
    std::vector<NewTag> &last = words.back().tags;
    last.insert(last.end(), trailing.begin(), trailing.end());
    // The elements carried over close at the last word; one opened there closes there too.
    for (NewTag &t : last) {
      // With a single new word, an element opened there thus becomes OPENCLOSE; with three it
      // reads OPEN, CONTINUE, CLOSE. The trailing tags are of neither kind and pass unchanged.
      if (t.kind == QNDR_TAG_CONTINUE) t.kind = QNDR_TAG_CLOSE;
      else if (t.kind == QNDR_TAG_OPEN) t.kind = QNDR_TAG_OPENCLOSE;
    }
  }

  // Installed in place of the old content.
  s->n_tag = 0;
  s->n_word = 0;
  s->n_phone = 0;
  // The clear needs the old count, so it comes before the count is set to 0.
  if (s->syls && s->n_syl > 0) std::memset(s->syls, 0, sizeof(QNDR_spurt_syl_rec) * static_cast<size_t>(s->n_syl));
  s->n_syl = 0;
  for (const NewTag &t : spurt_level)
    if (QNDR_spurt_add_tag(s, t.kind, t.xml, -1) < 0) return 0;
  s->spt_tag_first = 0;
  s->spt_tag_count = static_cast<int32_t>(spurt_level.size());
  for (const NewWord &nw : words) {
    const int32_t w = QNDR_spurt_add_word_rec(s, nw.id);
    if (w < 0) return 0;
    // Tags are only appended from here on, so the run starts at the current tag count and its
    // length is the growth after adding. The array ends up as spurt-level tags, each word's tags
    // in order, then the pending run, with no gaps.
    s->words[w].tag_first = s->n_tag;
    for (const NewTag &t : nw.tags)
      if (QNDR_spurt_add_tag(s, t.kind, t.xml, -1) < 0) return 0;
    s->words[w].tag_count = s->n_tag - s->words[w].tag_first;
  }
  s->pend_tag_first = s->n_tag;
  for (const NewTag &t : outside)
    if (QNDR_spurt_add_tag(s, t.kind, t.xml, -1) < 0) return 0;
  s->pend_tag_count = s->n_tag - s->pend_tag_first;
  for (const NewPhone &np : phones) {
    const int32_t p = QNDR_spurt_add_phone_rec(s, np.word, np.pid, np.stress);
    if (p < 0) return 0;
    // Fetched anew for each phone, because adding a record can move the array.
    QNDR_spurt_phone_rec *r = &s->phones[p];
    r->progress = QNDR_PHONE_VOCODER_SET;
    r->dsp_status = -1;
    r->sylpos = 0;
    r->dur = r->tgt.dur = r->usel_dur = np.dur;
    r->h1dur = r->usel_h1dur = np.dur * 0.5f;
    r->len = np.len;
    r->h1len = np.len / 2;
    r->tgt.f0h1 = r->tgt.f0h2 = r->usel_f0h1 = r->usel_f0h2 = 100.0f;
    r->tgt.lognrg = r->usel_lognrg = 1.0f;
    r->tgt.dur_given = r->tgt.f0_given = r->tgt.nrg_given = 1;
  }
  qn::utt::update_units(s);
  // Fitting needs all the phones in place, and the timing comes after it so that it works from the
  // fitted lengths.
  fit_lengths(s, item->wav_sz);
  QNDR_spurt_update_phone_timing(s);
  return 1;
}

int QNDR_spurt_fill_abuf_with_library(QNDR_spurt *spurt, QNDR_abuf *buffer) {
  if (!spurt || !buffer) return 0;
  const QNDR_abuf *item = QNDR_spurt_get_library_abuf(spurt);
  if (!item) return 0;
  const int32_t rate = buffer->srate;
  // Pauses are in seconds: 0.25 at a rate of 16000 gives 4000 samples. A negative pause adds
  // nothing to the total below.
  const int64_t pre = static_cast<int32_t>(spurt->pre_pau * static_cast<float>(rate));
  const int64_t post = static_cast<int32_t>(spurt->pst_pau * static_cast<float>(rate));
  const int64_t base = buffer->wav_sz;
  // Summed in 64 bits so that the limit test sees the true size before it is narrowed.
  const int64_t total = base + (pre > 0 ? pre : 0) + item->wav_sz + (post > 0 ? post : 0);
  if (total > INT32_MAX || !QNDR_abuf_wav_extend(buffer, static_cast<int32_t>(total - base))) return 0;
  // The pauses are silence whatever the store held before.
  std::memset(buffer->wav + base, 0, sizeof(int16_t) * static_cast<size_t>(total - base));
  // The size is set to where the recording must start, because the append goes to the buffer's
  // end. With 1000 samples present, a pre-pause of 1600, a recording of 8000 and a post-pause of
  // 800, it is 2600 during the append and 11400 afterwards, which takes in the silence already
  // cleared behind the recording.
  buffer->wav_sz = static_cast<int32_t>(base + (pre > 0 ? pre : 0));
  QNDR_abuf_append_abuf_wav(buffer, item);
  buffer->wav_sz = static_cast<int32_t>(total);
  for (int32_t p = 0; p < spurt->n_phone; ++p) spurt->phones[p].progress = QNDR_PHONE_AUDIO;
  return 1;
}

}  // extern "C"
