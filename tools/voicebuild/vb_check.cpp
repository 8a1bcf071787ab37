/*
 * Pushes phrases through the engine's unit selection one by one and reads back which recorded
 * tokens the lattice search chose. Text is first cut into phrases by the pipeline; one spurt is
 * then refilled for each phrase reached, and the prosody, feature and search calls run on it in
 * that order. Counts, paths and optional audio pile up in the returned Selection, whose message
 * tells of the failure that ended the run.
 */
#include "tools/voicebuild/vb_check.h"

#include "audio/qndr_abuf.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_ltcmgr.h"
#include "unitsel/qndr_pros.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"

namespace voicebuild {

Selection select_units(QNDR_voice *voice, TextPipeline &text, const std::string &input, bool markup,
                       const std::string &prefer, bool render) {
  return select_units(voice, text.phrases(input, markup, "check"), prefer, render);
}

Selection select_units(QNDR_voice *voice, const std::vector<Phrase> &phrases, const std::string &prefer,
                       bool render) {
  Selection out;
  const QNDR_feat *srcs = QNDR_feat_featstr(voice, "srcs", -1);
  const QNDR_feat *srcm = QNDR_feat_featstr(voice, "srcm", -1);
  const QNDR_feat *srce = QNDR_feat_featstr(voice, "srce", -1);
  // Tested before the spurt is created, so this return and the one for no phrases have nothing to
  // release.
  if (!srcs || !srcm || !srce) {
    out.message = "the voice has no source positions";
    return out;
  }
  if (phrases.empty()) {
    out.message = "no phrases";
    return out;
  }
  QNDR_spurt *s = QNDR_spurt_new(voice);
  out.ok = true;
  for (const Phrase &ph : phrases) {
    read_phrase(s, ph);
    QNDR_pros_raw(s);
    QNDR_featmgr_fx(s);
    if (!QNDR_ltcmgr_search(s)) {
      out.ok = false;
      out.message = std::string("no path: ") + QNDR_buf_get(QNDR_spurt_error(s));
      break;
    }
    std::vector<ChosenUnit> path;
    const int32_t units = QNDR_spurt_no_units(s);
    for (int32_t t = 0; t < units; ++t) {
      QNDR_ltc_slot *slot = QNDR_ltcmgr_get_ltc(s, t);
      QNDR_ltc_nominee *nom = slot ? QNDR_ltcmgr_nominee(slot) : nullptr;
      // The break here leaves only the slot loop: the partial path is still stored and its phrase
      // counted before the test of out.ok ends the run.
      if (!nom || !nom->tk) {
        out.ok = false;
        out.message = "undecided unit";
        break;
      }
      ChosenUnit u;
      const char *id = QNDR_ltcmgr_slot_sptid(s, nom);
      u.sptid = id ? id : "";
      u.srcs = nom->tk[srcs->offset];
      u.srcm = nom->tk[srcm->offset];
      u.srce = nom->tk[srce->offset];
      if (!path.empty()) {
        // Natural means the same recording and touching positions: for A 100-200, A 200-300, B
        // 50-80 there are two joins, one of them natural.
        u.natural = path.back().sptid == u.sptid && path.back().srce == u.srcs;
        ++out.joins;
        out.natural += u.natural;
      }
      if (!prefer.empty() && u.sptid == prefer) ++out.from;
      out.borrowed += QNDR_voice_no_tkns(voice, slot->p1, slot->p2) == 0;
      path.push_back(u);
      ++out.units;
    }
    out.path.push_back(path);
    ++out.phrases;
    if (!out.ok) break;
    if (render) {
      // Every unit is decided at the last one: one call renders them all.
      QNDR_abuf *buf = QNDR_abuf_new(QNDR_audmgr_samplerate(voice));
      const int rendered = QNDR_audmgr_fill_abuf(s, units - 1, buf);
      QNDR_spurt_update_phones_from_lattice(s);
      if (!rendered || QNDR_spurt_error_type(s) != 0) {
        out.ok = false;
        out.message = std::string("not rendered: ") + QNDR_buf_get(QNDR_spurt_error(s));
      } else {
        // Taken before the append: phrases of 1000 and 500 samples start at 0 and 1000.
        out.phrase_start.push_back(static_cast<int64_t>(out.audio.size()));
        out.phrase_pause.push_back(static_cast<int32_t>(static_cast<float>(buf->srate) * QNDR_spurt_pre_pau(s)));
        out.audio.insert(out.audio.end(), buf->wav, buf->wav + buf->wav_sz);
      }
      // Both outcomes reach this delete, since the break on failure waits until after it.
      QNDR_abuf_delete(buf);
      if (!out.ok) break;
    }
  }
  QNDR_spurt_delete(s);
  return out;
}

}  // namespace voicebuild
