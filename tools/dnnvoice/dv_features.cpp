/*
 * Loads a voice once, then turns each recorded sentence into rows of network input and a JSON
 * description of its phrases. The text pipeline, the spurt and the matrix are shared by the whole
 * run, so a phrase is matched, computed and copied out before the next one reuses them. A sentence
 * is gathered in memory and written after its last phrase has succeeded. A sentence that fails
 * adds a message, makes the result false and lets the run go on, whereas a failure before the
 * sentence loop ends the run.
 */
#include "tools/dnnvoice/dv_features.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/qntp_doublematrix.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_tpdb.h"
#include "textdata/qntp_tpdb_io.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_text.h"
#include "tools/voicebuild/vb_voice.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_phone.h"
#include "voiceimage/qndr_voice_file.h"

namespace dnnvoice {

namespace {

const char *const kSilence = "pau";

// Quotes and backslashes get a backslash in front; other bytes, control characters included, are
// copied as they are.
std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// fmt must suit the element type: "%d" for int32_t, "%.4f" for float, which the variable argument
// list widens to double. An empty vector gives [].
template <typename T>
std::string json_list(const std::vector<T> &v, const char *fmt) {
  std::string out = "[";
  char buf[64];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, fmt, v[i]);
    out += (i ? ", " : "") + std::string(buf);
  }
  return out + "]";
}

// Owns both objects. The voice is deleted first because it holds the phone set on loan and must
// not outlive it.
struct LoadedVoice {
  QNDR_voice *voice = nullptr;
  QNTP_phoneset *ipa = nullptr;
  ~LoadedVoice() {
    QNDR_voice_delete(voice);
    QNTP_phoneset_delete(ipa);
  }
};

// The voice as the engine loads it: its unit-selection voice read into memory, the data base's
// IPA phone set lent to it, the DNN feature set-up installed as its main manager.
bool load_voice(const std::string &file, QNTP_tpdb *db, LoadedVoice &lv, std::string &error) {
  lv.voice = QNDR_load_tpdb_voicef(file.c_str(), QNDR_VOICE_LOAD_MEMORY);
  // A voice that is not null can still carry an error: type 1 counts as a failed load, other types
  // pass.
  if (!lv.voice || QNDR_voice_error_type(lv.voice) == 1) {
    error = "cannot load the voice of " + file;
    return false;
  }
  lv.ipa = QNTP_tpdb_get_ipa(db);
  QNDR_voice_set_ipa(lv.voice, lv.ipa);
  QNTP_fixedbuf *setup = QNTP_tpdb_obj_extract_fixedbuf(file.c_str(), "TPOBJ_DNNFXSETUP:dnnfeatures");
  const bool ok = setup && QNDR_voice_set_dnnmgr(lv.voice, reinterpret_cast<const char *>(setup->data),
                                                 static_cast<int32_t>(setup->size));
  QNTP_fixedbuf_delete(setup);
  if (!ok) error = file + ": no DNN feature set-up the voice takes";
  return ok;
}

}  // namespace

bool dump_features(const std::string &voice_file, const std::string &recordings, const std::string &out_dir,
                   FeatureReport &report) {
  voicebuild::TextPipeline text(voice_file);
  if (!text.ok()) {
    report.messages.push_back("cannot open the text processing of " + voice_file);
    return false;
  }
  std::string error;
  // Declared after text and therefore destroyed before it, on the early returns too, so the voice
  // and the phone set taken from text.db() go while the pipeline still exists.
  LoadedVoice lv;
  if (!load_voice(voice_file, text.db(), lv, error)) {
    report.messages.push_back(error);
    return false;
  }
  // The acoustic and prosody networks share the main manager.
  const uint32_t dim = QNDR_dnnmgr_dim(lv.voice);
  report.columns = static_cast<int32_t>(dim);
  {
    // One name per column, in binding order: a continuous feature's own column, then one per
    // question set.
    std::string list;
    const QNDR_dnnmgr *mgr = QNDR_dnnmgr_of_role(lv.voice, 0);
    for (uint32_t i = 0; mgr && i < QNTP_voidparray_sz(mgr->feats); ++i) {
      const auto *f = static_cast<const QNDR_dnnfeat *>(QNTP_voidparray_idx(mgr->feats, i));
      if (f->status != QNDR_DNNFEAT_OK) continue;
      // A continuous feature with two question sets yields three names: its own, then one for each
      // set. Skipping a feature that is not OK keeps the names in step with the bound columns.
      if (f->continuous) list += std::string(f->name) + "\n";
      for (uint32_t q = 0; f->qsets && q < QNTP_voidparray_sz(f->qsets); ++q)
        list += std::string(static_cast<const QNDR_dnnqs *>(QNTP_voidparray_idx(f->qsets, q))->name) + "\n";
    }
    FILE *f = std::fopen((out_dir + "/columns.txt").c_str(), "wb");
    bool written = f && std::fputs(list.c_str(), f) >= 0;
    // Buffered text may reach the disk only at the close, so a failing fclose counts as a failed
    // write.
    if (f && std::fclose(f) != 0) written = false;
    if (!written) {
      report.messages.push_back("cannot write into " + out_dir);
      return false;
    }
  }

  std::vector<std::string> ids, manifests;
  if (!voicebuild::read_index(recordings, ids, manifests, error)) {
    report.messages.push_back(error);
    return false;
  }
  report.sentences = static_cast<int32_t>(ids.size());
  QNDR_spurt *s = QNDR_spurt_new(lv.voice);
  // One row is just a start: the matrix is resized for each phrase while its dim columns stay.
  QNTP_doublematrix *m = QNTP_doublematrix_new(1, static_cast<int32_t>(dim));
  // Turns false as soon as one sentence is dropped, though the files of the others are still
  // written.
  bool all = true;
  for (size_t k = 0; k < ids.size(); ++k) {
    voicebuild::Recording r;
    if (!voicebuild::read_recording(recordings, manifests[k], r, error)) {
      report.messages.push_back(error);
      all = false;
      continue;
    }
    const voicebuild::Analysis a(r);
    std::vector<int32_t> after_pause;
    // Neighbouring words have adjoining phone indices unless something was recorded between them.
    // With last = 7 and the next first = 9, 9 > 8 holds, phone 8 lies between, and the later
    // word's index is noted as following a pause.
    for (size_t w = 1; w < r.words.size(); ++w)
      if (r.words[w].first > r.words[w - 1].last + 1) after_pause.push_back(static_cast<int32_t>(w));
    const std::vector<voicebuild::Phrase> phrases = voicebuild::phrases_at_pauses(text, r.markup, r.id, after_pause);
    std::string json = "{\"id\": " + json_string(r.id) + ", \"samples\": " + std::to_string(r.samples.size()) +
                       ", \"phrases\": [";
    std::vector<float> values;
    std::string why;
    // The phrases have to tile the words from 0 without gap or overlap, end_word being one past a
    // phrase's last word. Phrases 0 to 3 and 3 to 5 cover five words; 0 to 3 followed by 4 to 5
    // fails because 4 is not 3.
    int32_t expect = 0;
    for (const voicebuild::Phrase &ph : phrases) {
      if (ph.first_word != expect) why = "phrases do not cover the words";
      expect = ph.end_word;
    }
    if (phrases.empty() || expect != static_cast<int32_t>(r.words.size())) why = "phrases do not cover the words";
    // A non-empty why is the stop signal: a coverage error keeps the loop from starting, and a
    // break inside it leaves a reason that discards the values and JSON gathered so far.
    for (size_t q = 0; why.empty() && q < phrases.size(); ++q) {
      std::vector<int32_t> at;
      if (!voicebuild::match_phrase(s, r, phrases[q], at, why)) break;
      QNDR_featmgr_fx(s);
      const int32_t n = QNDR_spurt_no_phones(s);
      // The spurt has to report one unit more than it has phones: 5 phones need 6 units, which
      // makes 7 rows, the two extra being the pauses at the edges.
      const int32_t rows = QNDR_spurt_no_units(s) + 1;
      if (QNDR_spurt_status(s) != QNDR_SPURT_FEAT_END || rows != n + 2) {
        why = "features not computed: " + std::string(QNDR_buf_get(QNDR_spurt_error(s)));
        break;
      }
      QNTP_doublematrix_resize(m, rows, static_cast<int32_t>(dim));
      // The matrix still belongs to the previous phrase, so it is zeroed to keep old values out of
      // cells the filling leaves untouched.
      QNTP_doublematrix_fill(m, 0.0);
      if (!QNDR_dnnmgr_acf_fx(s, m, nullptr)) {
        why = "input matrix not filled: " + std::string(QNDR_buf_get(QNDR_spurt_error(s)));
        break;
      }
      // Rows of successive phrases simply follow one another: 7 rows of 100 columns append 700
      // floats. The "rows" figure in the JSON lets a reader find where the next phrase starts.
      for (int32_t i = 0; i < rows; ++i)
        for (uint32_t j = 0; j < dim; ++j) values.push_back(static_cast<float>(QNTP_doublematrix_get(m, i, static_cast<int32_t>(j))));
      // The manifest phones just outside the phrase. For a phrase matched to phones 1 to 5 these
      // are 0 and 6. They can fall off either end of the recording, hence the range tests before
      // indexing. At least one phone is needed, as at[0] and at[n - 1] are read.
      const int32_t before = at[0] - 1, after = at[static_cast<size_t>(n - 1)] + 1;
      const bool pb = before >= 0 && r.phones[static_cast<size_t>(before)].name == kSilence;
      const bool pa = after < static_cast<int32_t>(r.phones.size()) && r.phones[static_cast<size_t>(after)].name == kSilence;
      report.edges_without_pause += (pb ? 0 : 1) + (pa ? 0 : 1);
      std::vector<std::string> names;
      std::vector<float> dur, f1, f2, e;
      for (int32_t p = 0; p < n; ++p) {
        names.push_back(json_string(QNDR_spurt_phone(s, p)));
        // p counts the spurt's phones, at[p] the recording's; the measures belong to the recording
        // and are looked up by the second.
        const voicebuild::PhoneMeasure &pm = a.phones()[static_cast<size_t>(at[static_cast<size_t>(p)])];
        dur.push_back(pm.dur);
        f1.push_back(pm.f0h1);
        f2.push_back(pm.f0h2);
        e.push_back(pm.lognrg);
      }
      std::string phones = "[";
      for (size_t i = 0; i < names.size(); ++i) phones += (i ? ", " : "") + names[i];
      phones += "]";
      char head[160];
      std::snprintf(head, sizeof head, "{\"rows\": %d, \"pause_before\": %d, \"pause_after\": %d, \"pre_pau\": %.4f, \"pst_pau\": %.4f, ",
                    rows, pb ? before : -1, pa ? after : -1, static_cast<double>(s->pre_pau), static_cast<double>(s->pst_pau));
      json += std::string(q ? ", " : "") + head + "\"phones\": " + phones + ", \"at\": " + json_list(at, "%d") +
              ", \"dur\": " + json_list(dur, "%.4f") + ", \"f0h1\": " + json_list(f1, "%.3f") +
              ", \"f0h2\": " + json_list(f2, "%.3f") + ", \"lognrg\": " + json_list(e, "%.4f") + "}";
      // These totals, like edges_without_pause, grow phrase by phrase and keep their counts when a
      // later phrase rejects the sentence. sentences_used grows just after a successful write.
      ++report.phrases;
      report.phones += n;
    }
    if (!why.empty()) {
      report.messages.push_back(r.id + ": " + why);
      all = false;
      continue;
    }
    json += "]}\n";
    const std::string base = out_dir + "/" + r.id;
    FILE *fb = std::fopen((base + ".f32").c_str(), "wb");
    FILE *fj = std::fopen((base + ".json").c_str(), "wb");
    bool ok = fb && fj && std::fwrite(values.data(), sizeof(float), values.size(), fb) == values.size() &&
              std::fputs(json.c_str(), fj) >= 0;
    // Each file that was opened is closed whatever failed before, and a failed close rejects the
    // sentence as well.
    if (fb && std::fclose(fb) != 0) ok = false;
    if (fj && std::fclose(fj) != 0) ok = false;
    if (!ok) {
      report.messages.push_back("cannot write " + base);
      all = false;
      continue;
    }
    ++report.sentences_used;
  }
  QNTP_doublematrix_delete(m);
  QNDR_spurt_delete(s);
  return all;
}

}  // namespace dnnvoice
