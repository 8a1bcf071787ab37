// Signal tracks: pitch-mark files in, and the family of files a track saves to.
//
// A pitch-mark file comes from outside: its times decide how many marks are made, so every mark
// must advance inside the wave, which bounds the marks (and the unvoiced marks filled between
// them) by the wave's length.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/qndr_track.h"
#include "audio/qndr_waveio.h"
#include "foundation/qntp_char.h"
#include "foundation/qntp_file.h"
#include "foundation/qntp_number.h"

namespace {

void add_mark(QNDR_track *t, int64_t at, const char *label) {
  QNTP_intarray_add(t->marks, static_cast<int32_t>(at));
  QNDR_track_label_add(t, label, -1);
}

// Unvoiced marks every period from last while more than the gap remains before `to`, then one
// half-way to it.
void fill_gap(QNDR_track *t, int64_t *last, int64_t to, int64_t gap, int64_t period) {
  int64_t d = to - (*last + period);
  while (d > gap) {
    *last += period;
    add_mark(t, *last, "uv");
    d -= period;
  }
  add_mark(t, (*last + to) / 2, "uv");
}

std::string name(const char *base, const char *ext) { return std::string(base) + ext; }

void write_frame_line(FILE *f, const QNDR_track *t, int64_t j) {
  for (int32_t k = 0; k < t->vpf; ++k)
    std::fprintf(f, "%.6f ", static_cast<double>(QNTP_floatarray_idx(t->frames, j * t->vpf + k)));
  std::fputs("\n", f);
}

int16_t to_sample(float v) {
  double r = std::round(static_cast<double>(v));
  if (std::isnan(r)) return 0;
  if (r > 32767.0) return 32767;
  if (r < -32768.0) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

extern "C" {

int QNDR_track_load_pm(QNDR_track *track, const char *path, uint32_t srate, int32_t nsamples,
                       float max_gap, float period) {
  if (!track || !track->marks || !path) return 0;
  int64_t gap = static_cast<int64_t>(static_cast<double>(max_gap) * srate + 0.5);
  int64_t step = static_cast<int64_t>(static_cast<double>(period) * srate + 0.5);
  // A period of no samples would fill a gap forever.
  if (step <= 0) return 0;
  FILE *f = std::fopen(path, "r");
  if (!f) return 0;
  const int64_t end = nsamples;
  int64_t last = 0;
  char line[256];
  for (;;) {
    QNTP_fgets(line, sizeof line, f);
    int32_t len = static_cast<int32_t>(std::strlen(line));
    if (len == 0) break;
    int32_t flen = 0;
    const char *field = QNTP_strfield(line, len, 1, &flen);
    double at = field ? static_cast<double>(QNTP_atof(field, flen)) * srate + 0.5 : 0.0;
    if (!(at < static_cast<double>(end) + 1.0)) break;  // past the wave's end (or not a number)
    int64_t m = at > -1.0 ? static_cast<int64_t>(at) : -1;
    if (m == 0) break;
    if (m <= last) continue;
    if (m - last > gap) fill_gap(track, &last, m, gap, step);
    add_mark(track, m, "pm");
    last = m;
  }
  std::fclose(f);
  fill_gap(track, &last, end, gap, step);
  add_mark(track, end, "uv");
  track->srate = srate;
  return 1;
}

int QNDR_track_load_wavpm(QNDR_track *track, const char *pm_path, const char *wav_path,
                          float max_gap, float period) {
  if (!track) return 0;
  QNDR_abuf *buf = QNDR_riff_load(wav_path);
  if (!buf) return 0;
  for (int32_t i = 0; i < buf->wav_sz; ++i) QNTP_floatarray_add(track->wav, buf->wav[i]);
  track->srate = static_cast<uint32_t>(buf->srate);
  QNDR_abuf_delete(buf);
  return QNDR_track_load_pm(track, pm_path, track->srate, static_cast<int32_t>(QNTP_floatarray_sz(track->wav)),
                            max_gap, period);
}

void QNDR_track_save_frame_shift(const QNDR_track *track, const char *base, float frame_shift) {
  if (!track || !base) return;
  if (QNTP_floatarray_sz(track->values) > 0) QNTP_floatarray_write(track->values, name(base, ".exc").c_str());
  QNTP_floatarray_write(track->wav, name(base, ".raw").c_str());

  QNDR_abuf *buf = QNDR_abuf_new(static_cast<int32_t>(track->srate));
  int64_t n = QNTP_floatarray_sz(track->wav);
  if (buf && QNDR_abuf_wav_extend(buf, static_cast<int32_t>(n))) {
    float scale = track->kind == 2 ? 32768.0f : 1.0f;
    // Rounded to the nearest sample and held to 16 bits: a loud sample stays loud, it does not
    // wrap into a click.
    for (int64_t i = 0; i < n; ++i) buf->wav[i] = to_sample(QNTP_floatarray_idx(track->wav, i) * scale);
    buf->wav_sz = static_cast<int32_t>(n);
    QNDR_riff_save(buf, name(base, ".wav").c_str());
  }
  QNDR_abuf_delete(buf);

  int64_t nm = QNTP_intarray_sz(track->marks);
  if (nm > 0) {
    double rate = track->srate > 0 ? track->srate : 1.0;
    if (FILE *f = std::fopen(name(base, ".dat").c_str(), "w")) {
      for (int64_t j = 0; j < nm; ++j) {
        double prev = j > 0 ? QNTP_intarray_idx(track->marks, j - 1) / rate : 0.0;
        const char *label = QNDR_track_label_idx(track, static_cast<int32_t>(j));
        std::fprintf(f, "%.6f %.6f %s\n", prev, QNTP_intarray_idx(track->marks, j) / rate, label ? label : "B");
      }
      std::fclose(f);
    }
    if (FILE *f = std::fopen(name(base, ".lsp").c_str(), "w")) {
      if (track->vpf > 0)
        for (int64_t j = 0; j < nm; ++j) write_frame_line(f, track, j);
      std::fclose(f);
    }
    // Frames at a fixed shift: each takes the frame of the first mark at or after its centre.
    int64_t shift = static_cast<int64_t>(static_cast<float>(track->srate) * frame_shift);
    if (shift > 0) {
      if (FILE *f = std::fopen(name(base, ".lsp_fix").c_str(), "w")) {
        int64_t last = QNTP_intarray_idx(track->marks, nm - 1), j = 0;
        for (int64_t t = shift / 2; t < last; t += shift) {
          while (j < nm - 1 && QNTP_intarray_idx(track->marks, j) < t) ++j;
          write_frame_line(f, track, j);
        }
        std::fclose(f);
      }
    }
  }
  if (track->history) {
    if (FILE *f = std::fopen(name(base, ".mem").c_str(), "w")) {
      for (uint32_t i = 0; i < QNTP_floatarray_sz(track->history); ++i)
        std::fprintf(f, "%.6f\n", static_cast<double>(QNTP_floatarray_idx(track->history, i)));
      std::fclose(f);
    }
  }
}

void QNDR_track_save(const QNDR_track *track, const char *base) {
  QNDR_track_save_frame_shift(track, base, 0.01f);
}

}  // extern "C"
