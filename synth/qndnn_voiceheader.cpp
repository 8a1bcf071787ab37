#include "synth/qndnn_voiceheader.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dnn/qndnn_interface.h"
#include "dnn/qndnn_net.h"
#include "foundation/cjsonutils.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_errout.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_fixedbuf.h"
#include "foundation/qntp_number.h"
#include "synth/qndsp_util.h"
#include "textdata/qntp_tpdb_io.h"

extern "C" {

const char *const QNDNN_FEATURE_NAMES[QNDNN_FEATURE_COUNT] = {
    "(null)",        "input_feature", "f0_tgt", "dur_tgt", "nrg_tgt", "pos_from_phn_start",
    "pos_from_phn_end", "mcep",       "cep",    "lsf",     "blsf",    "pvoice",
    "lf0",           "bndap",         "pulse_coefficients", "energy", "misc"};

const char *const QNDNN_VOICEHEADER_FIELD_NAMES[QNDNN_VOICEHEADER_FIELD_COUNT] = {
    "(unknown)",  "srate",         "fshift",       "fftlen",          "pos_resolution",
    "sptvolume",  "energywinlength", "energytgtbias", "vocoder",       "alpha",
    "padeorder",  "bndap_midpoints", "bandlsfs",    "speechfeatures",  "energynorm",
    "frameenergytgt", "global_variance", "varscaling", "varscalingbias", "mlpg",
    "version",    "type",          "name"};

const char *QNDNN_feature_name(int32_t code) {
  if (code < 0 || code >= QNDNN_FEATURE_COUNT) return QNDNN_FEATURE_NAMES[0];
  return QNDNN_FEATURE_NAMES[code];
}

}  // extern "C"

namespace qn::dnn {

namespace {

int32_t text_length(const char *text) {
  const size_t n = std::strlen(text);
  return n > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                      : static_cast<int32_t>(n);
}

// A flag of the legacy form: false for "false" (any case) and "0", true for anything else.
bool legacy_flag(const char *text) { return !(QNTP_strcmp_nocase(text, "false") || std::strcmp(text, "0") == 0); }

struct StrArray {
  QNTP_strarray *a;
  explicit StrArray(QNTP_strarray *p) : a(p) {}
  ~StrArray() { QNTP_strarray_delete(a); }
  StrArray(const StrArray &) = delete;
  StrArray &operator=(const StrArray &) = delete;
  uint32_t size() const { return QNTP_strarray_sz(a); }
  const char *operator[](uint32_t i) const { return QNTP_strarray_idx(a, i); }
};

QNTP_strarray *split(const char *text, int64_t n, const char *delimiter) {
  return QNTP_strarray_split(text, n, delimiter, static_cast<int64_t>(std::strlen(delimiter)));
}

// A number of a JSON array as an int32, truncated toward zero and held inside the range.
int32_t json_int(const cJSON *item) {
  const double v = item->valuedouble;
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The longest pitch period of the MLSA vocoder (samples): the lowest voiced F0, or the F0 of
// unvoiced frames (half the frame rate), whichever is lower.
double mlsa_longest_period(int32_t srate, double fshift) {
  const double uvf0 = 0.5 / fshift;
  const double lowest = uvf0 < QNDNN_VOICEHEADER_MLSA_MINF0 ? uvf0 : QNDNN_VOICEHEADER_MLSA_MINF0;
  return std::floor(static_cast<double>(srate) / lowest);
}

}  // namespace

VoiceHeader::FeatureInfo::~FeatureInfo() { QNTP_doublematrix_delete(global_variance); }

VoiceHeader::VoiceHeader() = default;

VoiceHeader::VoiceHeader(const char *p, const char *name) {
  if (!p || !name || !QNTP_fileexists(p)) {
    invalidate();
    return;
  }
  const std::string object = std::string("TPOBJ_DNNHEADER:") + name;
  std::unique_ptr<QNTP_fixedbuf, void (*)(QNTP_fixedbuf *)> payload(
      QNTP_tpdb_obj_extract_fixedbuf(p, object.c_str()), QNTP_fixedbuf_delete);
  if (!payload) {
    invalidate();
    return;
  }
  read_payload(static_cast<const char *>(QNTP_fixedbuf_get(payload.get())), payload->size);
  if (valid_ && json_form_) path = p;
}

VoiceHeader::~VoiceHeader() {
  QNTP_intarray_delete(bndap_midpoints);
  QNTP_strarray_delete(speechfeatures);
}

bool VoiceHeader::read_payload(const char *bytes, uint64_t size) {
  if (!bytes && size > 0) {
    invalidate();
    return false;
  }
  // The payload need not end in a NUL: parse a terminated copy.
  const std::string text(bytes ? bytes : "", static_cast<size_t>(size));
  cJSON *root = size > 0 ? cJSON_Parse(text.c_str()) : nullptr;
  if (root) {
    json_form_ = true;
    try {
      read_json(root);
    } catch (...) {
      cJSON_Delete(root);
      throw;
    }
    cJSON_Delete(root);
  } else {
    json_form_ = false;
    read_legacy(text.data(), size);
  }
  check();
  return valid_;
}

void VoiceHeader::refuse(const char *message) {
  QNTP_errout_printf("ERROR: DNN voice header: %s\n", message);
  invalidate();
}

VoiceHeader::FeatureInfo *VoiceHeader::entry(const std::string &name) {
  auto it = features.find(name);
  if (it != features.end()) return it->second.get();
  return features.emplace(name, std::make_unique<FeatureInfo>()).first->second.get();
}

void VoiceHeader::read_json(const void *json) {
  const cJSON *root = static_cast<const cJSON *>(json);
  // "version" may be present; no version reads differently.
  srate = cJSONUtils_get_int(root, "srate", srate);
  fshift = cJSONUtils_get_double(root, "fshift", fshift);
  pos_resolution = cJSONUtils_get_double(root, "pos_resolution", pos_resolution);
  sptvolume = cJSONUtils_get_double(root, "sptvolume", sptvolume);
  energynorm = cJSONUtils_get_int(root, "energynorm", energynorm ? 1 : 0) != 0;
  frameenergytgt = cJSONUtils_get_int(root, "frameenergytgt", frameenergytgt ? 1 : 0) != 0;
  energywinlength = cJSONUtils_get_double(root, "energywinlength", energywinlength);
  energytgtbias = cJSONUtils_get_double(root, "energytgtbias", energytgtbias);

  const cJSON *list = cJSON_GetObjectItem(root, "speechfeatures");
  if (!cJSON_IsArray(list)) {
    invalidate();
  } else {
    if (!speechfeatures) speechfeatures = QNTP_strarray_new();
    if (!speechfeatures) throw std::bad_alloc();
    QNTP_strarray_clear(speechfeatures);
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, list) {
      const char *name = cJSONUtils_get_string(item, "name", nullptr);
      if (!name) {
        // Reading goes on with the next element; the header stays invalid.
        invalidate();
        continue;
      }
      if (features.count(name)) {
        invalidate();
        break;
      }
      if (!QNTP_strarray_add(speechfeatures, name, -1)) throw std::bad_alloc();
      FeatureInfo *info = entry(name);
      info->varscaling = cJSONUtils_get_int(item, "varscaling", info->varscaling ? 1 : 0) != 0;
      info->varscalingbias = static_cast<float>(cJSONUtils_get_double(item, "varscalingbias", info->varscalingbias));
      info->mlpg = cJSONUtils_get_int(item, "mlpg", info->mlpg ? 1 : 0) != 0;
      const cJSON *gv = cJSON_GetObjectItem(item, "global_variance");
      if (!gv) {
        // Variance scaling needs its target variances.
        info->varscaling = false;
        continue;
      }
      if (!cJSON_IsArray(gv)) {
        invalidate();
        continue;
      }
      const int n = cJSON_GetArraySize(gv);
      info->global_variance = QNTP_doublematrix_new(1, n);
      if (!info->global_variance && n > 0) throw std::bad_alloc();
      int32_t c = 0;
      const cJSON *v = nullptr;
      cJSON_ArrayForEach(v, gv) {
        if (!cJSON_IsNumber(v)) {
          invalidate();
          break;
        }
        QNTP_doublematrix_set(info->global_variance, 0, c++, v->valuedouble);
      }
    }
  }

  const cJSON *voc = cJSON_GetObjectItem(root, "vocoder");
  if (voc) {
    vocoder = QNDSP_vocoder_by_name(cJSONUtils_get_string(voc, "type", nullptr));
    if (vocoder < 0) vocoder = QNDSP_VOCODER_NONE;
    if (vocoder == QNDSP_VOCODER_MLSA) {
      alpha = cJSONUtils_get_double(voc, "alpha", alpha);
      fftlen = cJSONUtils_get_int(voc, "fftlen", fftlen);
      const cJSON *mids = cJSON_GetObjectItem(voc, "bndap_midpoints");
      if (cJSON_IsArray(mids)) {
        if (!bndap_midpoints) bndap_midpoints = QNTP_intarray_new();
        if (!bndap_midpoints) throw std::bad_alloc();
        QNTP_intarray_clear(bndap_midpoints);
        const cJSON *v = nullptr;
        cJSON_ArrayForEach(v, mids) {
          if (!cJSON_IsNumber(v)) {
            invalidate();
            break;
          }
          if (!QNTP_intarray_add(bndap_midpoints, json_int(v))) throw std::bad_alloc();
        }
      }
    }
  }
}

void VoiceHeader::read_legacy(const char *text, uint64_t size) {
  // Stored legacy texts end in a NUL, which is no part of the last line. Any other last byte is
  // kept (an unterminated text loses nothing). An empty payload has no lines at all.
  if (size > 0 && text[size - 1] == '\0') --size;
  if (size == 0) return;
  StrArray lines(split(text, static_cast<int64_t>(size), "\n"));
  if (!lines.a) throw std::bad_alloc();
  for (uint32_t l = 0; l < lines.size(); ++l) {
    const char *line = lines[l];
    StrArray parts(split(line, -1, ":"));
    if (!parts.a) throw std::bad_alloc();
    if (parts.size() < 2) continue;
    const char *colon = std::strchr(line, ':');
    const char *value = colon ? colon + 1 : "";
    const int32_t as_int = QNTP_atoi(value, -1);
    const float as_float = QNTP_atof(value, text_length(value));
    const bool as_flag = legacy_flag(value);
    const char *third = parts.size() >= 3 ? parts[2] : nullptr;
    const std::string feature = parts[1];
    switch (field_idx(parts[0])) {
      case QNDNN_VOICEHEADER_FIELD_SRATE: srate = as_int; break;
      case QNDNN_VOICEHEADER_FIELD_FFTLEN: fftlen = as_int; break;
      case QNDNN_VOICEHEADER_FIELD_FSHIFT: fshift = as_float; break;
      case QNDNN_VOICEHEADER_FIELD_POS_RESOLUTION: pos_resolution = as_float; break;
      case QNDNN_VOICEHEADER_FIELD_SPTVOLUME: sptvolume = as_float; break;
      case QNDNN_VOICEHEADER_FIELD_ENERGYWINLENGTH: energywinlength = as_float; break;
      case QNDNN_VOICEHEADER_FIELD_ENERGYTGTBIAS: energytgtbias = as_float; break;
      case QNDNN_VOICEHEADER_FIELD_ALPHA: alpha = as_float; break;
      case QNDNN_VOICEHEADER_FIELD_VOCODER:
        vocoder = QNDSP_vocoder_by_name(value);
        if (vocoder < 0) vocoder = QNDSP_VOCODER_NONE;
        break;
      case QNDNN_VOICEHEADER_FIELD_BNDAP_MIDPOINTS: {
        if (!bndap_midpoints) bndap_midpoints = QNTP_intarray_new();
        if (!bndap_midpoints) throw std::bad_alloc();
        QNTP_intarray_clear(bndap_midpoints);
        StrArray pieces(split(value, -1, ","));
        if (!pieces.a) throw std::bad_alloc();
        for (uint32_t i = 0; i < pieces.size(); ++i)
          if (!QNTP_intarray_add(bndap_midpoints, QNTP_atoi(pieces[i], -1))) throw std::bad_alloc();
        break;
      }
      case QNDNN_VOICEHEADER_FIELD_BANDLSFS: bandlsfs = as_flag; break;
      case QNDNN_VOICEHEADER_FIELD_ENERGYNORM: energynorm = as_flag; break;
      case QNDNN_VOICEHEADER_FIELD_FRAMEENERGYTGT: frameenergytgt = as_flag; break;
      case QNDNN_VOICEHEADER_FIELD_SPEECHFEATURES: {
        StrArray names(split(value, -1, ","));
        if (!names.a) throw std::bad_alloc();
        if (!speechfeatures) speechfeatures = QNTP_strarray_new();
        if (!speechfeatures) throw std::bad_alloc();
        QNTP_strarray_clear(speechfeatures);
        for (uint32_t i = 0; i < names.size(); ++i) {
          if (!QNTP_strarray_add(speechfeatures, names[i], -1)) throw std::bad_alloc();
          entry(names[i]);
        }
        break;
      }
      case QNDNN_VOICEHEADER_FIELD_GLOBAL_VARIANCE: {
        if (!third) {
          invalidate();
          break;
        }
        FeatureInfo *info = entry(feature);
        QNTP_doublematrix_delete(info->global_variance);
        info->global_variance = nullptr;
        StrArray values(split(third, -1, ","));
        if (!values.a) throw std::bad_alloc();
        const int32_t n = static_cast<int32_t>(values.size());
        info->global_variance = QNTP_doublematrix_new(1, n);
        if (!info->global_variance && n > 0) throw std::bad_alloc();
        for (int32_t i = 0; i < n; ++i)
          QNTP_doublematrix_set(info->global_variance, 0, i, QNTP_atof(values[i], text_length(values[i])));
        break;
      }
      case QNDNN_VOICEHEADER_FIELD_VARSCALING:
        if (!third) invalidate();
        else entry(feature)->varscaling = legacy_flag(third);
        break;
      case QNDNN_VOICEHEADER_FIELD_MLPG:
        if (!third) invalidate();
        else entry(feature)->mlpg = legacy_flag(third);
        break;
      case QNDNN_VOICEHEADER_FIELD_VARSCALINGBIAS:
        if (!third) invalidate();
        else entry(feature)->varscalingbias = QNTP_atof(third, text_length(third));
        break;
      case QNDNN_VOICEHEADER_FIELD_PADEORDER:
      case QNDNN_VOICEHEADER_FIELD_VERSION:
      case QNDNN_VOICEHEADER_FIELD_TYPE:
      case QNDNN_VOICEHEADER_FIELD_NAME:
        break;
      default:
        invalidate();
        break;
    }
  }
  frameenergytgt = frameenergytgt && has_speech_feature("energy");
}

void VoiceHeader::check() {
  if (!valid_) return;
  // (NaN fails the bounds too.)
  if (srate == 0 || !(fshift >= 0.001) || !speechfeatures || QNTP_strarray_sz(speechfeatures) == 0 ||
      !(energywinlength >= 0.001) || !(pos_resolution > 0.0) || pos_resolution > 1.0) {
    invalidate();
    return;
  }
  switch (vocoder) {
    case QNDSP_VOCODER_MLSA:
      if (!has_speech_feature("mcep") || !has_speech_feature("lf0") || !has_speech_feature("bndap") ||
          fftlen == 0) {
        invalidate();
        return;
      }
      break;
    case QNDSP_VOCODER_LPCVOC:
    case QNDSP_VOCODER_SRLPCVOC:
      if (!has_speech_feature("cep") || !has_speech_feature("energy") || !has_speech_feature("pvoice") ||
          !has_speech_feature("lf0")) {
        invalidate();
        return;
      }
      break;
    default:
      break;
  }

  // What the vocoders can run: a rate and frame shift that give whole frames of samples, and
  // for MLSA an FFT long enough for a window of two of its longest periods and midpoints inside
  // the half spectrum.
  char message[160];
  const struct {
    const char *name;
    double value;
  } numbers[] = {{"fshift", fshift},       {"sptvolume", sptvolume},         {"energywinlength", energywinlength},
                 {"energytgtbias", energytgtbias}, {"alpha", alpha}};
  for (const auto &number : numbers)
    if (!std::isfinite(number.value)) {
      std::snprintf(message, sizeof message, "%s is not a finite number", number.name);
      refuse(message);
      return;
    }
  if (srate < 0 || srate > QNDNN_VOICEHEADER_MAX_SRATE) {
    std::snprintf(message, sizeof message, "sample rate %d outside 1 .. %d", srate, QNDNN_VOICEHEADER_MAX_SRATE);
    refuse(message);
    return;
  }
  if (!(fshift <= QNDNN_VOICEHEADER_MAX_FSHIFT)) {
    std::snprintf(message, sizeof message, "frame shift %g s above %g s", fshift, QNDNN_VOICEHEADER_MAX_FSHIFT);
    refuse(message);
    return;
  }
  if (std::lround(srate * fshift) < 1) {
    std::snprintf(message, sizeof message, "frame shift %g s at %d Hz holds no sample", fshift, srate);
    refuse(message);
    return;
  }
  if (vocoder == QNDSP_VOCODER_MLSA) {
    if (!(std::fabs(alpha) < 1.0)) {
      std::snprintf(message, sizeof message, "MLSA all-pass constant %g outside (-1, 1)", alpha);
      refuse(message);
      return;
    }
    const double period = mlsa_longest_period(srate, fshift);
    if (fftlen < 0 || fftlen > QNDNN_VOICEHEADER_MAX_FFTLEN || fftlen % 2 != 0 || fftlen / 2 < period) {
      std::snprintf(message, sizeof message,
                    "MLSA FFT length %d not an even length of at least %.0f and at most %d", fftlen,
                    2.0 * period, QNDNN_VOICEHEADER_MAX_FFTLEN);
      refuse(message);
      return;
    }
    for (uint32_t i = 0; i < QNTP_intarray_sz(bndap_midpoints); ++i) {
      const int32_t e = QNTP_intarray_idx(bndap_midpoints, i);
      if (e < 0 || e > fftlen / 2) {
        std::snprintf(message, sizeof message, "band midpoint %d outside the FFT's bins 0 .. %d", e, fftlen / 2);
        refuse(message);
        return;
      }
    }
  }
}

bool VoiceHeader::has_speech_feature(const char *name) const {
  if (!name) return false;
  for (uint32_t i = 0; i < QNTP_strarray_sz(speechfeatures); ++i)
    if (std::strcmp(QNTP_strarray_idx(speechfeatures, i), name) == 0) return true;
  return false;
}

bool VoiceHeader::varscaling(const char *name) const {
  auto it = name ? features.find(name) : features.end();
  return it != features.end() && it->second->varscaling;
}

float VoiceHeader::varscalingbias(const char *name) const {
  auto it = name ? features.find(name) : features.end();
  return it != features.end() ? it->second->varscalingbias : 0.0f;
}

bool VoiceHeader::mlpg(const char *name) const {
  auto it = name ? features.find(name) : features.end();
  return it != features.end() && it->second->mlpg;
}

const QNTP_doublematrix *VoiceHeader::global_var(const char *name) const {
  auto it = name ? features.find(name) : features.end();
  return it != features.end() ? it->second->global_variance : nullptr;
}

bool VoiceHeader::chk_model(const QNDNN_Net *network) {
  if (!network || !valid_) return false;
  const QNDNN_Symbol *in = QNDNN_Net_interface_input(network);
  const QNDNN_Symbol *out = QNDNN_Net_interface_output(network);
  for (const char *name : {"f0_tgt", "dur_tgt", "nrg_tgt", "pos_from_phn_start", "pos_from_phn_end"})
    if (!QNDNN_Symbol_has_collection(in, name)) invalidate();
  auto count = [&](const std::string &name) -> int64_t {
    return QNTP_intarray_sz(QNDNN_Symbol_collection_varidx(out, name.c_str()));
  };
  for (int32_t code = QNDNN_FEATURE_MCEP; code <= QNDNN_FEATURE_MISC; ++code) {
    const char *name = QNDNN_FEATURE_NAMES[code];
    if (!has_speech_feature(name)) continue;
    if (!QNDNN_Symbol_has_collection(out, name)) {
      invalidate();
      continue;
    }
    const int64_t n = count(name);
    if (varscaling(name) && n != QNTP_doublematrix_numel(global_var(name))) invalidate();
    if (mlpg(name)) {
      for (const char *suffix : {"_d", "_dd"}) {
        const std::string delta = std::string(name) + suffix;
        if (!QNDNN_Symbol_has_collection(out, delta.c_str()) || count(delta) != n) invalidate();
      }
    }
  }
  if (!valid_) return false;

  // The orders the vocoder will take from the network.
  char message[160];
  if (vocoder == QNDSP_VOCODER_MLSA) {
    const int64_t m = count("mcep") - 1;
    if (m < 2 || m > fftlen / 2) {
      std::snprintf(message, sizeof message, "MLSA mel-cepstral order %lld outside 2 .. %d",
                    static_cast<long long>(m), fftlen / 2);
      refuse(message);
    } else if (count("bndap") < QNTP_intarray_sz(bndap_midpoints)) {
      std::snprintf(message, sizeof message, "%lld band aperiodicities for %u band midpoints",
                    static_cast<long long>(count("bndap")), QNTP_intarray_sz(bndap_midpoints));
      refuse(message);
    }
  } else if (vocoder == QNDSP_VOCODER_LPCVOC || vocoder == QNDSP_VOCODER_SRLPCVOC) {
    const int64_t n = count("cep");
    if (n < 1 || n > QNDSP_LPCVOC_MAX_NO_DCT_CEPS) {
      std::snprintf(message, sizeof message, "%lld cepstral values outside 1 .. %d", static_cast<long long>(n),
                    QNDSP_LPCVOC_MAX_NO_DCT_CEPS);
      refuse(message);
    }
  }
  return valid_;
}

int32_t VoiceHeader::field_idx(const char *text) {
  if (!text) return QNDNN_VOICEHEADER_FIELD_UNKNOWN;
  for (int32_t f = 1; f < QNDNN_VOICEHEADER_FIELD_COUNT; ++f)
    if (QNTP_strcmp_nocase(text, QNDNN_VOICEHEADER_FIELD_NAMES[f])) return f;
  return QNDNN_VOICEHEADER_FIELD_UNKNOWN;
}

const char *VoiceHeader::field_name(int32_t field) {
  if (field < 1 || field >= QNDNN_VOICEHEADER_FIELD_COUNT) return QNDNN_VOICEHEADER_FIELD_NAMES[0];
  return QNDNN_VOICEHEADER_FIELD_NAMES[field];
}

}  // namespace qn::dnn
