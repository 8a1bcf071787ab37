#include "engine/qndren_interrupt.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurtxml.h"
#include "utterance/qndr_spurtxml_edit.h"

namespace {

// The interruption prosody: the floats nearest these decimals.
const float kHurryF0 = 1.02f;
const float kHurryDur = 0.89f;
const float kHurryEnergy = 2.0f;
const float kFinishEnergy = 2.2f;
const float kClipDur = 0.8f;
// The pauses an interruption leaves: after the last phone kept, and before the time when the
// time falls in the leading pause.
const float kEndPause = 0.001f;
// Break type of the pauses an interruption sets.
const int32_t kBreakType = 3;

const char kCutMarkZero[] = "qndr_interrupt_0";
const char kEndMark[] = "qndr_interrupt_end";
const char kFinalMark[] = "qndr_final";
// The mark delivery puts at the end of every phrase it synthesises.
const char kPhraseEndMark[] = "qndr_spurt_final";

struct Tree {
  QNDR_spurtxml *t = QNDR_spurtxml_new();
  Tree() = default;
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
  ~Tree() { QNDR_spurtxml_delete(t); }
};

bool valid_types(int32_t boundary, int32_t interrupt) {
  return boundary >= 0 && boundary < QNDREN_INTERRUPT_NBOUNDARY_TYPES && interrupt >= 0 &&
         interrupt < QNDREN_INTERRUPT_NINTERRUPT_TYPES;
}

int32_t words(const QNDR_spurtxml *t) { return QNDR_spurtxml_get_nr_words(t); }

// A word's duration, an unknown one counting 0.
float word_dur(QNDR_spurtxml *t, int32_t w) {
  const float d = QNDR_spurtxml_get_word_dur(t, w);
  return d <= QNDR_SPURTXML_UNKNOWN ? 0.0f : d;
}

// A phone count usable as a loop bound: a word whose lists disagree counts no phone.
int32_t phones(const QNDR_spurtxml *t, int32_t w) {
  const int32_t n = QNDR_spurtxml_get_nr_phones(t, w);
  return n > 0 ? n : 0;
}

void scale_phone(QNDR_spurtxml *t, int32_t w, int32_t p, float f0, float dur, float energy) {
  QNDR_spurtxml_adjust_phone_f0(t, w, p, f0);
  QNDR_spurtxml_adjust_phone_dur(t, w, p, dur);
  QNDR_spurtxml_adjust_phone_energy(t, w, p, energy);
}

// Removes the words after word w, their marks moving to the words before them. The loop ends as
// soon as a removal is refused.
void drop_words_after(QNDR_spurtxml *t, int32_t w) {
  while (words(t) - 1 > w)
    if (!QNDR_spurtxml_remove_last_word(t, 1)) break;
}

// Removes the phones of word w after phone p, the word kept.
void drop_phones_after(QNDR_spurtxml *t, int32_t w, int32_t p) {
  while (phones(t, w) - 1 > p)
    if (!QNDR_spurtxml_remove_last_phone(t, w, 1)) break;
}

// The next stressed phone of word w strictly after phone p; -1 when p is the word's last phone.
int32_t next_break_after(const QNDR_spurtxml *t, int32_t w, int32_t p) {
  if (p + 1 >= phones(t, w)) return -1;
  return QNDR_spurtxml_get_next_break_phone(t, w, p + 1);
}

// The trailing pause scaled, its break type kept.
void scale_trailing_pause(QNDR_spurtxml *t, float factor) {
  QNDR_spurtxml_set_pst_break(t, t->pst_type, QNDR_spurtxml_get_pst_pause_dur(t) * factor);
}

// How an edit ends the phrase: with the short closing pause and then the end mark, or with the
// end mark alone.
enum class After { EndPause, EndMark };

// Finds the word and phone during which time t falls, applies the boundary and interrupt types
// and tells where the edit goes on.
After cut_phrase(QNDR_spurtxml *t, float time, int32_t boundary, int32_t interrupt, bool cut_mark) {
  const int32_t n = words(t);
  float sum = QNDR_spurtxml_get_pre_pause_dur(t);
  int32_t w = 0;
  while (w < n) {
    const float d = word_dur(t, w);
    if (sum + d > time) break;
    sum += d;
    ++w;
  }
  // A time at the very end of the speech falls in the last word, at its last phone: no word
  // index past the words is ever cut at.
  if (w >= n) {
    w = n - 1;
    sum -= word_dur(t, w);
  }
  const int32_t np = phones(t, w);
  int32_t c = 0;
  while (c < np) {
    const float d = QNDR_spurtxml_get_phone_dur(t, w, c);
    if (sum + d > time) break;
    sum += d;
    ++c;
  }
  if (c >= np) c = np > 0 ? np - 1 : 0;

  if (boundary == QNDREN_INTERRUPT_AT_WORD) {
    c = np > 0 ? np - 1 : 0;
  } else if (boundary == QNDREN_INTERRUPT_AT_BREAK) {
    const int32_t b = next_break_after(t, w, c);
    if (b >= 0) c = b;
  }

  if (cut_mark) {
    char name[48];
    std::snprintf(name, sizeof name, "qndr_interrupt_%d", static_cast<int>(c));
    QNDR_spurtxml_add_mark(t, w - 1, name);
  }

  switch (interrupt) {
    case QNDREN_INTERRUPT_CUT:
      drop_words_after(t, w);
      drop_phones_after(t, w, c);
      return After::EndPause;
    case QNDREN_INTERRUPT_HURRY:
      for (int32_t p = c; p < phones(t, w); ++p) {
        QNDR_spurtxml_remove_phone_tkid(t, w, p);
        scale_phone(t, w, p, kHurryF0, kHurryDur, kHurryEnergy);
      }
      for (int32_t v = w + 1; v < words(t); ++v) {
        QNDR_spurtxml_remove_word_tkids(t, v);
        for (int32_t p = 0; p < phones(t, v); ++p) scale_phone(t, v, p, kHurryF0, kHurryDur, kHurryEnergy);
      }
      scale_trailing_pause(t, kHurryDur);
      return After::EndMark;
    case QNDREN_INTERRUPT_CLIP: {
      // The phones being spoken up to the next stressed one are hurried; that one ends the phrase.
      int32_t b = next_break_after(t, w, c);
      if (b < 0) b = phones(t, w);
      for (int32_t p = c; p < b; ++p) {
        QNDR_spurtxml_remove_phone_tkid(t, w, p);
        QNDR_spurtxml_adjust_phone_dur(t, w, p, kClipDur);
      }
      drop_words_after(t, w);
      drop_phones_after(t, w, b);
      return After::EndPause;
    }
    default: {  // QNDREN_INTERRUPT_FINISH
      int32_t v = w;
      for (; v < words(t) && v <= w + 2; ++v) {
        if (v == w) {
          for (int32_t p = c; p < phones(t, w); ++p) QNDR_spurtxml_remove_phone_tkid(t, w, p);
        } else {
          QNDR_spurtxml_remove_word_tkids(t, v);
        }
        for (int32_t p = v == w ? c : 0; p < phones(t, v); ++p)
          scale_phone(t, v, p, kHurryF0, kHurryDur, kFinishEnergy);
      }
      --v;  // the last word treated
      if (v == w) return After::EndPause;
      int32_t b = QNDR_spurtxml_get_next_break_phone(t, v, 0);
      if (b == 0) b = QNDR_spurtxml_get_next_break_phone(t, v, 1);
      drop_words_after(t, v);
      drop_phones_after(t, v, b);
      return After::EndPause;
    }
  }
}

// Edits the parsed phrase as the interruption at time t asks; the types are valid.
void edit_phrase(QNDR_spurtxml *t, float time, int32_t boundary, int32_t interrupt, bool cut_mark,
                 bool end_mark) {
  const float pre = QNDR_spurtxml_get_pre_pause_dur(t);
  const float total = QNDR_spurtxml_get_total_dur(t);
  const float pst = QNDR_spurtxml_get_pst_pause_dur(t);
  After after;
  if (boundary == QNDREN_INTERRUPT_AT_NONE || time > total) {
    if (cut_mark) QNDR_spurtxml_add_mark(t, words(t), kCutMarkZero);
    after = After::EndMark;
  } else if (time < pre && interrupt != QNDREN_INTERRUPT_HURRY) {
    // Stopped before the first word: the leading pause ends at the time, and no word is spoken.
    if (cut_mark) QNDR_spurtxml_add_mark(t, -2, kCutMarkZero);
    const float lead = time - kEndPause;
    QNDR_spurtxml_set_pre_break(t, kBreakType, lead > 0.0f ? lead : 0.0f);
    while (words(t) > 0)
      if (!QNDR_spurtxml_remove_last_word(t, 1)) break;
    after = After::EndPause;
  } else if (time > total - pst) {
    QNDR_spurtxml_set_pst_break(t, kBreakType, time - (total - pst));
    if (cut_mark) QNDR_spurtxml_add_mark(t, words(t) - 1, kCutMarkZero);
    after = After::EndMark;
  } else if (QNDR_spurtxml_is_audio_gesture(t)) {
    if (cut_mark) QNDR_spurtxml_add_mark(t, 0, kCutMarkZero);
    if (interrupt == QNDREN_INTERRUPT_HURRY) {
      scale_trailing_pause(t, kHurryDur);
      after = After::EndMark;
    } else {
      after = After::EndPause;
    }
  } else if (words(t) == 0) {
    if (cut_mark) QNDR_spurtxml_add_mark(t, -1, kCutMarkZero);
    after = After::EndPause;
  } else {
    after = cut_phrase(t, time, boundary, interrupt, cut_mark);
  }
  if (after == After::EndPause) QNDR_spurtxml_set_pst_break(t, kBreakType, kEndPause);
  if (end_mark) QNDR_spurtxml_add_mark(t, words(t) + 1, kEndMark);
}

// Removes every mark of that name; false when there was none.
bool drop_marks(QNDR_spurtxml *t, const char *name) {
  bool any = false;
  for (int32_t i; (i = QNDR_spurtxml_find_marker(t, name, 0)) >= 0;) {
    if (!QNDR_spurtxml_remove_marker(t, i)) break;
    any = true;
  }
  return any;
}

// Reads the XML into the tree; false for a null or empty text or one that holds no spurt. A
// phrase written back after synthesis holds the phrase-end mark of its delivery; synthesising it
// again adds a new one, so the old one goes and the caller hears the phrase end once.
bool read_phrase(QNDR_spurtxml *t, const char *xml, int32_t length) {
  if (!t || !xml || length == 0 || (length < 0 && !*xml)) return false;
  if (QNDR_spurtxml_parse(t, xml, length) != 0) return false;
  if (!t->root || t->root->kind != QNDR_SPURTXML_SPURT) return false;
  drop_marks(t, kPhraseEndMark);
  return true;
}

const char *tree_xml(QNDR_spurtxml *t) { return QNDR_buf_get(QNDR_spurtxml_xml(t)); }

int process_interrupt(QNDREN_channel *channel, const char *xml, int32_t length, float time,
                      int32_t boundary, int32_t interrupt, bool cut_mark, bool end_mark) {
  if (!valid_types(boundary, interrupt)) return 0;
  Tree tree;
  if (!read_phrase(tree.t, xml, length)) return 0;
  edit_phrase(tree.t, time, boundary, interrupt, cut_mark, end_mark);
  QNDREN_engine_process_spurt(channel, tree_xml(tree.t), -1);
  return 1;
}

// The older form. A first pass speaks the text unheard and keeps, once per phrase, its spurt XML
// as synthesis left it and the length of its audio; the phrases are then walked in order to find
// the one during which the time falls, and what the second pass synthesises is collected. Nothing
// is synthesised from inside an audio callback: the phrase being delivered is still in the
// making there, and a synthesis started from it would reuse its utterance and buffer.
struct SpokenPhrase {
  std::string xml;  // empty for inserted audio, which only takes time
  double seconds;
};

struct FirstPass {
  QNDREN_engine *engine;
  int32_t id;
  std::vector<SpokenPhrase> phrases;
  int64_t samples = 0;  // delivered so far of the phrase in the making
};

void first_pass_callback(QNDR_abuf *b, void *user) {
  auto *pass = static_cast<FirstPass *>(user);
  QNDREN_channel *channel = QNDREN_channel_get(pass->engine, pass->id);
  if (!channel || !b) return;
  // A phrase is delivered in several pieces: only the samples new in each count.
  const int64_t first = b->wav_mk < 0 ? 0 : b->wav_mk;
  const int64_t last = b->wav_done < b->wav_sz - 1 ? b->wav_done : b->wav_sz - 1;
  const int64_t fresh = last >= first ? last - first + 1 : 0;
  const double rate = QNDR_abuf_wav_srate(b) > 0 ? QNDR_abuf_wav_srate(b) : 1;
  if (b != channel->abuf) {
    pass->phrases.push_back({std::string(), static_cast<double>(fresh) / rate});
    return;
  }
  if (b->wav_mk == 0 && b->trans_mk == 0) pass->samples = 0;  // a new phrase
  pass->samples += fresh;
  const int32_t n = QNDR_spurt_no_phones(channel->spurt);
  if (n > 0 && QNDR_spurt_phone_progress(channel->spurt, n - 1) < 5) return;  // more to come
  const char *xml = QNDREN_engine_chan_get_last_spurt(pass->engine, pass->id);
  pass->phrases.push_back({xml ? xml : "", static_cast<double>(pass->samples) / rate});
  pass->samples = 0;
}

struct Walk {
  int32_t boundary, interrupt;
  float time;
  double elapsed = 0.0;
  bool interrupted = false;
  int32_t counter = 0;
  bool cut_mark = true, end_mark;
  std::unique_ptr<Tree> continuation;  // the interrupted phrase, gathering the later marks
  std::vector<std::string> collected;  // what the second pass synthesises, in order

  Walk(int32_t b, int32_t i, float t)
      : boundary(b), interrupt(i), time(t),
        end_mark(!(b == QNDREN_INTERRUPT_AT_NONE && i == QNDREN_INTERRUPT_HURRY)) {}

  void phrase(const std::string &xml, double seconds) {
    Tree current;
    if (!read_phrase(current.t, xml.c_str(), static_cast<int32_t>(xml.size()))) {
      elapsed += seconds;
      return;
    }
    // The end of the caller's utterance moves to the end of the interruption.
    if (drop_marks(current.t, kFinalMark)) end_mark = true;
    if (interrupted) {
      elapsed += seconds;
      if (interrupt != QNDREN_INTERRUPT_HURRY) {
        if (!continuation) {
          continuation = std::make_unique<Tree>();
          read_phrase(continuation->t, tree_xml(current.t), -1);
          return;
        }
        // The phrases after the interruption are not spoken; their marks still reach the caller.
        for (int32_t i = 0; i < QNDR_spurtxml_get_nr_marks(current.t); ++i) {
          const char *name = QNDR_spurtxml_get_mark_name(current.t, i);
          if (name) QNDR_spurtxml_add_mark(continuation->t, words(continuation->t) + 1, name);
        }
        return;
      }
      if (boundary == QNDREN_INTERRUPT_AT_NONE) {
        interrupted = false;
        if (counter < 1) end_mark = true;
        ++counter;
      }
      collected.push_back(tree_xml(current.t));
      return;
    }
    if (elapsed + seconds > time) {
      interrupted = true;
      std::string edited;
      if (boundary != QNDREN_INTERRUPT_AT_NONE || counter != 0) {
        Tree e;
        read_phrase(e.t, tree_xml(current.t), -1);
        edit_phrase(e.t, static_cast<float>(time - elapsed),
                    boundary == QNDREN_INTERRUPT_AT_NONE ? QNDREN_INTERRUPT_AT_PHONE : boundary,
                    interrupt, cut_mark, end_mark);
        edited = tree_xml(e.t);
      } else {
        if (cut_mark) QNDR_spurtxml_add_mark(current.t, words(current.t) - 1, kCutMarkZero);
        if (end_mark) QNDR_spurtxml_add_mark(current.t, words(current.t) - 1, kEndMark);
        edited = tree_xml(current.t);
      }
      cut_mark = false;
      // The edited phrase is spoken in the place of the one interrupted.
      Tree e;
      read_phrase(e.t, edited.c_str(), -1);
      phrase(edited, QNDR_spurtxml_get_total_dur(e.t));
      return;
    }
    elapsed += seconds;
    collected.push_back(tree_xml(current.t));
  }

  void finish() {
    if (continuation) collected.push_back(tree_xml(continuation->t));
  }
};

// The channel's state that the first pass changes, put back when the first pass ends however it
// ends (unless the channel is gone).
struct FirstPassScope {
  QNDREN_engine *engine;
  int32_t id;
  QNDREN_audio_callback callback;
  void *userdata;
  int32_t accumulate;
  std::string out_file;
  bool restored = false;

  FirstPassScope(QNDREN_engine *e, int32_t i, QNDREN_channel *c, FirstPass *pass)
      : engine(e), id(i), callback(c->audio_cb), userdata(c->userdata), accumulate(c->accumulate),
        out_file(QNTP_dystr_cstr(c->out_file)) {
    c->audio_cb = first_pass_callback;
    c->userdata = pass;
    c->accumulate = 0;
    QNTP_dystr_clear(c->out_file);
  }
  FirstPassScope(const FirstPassScope &) = delete;
  FirstPassScope &operator=(const FirstPassScope &) = delete;
  // The channel with the caller's callback and file back; null when it is gone.
  QNDREN_channel *restore() {
    restored = true;
    QNDREN_channel *c = QNDREN_channel_get(engine, id);
    if (!c) return nullptr;
    c->audio_cb = callback;
    c->userdata = userdata;
    QNTP_dystr_replace(c->out_file, out_file.c_str(), static_cast<int64_t>(out_file.size()));
    return c;
  }
  ~FirstPassScope() {
    if (restored) return;
    if (QNDREN_channel *c = restore()) c->accumulate = accumulate;
  }
};

QNDR_abuf *interrupt_legacy(QNDREN_engine *engine, int32_t id, const char *text, int32_t length,
                            int32_t boundary, int32_t interrupt, int32_t final, float time) {
  FirstPass pass{engine, id, {}, 0};
  int32_t accumulate;
  {
    // First pass: heard by nobody, kept in no buffer and no file.
    FirstPassScope scope(engine, id, QNDREN_channel_get(engine, id), &pass);
    accumulate = scope.accumulate;
    qn::eng::feed_text(QNDREN_channel_get(engine, id), text, length, 1);
    if (!scope.restore()) return nullptr;
  }

  Walk walk(boundary, interrupt, time);
  for (const SpokenPhrase &p : pass.phrases) {
    if (p.xml.empty())
      walk.elapsed += p.seconds;
    else
      walk.phrase(p.xml, p.seconds);
  }
  walk.finish();

  // Second pass: the collected phrases reach the caller, the accumulated buffer and the file.
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  channel->accumulate = 1;
  for (const std::string &xml : walk.collected) {
    QNDREN_engine_process_spurt(channel, xml.c_str(), static_cast<int32_t>(xml.size()));
    channel = QNDREN_channel_get(engine, id);
    if (!channel) return nullptr;
  }
  channel->flushed = final;
  channel->accumulate = accumulate;
  return channel->abuf_all;
}

}  // namespace

extern "C" {

QNDR_abuf *QNDREN_engine_channel_interrupt(QNDREN_engine *engine, int32_t id, const char *xml,
                                           int32_t length, int32_t boundary_type,
                                           int32_t interrupt_type, float time) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return nullptr;
  if (!QNDREN_engine_process_interrupt(channel, xml, length, time, boundary_type, interrupt_type,
                                       1, 1))
    return nullptr;
  // The phrase's own callbacks may have closed the channel.
  channel = QNDREN_channel_get(engine, id);
  if (!channel) return nullptr;
  return channel->accumulate ? channel->abuf_all : channel->abuf;
}

int QNDREN_engine_process_interrupt(QNDREN_channel *channel, const char *xml, int32_t length,
                                    float time, int32_t boundary_type, int32_t interrupt_type,
                                    int32_t add_cut_mark, int32_t add_end_mark) {
  if (!channel) return 0;
  try {
    return process_interrupt(channel, xml, length, time, boundary_type, interrupt_type,
                             add_cut_mark != 0, add_end_mark != 0);
  } catch (...) {
    return 0;
  }
}

QNDR_abuf *QNDREN_engine_channel_interrupt_legacy(QNDREN_engine *engine, int32_t id,
                                                  const char *text, int32_t length,
                                                  int32_t boundary_type, int32_t interrupt_type,
                                                  int32_t final, float time) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel || channel->type == QNDREN_CHANNEL_TK) return nullptr;
  if (!valid_types(boundary_type, interrupt_type)) return nullptr;
  try {
    return interrupt_legacy(engine, id, text, length, boundary_type, interrupt_type, final, time);
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
