// The second half of the driver: the vocoding round that ends every frame callback, the
// assembly of the utterance's audio, and what the engine takes it away with.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dnn/dnn_layers_filedump.h"
#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnspurt_internal.h"
#include "synth/qndnn_voiceheader.h"
#include "synth/qndsp_util.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

using namespace qn::dnn::spurt;

constexpr const char *kVocode = "QNDNN_dnnspurt_vocode";

QNTP_doublematrix *params_of(const QNDNN_dnnspurt *d, int32_t code) {
  return QNDNN_dnnspurt_generated_parameters(d, code);
}

// For features with one value a frame, which is read from column 0; f counts output frames, the
// same index vocode_frame works with.
double param(const QNDNN_dnnspurt *d, int32_t code, int32_t f) {
  return QNTP_doublematrix_get(params_of(d, code), f, 0);
}

// Row f of a parameter matrix into a vocoder row.
void take_row(const QNDNN_dnnspurt *d, int32_t code, int32_t f, QNTP_doublearray *row) {
  const QNTP_doublematrix *P = params_of(d, code);
  // A feature that was not generated, or a frame outside it, leaves the row empty, so the values
  // of the frame before are not vocoded a second time. vocode_frame checks for an empty row before
  // it scales element 0.
  if (!P || f < 0 || f >= P->rows) {
    QNTP_doublearray_clear(row);
    return;
  }
  QNTP_doublearray_copy_doubles(QNTP_doublematrix_get_row_ptr(P, f), P->cols, row);
}

void first_round(QNDNN_dnnspurt *d) {
  log(d, QNTP_LOGGER_INFO, kVocode, "Starting vocoding");
  switch (d->vocoder_type) {
    case QNDSP_VOCODER_NONE: log(d, QNTP_LOGGER_DEBUG, kVocode, "vocoder is disabled"); break;
    case QNDSP_VOCODER_MLSA: log(d, QNTP_LOGGER_DEBUG, kVocode, "vocoding with MLSA vocoder"); break;
    case QNDSP_VOCODER_LPCVOC: log(d, QNTP_LOGGER_DEBUG, kVocode, "vocoding with LPCVoc"); break;
    case QNDSP_VOCODER_SRLPCVOC: log(d, QNTP_LOGGER_DEBUG, kVocode, "vocoding with SRLPCVoc"); break;
    default: log(d, QNTP_LOGGER_ERROR, kVocode, "option not selected/found"); break;
  }
  if (d->singing) log(d, QNTP_LOGGER_DEBUG, kVocode, "singing input detected");
  // The array's size is read elsewhere as the number of samples made so far, and append_values
  // writes from that size on, so this call may prepare room for the utterance but must not count
  // as samples.
  QNTP_doublearray_extend(d->output_samples, d->expected_samples);
}

// Once the whole utterance is scaled: the parameter files (with a dump directory) and, when
// debugging, every parameter matrix in one log line.
void dump_parameters(QNDNN_dnnspurt *d) {
  // vocoding_round comes here in every round that begins with the last frame scaled, and there can
  // be several, for instance when run_vocoder adds its closing round. The flag keeps the files and
  // the long log line to the first of them.
  if (d->dumped) return;
  d->dumped = 1;
  if (d->dump_dir) {
    for (int32_t code = QNDNN_FEATURE_MCEP; code <= QNDNN_FEATURE_MISC; ++code)
      if (QNDNN_dnnvoice_get_dnnftidx(d->voice, code)) QNDNN_dnnspurt_param_tofile(d, code, nullptr);
    const std::string name = qn::dnn::layers::FileDump::plain_name(
        QNDR_spurt_search_tag_attrib(d->spurt, -1, "spurt", -1, "spurt_id", -1, nullptr));
    if (!name.empty()) {
      const std::string path = std::string(QNTP_dystr_cstr(d->dump_dir)) + "/" + name + ".vocf0";
      QNTP_doublematrix_tofile(d->vocoder_f0, path.c_str(), "%.15f");
      log(d, QNTP_LOGGER_INFO, "file save", "saved generated \"vocoder f0\" see data for file name",
          path.c_str());
    }
  }
  if (!debugging(d)) return;
  QNTP_dystr *text = QNTP_dystr_new("{", -1);
  if (!text) return;
  bool comma = false;
  for (int32_t code = QNDNN_FEATURE_MCEP; code <= QNDNN_FEATURE_MISC; ++code) {
    // Features the voice has no index for are left out; the comma is written before an entry
    // rather than after it, so that skipped features leave no stray separators.
    if (!QNDNN_dnnvoice_get_dnnftidx(d->voice, code)) continue;
    if (comma) QNTP_dystr_append(text, ",", -1);
    comma = true;
    QNTP_dystr_append3(text, "\"", -1, QNDNN_feature_name(code), -1, "\":", -1);
    QNTP_doublematrix_printl(params_of(d, code), text);
  }
  QNTP_dystr_append(text, ",\"vocf0\":", -1);
  QNTP_doublematrix_printl(d->vocoder_f0, text);
  QNTP_dystr_append(text, "}", -1);
  log(d, QNTP_LOGGER_DEBUG, kVocode, "see data for parameters used in vocoder", QNTP_dystr_cstr(text));
  QNTP_dystr_delete(text);
}

// The vocoder's F0 of frame f with the frame's prosody-modification factor.
double modified_f0(const QNDNN_dnnspurt *d, int32_t f) {
  float f0 = static_cast<float>(QNTP_doublematrix_get(d->vocoder_f0, f, 0));
  // 0 means no change: it is what frames outside the list give, and what set_factors fills a new
  // list with before it writes one phone's frames.
  const float factor = fat(d->f0_factors, f, 0.0f);
  // A NaN in forced_f0 marks a frame of a row without a contour. Such a frame still takes the
  // factor, while a forced frame keeps exactly the value it was given.
  const bool forced = d->forced_f0_active && f < QNTP_doublematrix_numel(d->forced_f0) &&
                      !std::isnan(QNTP_doublematrix_getptr(d->forced_f0)[f]);
  if (factor == 0.0f || forced) return f0;
  switch (d->vocoder_type) {
    case QNDSP_VOCODER_SRLPCVOC:
      // The pitch value stands for a period of f0 x 50 + 100 samples at 16000 Hz. With f0 = 6 and
      // factor 2 the period is 400 samples, or 40 Hz; doubled to 80 Hz the period is 200 samples,
      // and (200 - 100) / 50 gives 2. A higher frequency therefore comes out as a lower pitch
      // value.
      return (16000.0f / (factor * 16000.0f / (f0 * 50.0f + 100.0f)) - 100.0f) / 50.0f;
    case QNDSP_VOCODER_LPCVOC:
      return (static_cast<float>(d->srate) / (factor * 16000.0f / (f0 * 50.0f + 100.0f)) - 100.0f) / 50.0f;
    default:
      return factor * f0;
  }
}

// Feeds one frame to the selected vocoder, which adds its samples to vocoder_samples. Frames must
// come in rising order, since the vocoder states carry over from one to the next. Without a
// vocoder state no samples are made, but vocoding_round still counts the frame as vocoded.
void vocode_frame(QNDNN_dnnspurt *d, int32_t f) {
  const double f0 = modified_f0(d, f);
  if ((d->vocoder_type == QNDSP_VOCODER_LPCVOC || d->vocoder_type == QNDSP_VOCODER_SRLPCVOC) && d->lpc) {
    const double pvoice = param(d, QNDNN_FEATURE_PVOICE, f);
    double energy = param(d, QNDNN_FEATURE_ENERGY, f);
    const float factor = fat(d->nrg_factors, f, 0.0f);
    // As with F0, a factor of 0 means the frame has none, not that it is silenced.
    if (factor != 0.0f) energy *= factor;
    take_row(d, QNDNN_FEATURE_CEP, f, d->cep_row);
    if (d->vocoder_type == QNDSP_VOCODER_LPCVOC) {
      QNDSP_lpcvoc_state_vocode_frame(d->lpc, d->cep_row, d->vocoder_samples, f0, pvoice, energy);
    } else if (d->srlpc) {
      // Two stages: the first vocoder writes to stage1_samples, and the second turns those into
      // vocoder_samples with the same cepstrum, pitch, voicing and energy. The first has to run
      // before the second has anything to read.
      QNDSP_lpcvoc_state_vocode_frame(d->lpc, d->cep_row, d->stage1_samples, f0, pvoice, energy);
      QNDSP_srlpcvoc_state_vocode_frame(d->srlpc, d->cep_row, d->stage1_samples, d->vocoder_samples, f0, pvoice,
                                        energy);
    }
    return;
  }
  if (d->vocoder_type == QNDSP_VOCODER_MLSA && d->mlsa) {
    const double pvoice = param(d, QNDNN_FEATURE_PVOICE, f);
    take_row(d, QNDNN_FEATURE_MCEP, f, d->mcep_row);
    take_row(d, QNDNN_FEATURE_BNDAP, f, d->bndap_row);
    if (d->singing) QNDSP_mlsa_state_singing_pvoice(d->mlsa);
    const float factor = fat(d->nrg_factors, f, 0.0f);
    // This vocoder takes no separate energy value, so the energy factor is applied to coefficient
    // 0 of the mel-cepstrum. The row is a copy, so the generated matrix keeps its own value.
    if (factor != 0.0f && QNTP_doublearray_sz(d->mcep_row) > 0)
      QNTP_doublearray_replace(d->mcep_row, 0, QNTP_doublearray_idx(d->mcep_row, 0) * factor);
    QNDSP_mlsa_state_vocode_frame(d->mlsa, d->mcep_row, d->bndap_row, d->vocoder_samples, f0, pvoice);
  }
  // NONE and every other type vocode nothing.
}

void flush(QNDNN_dnnspurt *d) {
  switch (d->vocoder_type) {
    case QNDSP_VOCODER_MLSA: QNDSP_mlsa_state_flush(d->mlsa, d->vocoder_samples); break;
    case QNDSP_VOCODER_LPCVOC: QNDSP_lpcvoc_state_flush(d->lpc, d->vocoder_samples); break;
    case QNDSP_VOCODER_SRLPCVOC:
      // Same order as in vocode_frame: the first stage's remaining samples must be in
      // stage1_samples before the second stage is flushed with them.
      QNDSP_lpcvoc_state_flush(d->lpc, d->stage1_samples);
      QNDSP_srlpcvoc_state_flush(d->srlpc, d->vocoder_samples, d->stage1_samples);
      break;
    default: break;
  }
}

// Compression (ratio 2) and peak normalisation to -3 dB of the vocoder samples made since the
// last time, for voices that ask for energy normalisation.
void normalise_energy(QNDNN_dnnspurt *d) {
  const int64_t n = QNTP_doublearray_sz(d->vocoder_samples);
  // effects_offset is the end of the part already processed. Without it, each new frame would have
  // the earlier samples compressed and normalised again.
  if (!d->energynorm || n <= d->effects_offset) return;
  double *samples = QNTP_doublearray_idxptr(d->vocoder_samples, d->effects_offset);
  const int64_t count = n - d->effects_offset;
  QNDSP_effects_double_drc(d->effects, samples, count, d->srate, 2.0);
  QNDSP_effects_double_peak_normalise(d->effects, samples, count, -3.0);
  d->effects_offset = static_cast<int32_t>(n);
  if (!d->effects_logged) log(d, QNTP_LOGGER_INFO, kVocode, "Applying DSP to audio output");
  d->effects_logged = 1;
}

// The last output frame whose samples are out, or -1 for none. It can lag behind vocoded_fidx when
// the vocoder holds samples back, which is why it is worked out from the sample count.
int32_t ready_index(const QNDNN_dnnspurt *d, bool flushed) {
  if (d->vocoded_fidx < 0) return -1;
  const int32_t last = d->output_frames - 1;
  // Once the last frame is flushed everything the vocoder will give is out, whatever its count
  // (a refused frame, a frame length the samples do not divide).
  if (flushed && d->vocoded_fidx == last) return last;
  // With no vocoder there are no samples to count, so readiness simply follows the frames gone
  // through.
  if (d->vocoder_type == QNDSP_VOCODER_NONE || d->vocoder_type == -1) return d->vocoded_fidx;
  const uint32_t n = QNTP_doublearray_sz(d->vocoder_samples);
  if (n == 0 || d->frame_samples < 1) return -1;
  // Rounded to the nearest whole frame: at 100 samples a frame, 240 samples give 2 - 1 = frame 1,
  // and 260 give 3 - 1 = frame 2.
  const int32_t r = static_cast<int32_t>(std::roundf(static_cast<float>(n) / d->frame_samples)) - 1;
  return std::min(r, last);
}

// n values onto the end of a (zeros without values); nothing when the array cannot grow.
void append_values(QNTP_doublearray *a, const double *values, int64_t n) {
  if (n <= 0) return;
  const int64_t o = QNTP_doublearray_sz(a);
  if (!QNTP_doublearray_resize(a, o + n)) return;
  // Taken after the resize, which may move the storage.
  double *to = QNTP_doublearray_idxptr(a, o);
  if (values) std::memcpy(to, values, static_cast<size_t>(n) * sizeof(double));
  else std::fill(to, to + n, 0.0);
}

void append_zeros(QNTP_doublearray *a, int64_t n) { append_values(a, nullptr, n); }

// The requested leading pause: the network always saw 0.1 s (the leading row's frames).
void align_pause(QNDNN_dnnspurt *d) {
  if (!d->pause_alignment_pending) return;
  d->pause_alignment_pending = 0;
  // The difference in samples between the pause asked for and the one the network's leading row
  // produces. If that row is worth 1600 samples, a pause of 4000 puts 2400 zeros in front of the
  // audio, while a pause of 800 gives -800 and the first 800 vocoder samples are skipped. This
  // must happen before the first copy_samples, which relies on both offsets.
  int64_t lead = static_cast<int64_t>(d->srate * d->pause_start) -
                 static_cast<int64_t>(iat(d->counts, 0) * d->fshift * d->srate);
  if (lead < 0) {
    d->read_offset = static_cast<int32_t>(-lead);
    d->write_offset = 0;
  } else {
    // Zeros count towards the utterance's length, so they may not exceed expected_samples.
    lead = std::min<int64_t>(lead, d->expected_samples);
    d->read_offset = 0;
    d->write_offset = static_cast<int32_t>(lead);
    append_zeros(d->output_samples, lead);
  }
}

void copy_samples(QNDNN_dnnspurt *d) {
  // Negative while the vocoder has not yet made the samples that align_pause decided to skip; k is
  // then not positive and nothing is copied until a later frame.
  const int64_t available = static_cast<int64_t>(QNTP_doublearray_sz(d->vocoder_samples)) - d->read_offset;
  // Whatever the vocoder gives beyond expected_samples is dropped here; a shortfall is filled with
  // zeros in vocoding_round.
  const int64_t room = static_cast<int64_t>(d->expected_samples) - d->write_offset;
  const int64_t k = std::min(available, room);
  if (k <= 0) return;
  const double *src = QNTP_doublearray_idxptr(d->vocoder_samples, d->read_offset);
  append_values(d->output_samples, src, k);
  d->read_offset += static_cast<int32_t>(k);
  d->write_offset += static_cast<int32_t>(k);
}

void fade_in(QNDNN_dnnspurt *d) {
  if (d->fade_in_done) return;
  const int64_t L = static_cast<int64_t>(d->srate * d->pause_start);
  // Waits until the whole pause is there, because the ramp is applied in one go and a second pass
  // would scale the same samples twice. QNDNN_dnnspurt_fill_abuf_wav holds the audio back until
  // then.
  if (static_cast<int64_t>(QNTP_doublearray_sz(d->output_samples)) <= L) return;
  double *s = QNTP_doublearray_idxptr(d->output_samples, 0);
  // With L = 4 the gains are 0, 0.25, 0.5 and 0.75, and sample 4 is the first left as it was.
  for (int64_t i = 0; i < L; ++i) s[i] *= static_cast<double>(i) / L;
  d->fade_in_done = 1;
}

void fade_out(QNDNN_dnnspurt *d) {
  const int64_t n = QNTP_doublearray_sz(d->output_samples);
  const int64_t L = static_cast<int64_t>(d->srate * d->pause_end);
  if (L <= 0 || n == 0) return;
  double *s = QNTP_doublearray_idxptr(d->output_samples, 0);
  // Runs backwards from the end: the last sample gets gain 0 and the gain rises towards the start
  // of the pause. It needs the final length, so it comes after the zeros are appended.
  for (int64_t i = 0; i < L && i < n; ++i) s[n - 1 - i] *= static_cast<double>(i) / L;
}

// Vocodes one frame at a time, up to the lower of hold_fidx and scaled_fidx, and carries each
// frame's samples through normalisation, pause alignment, copying and fading before the callback
// is told.
void vocoding_round(QNDNN_dnnspurt *d) {
  const int32_t ready_at_start = d->ready_fidx;
  const int32_t last = d->output_frames - 1;
  if (d->first_round)
    first_round(d);
  else
    check_progress(d, QNDNN_DNNSPURT_PREDICTING, kVocode, "vocoding and progress is not PREDICTING");
  // Only with the last frame scaled do the parameter matrices hold their final values for the
  // whole utterance.
  if (d->scaled_fidx == last) dump_parameters(d);
  if (d->vocoded_fidx > d->hold_fidx) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "hold fidx %d is lower than enqueued fidx %d", d->hold_fidx,
                  d->vocoded_fidx);
    log(d, QNTP_LOGGER_WARN, kVocode, "progress warning", detail);
  }
  // Both limits are read again for every frame, so a callback that calls
  // QNDNN_dnnspurt_set_hold_fidx changes how far this same loop goes.
  while (d->vocoded_fidx < d->hold_fidx && d->vocoded_fidx < d->scaled_fidx) {
    const int32_t f = d->vocoded_fidx + 1;
    vocode_frame(d, f);
    d->vocoded_fidx = f;
    const bool flushed = f == last;
    // Flushing comes before ready_index, so that the vocoder's held-back samples are counted and
    // copied with the last frame.
    if (flushed) flush(d);
    d->ready_fidx = ready_index(d, flushed);
    const bool finished = d->ready_fidx == last;
    // Has to precede copy_samples: output_samples gets copies, which later processing of
    // vocoder_samples would not reach.
    normalise_energy(d);
    // Set before the callback runs, so that a callback fetching audio through
    // QNDNN_dnnspurt_fill_abuf_wav also gets the trailing pause.
    if (finished) d->progress = QNDNN_DNNSPURT_VOCODED;
    align_pause(d);
    copy_samples(d);
    if (finished) {
      const int64_t short_by =
          static_cast<int64_t>(d->expected_samples) - QNTP_doublearray_sz(d->output_samples);
      // short_by is zero or negative when the output is long enough, and append_zeros then does
      // nothing.
      append_zeros(d->output_samples, short_by);
      d->write_offset = static_cast<int32_t>(QNTP_doublearray_sz(d->output_samples));
    }
    fade_in(d);
    if (finished) fade_out(d);
    // Compared with the value at the start of the round, not with the frame before: once readiness
    // has advanced, the callback runs for every further frame of the round.
    if (d->ready_fidx > ready_at_start && d->vocoder_callback) d->vocoder_callback(d, d->vocoder_user);
  }
  d->first_round = 0;
}

}  // namespace

namespace qn::dnn::spurt {

void run_vocoder(QNDNN_dnnspurt *d) {
  vocoding_round(d);
  // The prediction is complete: whatever the engine still holds back is vocoded and flushed.
  if (d->net_fidx >= d->network_frames - 1 && d->hold_fidx < d->output_frames - 1) {
    // The closing round is still limited by scaled_fidx, so raising the hold does not vocode
    // frames that have not been scaled.
    d->hold_fidx = d->output_frames - 1;
    vocoding_round(d);
  }
}

}  // namespace qn::dnn::spurt

extern "C" {

void QNDNN_dnnspurt_set_hold_fidx(QNDNN_dnnspurt *d, int32_t frame) {
  if (!d) return;
  // -1 holds back everything. With 10 output frames, 50 becomes 9 and -5 becomes -1. Frames
  // already vocoded are not taken back; a hold below them only makes the next round log a warning.
  d->hold_fidx = std::clamp(frame, -1, std::max(-1, d->output_frames - 1));
}

int QNDNN_dnnspurt_continue(const QNDNN_dnnspurt *d) {
  return d && d->vocoded_fidx < d->output_frames - 1 ? 1 : 0;
}

// Appends the samples from delivered up to the last one that no fade will change, so repeated
// calls hand over consecutive spans without overlap. It returns 1 even when there is nothing new,
// and 0 only for a null argument.
int QNDNN_dnnspurt_fill_abuf_wav(QNDNN_dnnspurt *d, QNDR_abuf *buffer) {
  if (!d || !buffer) return 0;
  if (d->progress != QNDNN_DNNSPURT_PREDICTING && d->progress != QNDNN_DNNSPURT_VOCODED)
    log(d, QNTP_LOGGER_WARN, "QNDNN_dnnspurt_fill_abuf", "progress warning",
        "vocoding and progress is not VOCODING or VOCODED");
  int64_t n = QNTP_doublearray_sz(d->output_samples);
  if (d->progress != QNDNN_DNNSPURT_VOCODED) {
    // The fades still change samples already made: the leading pause's until the fade-in has
    // run, the trailing pause's when the utterance is finished. Those wait; the rest goes.
    if (!d->fade_in_done) n = 0;
    // With 48000 samples expected and a trailing pause of 8000, at most 40000 go out before the
    // utterance is finished. The limit may be negative, and the comparison with delivered then
    // sends nothing.
    n = std::min<int64_t>(n, static_cast<int64_t>(d->expected_samples) - static_cast<int64_t>(d->srate * d->pause_end));
  }
  if (n > d->delivered) {
    log(d, QNTP_LOGGER_DEBUG, kVocode, "copying audio to abuf");
    QNDR_abuf_append_wav_span(buffer, d->output_samples, d->delivered, n - d->delivered);
    d->delivered = static_cast<int32_t>(n);
  }
  return 1;
}

// The last phone whose frames are all ready: -2 while even the leading pause is not, -1 when just
// that pause is, and n when the trailing pause is out too.
int32_t QNDNN_dnnspurt_ready_pidx(const QNDNN_dnnspurt *d) {
  if (!d || d->progress < QNDNN_DNNSPURT_PREDICTING) return -2;
  // A vocoded utterance is out whole, also for a vocoder that gives no samples of its own.
  if (d->progress == QNDNN_DNNSPURT_VOCODED || d->ready_fidx == d->output_frames - 1) return d->n;
  if (QNTP_doublearray_sz(d->vocoder_samples) == 0) return -2;
  for (int32_t p = -2;; ++p) {
    // Phone p + 1 is row p + 2, so its last frame is one before the start of row p + 3. With two
    // phones and rows starting at 0, 20, 30 and 45, ready frame 35 passes 19 and 29 but not 44,
    // and the result is phone 0. The loop ends at p = n - 2 at the latest.
    if (p + 3 <= d->n + 1 && iat(d->start, p + 3) - 1 > d->ready_fidx) return p;
    if (p + 2 >= d->n) return p + 1;
  }
}

// Sums the leading pause and the frames of the phones before p. With a pause of 1600 samples, 100
// samples a frame and counts of 5 and 8, phone 0 starts at 1600 and phone 1 at 2100; p = n gives
// 2900, where the trailing pause begins.
int32_t QNDNN_dnnspurt_first_sample(const QNDNN_dnnspurt *d, int32_t p) {
  if (!d) return -1;
  if (p < 0) return 0;
  if (p > d->n) return d->expected_samples;
  if (d->progress < QNDNN_DNNSPURT_ACF_INPUT_SET) return -1;
  int64_t s = static_cast<int64_t>(d->srate * d->pause_start + 0.5);
  for (int32_t k = 0; k < p && k < d->n; ++k) s += static_cast<int64_t>(d->frame_samples) * iat(d->counts, k + 1);
  // The sum is kept in 64 bits and held to the 32-bit range on return.
  return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

void QNDNN_dnnspurt_update_spurt(QNDNN_dnnspurt *d, QNDR_spurt *spurt) {
  if (!d || !spurt || d->n == 0) return;
  take_rate(d, spurt);
  // The audio's leading pause is the one the driver made (pauses under 1 ms are raised to it): the
  // utterance's phones start where the audio has them.
  if (static_cast<double>(spurt->pre_pau) != d->pause_start) {
    spurt->pre_pau = static_cast<float>(d->pause_start);
    QNDR_spurt_update_phone_timing(spurt);
  }
  const int64_t out = QNTP_doublearray_sz(d->output_samples);
  // The phones' first samples as QNDNN_dnnspurt_first_sample gives them (-1 before the frame
  // counts are set), summed as the loop goes: this runs at every delivery of the utterance.
  const bool known = d->progress >= QNDNN_DNNSPURT_ACF_INPUT_SET;
  auto clamped = [](int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); };
  int64_t at = static_cast<int64_t>(d->srate * d->pause_start + 0.5);
  for (int32_t p = 0; p < d->n; ++p) {
    const int64_t next_at = known ? at + static_cast<int64_t>(d->frame_samples) * iat(d->counts, p + 1) : at;
    // Phones already marked as having audio keep the sample counts they were given at an earlier
    // delivery.
    if (QNDR_spurt_phone_progress(spurt, p) < QNDR_PHONE_AUDIO) {
      const int32_t first = known ? clamped(at) : -1, next = known ? clamped(next_at) : -1;
      QNDR_spurt_update_phone_samples(spurt, p, next - first);
      if (out > next) QNDR_spurt_set_phone_progress(spurt, p, QNDR_PHONE_AUDIO);
    }
    // Advances for skipped phones as well, or the ones after them would be placed too early.
    at = next_at;
  }
}

int QNDNN_dnnspurt_set_dump_dir(QNDNN_dnnspurt *d, const char *path) {
  if (!d) return 0;
  if (!path) {
    QNTP_dystr_delete(d->dump_dir);
    // The null pointer is what switches dumping off in dump_parameters and
    // QNDNN_dnnspurt_param_tofile, and it keeps the deleted string from being used again.
    d->dump_dir = nullptr;
  } else if (d->dump_dir) {
    QNTP_dystr_replace(d->dump_dir, path, -1);
  } else {
    d->dump_dir = QNTP_dystr_new(path, -1);
  }
  return 1;
}

// Writes one feature's matrix to the given path, or without one to the spurt id plus the feature
// name in the dump directory. With neither a directory nor a usable id it returns without writing.
void QNDNN_dnnspurt_param_tofile(QNDNN_dnnspurt *d, int32_t code, const char *path) {
  if (!d || code < 1 || code >= QNDNN_FEATURE_COUNT) return;
  const char *name = QNDNN_feature_name(code);
  const QNTP_doublematrix *P = params_of(d, code);
  char message[96];
  if (!P) {
    std::snprintf(message, sizeof message, "\"%s\" has not been generated", name);
    log(d, QNTP_LOGGER_WARN, "not generated warning", message);
    return;
  }
  std::string target;
  if (path) {
    target = path;
  } else {
    // The spurt id comes from the markup: only its plain name is used, and only inside the
    // directory the caller chose.
    if (!d->dump_dir) return;
    const std::string id = qn::dnn::layers::FileDump::plain_name(
        QNDR_spurt_search_tag_attrib(d->spurt, -1, "spurt", -1, "spurt_id", -1, nullptr));
    if (id.empty()) return;
    target = std::string(QNTP_dystr_cstr(d->dump_dir)) + "/" + id + "." + name;
  }
  QNTP_doublematrix_tofile(P, target.c_str(), "%.15f");
  std::snprintf(message, sizeof message, "saved generated \"%s\" see data for file name", name);
  log(d, QNTP_LOGGER_INFO, "file save", message, target.c_str());
}

}  // extern "C"
