#include "tools/voicebuild/vb_voice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "textdata/qntp_maxonset.h"
#include "textdata/qntp_phoneset.h"
#include "textdata/qntp_tpdb_io.h"
#include "tools/voicebuild/vb_corpus.h"
#include "tools/voicebuild/vb_text.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitaudio/qndr_opus.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_cmtxmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "unitsel/qndr_fx.h"
#include "utterance/qndr_spurt.h"
#include "utterance/qndr_spurt_parse.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_farray.h"
#include "voice/qndr_voice_header.h"
#include "voiceimage/qndr_voice_file.h"
#include "voiceimage/qndr_voice_image.h"

namespace voicebuild {

namespace {

const char *const kSilence = "pau";

// ---- the phones ----

enum Manner { kMannerSilence, kMannerVowel, kMannerStop, kMannerAffricate, kMannerFricative, kMannerNasal, kMannerApproximant };
const char *const kMannerNames[] = {"silence", "vowel", "stop", "affricate", "fricative", "nasal", "approximant"};
const char *const kPlaceNames[] = {"none", "labial", "dental", "alveolar", "postalveolar", "palatal", "velar", "glottal"};
const char *const kBacknessNames[] = {"front", "central", "back"};

struct PhoneInfo {
  std::string name;
  int manner = kMannerSilence;
  bool voiced = false, sonorant = false;
  int place = 0;               // consonants: index of kPlaceNames
  int height = 0, back = 0;    // vowels: 0 high, 1 mid, 2 low; 0 front, 1 central, 2 back
  bool rounded = false, diphthong = false, rhotic = false, long_ = false;
};

// SAPI's US English phone ids and visemes, for the transcription a caller receives.
struct Sapi {
  const char *name;
  int32_t phone, viseme;
};
const Sapi kSapi[] = {
    {"pau", 7, 0},  {"aa", 10, 2},  {"ae", 11, 1},  {"ah", 12, 1},  {"ao", 13, 3},  {"aw", 14, 9},
    {"ax", 15, 1},  {"ay", 16, 11}, {"b", 17, 21},  {"ch", 18, 16}, {"d", 19, 19},  {"dh", 20, 17},
    {"eh", 21, 4},  {"er", 22, 5},  {"ey", 23, 4},  {"f", 24, 18},  {"g", 25, 20},  {"hh", 26, 12},
    {"ih", 27, 6},  {"iy", 28, 6},  {"jh", 29, 16}, {"k", 30, 20},  {"l", 31, 14},  {"m", 32, 21},
    {"n", 33, 19},  {"ng", 34, 20}, {"ow", 35, 8},  {"oy", 36, 10}, {"p", 37, 21},  {"r", 38, 13},
    {"s", 39, 15},  {"sh", 40, 16}, {"t", 41, 19},  {"th", 42, 17}, {"uh", 43, 4},  {"uw", 44, 7},
    {"v", 45, 18},  {"w", 46, 7},   {"y", 47, 6},   {"z", 48, 15},  {"zh", 49, 16},
};

// The phones of the data base's phone set, silence first.
std::vector<PhoneInfo> read_phones(const QNTP_phoneset *set, std::string &error) {
  std::vector<PhoneInfo> out;
  PhoneInfo sil;
  sil.name = kSilence;
  out.push_back(sil);
  auto feature = [set](const char *name) { return QNTP_phoneset_featurename_lookup(set, name, -1); };
  const int32_t vowel = feature("vowel"), voiced = feature("voiced");
  // The consonant manners in the order of Manner from kMannerStop on.
  const int32_t manners[] = {feature("stop"), feature("affricate"), feature("fricative"), feature("nasal"),
                             feature("approximant")};
  const int32_t n = QNTP_phoneset_nr_qndrphone(set);
  if (n < 1 || vowel < 0 || voiced < 0) {
    error = "the data base's phone set has no phones or lacks the features vowel and voiced";
    return {};
  }
  for (int32_t i = 0; i < n; ++i) {
    const char *sym = QNTP_phoneset_qndrphone_symbol(set, i);
    const int32_t id = QNTP_phoneset_pid_from_qndrphone(set, i);
    if (!sym || !*sym) continue;
    auto has = [set, id](int32_t k) { return k >= 0 && QNTP_phoneset_phone_has_onset_feature(set, id, k) == 1; };
    PhoneInfo p;
    p.name = sym;
    p.voiced = has(voiced);
    if (has(vowel)) {
      p.manner = kMannerVowel;
      p.height = has(feature("high")) ? 0 : has(feature("low")) ? 2 : 1;
      p.back = has(feature("front")) ? 0 : has(feature("back")) ? 2 : 1;
      p.rounded = has(feature("rounded"));
      p.diphthong = has(feature("diphthong"));
      p.rhotic = has(feature("rhotic"));
      p.long_ = has(feature("long"));
    } else {
      p.manner = kMannerFricative;
      for (int m = 0; m < 5; ++m)
        if (has(manners[m])) p.manner = kMannerStop + m;
      for (int k = 1; k < 8; ++k)
        if (has(feature(kPlaceNames[k]))) {
          p.place = k;
          break;
        }
      p.rhotic = has(feature("rhotic"));
    }
    p.sonorant = p.manner == kMannerVowel || p.manner == kMannerNasal || p.manner == kMannerApproximant;
    out.push_back(p);
  }
  return out;
}

// How unlike two phones sound, 0 (the same) to 1 (unrelated); silence (and the lack of a phone,
// which a diphone at a phrase edge has) is 1 away from every phone. It grades the context
// mismatch of the target costs and chooses the stand-in for a unit type without tokens.
double phone_distance(const PhoneInfo *a, const PhoneInfo *b) {
  const bool sa = !a || a->manner == kMannerSilence, sb = !b || b->manner == kMannerSilence;
  if (sa || sb) return sa == sb ? 0.0 : 1.0;
  if (a->name == b->name) return 0.0;
  const bool va = a->manner == kMannerVowel, vb = b->manner == kMannerVowel;
  if (va != vb) return 1.0;
  double d = 0.0;
  if (va) {
    // Vowels: height and backness steps, rounding, and the glides a diphthong or r-colouring
    // adds.
    d += 0.2 * std::abs(a->height - b->height) + 0.15 * std::abs(a->back - b->back);
    d += a->rounded != b->rounded ? 0.15 : 0.0;
    d += a->diphthong != b->diphthong ? 0.3 : 0.0;
    d += a->rhotic != b->rhotic ? 0.3 : 0.0;
    d += a->long_ != b->long_ ? 0.1 : 0.0;
    d += 0.1;  // two vowels of different names always differ somewhat
  } else {
    // Consonants: manner matters most, then place, then voicing.
    d += a->manner != b->manner ? 0.5 : 0.0;
    d += a->place != b->place ? 0.3 : 0.0;
    d += a->voiced != b->voiced ? 0.2 : 0.0;
    d += a->rhotic != b->rhotic ? 0.1 : 0.0;
    d += 0.05;
  }
  return d > 1.0 ? 1.0 : d;
}

// ---- the feature architecture ----

struct FeatureDef {
  const char *name;
  const char *kind;  // dictionary features: the dictionary they bind
  int32_t exponent;  // fixed-point features: decimal places kept
};

// Run features: what the target costs compare (context phones, stress, accent, the word
// boundary inside the unit, phrase edges, syllable positions, the prosody targets).
const FeatureDef kRunFeatures[] = {
    {"p0", "phone", 0},      {"p1", "phone", 0},     {"p2", "phone", 0},     {"p3", "phone", 0},
    {"str_sp1", "", 0},      {"str_sp2", "", 0},     {"acc_sp2", "", 0},     {"bnd_w", "", 0},
    {"strc_sp1", "strc1", 0}, {"strc_sp2", "strc2", 0}, {"fin_fsp2", "", 0}, {"ini_fsp1", "", 0},
    {"durp1", "", 3},        {"durp2", "", 3},       {"f0dh1", "", 1},       {"f0dh2", "", 1},
    {"nrgp1", "", 2},        {"nrgp2", "", 2},
};
// Build features: where a token lies in its recording (seconds to 10 microseconds, which keeps
// every sample of a 16 kHz recording distinct), its pitch marks, and what the join costs compare
// at its two edges: F0 (0.1 Hz), line spectral frequencies (Hz) and spectral change (cepstral
// distance to a thousandth).
constexpr int32_t kTimeExponent = 5;
const FeatureDef kBuildFeatures[] = {
    {"sptid", "sptid", 0},        {"srcs", "", kTimeExponent},   {"srcm", "", kTimeExponent},
    {"srce", "", kTimeExponent},  {"vce_p1", "", kTimeExponent}, {"vce_p2", "", kTimeExponent},
    {"f0p1", "", 1},              {"f0p2", "", 1},               {"kijp1", "", 3},
    {"kijp2", "", 3},             {"lsf12p1", "", 0},            {"lsf12p2", "", 0},
};

bool set_architecture(QNDR_voice *v, std::string &error) {
  const int32_t n = static_cast<int32_t>(std::size(kRunFeatures) + std::size(kBuildFeatures));
  if (!QNDR_featmgr_add_featmgr(v, n)) return false;
  for (const FeatureDef *table : {kRunFeatures, kBuildFeatures}) {
    const size_t count = table == kRunFeatures ? std::size(kRunFeatures) : std::size(kBuildFeatures);
    for (size_t i = 0; i < count; ++i) {
      const FeatureDef &f = table[i];
      if (!QNDR_featmgr_set_feat(v, f.name, -1, f.kind, -1, f.exponent)) {
        error = std::string("feature ") + f.name + " refused";
        return false;
      }
    }
  }
  return QNDR_voice_finalise_features(v) == 1;
}

// ---- one sentence ----

// What a phrase's units measured, for the prosody block: per phone its voice id, measured
// values, whether it lies in the phrase's last syllable, and per syllable its nucleus and
// stress.
struct PhraseProsody {
  int32_t n_phone = 0;
  bool final_break = false;
  std::vector<int32_t> pid;
  std::vector<PhoneMeasure> m;
  std::vector<double> start;  // seconds from the phrase's first phone
  std::vector<bool> last_syllable;
  std::vector<int32_t> syl;      // per phone, its syllable
  std::vector<int32_t> nucleus;  // per syllable, -1 without one
  std::vector<int32_t> stress;
};

struct SentenceResult {
  int32_t phrases = 0;
  int64_t left_out = 0;
  std::string message;
  std::vector<PhraseProsody> prosody;
};

struct Columns {
  int32_t width = 0;  // of the build part
  int32_t srcs, srcm, srce, vce1, vce2, f0p1, f0p2, kij1, kij2, lsf1, lsf2;
};

int32_t column(const QNDR_voice *v, const char *name) {
  const QNDR_feat *f = QNDR_feat_featstr(v, name, -1);
  return f ? f->bidx : -1;
}

// A sample position as a time whose fixed-point form maps back to the same sample: the middle of
// the sample's 1/rate, so that truncating it to 10 microseconds and the concatenation's
// truncation to samples both land on the sample itself.
float time_of(int32_t sample, int32_t rate) {
  return static_cast<float>((static_cast<double>(sample) + 0.5) / rate);
}

float round3(float v) { return std::round(v * 1000.0f) / 1000.0f; }

// The names of the recording's phones of word w.
std::vector<std::string> word_phones(const Recording &r, int32_t w) {
  std::vector<std::string> out;
  for (int32_t k = r.words[static_cast<size_t>(w)].first; k <= r.words[static_cast<size_t>(w)].last; ++k)
    out.push_back(r.phones[static_cast<size_t>(k)].name);
  return out;
}

}  // namespace

bool match_phrase(QNDR_spurt *s, const Recording &r, const Phrase &ph, std::vector<int32_t> &at,
                  std::string &message) {
  if (!read_phrase(s, ph)) {
    message = "phrase not read: " + std::string(QNDR_buf_get(QNDR_spurt_error(s)));
    return false;
  }
  const int32_t n = s->n_phone;
  if (s->n_word != ph.end_word - ph.first_word || ph.end_word > static_cast<int32_t>(r.words.size()) || n == 0) {
    message = "phrase words do not match the recording's";
    return false;
  }
  at.assign(static_cast<size_t>(n), -1);
  for (int32_t w = 0; w < s->n_word; ++w) {
    const QNDR_spurt_word_rec &wr = s->words[w];
    const std::vector<std::string> want = word_phones(r, ph.first_word + w);
    if (static_cast<size_t>(wr.ph_count) != want.size()) {
      message = "word \"" + r.words[static_cast<size_t>(ph.first_word + w)].text + "\" has other phones than the recording";
      return false;
    }
    for (int32_t k = 0; k < wr.ph_count; ++k) {
      const int32_t p = wr.ph_first + k;
      if (want[static_cast<size_t>(k)] != QNDR_spurt_phone(s, p)) {
        message = "word \"" + r.words[static_cast<size_t>(ph.first_word + w)].text + "\" has other phones than the recording";
        return false;
      }
      at[static_cast<size_t>(p)] = r.words[static_cast<size_t>(ph.first_word + w)].first + k;
    }
  }
  for (int32_t p = 1; p < n; ++p)
    if (at[static_cast<size_t>(p)] <= at[static_cast<size_t>(p - 1)]) {
      message = "phrase phones out of order";
      return false;
    }
  return true;
}

namespace {

// One phrase into the voice: read as synthesis reads it, matched to the recording, given its
// measured prosody and build values, its features computed (only the reading and matching when
// add is false). Returns false (with the reason) when its phones are not the recording's.
bool add_phrase(QNDR_spurt *s, const Columns &c, const Recording &r,
                const Analysis &a, const Phrase &ph, bool add, SentenceResult &res, PhraseProsody &pros) {
  std::vector<int32_t> at;
  if (!match_phrase(s, r, ph, at, res.message)) return false;
  const int32_t n = s->n_phone;
  if (!add) return true;

  // The recording's prosody becomes the phones' targets: the tokens then carry what was said.
  const double t0 = static_cast<double>(r.phones[static_cast<size_t>(at[0])].start) / r.rate;
  for (int32_t p = 0; p < n; ++p) {
    const PhoneMeasure &m = a.phones()[static_cast<size_t>(at[static_cast<size_t>(p)])];
    QNDR_spurt_phone_rec &rec = s->phones[p];
    rec.tgt.dur = round3(m.dur);
    rec.tgt.f0h1 = round3(m.f0h1);
    rec.tgt.f0h2 = round3(m.f0h2);
    rec.tgt.lognrg = round3(m.lognrg);
    const Phone &mp = r.phones[static_cast<size_t>(at[static_cast<size_t>(p)])];
    rec.start = static_cast<float>(static_cast<double>(mp.start) / r.rate - t0 + s->pre_pau);
    rec.end = static_cast<float>(static_cast<double>(mp.end) / r.rate - t0 + s->pre_pau);
  }
  QNDR_spurt_set_status(s, QNDR_SPURT_PROS_END);

  // Build values per unit: unit u runs from the middle of phone u - 1 to the middle of phone u;
  // the first unit from the start of the pause before the phrase, the last to the end of the
  // pause after it.
  const int32_t units = s->n_units;
  QNDR_farray *sup = QNDR_farray_new(units, c.width);
  auto mid = [&](int32_t p) {
    const Phone &q = r.phones[static_cast<size_t>(at[static_cast<size_t>(p)])];
    return q.start + (q.end - q.start) / 2;
  };
  const int32_t np = static_cast<int32_t>(r.phones.size());
  for (int32_t u = 0; u < units; ++u) {
    int32_t start, middle, end;
    bool keep = true;
    if (u == 0) {
      const int32_t before = at[0] - 1;
      keep = before >= 0 && r.phones[static_cast<size_t>(before)].name == kSilence;
      start = before >= 0 ? r.phones[static_cast<size_t>(before)].start : 0;
      middle = r.phones[static_cast<size_t>(at[0])].start;
      end = mid(0);
    } else if (u == n) {
      const int32_t after = at[static_cast<size_t>(n - 1)] + 1;
      keep = after < np && r.phones[static_cast<size_t>(after)].name == kSilence;
      start = mid(n - 1);
      middle = r.phones[static_cast<size_t>(at[static_cast<size_t>(n - 1)])].end;
      end = after < np ? r.phones[static_cast<size_t>(after)].end : middle;
    } else {
      keep = at[static_cast<size_t>(u)] == at[static_cast<size_t>(u - 1)] + 1;
      start = mid(u - 1);
      middle = r.phones[static_cast<size_t>(at[static_cast<size_t>(u)])].start;
      end = mid(u);
    }
    if (!keep) ++res.left_out;
    const PointMeasure ps = a.at(start), pe = a.at(end);
    QNDR_farray_set(sup, u, c.srcs, time_of(start, r.rate));
    QNDR_farray_set(sup, u, c.srcm, time_of(middle, r.rate));
    QNDR_farray_set(sup, u, c.srce, time_of(end, r.rate));
    QNDR_farray_set(sup, u, c.vce1, ps.mark_at_or_before ? time_of(ps.mark_at_or_before, r.rate) : 0.0f);
    QNDR_farray_set(sup, u, c.vce2, pe.mark_before ? time_of(pe.mark_before, r.rate) : 0.0f);
    QNDR_farray_set(sup, u, c.f0p1, ps.f0);
    QNDR_farray_set(sup, u, c.f0p2, pe.f0);
    // A negative join measure keeps the unit out of the voice.
    QNDR_farray_set(sup, u, c.kij1, keep ? ps.flux : -1.0f);
    QNDR_farray_set(sup, u, c.kij2, keep ? pe.flux : -1.0f);
    for (int k = 0; k < kLsfOrder; ++k) {
      QNDR_farray_set(sup, u, c.lsf1 + k, ps.lsf[k]);
      QNDR_farray_set(sup, u, c.lsf2 + k, pe.lsf[k]);
    }
  }
  QNDR_spurt_set_sup(s, sup);
  QNDR_featmgr_fx(s);
  QNDR_spurt_set_sup(s, nullptr);
  QNDR_farray_delete(sup);
  if (QNDR_spurt_status(s) != QNDR_SPURT_FEAT_END) {
    res.message = "features not computed: " + std::string(QNDR_buf_get(QNDR_spurt_error(s)));
    return false;
  }

  pros.n_phone = n;
  pros.final_break = s->pst_break == 4;
  for (int32_t p = 0; p < n; ++p) {
    pros.pid.push_back(s->phones[p].pid);
    pros.m.push_back(a.phones()[static_cast<size_t>(at[static_cast<size_t>(p)])]);
    pros.start.push_back(static_cast<double>(s->phones[p].start - s->pre_pau));
    pros.last_syllable.push_back(s->n_syl > 0 && s->phones[p].syl == s->n_syl - 1);
    pros.syl.push_back(s->phones[p].syl);
  }
  for (int32_t y = 0; y < s->n_syl; ++y) {
    pros.nucleus.push_back(QNDR_spurt_syl_nuc(s, y));
    pros.stress.push_back(s->syls[y].stress);
  }
  return true;
}

// ---- what the tokens say: statistics, redirects, prosody ----

// The eleven statistics of a value list, as the lattice rules read them: count, mean, maximum,
// the 95th, 80th, 65th, 50th, 35th, 20th and 5th percentiles, minimum (the rules take the band
// edges from entry 10 down to entry 2, ascending; the raw prosody's energy target is entry 6).
void statistics(std::vector<float> values, float out[11]) {
  std::fill(out, out + 11, 0.0f);
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  double sum = 0.0;
  for (float x : values) sum += x;
  out[0] = static_cast<float>(values.size());
  out[1] = static_cast<float>(sum / values.size());
  const double pct[9] = {1.0, 0.95, 0.80, 0.65, 0.50, 0.35, 0.20, 0.05, 0.0};
  for (int j = 0; j < 9; ++j) {
    // Linear interpolation between the closest ranks.
    const double pos = pct[j] * (values.size() - 1);
    const size_t lo = static_cast<size_t>(pos);
    const size_t hi = lo + 1 < values.size() ? lo + 1 : lo;
    out[2 + j] = static_cast<float>(values[lo] + (pos - lo) * (values[hi] - values[lo]));
  }
}

struct TypeValues {
  std::vector<float> v[6];  // F0, energy, duration of the first part, then of the second
};

void set_statistics(QNDR_voice *v, int32_t phones) {
  const QNDR_feat *f[6] = {QNDR_feat_featstr(v, "f0dh1", -1), QNDR_feat_featstr(v, "nrgp1", -1),
                           QNDR_feat_featstr(v, "durp1", -1), QNDR_feat_featstr(v, "f0dh2", -1),
                           QNDR_feat_featstr(v, "nrgp2", -1), QNDR_feat_featstr(v, "durp2", -1)};
  const int32_t C = static_cast<int32_t>(QNDR_voice_no_p2s(v));
  std::vector<TypeValues> types(static_cast<size_t>(C) * C);
  // Pooled per phone: the values of a phone on the left of any unit, and on its right.
  std::vector<TypeValues> left(static_cast<size_t>(C)), right(static_cast<size_t>(C));
  for (int32_t p1 = 0; p1 <= phones; ++p1)
    for (int32_t p2 = 0; p2 <= phones; ++p2) {
      const uint32_t n = QNDR_voice_no_tkns(v, p1, p2);
      TypeValues &tv = types[static_cast<size_t>(p1 * C + p2)];
      for (uint32_t i = 0; i < n; ++i) {
        const int32_t *tk = QNDR_voice_tk(v, p1, p2, i);
        if (!tk) continue;
        for (int g = 0; g < 6; ++g) {
          const float x = QNDR_feat_int2ext_float(f[g], tk[f[g]->offset]);
          tv.v[g].push_back(x);
          (g < 3 ? left[static_cast<size_t>(p1)] : right[static_cast<size_t>(p2)]).v[g].push_back(x);
        }
      }
    }
  for (int32_t p1 = 0; p1 <= phones; ++p1)
    for (int32_t p2 = 0; p2 <= phones; ++p2) {
      const TypeValues &tv = types[static_cast<size_t>(p1 * C + p2)];
      float *(*const get[6])(const QNDR_voice *, int32_t, int32_t) = {
          QNDR_voice_type_stats_f0p1, QNDR_voice_type_stats_nrgp1, QNDR_voice_type_stats_durp1,
          QNDR_voice_type_stats_f0p2, QNDR_voice_type_stats_nrgp2, QNDR_voice_type_stats_durp2};
      for (int g = 0; g < 6; ++g) {
        float *out = get[g](v, p1, p2);
        if (!out) continue;
        // A type without tokens gets the statistics of its phones in that place, so that the
        // energy targets of unseen contexts are still the phone's own.
        const std::vector<float> &values = !tv.v[g].empty() ? tv.v[g]
                                          : g < 3 ? left[static_cast<size_t>(p1)].v[g]
                                                  : right[static_cast<size_t>(p2)].v[g];
        statistics(values, out);
      }
    }
  QNDR_voice_type_stats_set(v);
}

// Every unit type without tokens borrows those of the nearest type that has some: the least
// summed distance of its two phones, then the most tokens, then the lowest type.
int32_t set_redirects(QNDR_voice *v, const std::vector<PhoneInfo> &info) {
  const int32_t phones = static_cast<int32_t>(info.size());
  auto phone = [&](int32_t id) -> const PhoneInfo * { return id >= 1 && id <= phones ? &info[static_cast<size_t>(id - 1)] : nullptr; };
  // Silence against a phone weighs double here: a phrase edge must not borrow speech.
  auto dist = [&](int32_t a, int32_t b) {
    const double d = phone_distance(phone(a), phone(b));
    return d >= 1.0 && (!phone(a) || !phone(b) || phone(a)->manner == kMannerSilence || phone(b)->manner == kMannerSilence) ? 2.0 : d;
  };
  std::vector<std::pair<int32_t, int32_t>> have;
  for (int32_t q1 = 0; q1 <= phones; ++q1)
    for (int32_t q2 = 0; q2 <= phones; ++q2)
      if (QNDR_voice_no_tkns(v, q1, q2) > 0 && (q1 || q2)) have.emplace_back(q1, q2);
  int32_t redirected = 0;
  for (int32_t p1 = 0; p1 <= phones; ++p1)
    for (int32_t p2 = 0; p2 <= phones; ++p2) {
      if ((p1 == 0 && p2 == 0) || QNDR_voice_no_tkns(v, p1, p2) > 0) continue;
      double best = 1e9;
      uint32_t best_n = 0;
      std::pair<int32_t, int32_t> to{-1, -1};
      for (const auto &q : have) {
        const double d = dist(p1, q.first) + dist(p2, q.second);
        const uint32_t n = QNDR_voice_no_tkns(v, q.first, q.second);
        if (d < best - 1e-9 || (std::fabs(d - best) <= 1e-9 && n > best_n)) {
          best = d;
          best_n = n;
          to = q;
        }
      }
      if (to.first >= 0 && QNDR_voice_set_nextbest(v, p1, p2, to.first, to.second)) ++redirected;
    }
  return redirected;
}

// The rule-based prosody block and the phones' average durations, from what the phrases
// measured.
void set_prosody(QNDR_voice *v, const std::vector<PhoneInfo> &info, const std::vector<SentenceResult> &sentences,
                 const std::vector<Recording> &recs) {
  const int32_t phones = static_cast<int32_t>(info.size());
  std::vector<double> dur_sum(static_cast<size_t>(phones) + 1, 0.0);
  std::vector<int64_t> dur_n(static_cast<size_t>(phones) + 1, 0);
  for (const SentenceResult &s : sentences)
    for (const PhraseProsody &p : s.prosody)
      for (int32_t k = 0; k < p.n_phone; ++k) {
        dur_sum[static_cast<size_t>(p.pid[static_cast<size_t>(k)])] += p.m[static_cast<size_t>(k)].dur;
        ++dur_n[static_cast<size_t>(p.pid[static_cast<size_t>(k)])];
      }
  auto avg = [&](int32_t pid) { return dur_n[static_cast<size_t>(pid)] ? dur_sum[static_cast<size_t>(pid)] / dur_n[static_cast<size_t>(pid)] : 0.08; };

  // Pauses inside sentences, for the silence phone and phone id 0.
  std::vector<double> pauses;
  for (const Recording &r : recs)
    for (size_t k = 1; k + 1 < r.phones.size(); ++k)
      if (r.phones[k].name == kSilence) pauses.push_back(static_cast<double>(r.phones[k].end - r.phones[k].start) / r.rate);
  std::sort(pauses.begin(), pauses.end());
  const double pause = pauses.empty() ? 0.1 : pauses[pauses.size() / 2];
  for (int32_t pid = 1; pid <= phones; ++pid)
    QNDR_voice_set_phone_avg_dur(v, info[static_cast<size_t>(pid - 1)].name.c_str(),
                                 static_cast<float>(info[static_cast<size_t>(pid - 1)].manner == kMannerSilence ? pause : avg(pid)));

  // Durations: the phrase's last syllable against the rest.
  double last_m = 0, last_a = 0, other_m = 0, other_a = 0;
  // F0: per phrase a straight line from its start to the end of its last nucleus, fitted to the
  // F0 of the phone halves; its ends give the start and end F0s, and how far the peaks of the
  // accented syllables rise above it, beyond those of the others, the accent size.
  double start_sum[2] = {0, 0}, end_sum[2] = {0, 0};
  int64_t start_n[2] = {0, 0}, end_n[2] = {0, 0};
  double acc_sum = 0, unacc_sum = 0;
  int64_t acc_n = 0, unacc_n = 0;
  double f0_sum = 0, f0_sq = 0;
  int64_t f0_n = 0;
  for (const SentenceResult &s : sentences)
    for (const PhraseProsody &p : s.prosody) {
      for (int32_t k = 0; k < p.n_phone; ++k) {
        const double a = avg(p.pid[static_cast<size_t>(k)]);
        (p.last_syllable[static_cast<size_t>(k)] ? last_m : other_m) += p.m[static_cast<size_t>(k)].dur;
        (p.last_syllable[static_cast<size_t>(k)] ? last_a : other_a) += a;
      }
      int32_t last_nuc = -1;
      for (size_t y = p.nucleus.size(); y-- > 0;)
        if (p.nucleus[y] >= 0) {
          last_nuc = p.nucleus[y];
          break;
        }
      if (last_nuc < 0) continue;
      const double T = p.start[static_cast<size_t>(last_nuc)] + p.m[static_cast<size_t>(last_nuc)].dur;
      if (T <= 0.0) continue;
      // Least squares of f = S (1 - x) + E x over the half points with x = t / T in [0, 1].
      double s11 = 0, s12 = 0, s22 = 0, b1 = 0, b2 = 0;
      auto point = [&](double t, double f) {
        const double x = t / T;
        if (x < 0.0 || x > 1.0 || f <= 0.0) return;
        s11 += (1 - x) * (1 - x);
        s12 += (1 - x) * x;
        s22 += x * x;
        b1 += (1 - x) * f;
        b2 += x * f;
      };
      for (int32_t k = 0; k < p.n_phone; ++k) {
        const double st = p.start[static_cast<size_t>(k)], d = p.m[static_cast<size_t>(k)].dur;
        point(st + 0.25 * d, p.m[static_cast<size_t>(k)].f0h1);
        point(st + 0.75 * d, p.m[static_cast<size_t>(k)].f0h2);
      }
      const double det = s11 * s22 - s12 * s12;
      if (std::fabs(det) < 1e-9) continue;
      const double S = (b1 * s22 - b2 * s12) / det, E = (s11 * b2 - s12 * b1) / det;
      const int lng = p.n_phone >= 12 ? 1 : 0, fin = p.final_break ? 1 : 0;
      start_sum[lng] += S;
      ++start_n[lng];
      end_sum[fin] += E;
      ++end_n[fin];
      // Each syllable's F0 peak over the line: its highest phone half.
      std::vector<double> peak(p.nucleus.size(), -1e9);
      for (int32_t k = 0; k < p.n_phone; ++k) {
        const int32_t y = p.syl[static_cast<size_t>(k)];
        if (y < 0 || y >= static_cast<int32_t>(peak.size())) continue;
        const double st = p.start[static_cast<size_t>(k)], d = p.m[static_cast<size_t>(k)].dur;
        const double h[2][2] = {{st + 0.25 * d, p.m[static_cast<size_t>(k)].f0h1}, {st + 0.75 * d, p.m[static_cast<size_t>(k)].f0h2}};
        for (const auto &pt : h) peak[static_cast<size_t>(y)] = std::max(peak[static_cast<size_t>(y)], pt[1] - (S + (E - S) * (pt[0] / T)));
      }
      for (size_t y = 0; y < peak.size(); ++y) {
        if (peak[y] < -1e8) continue;
        const bool accented = p.stress[y] != 0 && !(y + 1 == peak.size() && p.final_break);
        (accented ? acc_sum : unacc_sum) += peak[y];
        ++(accented ? acc_n : unacc_n);
      }
    }
  for (const Recording &r : recs)
    for (float f : r.f0)
      if (f > 0.0f) {
        f0_sum += f;
        f0_sq += static_cast<double>(f) * f;
        ++f0_n;
      }
  float *b = QNDR_get_raw_pros(v);
  if (!b) return;
  const double mean = f0_n ? f0_sum / f0_n : 0.0;
  b[11] = static_cast<float>(mean);
  b[17] = static_cast<float>(f0_n ? std::sqrt(std::max(0.0, f0_sq / f0_n - mean * mean)) : 0.0);
  auto ratio = [](double s, int64_t n, double fallback) { return n ? s / n : fallback; };
  b[25] = static_cast<float>(ratio(start_sum[1], start_n[1], mean));
  b[26] = static_cast<float>(ratio(start_sum[0], start_n[0], mean));
  b[27] = static_cast<float>(ratio(end_sum[1], end_n[1], mean));
  b[28] = static_cast<float>(ratio(end_sum[0], end_n[0], mean));
  // The sentence-final fall is the most reliable part of the rule contour, so the lattice rules
  // weigh the F0 targets of a sentence's last word higher.
  b[29] = 1.5f;
  const double accent = std::max(0.0, ratio(acc_sum, acc_n, 0.0) - ratio(unacc_sum, unacc_n, 0.0));
  b[30] = b[31] = static_cast<float>(accent);
  b[32] = static_cast<float>(pause);
  b[33] = static_cast<float>(last_a > 0 ? last_m / last_a : 1.0);
  b[34] = static_cast<float>(other_a > 0 ? other_m / other_a : 1.0);
  const int32_t no_curves = 0;
  std::memcpy(&b[45], &no_curves, sizeof no_curves);
}

// ---- cost functions ----

const char *const kSubstitution = "phonesub";

struct CostDef {
  const char *name, *metric, *feats, *post, *matrix;
  float weight, scale;
};

// Target costs, the strongest first (the pruning's bounded sum stops early on poor candidates):
// - the phones beyond the unit on either side, graded by the substitution matrix: coarticulation
//   from the outer context is what a diphone does not carry by itself;
// - phrase edges (phrase-final lengthening and its initial counterpart) and the word boundary
//   inside the unit;
// - lexical stress of both phones' syllables, accent, the phones' places in their syllables;
// - prosody, weakly: the rule-based targets are coarse, and a unit that fits its context well
//   should not lose to one that merely matches the rule contour. Durations per 50 ms, F0 in
//   semitones, energies per unit of log energy. The F0 metric grows with the square of the
//   distance beyond 2 semitones, and natural intonation strays that far from a straight rule
//   contour, so its weight is the smallest: at 6 semitones a half-phone still costs only 1.3,
//   less than one join.
// Scales: the internal weight of a fixed-point feature is divided by 10^exponent as well, so
// the F0 scale 0.1 undoes the exponent 1 of the semitone metric, which is unitless already.
const CostDef kTargetCosts[] = {
    {"tgtp0", "matrix", "p0", "", kSubstitution, 2.0f, 1.0f},
    {"tgtp3", "matrix", "p3", "", kSubstitution, 2.0f, 1.0f},
    {"tgtfin", "eqs", "fin_fsp2", "", "", 2.0f, 1.0f},
    {"tgtbnd", "eqs", "bnd_w", "", "", 1.5f, 1.0f},
    {"tgtini", "eqs", "ini_fsp1", "", "", 1.0f, 1.0f},
    {"tgtstr1", "eqs", "str_sp1", "", "", 1.0f, 1.0f},
    {"tgtstr2", "eqs", "str_sp2", "", "", 1.0f, 1.0f},
    {"tgtacc", "eqs", "acc_sp2", "", "", 0.5f, 1.0f},
    {"tgtpos1", "eqs", "strc_sp1", "", "", 0.5f, 1.0f},
    {"tgtpos2", "eqs", "strc_sp2", "", "", 0.5f, 1.0f},
    {"tgtdurp1", "abs", "durp1", "", "", 0.5f, 0.05f},
    {"tgtdurp2", "abs", "durp2", "", "", 0.5f, 0.05f},
    {"tgtf0p1", "absst", "f0dh1", "", "", 0.05f, 0.1f},
    {"tgtf0p2", "absst", "f0dh2", "", "", 0.05f, 0.1f},
    {"tgtnrgp1", "abs", "nrgp1", "", "", 0.2f, 1.0f},
    {"tgtnrgp2", "abs", "nrgp2", "", "", 0.2f, 1.0f},
};
// Join costs at the joining edges (the left token's end against the right token's start): the
// spectrum (the first six line spectral frequencies, per 300 Hz of summed distance; the lattice
// rules drop it inside unvoiced phones), F0 in semitones, and the spectral change around both
// edges, so that joins fall where the spectrum is steady.
const CostDef kJoinCosts[] = {
    {"joinlsf", "lsf12", "lsf12p2", "lsf12p1", "", 2.0f, 300.0f},
    {"joinf0", "absst", "f0p2", "f0p1", "", 0.5f, 0.1f},
    {"joinkij", "kij", "kijp2", "kijp1", "", 2.0f, 300.0f},
};

// The penalty of joining inside a phone: dearest in vowels, whose spectra carry the most and
// move in diphthongs; cheapest in silence and stop closures.
float join_penalty(const PhoneInfo &p) {
  switch (p.manner) {
    case kMannerSilence: return 0.0f;
    case kMannerVowel: return p.diphthong ? 1.5f : 1.0f;
    case kMannerApproximant: return 0.8f;
    case kMannerNasal: return 0.6f;
    case kMannerFricative: return p.voiced ? 0.5f : 0.3f;
    default: return 0.2f;  // stops and affricates: the join falls in the closure
  }
}

bool set_costs(QNDR_voice *v, const std::vector<PhoneInfo> &info, std::string &error) {
  const int32_t n = static_cast<int32_t>(std::size(kTargetCosts) + std::size(kJoinCosts));
  QNDR_cfmgr_add_cfmgr(v, n, 1, 1);
  const int32_t phones = static_cast<int32_t>(info.size());
  if (!QNDR_cmtxmgr_add_cmtx_sq(v, kSubstitution, -1, phones + 1)) {
    error = "substitution matrix refused";
    return false;
  }
  for (int32_t a = 0; a <= phones; ++a)
    for (int32_t b = 0; b <= phones; ++b) {
      const PhoneInfo *pa = a ? &info[static_cast<size_t>(a - 1)] : nullptr;
      const PhoneInfo *pb = b ? &info[static_cast<size_t>(b - 1)] : nullptr;
      QNDR_cmtxmgr_set_cost_sq(v, kSubstitution, -1, a, b, static_cast<float>(phone_distance(pa, pb)));
    }
  for (const CostDef *table : {kTargetCosts, kJoinCosts}) {
    const size_t count = table == kTargetCosts ? std::size(kTargetCosts) : std::size(kJoinCosts);
    for (size_t i = 0; i < count; ++i) {
      const CostDef &c = table[i];
      if (!QNDR_cfmgr_add_cf(v, c.name, -1, c.metric, -1, c.feats, -1, c.post, -1, c.matrix, -1) ||
          !QNDR_cfmgr_set_weights(v, c.name, -1, c.weight, c.scale)) {
        error = std::string("cost function ") + c.name + " refused: " + QNDR_buf_get(QNDR_voice_error(v));
        return false;
      }
    }
  }
  for (const PhoneInfo &p : info) QNDR_cfmgr_set_tij(v, p.name.c_str(), -1, join_penalty(p));
  if (!QNDR_voice_finalise_cfs(v)) {
    error = "cost functions do not finalise: " + std::string(QNDR_buf_get(QNDR_voice_error(v)));
    return false;
  }
  return true;
}

// ---- the phone table ----

bool set_phones(QNDR_voice *v, const std::vector<PhoneInfo> &info, const QNTP_maxonset *onsets) {
  for (const PhoneInfo &p : info) {
    // Fields 4 to 10: syllabic, voiced (the lattice rules drop spectral join costs where it is
    // 0), sonorant, silence (with voiced 0: the phone an empty pronunciation gets), the manner
    // and place codes, and the vowel quality flags (1 rounded, 2 diphthong, 4 rhotic, 8 long).
    const int32_t quality = (p.rounded ? 1 : 0) | (p.diphthong ? 2 : 0) | (p.rhotic ? 4 : 0) | (p.long_ ? 8 : 0);
    const int32_t place = p.manner == kMannerVowel ? 10 + 3 * p.height + p.back : p.place;
    const int32_t values[QNDR_VOICE_NO_PHONE_VALUES] = {
        p.manner == kMannerVowel, p.voiced, p.sonorant, p.manner == kMannerSilence, p.manner, place, quality};
    const char *cls2 = p.manner == kMannerVowel ? kBacknessNames[p.back] : kPlaceNames[p.place];
    if (!QNDR_voice_set_phone(v, p.name.c_str(), kMannerNames[p.manner], cls2, p.voiced ? "voiced" : "voiceless", 0, values))
      return false;
    for (const Sapi &s : kSapi)
      if (p.name == s.name) QNDR_voice_set_phone_sapi(v, p.name.c_str(), s.phone, s.viseme);
  }
  // The onsets our syllabification uses, so that input without syllable marks is split as the
  // text side splits it.
  if (onsets && onsets->onsets)
    for (uint32_t id = 1; id <= QNTP_dict_size(onsets->onsets); ++id) {
      const char *o = QNTP_dict_lookup_index(onsets->onsets, static_cast<int32_t>(id));
      if (o && *o) QNDR_voice_set_onset(v, o);
    }
  return QNDR_voice_finalise_model(v) == 1;
}

// ---- audio ----

bool set_audio(QNDR_voice *v, const BuildOptions &o, const std::vector<Recording> &recs,
               const std::vector<bool> &used, BuildReport &report) {
  std::vector<size_t> order;
  for (size_t i = 0; i < recs.size(); ++i)
    if (used[i]) order.push_back(i);
  const int32_t rate = recs[order.front()].rate;
  auto mean_f0 = [](const Recording &r) {
    double s = 0;
    int64_t n = 0;
    for (float f : r.f0)
      if (f > 0) {
        s += f;
        ++n;
      }
    return static_cast<float>(n ? s / n : 0.0);
  };
  if (o.codec == 0) {
    int64_t total = 0;
    for (size_t i : order) total += static_cast<int64_t>(recs[i].samples.size());
    if (!QNDR_audmgr_add_audmgr(v, 0, static_cast<int32_t>(order.size()), total, rate)) return false;
    for (size_t i : order) {
      const Recording &r = recs[i];
      if (!QNDR_audmgr_addspt(v, r.id.c_str(), -1, r.samples.data(), static_cast<int64_t>(r.samples.size()) * 2,
                              static_cast<float>(static_cast<double>(r.samples.size()) / r.rate), mean_f0(r)))
        return false;
    }
    report.audio_bytes = total * 2;
    return true;
  }
  // Opus: every stretch coded by an encoder of its own, so that the stretches can be coded side
  // by side and each decodes from its first frame as it was coded. A frame of silence after
  // the recording keeps its last samples decodable: the decoder's delay would hold them back.
  std::vector<std::vector<unsigned char>> coded(order.size());
  std::atomic<bool> failed{false};
  for_each_index(order.size(), o.jobs, [&](size_t k) {
    const Recording &r = recs[order[k]];
    std::vector<int16_t> x(r.samples);
    x.resize(x.size() + static_cast<size_t>(rate / 50), 0);
    QNDR_opusenc *enc = QNDR_opusenc_new(10, o.codec, rate);
    if (enc && QNDR_audmgr_opus_encode(enc, x.data(), static_cast<int64_t>(x.size()) * 2)) {
      const unsigned char *s = QNDR_audmgr_opus_encode_compressed(enc);
      coded[k].assign(s, s + QNDR_audmgr_opus_encode_compressed_filled(enc));
    } else {
      failed = true;
    }
    QNDR_opusenc_delete(enc);
  });
  if (failed) return false;
  int64_t total = 0;
  for (const auto &c : coded) total += static_cast<int64_t>(c.size());
  if (!QNDR_audmgr_add_audmgr(v, o.codec, static_cast<int32_t>(order.size()), total, rate)) return false;
  for (size_t k = 0; k < order.size(); ++k) {
    const Recording &r = recs[order[k]];
    if (!QNDR_audmgr_addspt_enc(v, o.codec, r.id.c_str(), -1, coded[k].data(), static_cast<int64_t>(coded[k].size()),
                                static_cast<float>(static_cast<double>(r.samples.size()) / r.rate), mean_f0(r)))
      return false;
  }
  report.audio_bytes = total;
  return true;
}

}  // namespace

void set_header(QNDR_voice *v, const BuildOptions &o, int32_t rate) {
  QNDR_voice_header *h = QNDR_voice_get_header(v);
  auto set = [h](const char *key, const std::string &value) {
    QNDR_voice_header_set_value(h, key, static_cast<int32_t>(std::strlen(key)), value.c_str(), static_cast<int32_t>(value.size()));
  };
  set("SYSTEM_NAME", "Orvanelle");
  set("VOICE_NAME", o.voice_name);
  set("VOICE_TYPE", "USEL");
  set("VOICE_ID", o.voice_id);
  set("SEX", "female");
  set("LANGUAGE", "English");
  set("LANGUAGE_ID", "en-US");
  set("LANGUAGE_CODE", "en-US");
  set("COUNTRY", "United States");
  set("COUNTRY_ID", "US");
  set("COUNTRY_CODE", "US");
  set("REGION", "North America");
  set("ACCENT", "General American");
  set("ACCENT_ID", "GA");
  set("SAMPLE_RATE", std::to_string(rate));
  set("SAMPLE_BITS", "16");
  set("ENCODING", o.codec == 0 ? "pcm" : "opus");
  set("LANGUAGE_CODE_ISO", "en");
  set("LANGUAGE_CODE_MICROSOFT", "409");
  set("COUNTRY_CODE_ISO", "US");
  set("BUILD_ID", "qn_voicebuild " + o.voice_id);
  set("UNITTYPE", "0");
  set("VOICE_AGE", "adult");
}


bool set_phone_table(QNDR_voice *v, const QNTP_phoneset *set, const QNTP_maxonset *onsets, std::string &error) {
  const std::vector<PhoneInfo> info = set ? read_phones(set, error) : std::vector<PhoneInfo>{};
  if (info.size() < 2) {
    if (error.empty()) error = "the data base has no phone set";
    return false;
  }
  if (!set_phones(v, info, onsets)) {
    error = "phone table refused";
    return false;
  }
  return true;
}

QNDR_voice *build_voice(const BuildOptions &o, BuildReport &report) {
  auto fail = [&report](QNDR_voice *v, const std::string &why) -> QNDR_voice * {
    report.messages.push_back(why);
    QNDR_voice_delete(v);
    return nullptr;
  };
  TextPipeline text(o.tpdb);
  if (!text.ok()) return fail(nullptr, "cannot open the data base " + o.tpdb);
  const QNTP_phoneset *set = text.phoneset();
  const QNTP_maxonset *onsets = static_cast<const QNTP_maxonset *>(QNTP_tpdb_get_tpdata(text.db(), "TPOBJ_SYLMAX:DEFAULT"));
  std::string error;
  const std::vector<PhoneInfo> info = set ? read_phones(set, error) : std::vector<PhoneInfo>{};
  if (info.size() < 2) return fail(nullptr, error.empty() ? "the data base has no phone set" : error);

  std::vector<std::string> ids, manifests;
  if (!read_index(o.recordings, ids, manifests, error)) return fail(nullptr, error);
  if (o.limit > 0 && static_cast<size_t>(o.limit) < ids.size()) {
    ids.resize(static_cast<size_t>(o.limit));
    manifests.resize(static_cast<size_t>(o.limit));
  }
  report.sentences = static_cast<int32_t>(ids.size());

  // Recordings and their analysis, several at a time.
  std::vector<Recording> recs(ids.size());
  std::vector<std::unique_ptr<Analysis>> an(ids.size());
  std::vector<std::string> errors(ids.size());
  for_each_index(ids.size(), o.jobs, [&](size_t k) {
    if (read_recording(o.recordings, manifests[k], recs[k], errors[k])) an[k] = std::make_unique<Analysis>(recs[k]);
  });
  int32_t rate = 0;
  for (size_t k = 0; k < ids.size(); ++k) {
    if (!an[k]) return fail(nullptr, errors[k]);
    if (rate == 0) rate = recs[k].rate;
    if (recs[k].rate != rate) return fail(nullptr, recs[k].id + ": another sample rate");
  }

  QNDR_voice *v = QNDR_voice_new_empty(0);
  if (!v) return fail(nullptr, "out of memory");
  QNDR_voice_set_parts(v, QNDR_voiceimage_parts());
  if (!set_phones(v, info, onsets)) return fail(v, "phone table refused");
  if (!set_architecture(v, error)) return fail(v, error);
  Columns c;
  c.width = QNDR_featmgr_width(v) - QNDR_featmgr_runwidth(v);
  c.srcs = column(v, "srcs");
  c.srcm = column(v, "srcm");
  c.srce = column(v, "srce");
  c.vce1 = column(v, "vce_p1");
  c.vce2 = column(v, "vce_p2");
  c.f0p1 = column(v, "f0p1");
  c.f0p2 = column(v, "f0p2");
  c.kij1 = column(v, "kijp1");
  c.kij2 = column(v, "kijp2");
  c.lsf1 = column(v, "lsf12p1");
  c.lsf2 = column(v, "lsf12p2");

  // Every sentence in index order: its tokens go into the voice in that order.
  std::vector<SentenceResult> results(ids.size());
  std::vector<bool> used(ids.size(), false);
  QNDR_spurt *s = QNDR_spurt_new(v);
  for (size_t k = 0; k < ids.size(); ++k) {
    const Recording &r = recs[k];
    SentenceResult &res = results[k];
    report.recorded_seconds += static_cast<double>(r.samples.size()) / r.rate;
    std::vector<int32_t> after_pause;
    for (size_t w = 1; w < r.words.size(); ++w)
      if (r.words[w].first > r.words[w - 1].last + 1) after_pause.push_back(static_cast<int32_t>(w));
    const std::vector<Phrase> phrases = phrases_at_pauses(text, r.markup, r.id, after_pause);
    if (phrases.empty()) res.message = "no phrases";
    // The phrases must hold the sentence's words in order, all of them.
    int32_t expect = 0;
    for (const Phrase &p : phrases) {
      if (p.first_word != expect) res.message = "phrases do not cover the words";
      expect = p.end_word;
    }
    if (expect != static_cast<int32_t>(r.words.size())) res.message = "phrases do not cover the words";
    if (!res.message.empty()) {
      report.messages.push_back(r.id + ": " + res.message);
      continue;
    }
    // Every phrase is matched to the recording before any adds its tokens, so that a sentence
    // gives all its tokens or none (its audio goes into the voice only when it is used).
    bool ok = true;
    for (const Phrase &p : phrases) {
      PhraseProsody pros;
      if (!add_phrase(s, c, r, *an[k], p, false, res, pros)) {
        ok = false;
        break;
      }
    }
    if (!ok) {
      report.messages.push_back(r.id + ": " + res.message);
      continue;
    }
    for (const Phrase &p : phrases) {
      PhraseProsody pros;
      // A phrase that matched and then fails in the feature computation would leave tokens of
      // a sentence whose audio is not in the voice: the voice cannot be built.
      if (!add_phrase(s, c, r, *an[k], p, true, res, pros)) {
        QNDR_spurt_delete(s);
        return fail(v, r.id + ": " + res.message);
      }
      res.prosody.push_back(pros);
      ++res.phrases;
    }
    used[k] = true;
    ++report.sentences_used;
    report.phrases += res.phrases;
    report.units_left_out += res.left_out;
  }
  QNDR_spurt_delete(s);
  if (report.sentences_used == 0) return fail(v, "no sentence could be used");
  if (!QNDR_voice_finalise_tdat(v)) return fail(v, "token data do not finalise");

  const int32_t phones = static_cast<int32_t>(info.size());
  set_statistics(v, phones);
  report.unit_types = static_cast<int32_t>(QNDR_voice_no_p2s(v) * QNDR_voice_no_p2s(v));
  for (int32_t p1 = 0; p1 <= phones; ++p1)
    for (int32_t p2 = 0; p2 <= phones; ++p2) {
      const uint32_t n = QNDR_voice_no_tkns(v, p1, p2);
      report.tokens += n;
      report.types_with_tokens += n > 0;
    }
  report.types_redirected = set_redirects(v, info);
  set_prosody(v, info, results, recs);
  if (!set_costs(v, info, error)) return fail(v, error);
  QNDR_voice_buildfinished(v);
  if (!set_audio(v, o, recs, used, report)) return fail(v, "unit audio refused: " + std::string(QNDR_buf_get(QNDR_voice_error(v))));
  set_header(v, o, rate);
  return v;
}

namespace {

// The figures of a build (lines of "name<TAB>value") as a JSON object, followed by pad blanks.
std::string figures_json(const std::string &name, const std::string &id, const std::string &text, int32_t pad) {
  std::string j = "{\"voice\": \"" + name + "\", \"id\": \"" + id + "\"";
  for (size_t at = 0; at < text.size();) {
    const size_t tab = text.find('\t', at), eol = text.find('\n', at);
    if (tab == std::string::npos || eol == std::string::npos || tab > eol) break;
    j += ", \"" + text.substr(at, tab - at) + "\": " + text.substr(tab + 1, eol - tab - 1);
    at = eol + 1;
  }
  return j + "}\n" + std::string(static_cast<size_t>(pad), ' ');
}

bool write_text(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Where the payload of the named object starts in the container; -1 when it is absent.
int64_t payload_offset(const std::string &db, const std::string &name) {
  FILE *f = std::fopen(db.c_str(), "rb");
  if (!f) return -1;
  const uint32_t at = QNTP_tpdb_io_offset(f, name.c_str());
  std::fclose(f);
  return at ? static_cast<int64_t>(at) + 4 : -1;
}

}  // namespace

bool write_voice_file(QNDR_voice *voice, const BuildOptions &o, const BuildReport &report,
                      const std::string &path, std::string &error) {
  return write_voice_file(voice, o.tpdb, o.voice_name, o.voice_id, report_text(report), {}, path, error);
}

bool write_voice_file(QNDR_voice *voice, const std::string &tpdb, const std::string &voice_name,
                      const std::string &voice_id, const std::string &figures,
                      const std::vector<std::pair<std::string, std::string>> &objects,
                      const std::string &path, std::string &error) {
  const std::string image = path + ".image", info = path + ".info", part = path + ".part";
  const std::string name = "TPOBJ_USELVOICE:" + voice_name;
  const std::string info_name = "TPOBJ_JSON:" + voice_name + ":voice:build";
  bool ok = QNDR_save_voice(voice, image.c_str()) == 1;
  if (!ok) error = "cannot write the voice image " + image;
  // The voice goes in last, after a JSON object with the build's figures, padded so that the
  // image starts on a 4-byte boundary of the file: only then can a mapped voice be read in place.
  for (int32_t pad = 0, tries = 0; ok; ++tries) {
    ok = write_text(info, figures_json(voice_name, voice_id, figures, pad)) &&
         QNTP_tpdb_obj_modify(info.c_str(), info_name.c_str(), tpdb.c_str(), part.c_str()) == QNTP_TPDB_MODIFY_DONE;
    for (size_t k = 0; ok && k < objects.size(); ++k) {
      ok = QNTP_tpdb_obj_modify(objects[k].second.c_str(), objects[k].first.c_str(), part.c_str(), part.c_str()) ==
           QNTP_TPDB_MODIFY_DONE;
      if (!ok) error = "cannot put " + objects[k].first + " (" + objects[k].second + ") into the voice file";
    }
    ok = ok && QNTP_tpdb_obj_modify(image.c_str(), name.c_str(), part.c_str(), part.c_str()) == QNTP_TPDB_MODIFY_DONE;
    if (!ok) {
      if (error.empty()) error = "cannot put the voice into a copy of " + tpdb;
      break;
    }
    const int64_t at = payload_offset(part, name);
    if (at >= 0 && at % 4 == 0) break;
    if (at < 0 || tries == 8) {
      error = "cannot place the voice image on a 4-byte boundary";
      ok = false;
      break;
    }
    pad += static_cast<int32_t>(4 - at % 4);
  }
  // Last, the float tables and the voice image are moved to 64-byte offsets, so that a network
  // uses its tables where they lie in the mapped file (the image's 4 bytes come with them).
  if (ok) {
    const char *aligned[] = {"TPOBJ_F32TABLE:", "TPOBJ_USELVOICE:", nullptr};
    ok = QNTP_tpdb_obj_align(part.c_str(), part.c_str(), aligned, 64) == QNTP_TPDB_ALIGN_DONE;
    if (!ok) error = "cannot align the objects of " + part;
  }
  std::remove(image.c_str());
  std::remove(info.c_str());
  if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path;
    ok = false;
  }
  if (!ok) std::remove(part.c_str());
  return ok;
}

void for_each_index(size_t n, int32_t jobs, const std::function<void(size_t)> &each) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next++) < n;) each(k);
  };
  std::vector<std::thread> pool;
  for (int32_t j = 1; j < jobs; ++j) pool.emplace_back(work);
  work();
  for (std::thread &t : pool) t.join();
}

void add_figure(std::string &out, const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

std::string report_text(const BuildReport &r) {
  std::string out;
  auto add = [&](const char *format, auto... args) { add_figure(out, format, args...); };
  add("sentences\t%d\n", r.sentences);
  add("sentences_used\t%d\n", r.sentences_used);
  add("recorded_seconds\t%.3f\n", r.recorded_seconds);
  add("phrases\t%d\n", r.phrases);
  add("tokens\t%lld\n", static_cast<long long>(r.tokens));
  add("units_left_out\t%lld\n", static_cast<long long>(r.units_left_out));
  add("unit_types\t%d\n", r.unit_types);
  add("types_with_tokens\t%d\n", r.types_with_tokens);
  add("types_redirected\t%d\n", r.types_redirected);
  add("audio_bytes\t%lld\n", static_cast<long long>(r.audio_bytes));
  return out;
}

}  // namespace voicebuild
