/*
 * Builds a DNN voice and a DNN prosody model from a data-base file and answers look-ups on them.
 * Loading a voice runs in a fixed order: header, network, plain settings, one record per feature
 * code, then the vocoder, whose set-up reads the finished records. The records borrow their
 * position arrays from the network's symbols, so the network must live as long as they do. A
 * misfit is reported as false or NULL and a failed allocation mostly as an exception; both reach
 * the caller as NULL. The prosody model is independent of the voice and keeps a network and four
 * output columns.
 */
#include "synth/qndnn_dnnvoice.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dnn/qndnn_executor.h"
#include "dnn/qndnn_interface.h"
#include "dnn/qndnn_net.h"
#include "foundation/qntp_dump.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_mem.h"
#include "synth/qndnn_voiceheader.h"
#include "synth/qndsp_util.h"

namespace {

// The acoustic feature type of each DNN feature code (0 where none applies).
constexpr uint32_t kAcfOfCode[QNDNN_FEATURE_COUNT] = {
    0, 0, 0, 0, 0, 0, 0,
    QNDSP_ACF_MCEP,    // mcep
    QNDSP_ACF_NONE,    // cep
    QNDSP_ACF_LSF,     // lsf
    QNDSP_ACF_BLSF,    // blsf
    QNDSP_ACF_PVOICE,  // pvoice
    QNDSP_ACF_LF0,     // lf0
    QNDSP_ACF_BNDAP,   // bndap
    QNDSP_ACF_NONE,    // pulse_coefficients
    QNDSP_ACF_ENERGY,  // energy
    QNDSP_ACF_NONE,    // misc
};

// Frees only what the record owns. The varidx arrays and global_variance stay untouched, because
// they are borrowed from the network's symbol and from the header.
void record_delete(QNDNN_dnnftidx *r) {
  if (!r) return;
  QNTP_doublematrix_delete(r->variance);
  QNTP_doublematrix_delete(r->variance_d);
  QNTP_doublematrix_delete(r->variance_dd);
  QNTP_free(r);
}

// Sizes are compared with signed positions later, so the unsigned size is capped rather than cast:
// 3000000000 becomes 2147483647, where a plain cast would turn it negative and make every position
// look out of range.
int32_t tensor_size(const QNDNN_Net *net, const char *name) {
  uint32_t n = QNDNN_Net_tensor_size(net, name);
  return n > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

// Every position of the collection lies inside the tensor the symbol describes.
bool positions_inside(const QNTP_intarray *varidx, int32_t size) {
  // An empty collection passes this test, so callers that need values must check the count as
  // well.
  const uint32_t n = QNTP_intarray_sz(varidx);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t v = QNTP_intarray_idx(varidx, i);
    if (v < 0 || v >= size) return false;
  }
  return true;
}

// The squared output scalings of the collection's variables, count values. A symbol without
// scalings has scaling 1 everywhere: its variance is 1, so that parameter generation keeps the
// weights it is given (the pinned end frames above all). false when a position lies past the
// symbol's scaling list.
bool make_variance(const QNDNN_Symbol *symbol, const QNTP_intarray *varidx, uint32_t count,
                   QNTP_doublematrix **out) {
  *out = QNTP_doublematrix_new(1, static_cast<int32_t>(count));
  // The matrix is stored through out before anything can fail, so on a false return it already
  // hangs on the caller's record and is freed with it.
  if (!*out) throw std::bad_alloc();
  const QNTP_doublearray *scaling = QNDNN_Symbol_scaling(symbol);
  for (uint32_t i = 0; i < count; ++i) {
    double s = 1.0;
    if (scaling) {
      const int32_t v = QNTP_intarray_idx(varidx, i);
      // The scaling list has its own length, so a position that lies inside the tensor can still
      // lie past this list and needs this second check.
      if (v < 0 || static_cast<uint32_t>(v) >= QNTP_doublearray_sz(scaling)) return false;
      s = QNTP_doublearray_idx(scaling, v);
    }
    QNTP_doublematrix_set(*out, 0, static_cast<int32_t>(i), s);
  }
  // Squares the matrix in place: scalings 0.5 and 2 become variances 0.25 and 4.
  return QNTP_doublematrix_pow(*out, *out, 2.0) == 1;
}

// The number of values a collection must give the driver: both F0 targets, one of each other
// input target; speech features at least one.
uint32_t least_count(int32_t code) { return code == QNDNN_FEATURE_F0_TGT ? 2 : 1; }

// Lets a unique_ptr release a voice through the C delete function. The voice comes from
// QNTP_calloc and owns several members, so a plain delete would be wrong for it.
struct VoiceDeleter {
  void operator()(QNDNN_dnnvoice *v) const { QNDNN_dnnvoice_delete(v); }
};

// The records of codes 1 to 16; false when the interface does not fit the network.
bool build_records(QNDNN_dnnvoice *voice, const QNDNN_Symbol *in, const QNDNN_Symbol *out) {
  const qn::dnn::VoiceHeader &h = *voice->header;
  for (int32_t code = 1; code < QNDNN_FEATURE_COUNT; ++code) {
    const char *name = QNDNN_FEATURE_NAMES[code];
    // The dictionary index doubles as the feature code, so names must go in by rising code with
    // none left out, even for features the network lacks. The first name must get index 1, which
    // leaves 0 free to mean "no such name".
    if (QNTP_dict_add_entry(voice->features, name, static_cast<int32_t>(std::strlen(name))) != code) throw std::bad_alloc();
    const QNDNN_Symbol *symbol = nullptr;
    int32_t size = 0;
    // The input is asked first, so a name present on both sides is taken from the input. The size
    // must come from the same side as the symbol, since the positions are checked against it.
    if (QNDNN_Symbol_has_collection(in, name)) {
      symbol = in;
      size = voice->input_size;
    } else if (QNDNN_Symbol_has_collection(out, name)) {
      symbol = out;
      size = voice->output_size;
    }
    if (!symbol) {
      // An absent feature still takes a slot. Without this NULL, the records of all later codes
      // would move down by one and answer for the wrong feature.
      if (!QNTP_voidparray_add(voice->records, nullptr)) throw std::bad_alloc();
      continue;
    }
    auto *r = static_cast<QNDNN_dnnftidx *>(QNTP_calloc(1, sizeof(QNDNN_dnnftidx)));
    if (!r) throw std::bad_alloc();
    // The record joins the array before it is filled in. From here on the voice owns it, so the
    // false returns and exceptions below need no clean-up of their own; only a failed add must
    // free it by hand.
    if (!QNTP_voidparray_add(voice->records, r)) {
      record_delete(r);
      throw std::bad_alloc();
    }
    r->varidx = QNDNN_Symbol_collection_varidx(symbol, name);
    r->count = QNTP_intarray_sz(r->varidx);
    r->acf = kAcfOfCode[code];
    r->mlpg = h.mlpg(name) ? 1 : 0;
    r->varscaling = h.varscaling(name) ? 1 : 0;
    r->varscalingbias = h.varscalingbias(name);
    r->global_variance = h.global_var(name);
    // The count test also refuses an empty collection. An f0_tgt collection with a single position
    // fails here, because its feature needs two.
    if (r->count < least_count(code) || !positions_inside(r->varidx, size)) return false;
    // Codes below mcep are the driver's input targets. They have no use for variances or delta
    // collections, so their matrices stay NULL.
    if (code < QNDNN_FEATURE_MCEP) continue;
    if (!make_variance(symbol, r->varidx, r->count, &r->variance)) return false;
    // The delta collections serve parameter generation only when they give as many values
    // as the feature; the header refuses a smoothed feature whose deltas do not.
    const std::string base(name);
    // Points at the record's own fields, so that one loop can fill the first-order and
    // second-order deltas alike.
    const QNTP_intarray **idx[2] = {&r->varidx_d, &r->varidx_dd};
    QNTP_doublematrix **var[2] = {&r->variance_d, &r->variance_dd};
    const char *suffix[2] = {"_d", "_dd"};
    for (int k = 0; k < 2; ++k) {
      const std::string delta = base + suffix[k];
      if (!QNDNN_Symbol_has_collection(symbol, delta.c_str())) continue;
      const QNTP_intarray *v = QNDNN_Symbol_collection_varidx(symbol, delta.c_str());
      // A delta collection of another length is passed over, not refused: with 40 values in the
      // feature and 39 in the delta, the delta fields stay NULL and the load goes on.
      if (QNTP_intarray_sz(v) != r->count) continue;
      if (!positions_inside(v, size)) return false;
      *idx[k] = v;
      if (!make_variance(symbol, v, r->count, var[k])) return false;
    }
  }
  return true;
}

// Creates the vocoder the header names and tries it once. Objects are stored in the voice as soon
// as they exist, so a false return or an exception leaves them to the voice's deletion. The voice
// must already be marked loaded, as the record look-ups below answer NULL otherwise.
bool make_vocoder(QNDNN_dnnvoice *voice, const char *path) {
  const qn::dnn::VoiceHeader &h = *voice->header;
  switch (voice->vocoder) {
    case QNDSP_VOCODER_MLSA: {
      const auto *mcep = QNDNN_dnnvoice_get_dnnftidx(voice, QNDNN_FEATURE_MCEP);
      const auto *bndap = QNDNN_dnnvoice_get_dnnftidx(voice, QNDNN_FEATURE_BNDAP);
      // MLSA takes its orders from these two records, so a voice without either feature cannot use
      // it.
      if (!mcep || !bndap) return false;
      voice->mlsa = QNDSP_mlsa_new();
      if (!voice->mlsa) throw std::bad_alloc();
      QNDSP_mlsa_set_alpha(voice->mlsa, h.alpha);
      QNDSP_mlsa_set_fshift(voice->mlsa, h.fshift);
      QNDSP_mlsa_set_bndap_midpoints(voice->mlsa, h.bndap_midpoints);
      QNDSP_mlsa_set_fftlen(voice->mlsa, static_cast<uint64_t>(h.fftlen));
      QNDSP_mlsa_set_srate(voice->mlsa, static_cast<uint32_t>(h.srate));
      QNDSP_mlsa_set_use_pvoice(voice->mlsa, h.has_speech_feature("pvoice") ? 1 : 0);
      // The coefficients start at index 0, so the order is one less than their number: 40 values
      // give order 39. The count is at least 1 by the check in build_records, so the unsigned
      // subtraction cannot wrap.
      QNDSP_mlsa_set_mcep_order(voice->mlsa, mcep->count - 1);
      QNDSP_mlsa_set_bndap_order(voice->mlsa, bndap->count);
      // Every driver of the voice makes a state of these settings: a voice whose settings the
      // vocoder cannot run is refused here, once, rather than in each channel.
      QNDSP_mlsa_state *probe = QNDSP_mlsa_new_state(voice->mlsa);
      if (!probe) return false;
      QNDSP_mlsa_state_delete(probe);
      return true;
    }
    case QNDSP_VOCODER_LPCVOC:
    case QNDSP_VOCODER_SRLPCVOC: {
      const bool second = voice->vocoder == QNDSP_VOCODER_SRLPCVOC;
      voice->lpcvoc = QNDSP_lpcvoc_new();
      if (!voice->lpcvoc) throw std::bad_alloc();
      if (!QNDSP_lpcvoc_load_tpdb(voice->lpcvoc, path)) return false;
      // The vocoder header is loaded for the plain LPC vocoder only; with a second stage this step
      // is left out.
      if (!second && !QNDSP_lpcvoc_load_header(voice->lpcvoc, path)) return false;
      // The driver hands the vocoder one frame of the voice at a time and counts frame samples of
      // audio per frame: the vocoder's frame must be that long (at 16 kHz for the first stage of
      // the second-stage vocoder).
      const int64_t frame = std::llround(voice->srate * voice->fshift);
      // Widened to 64 bits because the second stage multiplies it below.
      int64_t made = static_cast<int64_t>(QNDSP_lpcvoc_frame_size(voice->lpcvoc));
      if (second) {
        voice->srlpcvoc = QNDSP_srlpcvoc_new();
        if (!voice->srlpcvoc) throw std::bad_alloc();
        if (!QNDSP_srlpcvoc_load_tpdb(voice->srlpcvoc, path)) return false;
        const int32_t rate = QNDSP_srlpcvoc_sample_rate(voice->srlpcvoc);
        // The second stage must run at the voice's own rate, and that rate must be a whole
        // multiple of 16000, or the integer division below would lose a remainder.
        if (rate != voice->srate || rate % 16000 != 0) return false;
        // Scales the first stage's frame to the output rate. With a 5 ms shift at 48000 Hz, 80
        // samples times 3 give 240, which equals 48000 x 0.005.
        made *= rate / 16000;
      }
      if (made != frame) return false;
      // As with MLSA, a trial state shows at load time whether the settings can run, and it is
      // dropped at once.
      QNDSP_lpcvoc_state *probe = QNDSP_lpcvoc_new_state(voice->lpcvoc);
      if (!probe) return false;
      QNDSP_lpcvoc_state_delete(probe);
      if (second) {
        QNDSP_srlpcvoc_state *probe2 = QNDSP_srlpcvoc_new_state(voice->srlpcvoc);
        if (!probe2) return false;
        QNDSP_srlpcvoc_state_delete(probe2);
      }
      return true;
    }
    // With no vocoder named, or one not handled here, the voice loads without a vocoder object.
    default:
      return true;
  }
}

// Runs the loading steps with the unfinished voice held by a unique_ptr, so each early return and
// each exception frees what has been built so far. Memory from QNTP_calloc makes members not yet
// reached NULL, which the deletion depends on.
QNDNN_dnnvoice *load(const char *path) {
  std::unique_ptr<QNDNN_dnnvoice, VoiceDeleter> voice(
      static_cast<QNDNN_dnnvoice *>(QNTP_calloc(1, sizeof(QNDNN_dnnvoice))));
  if (!voice) return nullptr;
  // Zeroed memory would read as vocoder type 0, so the "none" value is set explicitly.
  voice->vocoder = -1;
  voice->header = new qn::dnn::VoiceHeader(path, "dnnvce");
  if (!voice->header->valid()) return nullptr;
  voice->network = QNDNN_Net_new();
  if (!voice->network || !QNDNN_Net_load_tpdb(voice->network, path, "dnnvce:dnnacf")) return nullptr;
  if (!voice->header->chk_model(voice->network)) return nullptr;

  const qn::dnn::VoiceHeader &h = *voice->header;
  voice->srate = h.srate;
  voice->fshift = h.fshift;
  voice->fftlen = h.fftlen;
  voice->sptvolume = h.sptvolume;
  voice->energywinlength = h.energywinlength;
  voice->energytgtbias = h.energytgtbias;
  voice->pos_resolution = h.pos_resolution;
  voice->vocoder = h.vocoder;
  voice->energynorm = h.energynorm ? 1 : 0;
  voice->frameenergytgt = h.frameenergytgt ? 1 : 0;
  // Borrowed from the header, which therefore has to stay alive as long as the voice.
  voice->speech_features = h.speechfeatures;
  voice->no_speech_features = static_cast<int32_t>(QNTP_strarray_sz(h.speechfeatures));

  const QNDNN_Symbol *in = QNDNN_Net_interface_input(voice->network);
  const QNDNN_Symbol *out = QNDNN_Net_interface_output(voice->network);
  if (!in || !out) return nullptr;
  // Both sizes must be known before build_records, which checks every collection position against
  // them.
  voice->input_size = tensor_size(voice->network, QNDNN_Net_input_tensor_cstr(voice->network));
  voice->output_size = tensor_size(voice->network, QNDNN_Net_output_tensor_cstr(voice->network));
  if (voice->input_size < 1 || voice->output_size < 1) return nullptr;

  voice->features = QNTP_dict_new_empty(QNDNN_FEATURE_COUNT);
  voice->records = QNTP_voidparray_new();
  // The NULL added here fills slot 0, so that the record of code 1 lands in slot 1.
  if (!voice->features || !voice->records || !QNTP_voidparray_add(voice->records, nullptr))
    throw std::bad_alloc();
  if (!build_records(voice.get(), in, out)) return nullptr;
  // Must be set after the records are complete and before make_vocoder, which fetches the mcep and
  // bndap records through the public look-up.
  voice->loaded = 1;
  if (!make_vocoder(voice.get(), path)) return nullptr;
  return voice.release();
}

}  // namespace

extern "C" {

// No exception may cross the C interface, so failed allocations and anything else thrown while
// loading turn into NULL here.
QNDNN_dnnvoice *QNDNN_dnnvoice_new(const char *path) {
  if (!path || !QNTP_fileexists(path)) return nullptr;
  try {
    return load(path);
  } catch (...) {
    return nullptr;
  }
}

// Also serves voices whose loading stopped half-way, so any member may still be NULL. The logger
// is not owned and is left alone.
void QNDNN_dnnvoice_delete(QNDNN_dnnvoice *voice) {
  if (!voice) return;
  delete voice->header;
  const uint32_t n = QNTP_voidparray_sz(voice->records);
  for (uint32_t i = 0; i < n; ++i)
    record_delete(static_cast<QNDNN_dnnftidx *>(QNTP_voidparray_idx(voice->records, i)));
  QNTP_voidparray_delete(voice->records);
  QNDNN_Net_delete(voice->network);
  QNTP_dict_delete(voice->features);
  QNDSP_lpcvoc_delete(voice->lpcvoc);
  QNDSP_srlpcvoc_delete(voice->srlpcvoc);
  QNDSP_mlsa_delete(voice->mlsa);
  QNTP_free(voice);
}

const QNDNN_dnnftidx *QNDNN_dnnvoice_get_dnnftidx(const QNDNN_dnnvoice *voice, int32_t code) {
  // The record array has one slot per code 0 to 16: code 17 and above name no slot.
  if (!voice || !voice->loaded || code < 0 || code >= QNDNN_FEATURE_COUNT) return nullptr;
  // Guards against a record array shorter than the code range.
  if (static_cast<uint32_t>(code) >= QNTP_voidparray_sz(voice->records)) return nullptr;
  return static_cast<const QNDNN_dnnftidx *>(QNTP_voidparray_idx(voice->records, code));
}

// Works from the dictionary alone, so a name can yield a code although the network lacks that
// feature; the record look-up then answers NULL for that code.
int32_t QNDNN_dnnvoice_feature_lookup_idx(const QNDNN_dnnvoice *voice, const char *name,
                                          int32_t length) {
  if (!voice || !name || !voice->features) return 0;
  return QNTP_dict_lookup_word(voice->features, name, length);
}

int32_t QNDNN_dnnvoice_srate(const QNDNN_dnnvoice *voice) { return voice ? voice->srate : 0; }

int32_t QNDNN_dnnvoice_vocoder_type(const QNDNN_dnnvoice *voice) {
  return voice ? voice->vocoder : -1;
}

// Keeps the pointer without taking ownership; a logger set earlier is replaced, not deleted.
void QNDNN_dnnvoice_set_logger(QNDNN_dnnvoice *voice, QNTP_logger *logger) {
  if (voice) voice->logger = logger;
}

void QNDNN_dnnvoice_print(const QNDNN_dnnvoice *voice, QNTP_dystr *out) {
  if (!voice || !out) return;
  if (voice->speech_features) {
    QNTP_dystr_append(out, "speech features: ", -1);
    for (int32_t i = 0; i < voice->no_speech_features; ++i) {
      if (i) QNTP_dystr_append(out, ", ", -1);
      QNTP_dystr_append(out, QNTP_strarray_idx(voice->speech_features, i), -1);
    }
    QNTP_dystr_append(out, "\n", -1);
  }
  QNTP_dystr_append(out, voice->energynorm ? "energy normalisation: True\n" : "energy normalisation: False\n", -1);
  // The vocoder line is left out when the type has no name.
  if (const char *name = QNDSP_vocoder_name(voice->vocoder))
    QNTP_dystr_append3(out, "vocoder: ", -1, name, -1, "\n", -1);
  char line[64];
  std::snprintf(line, sizeof line, "srate: %d\n", voice->srate);
  QNTP_dystr_append(out, line, -1);
  std::snprintf(line, sizeof line, "fftlen: %d\n", voice->fftlen);
  QNTP_dystr_append(out, line, -1);
  std::snprintf(line, sizeof line, "fshift: %.6f\n", voice->fshift);
  QNTP_dystr_append(out, line, -1);
}

void QNDNN_dnnvoice_printl(const QNDNN_dnnvoice *voice, QNTP_dystr *out) {
  QNDNN_dnnvoice_print(voice, out);
}

void QNDNN_dnnvoice_printf(const QNDNN_dnnvoice *voice) {
  if (!voice) return;
  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  if (!text) return;
  QNDNN_dnnvoice_print(voice, text);
  // The text goes through "%s" because it contains feature names from the voice file; a percent
  // sign in one must not be read as a format.
  QNTP_dump_printf("%s", QNTP_dystr_cstr(text));
  QNTP_dystr_delete(text);
}

// QNTP_calloc sets the columns to 0, so they carry no meaning until a load has succeeded.
QNDNN_dnnprosody *QNDNN_dnnprosody_new(void) {
  auto *model = static_cast<QNDNN_dnnprosody *>(QNTP_calloc(1, sizeof(QNDNN_dnnprosody)));
  if (!model) return nullptr;
  model->network = QNDNN_Net_new();
  if (!model->network) {
    QNTP_free(model);
    return nullptr;
  }
  return model;
}

// Looks up the target columns by collection name and stores them only after every check has
// passed. On failure the columns keep their earlier values, though the network may already have
// been loaded.
int QNDNN_dnnprosody_load_tpdb(QNDNN_dnnprosody *model, const char *path) {
  if (!model || !path || !model->network) return 0;
  if (!QNDNN_Net_load_tpdb(model->network, path, "dnnpros")) return 0;
  const QNDNN_Symbol *out = QNDNN_Net_interface_output(model->network);
  if (!out) return 0;
  const int32_t size = tensor_size(model->network, QNDNN_Net_output_tensor_cstr(model->network));
  const QNTP_intarray *dur = QNDNN_Symbol_collection_varidx(out, "dur_tgt");
  const QNTP_intarray *f0 = QNDNN_Symbol_collection_varidx(out, "f0_tgt");
  const QNTP_intarray *nrg = QNDNN_Symbol_collection_varidx(out, "nrg_tgt");
  if (!dur || !f0 || !nrg) return 0;
  // Both F0 values are read from every output row: the model must give them, and every
  // position must lie inside the output.
  if (QNTP_intarray_sz(dur) < 1 || QNTP_intarray_sz(f0) < 2 || QNTP_intarray_sz(nrg) < 1) return 0;
  if (!positions_inside(dur, size) || !positions_inside(f0, size) || !positions_inside(nrg, size))
    return 0;
  // The first position of each collection is used and further ones are ignored, except for F0,
  // whose first two positions are the two values in that order.
  model->dur_col = QNTP_intarray_idx(dur, 0);
  model->f0_col1 = QNTP_intarray_idx(f0, 0);
  model->f0_col2 = QNTP_intarray_idx(f0, 1);
  model->nrg_col = QNTP_intarray_idx(nrg, 0);
  return 1;
}

// The executor is made from the model's network, and the model keeps ownership of that network.
QNDNN_NetExecutor *QNDNN_dnnprosody_new_executor(const QNDNN_dnnprosody *model) {
  return model ? QNDNN_Net_new_executor(model->network) : nullptr;
}

void QNDNN_dnnprosody_delete(QNDNN_dnnprosody *model) {
  if (!model) return;
  QNDNN_Net_delete(model->network);
  QNTP_free(model);
}

}  // extern "C"
