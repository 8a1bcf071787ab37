/*
 * Builds a voice for DNN synthesis from a feature set-up and a folder of recordings, and writes it
 * with its network objects into a voice file. build_voice reads the set-up and the recordings
 * first, then fills an empty voice step by step: phone table, features, prosody figures, cost
 * function, header. The order matters, since later steps refer by name to phones and features that
 * earlier ones entered. A step that reports failure ends the build with a message and a deleted
 * voice. The report gathers figures on the way and goes into the voice file as text.
 */
#include "tools/dnnvoice/dv_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "textdata/qntp_maxonset.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_text.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_dnnmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_voice_header.h"
#include "voiceimage/qndr_voice_image.h"

namespace dnnvoice {

namespace {

const char *const kSilence = "pau";
const char *const kSetupObject = "TPOBJ_DNNFXSETUP:dnnfeatures";

// Phone identities: their values are the phone ids of the voice's phone dictionary.
bool is_phone_identity(const char *name) {
  static const char *const kPhones[] = {"p0", "p1", "p2", "p3", "p4"};
  for (const char *p : kPhones)
    if (std::strcmp(name, p) == 0) return true;
  return false;
}

// The set-up's features in its order, with the question values of each.
struct SetupFeature {
  std::string name;
  std::vector<std::string> values;
};

// Lets a temporary manager parse the set-up and copies names and values into strings, so that the
// result outlives the manager. An empty result also stands for a manager that could not be made;
// build_voice refuses it either way.
std::vector<SetupFeature> setup_features(const std::string &setup) {
  std::vector<SetupFeature> out;
  QNDR_dnnmgr *m = QNDR_dnnmgr_new();
  if (!m) return out;
  QNDR_dnnmgr_add_dnnmgr(m, setup.c_str(), static_cast<int32_t>(setup.size()));
  for (uint32_t i = 0; i < QNTP_voidparray_sz(m->feats); ++i) {
    const auto *f = static_cast<const QNDR_dnnfeat *>(QNTP_voidparray_idx(m->feats, i));
    SetupFeature sf;
    sf.name = f->name;
    // The values of a feature's question sets are joined into one list, so a value used by two
    // sets appears twice.
    for (uint32_t q = 0; f->qsets && q < QNTP_voidparray_sz(f->qsets); ++q) {
      const auto *qs = static_cast<const QNDR_dnnqs *>(QNTP_voidparray_idx(f->qsets, q));
      // Dictionary indices run from 1 up to and including the size; starting at 0 would miss the
      // last value. Empty values are passed over.
      for (uint32_t id = 1; qs->values && id <= QNTP_dict_size(qs->values); ++id) {
        const char *v = QNTP_dict_lookup_index(qs->values, static_cast<int32_t>(id));
        if (v && *v) sf.values.emplace_back(v);
      }
    }
    out.push_back(std::move(sf));
  }
  QNDR_dnnmgr_delete(m);
  return out;
}

bool set_architecture(QNDR_voice *v, const std::vector<SetupFeature> &features, Report &report, std::string &error) {
  // The duration target of the one cost function a voice image carries comes after them.
  if (!QNDR_featmgr_add_featmgr(v, static_cast<int32_t>(features.size()) + 1)) {
    error = "no feature manager";
    return false;
  }
  for (const SetupFeature &f : features) {
    const bool dictionary = QNDR_featstr_gettype(f.name.c_str(), -1) == 4;
    // Phone identities share the dictionary "phone", so p2 is registered with that name. Another
    // dictionary feature gets a dictionary named after itself, and a feature without one passes an
    // empty name.
    const char *kind = dictionary ? (is_phone_identity(f.name.c_str()) ? "phone" : f.name.c_str()) : "";
    if (!QNDR_featmgr_set_feat(v, f.name.c_str(), -1, kind, -1, 0)) {
      error = "feature " + f.name + " refused: " + QNDR_buf_get(QNDR_voice_error(v));
      return false;
    }
    ++report.features;
    // Phone identities stop here because their dictionary is the shared one, whose entries come
    // from the voice's phones and not from the questions of one feature.
    if (!dictionary || is_phone_identity(f.name.c_str())) continue;
    const QNDR_feat *entry = QNDR_feat_featstr(v, f.name.c_str(), -1);
    for (const std::string &value : f.values) {
      // Values are entered in the order the set-up gives them. A result below 1 counts as a
      // refusal and ends the build.
      if (!entry || !entry->dict || QNTP_dict_add_entry(entry->dict, value.c_str(), static_cast<int32_t>(value.size())) < 1) {
        error = "feature " + f.name + ": value " + value + " not entered";
        return false;
      }
      ++report.dictionary_values;
    }
  }
  // Takes the extra place counted above: 40 set-up features make a manager for 41. It follows the
  // others so that they keep the set-up's order.
  if (!QNDR_featmgr_set_feat(v, "durp2", -1, "", 0, 3)) {
    error = "feature durp2 refused";
    return false;
  }
  if (QNDR_voice_finalise_features(v) != 1) {
    error = "features do not finalise: " + std::string(QNDR_buf_get(QNDR_voice_error(v)));
    return false;
  }
  return true;
}

// Needs set_architecture to have run, because the cost function tgtdur names the feature durp2.
// The weights are set only once the function has been accepted.
bool set_costs(QNDR_voice *v, std::string &error) {
  QNDR_cfmgr_add_cfmgr(v, 1, 1, 0);
  if (!QNDR_cfmgr_add_cf(v, "tgtdur", -1, "abs", -1, "durp2", -1, "", -1, "", -1) ||
      !QNDR_cfmgr_set_weights(v, "tgtdur", -1, 1.0f, 0.05f)) {
    error = "cost function refused: " + std::string(QNDR_buf_get(QNDR_voice_error(v)));
    return false;
  }
  // The network's F0 is the voice's own: no widening.
  QNDR_cfmgr_set_dnnpros_widen(v, 1.0f);
  if (!QNDR_voice_finalise_cfs(v)) {
    error = "cost functions do not finalise: " + std::string(QNDR_buf_get(QNDR_voice_error(v)));
    return false;
  }
  return true;
}

// Interpolates between the two nearest sorted values, q running from 0 to 1. For 10, 20 and 40, q
// = 0.75 gives position 1.5 and thus 30. The vector is taken by value so that sorting leaves the
// caller's order alone. An empty one gives 0, which also keeps size() - 1 from wrapping round.
float percentile(std::vector<float> v, double q) {
  if (v.empty()) return 0.0f;
  std::sort(v.begin(), v.end());
  const double pos = q * static_cast<double>(v.size() - 1);
  // At q = 1 the position is already the last element, so hi is held there and does not run past
  // the end.
  const size_t lo = static_cast<size_t>(pos), hi = std::min(lo + 1, v.size() - 1);
  return static_cast<float>(v[lo] + (pos - static_cast<double>(lo)) * (v[hi] - v[lo]));
}

// Average durations per phone and the raw prosody of the DNN road, from the recordings.
void set_prosody(QNDR_voice *v, const std::vector<voicebuild::Recording> &recs, Report &report) {
  std::map<std::string, std::pair<double, int64_t>> dur;
  std::vector<float> pauses, f0;
  float longest = 0.0f;
  for (const voicebuild::Recording &r : recs) {
    for (size_t k = 0; k < r.phones.size(); ++k) {
      const voicebuild::Phone &p = r.phones[k];
      // Sample positions become seconds: 1600 samples at a rate of 16000 give 0.1. The cast comes
      // before the division, which keeps the fraction.
      const float d = static_cast<float>(static_cast<double>(p.end - p.start) / r.rate);
      // Silences are counted too, since this stands before the branch that skips them.
      ++report.phones;
      if (p.name == kSilence) {
        // A silence that opens or closes a recording is left out, so the typical pause is taken
        // from pauses between phones.
        if (k > 0 && k + 1 < r.phones.size()) pauses.push_back(d);
        continue;
      }
      auto &e = dur[p.name];
      e.first += d;
      ++e.second;
      longest = std::max(longest, d);
    }
    for (float x : r.f0)
      if (x > 0.0f) f0.push_back(x);
  }
  // An entry exists only after a phone was seen, so its count is at least 1 and the division is
  // defined.
  for (const auto &kv : dur)
    QNDR_voice_set_phone_avg_dur(v, kv.first.c_str(), static_cast<float>(kv.second.first / static_cast<double>(kv.second.second)));
  // The median pause stands for the silence phone, 0.1 s where no inner pause was recorded. Pauses
  // of 0.2, 0.3 and 0.7 give 0.3, so one long pause hardly moves it.
  QNDR_voice_set_phone_avg_dur(v, kSilence, pauses.empty() ? 0.1f : percentile(pauses, 0.5));
  double sum = 0.0, sq = 0.0;
  for (float x : f0) {
    sum += x;
    sq += static_cast<double>(x) * x;
  }
  // Without a single voiced frame the divisor is 1, and mean, deviation and both percentiles come
  // out as 0.
  const double n = static_cast<double>(std::max<size_t>(f0.size(), 1));
  const double mean = sum / n;
  float *b = QNDR_get_raw_pros(v);
  // The phone durations set above stay in place; just the raw prosody and the report's F0 figures
  // are skipped.
  if (!b) return;
  b[9] = longest;                      // the longest a forced duration may be
  b[11] = static_cast<float>(mean);
  b[12] = percentile(f0, 0.0);         // forced F0 is held between the lowest F0 recorded
  b[16] = percentile(f0, 1.0);         // and 1.5 times the highest
  // Mean of the squares less the square of the mean: 100 and 200 give 25000 - 22500 = 2500, a
  // deviation of 50. Rounding can push nearly equal values slightly below zero, and the max keeps
  // the root defined.
  b[17] = static_cast<float>(std::sqrt(std::max(0.0, sq / n - mean * mean)));
  report.f0_mean = b[11];
  report.f0_sd = b[17];
}

// The common header values come from the voice builder; two more are then set to mark the voice as
// DNN and to name the build after the voice id.
void set_header(QNDR_voice *v, const Options &o, int32_t rate) {
  voicebuild::BuildOptions bo;
  bo.voice_name = o.voice_name;
  bo.voice_id = o.voice_id;
  bo.codec = 0;
  voicebuild::set_header(v, bo, rate);
  QNDR_voice_header *h = QNDR_voice_get_header(v);
  auto set = [h](const char *key, const std::string &value) {
    QNDR_voice_header_set_value(h, key, static_cast<int32_t>(std::strlen(key)), value.c_str(), static_cast<int32_t>(value.size()));
  };
  set("VOICE_TYPE", "DNN");
  set("BUILD_ID", "qn_dnnvoice " + o.voice_id);
}

}  // namespace

// Returns the file's bytes unchanged. An empty string means failure, with error filled both for a
// file that does not open and for an empty one. read_model_list reads its list through here as
// well.
std::string read_setup(const std::string &path, std::string &error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read the DNN feature set-up " + path;
    return {};
  }
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  if (text.empty()) error = "the DNN feature set-up " + path + " is empty";
  return text;
}

QNDR_voice *build_voice(const Options &o, const std::string &setup, Report &report) {
  // Takes over the voice it is given: the message is recorded, the voice deleted and a null
  // pointer handed back. Before the voice exists the callers pass nullptr.
  auto fail = [&report](QNDR_voice *v, const std::string &why) -> QNDR_voice * {
    report.messages.push_back(why);
    QNDR_voice_delete(v);
    return nullptr;
  };
  voicebuild::TextPipeline text(o.tpdb);
  if (!text.ok()) return fail(nullptr, "cannot open the data base " + o.tpdb);
  const auto *onsets = static_cast<const QNTP_maxonset *>(QNTP_tpdb_get_tpdata(text.db(), "TPOBJ_SYLMAX:DEFAULT"));
  const std::vector<SetupFeature> features = setup_features(setup);
  if (features.empty()) return fail(nullptr, "the DNN feature set-up names no feature");

  std::string error;
  std::vector<std::string> ids, manifests;
  if (!voicebuild::read_index(o.recordings, ids, manifests, error)) return fail(nullptr, error);
  std::vector<voicebuild::Recording> recs(ids.size());
  std::vector<std::string> errors(ids.size());
  std::vector<char> read(ids.size(), 0);  // not vector<bool>: the threads write neighbouring elements
  // The vectors have their full size beforehand, so each call writes just its own element k and
  // needs no lock. Errors are looked at afterwards in index order, which makes the reported one
  // independent of which thread finished first.
  voicebuild::for_each_index(ids.size(), o.jobs, [&](size_t k) {
    read[k] = voicebuild::read_recording(o.recordings, manifests[k], recs[k], errors[k]);
  });
  int32_t rate = 0;
  for (size_t k = 0; k < ids.size(); ++k) {
    if (!read[k]) return fail(nullptr, errors[k]);
    // Zero means that no rate is known yet; the first recording sets it and the others must agree.
    // An empty index leaves it at zero and is refused after the loop.
    if (rate == 0) rate = recs[k].rate;
    if (recs[k].rate != rate) return fail(nullptr, recs[k].id + ": another sample rate");
    report.recorded_seconds += static_cast<double>(recs[k].samples.size()) / recs[k].rate;
  }
  report.sentences = static_cast<int32_t>(ids.size());
  if (rate == 0) return fail(nullptr, "no recordings");

  QNDR_voice *v = QNDR_voice_new_empty(0);
  if (!v) return fail(nullptr, "out of memory");
  QNDR_voice_set_parts(v, QNDR_voiceimage_parts());
  // Comes before the features and the prosody: phone identities draw on the voice's phone
  // dictionary, and average durations are entered by phone name.
  if (!voicebuild::set_phone_table(v, text.phoneset(), onsets, error)) return fail(v, error);
  if (!set_architecture(v, features, report, error)) return fail(v, error);
  set_prosody(v, recs, report);
  if (!set_costs(v, error)) return fail(v, error);
  if (!QNDR_voice_finalise_tdat(v)) return fail(v, "token data do not finalise");
  QNDR_voice_buildfinished(v);
  set_header(v, o, rate);
  return v;
}

// Reads lines of an object name, a tab and a file name, skipping empty lines and those starting
// with #. One malformed line discards the entries already read.
std::vector<std::pair<std::string, std::string>> read_model_list(const std::string &path, std::string &error) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string text = read_setup(path, error);
  if (text.empty()) return out;
  const size_t slash = path.find_last_of('/');
  // File names are relative to the list: net.bin in voices/list.txt becomes voices/net.bin, and a
  // list given without a folder yields ./net.bin.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  for (size_t at = 0; at < text.size();) {
    size_t eol = text.find('\n', at);
    // The last line may lack its newline.
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    // Refuses a missing tab, an empty name and an empty file name. The first tab splits the line,
    // so a later one stays part of the file name.
    if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) {
      error = path + ": not a line of name and file: " + line;
      return {};
    }
    out.emplace_back(line.substr(0, tab), dir + "/" + line.substr(tab + 1));
  }
  if (out.empty()) error = path + " lists no object";
  return out;
}

bool write_voice_file(QNDR_voice *voice, const Options &o, const Report &report, const std::string &setup,
                      const std::vector<std::pair<std::string, std::string>> &objects,
                      const std::string &path, std::string &error) {
  // The voice builder takes objects as pairs of name and file, so the set-up text passes through a
  // temporary file beside the output: out.voice uses out.voice.dnnsetup. It is removed after
  // success and failure alike, and a file already bearing that name is overwritten.
  const std::string setup_file = path + ".dnnsetup";
  FILE *f = std::fopen(setup_file.c_str(), "wb");
  bool ok = f && std::fwrite(setup.data(), 1, setup.size(), f) == setup.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + setup_file;
    std::remove(setup_file.c_str());
    return false;
  }
  // The set-up goes first, under the object name by which load_voice in dv_features.cpp extracts
  // it again.
  std::vector<std::pair<std::string, std::string>> all = {{kSetupObject, setup_file}};
  all.insert(all.end(), objects.begin(), objects.end());
  ok = voicebuild::write_voice_file(voice, o.tpdb, o.voice_name, o.voice_id, report_text(report), all, path, error);
  std::remove(setup_file.c_str());
  return ok;
}

// One figure to a line, name and value parted by a tab; a mean F0 of 118.456 is written as 118.46.
std::string report_text(const Report &r) {
  std::string out;
  auto add = [&](const char *format, auto... args) { voicebuild::add_figure(out, format, args...); };
  add("sentences\t%d\n", r.sentences);
  add("recorded_seconds\t%.3f\n", r.recorded_seconds);
  add("phones\t%d\n", r.phones);
  add("features\t%d\n", r.features);
  add("dictionary_values\t%d\n", r.dictionary_values);
  add("f0_mean\t%.2f\n", static_cast<double>(r.f0_mean));
  add("f0_sd\t%.2f\n", static_cast<double>(r.f0_sd));
  return out;
}

}  // namespace dnnvoice
