// Coded streams of unit audio come from voice files: a decoder walks the length bytes and hands
// each frame to its codec. Any bytes must decode without reading past the stream, with a result
// and a sample count that fit what was decoded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "unitaudio/qndr_celt.h"
#include "unitaudio/qndr_opus.h"

namespace {

// One decoder per rate for samples and one for the spectral mode (outputs stay installed).
QNDR_celtdec *celt(int k, bool spectral) {
  static const int32_t rates[] = {8000, 16000, 22050, 32000, 44100, 48000};
  static QNDR_celtdec *d[2][6] = {};
  QNDR_celtdec *&slot = d[spectral ? 1 : 0][k];
  if (!slot) {
    slot = QNDR_celtdec_new(8, rates[k]);
    if (!slot || (spectral && !QNDR_celtdec_set_spectral(slot))) abort();
  }
  return slot;
}

QNDR_opusdec *opus(int k) {
  static const int32_t rates[] = {8000, 16000, 44100, 48000};
  static QNDR_opusdec *d[4] = {};
  if (!d[k]) d[k] = QNDR_opusdec_new(16, rates[k]);
  return d[k];
}

}  // namespace

// Byte 0 picks the codec, rate and output; bytes 1 to 4 the start and extent in frames; the rest
// is the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const uint8_t pick = data[0];
  const int32_t start_frames = data[1] | (data[2] << 8);
  const int32_t extent_frames = data[3] | (data[4] << 8);
  std::vector<unsigned char> stream(data + 5, data + size);
  const int32_t n = static_cast<int32_t>(stream.size());
  QNDR_abuf *buf = QNDR_abuf_new(0);
  int32_t frame = 0, delay = 0, at = 0;
  if (pick & 0x80) {
    QNDR_opusdec *d = opus(pick % 4);
    buf->srate = d->srate;
    QNDR_opusdec_reset(d);
    frame = d->frame_size;
    delay = d->delay;
    at = QNDR_audmgr_opus_decode(d, stream.empty() ? nullptr : stream.data(), n, start_frames * frame / 7,
                                 extent_frames * frame / 3, buf);
  } else {
    const bool spectral = (pick & 0x40) != 0;
    QNDR_celtdec *d = celt(pick % 6, spectral);
    buf->srate = d->srate;
    QNDR_celtdec_reset(d);
    frame = d->frame_size;
    delay = d->delay;
    at = QNDR_audmgr_celt_decode(d, stream.empty() ? nullptr : stream.data(), n, start_frames * frame / 7,
                                 extent_frames * frame / 3, buf);
    if (spectral && (buf->wav_sz != 0 || QNTP_floatarray_sz(buf->coefs) !=
                                             QNTP_intarray_sz(buf->frame_ends) * static_cast<uint32_t>(frame)))
      abort();
  }
  // The buffer holds whole frames; the result is the frames passed over minus the delay.
  if (buf->wav_sz % frame != 0 || (at + delay) % frame != 0 || at + delay < 0) abort();
  if (static_cast<int64_t>(buf->wav_sz) / frame + (at + delay) / frame > n) abort();
  QNDR_abuf_delete(buf);
  return 0;
}
