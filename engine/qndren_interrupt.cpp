#include "engine/qndren_interrupt.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/qndren_internal.h"
#include "engine/qndren_speak.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurtxml.h"
#include "utterance/qndr_spurtxml_edit.h"
#include "utterance/qndr_spurtxml_interrupt.h"

namespace {

const char kCutMarkZero[] = QNDR_SPURTXML_INTERRUPT_MARK_ZERO;
const char kEndMark[] = QNDR_SPURTXML_INTERRUPT_MARK_END;
const char kFinalMark[] = "qndr_final";

struct Tree {
  QNDR_spurtxml *t = QNDR_spurtxml_new();
  Tree() = default;
  Tree(const Tree &) = delete;
  Tree &operator=(const Tree &) = delete;
  ~Tree() { QNDR_spurtxml_delete(t); }
};

bool valid_types(int32_t boundary, int32_t interrupt) {
  return QNDR_spurtxml_interrupt_valid_types(boundary, interrupt) != 0;
}

int32_t words(const QNDR_spurtxml *t) { return QNDR_spurtxml_get_nr_words(t); }

bool read_phrase(QNDR_spurtxml *t, const char *xml, int32_t length) {
  return QNDR_spurtxml_interrupt_read(t, xml, length) != 0;
}

const char *tree_xml(QNDR_spurtxml *t) { return QNDR_buf_get(QNDR_spurtxml_xml(t)); }

int process_interrupt(QNDREN_channel *channel, const char *xml, int32_t length, float time,
                      int32_t boundary, int32_t interrupt, bool cut_mark, bool end_mark) {
  if (!valid_types(boundary, interrupt)) return 0;
  Tree tree;
  if (!read_phrase(tree.t, xml, length)) return 0;
  QNDR_spurtxml_interrupt(tree.t, time, boundary, interrupt, cut_mark, end_mark);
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
  if (n > 0 && QNDR_spurt_phone_progress(channel->spurt, n - 1) < QNDR_PHONE_DELIVERED) return;  // more to come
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
    if (QNDR_spurtxml_remove_marks(current.t, kFinalMark) > 0) end_mark = true;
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
        QNDR_spurtxml_interrupt(e.t, static_cast<float>(time - elapsed),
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
