// What the Opus and unit-audio codec wrappers share: the frame size and bit rates of each sample
// rate, the bytes-per-frame rules, the stream format (one length byte, then that many bytes of
// payload, frame after frame) with the encoding loop and the decoding walk over it, and the
// process-wide caches of libopus custom modes and decoder delays.
#ifndef QN_UNITAUDIO_QNDR_AUDCODING_INTERNAL_H
#define QN_UNITAUDIO_QNDR_AUDCODING_INTERNAL_H

#include <opus/opus_custom.h>
#include <stdint.h>

#include "audio/qndr_abuf.h"

namespace qn::ua {

// Frame size and bit rates (kbit/s) of a sample rate; every rate outside the table gets 512
// samples and 48 kbit/s for both codecs.
struct RateConfig {
  int32_t frame;
  int32_t opus_kbps;
  int32_t celt_kbps;
};
RateConfig rate_config(int32_t rate);

// The most a coded frame may take: twice the nominal size at the bit rate for Opus, the nominal
// size for the unit-audio codec; 255 (what one length byte can say) when more.
int32_t opus_bytes_per_frame(int32_t kbps, int32_t frame, int32_t rate);
int32_t celt_bytes_per_frame(int32_t kbps, int32_t frame, int32_t rate);
// The unit-audio codec's decoder delay: the overlap of the mode made for the rate and frame size.
int32_t celt_delay(int32_t frame, int32_t rate);

// Which libopus interface serves a rate: the standard one below 50000 Hz except at 32000 and
// 44100 Hz, the custom-mode one otherwise.
bool opus_uses_custom(int32_t rate);
// Rates each interface can actually serve with the table's frame size. The standard interface
// takes 20 ms frames at 8000, 16000 and 48000 Hz only (the 512-sample frames of 12000 and 24000
// Hz are no Opus frame duration, 22050 Hz no Opus rate). Of the custom-mode rates only 44100 Hz
// is left: libopus's custom decoder aborts at 50000 Hz and above, and at 32000 Hz it misreads its
// own encoder's frames (its band coder's scratch runs into live data), so that speech comes out
// saturated.
bool opus_rate_served(int32_t rate);

// The custom mode of a rate and frame size, made once for the process and shared read-only by
// every encoder and decoder (never destroyed); null with *error set when libopus refuses it.
OpusCustomMode *opus_shared_mode(int32_t rate, int32_t frame, int *error);
// The Opus decoder delay of a rate, asked once per rate and remembered: for the standard
// interface the look-ahead of an encoder of the store's configuration, for the custom interface
// the look-ahead the decoder reports (libopus does not answer it for a custom encoder). False
// with *error set when it cannot be had.
bool opus_delay(int32_t rate, int32_t *delay, int *error);

// The output stream of an encoder, the state the encoding loop works on.
struct OutStream {
  unsigned char **data;
  int64_t *cap;
  int64_t *used;
  int32_t rate;  // the stream grows by 2 x rate bytes
};

// Encodes byte_count / 2 samples in frames of `frame` samples into the stream, which is first
// reset (shrunk back to 2 x rate bytes when it grew beyond). The last frame carries the rest of
// the samples followed by zeros, so there are floor(S / frame) + 1 frames. encode(frame samples,
// out, max) returns the frame's byte count or a negative code; on a negative code failed(code)
// reports and the stream is emptied. True when every frame was coded.
template <class Encode, class Failed>
bool encode_stretch(const OutStream &s, int16_t *frame_buf, int32_t frame, int32_t max_bytes,
                    const int16_t *samples, int64_t byte_count, Encode encode, Failed failed);

// What the decoding walk does with each frame: decode(payload, n) decodes one frame (normal
// output appends its samples to the buffer, spectral output its coefficients) and returns false
// when the codec refused it; count() is the buffer's sample or coefficient count, which the
// limit is measured on; truncated() reports a length byte that runs past the stream.
// The walk copies each payload into `payload` (payload_cap bytes) before decoding it.
//
// Decoding starts 20 frames (the codec's warm-up) before start: frames that begin before
// start - 20 x frame are passed over. With extent > 0 it stops after the frame that takes the
// count beyond extent + 21 x frame: the warm-up, the extent and one frame more. The result is the position in the stretch of the buffer's first new
// sample: the samples passed over minus the codec delay (negative while the delay is not yet
// covered). A stream of length 0 or less gives -delay at once.
template <class Decode, class Count, class Truncated>
int32_t decode_stretch(int32_t frame, int32_t delay, unsigned char *payload, int32_t payload_cap,
                       const unsigned char *stream, int32_t length, int32_t start, int32_t extent,
                       Decode decode, Count count, Truncated truncated);

// The buffer takes the decoder's rate (and is cleared) when it has another one, with the
// message "ERROR: ab->rate %d != %d\n".
void take_decoder_rate(QNDR_abuf *buf, int32_t rate);

// The encoding of a stretch by an encoder object (QNDR_opusenc and QNDR_celtenc share their
// field names), encode(frame samples, out, max) coding one frame: 1, or 0 with the stream
// emptied, without codec state or when a frame fails.
template <class Enc, class Encode, class Failed>
int encode_object(Enc *e, const int16_t *samples, int64_t byte_count, Encode encode, Failed failed) {
  if (!e) return 0;
  if (!e->state) {
    e->out_used = 0;
    return 0;
  }
  const OutStream s{&e->out, &e->out_cap, &e->out_used, e->srate};
  return encode_stretch(s, e->frame, e->frame_size, e->bytes_per_frame, samples, byte_count, encode, failed) ? 1
                                                                                                            : 0;
}

// An encoder's whole output stream handed to decode(stream, length).
template <class Enc, class Decode>
int32_t decode_output(const Enc *e, Decode decode) {
  if (!e) return 0;
  return decode(e->out, e->out_used > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e->out_used));
}

// One frame of samples appended to the buffer: decode(out) writes `frame` samples into the room
// made for them and says whether the codec took the frame.
template <class Decode>
bool append_frame(QNDR_abuf *buf, int32_t frame, Decode decode) {
  if (!QNDR_abuf_wav_extend(buf, frame)) return false;
  if (!decode(buf->wav + buf->wav_sz)) return false;
  buf->wav_sz += frame;
  return true;
}

// --- Template bodies -------------------------------------------------------------------------

bool grow_stream(const OutStream &s, int64_t need);
bool reset_stream(const OutStream &s);

template <class Encode, class Failed>
bool encode_stretch(const OutStream &s, int16_t *frame_buf, int32_t frame, int32_t max_bytes,
                    const int16_t *samples, int64_t byte_count, Encode encode, Failed failed) {
  if (!reset_stream(s)) return false;
  if (byte_count < 0 || (byte_count > 1 && !samples) || frame <= 0) return false;
  const int64_t total = byte_count / 2;
  const int64_t full = total / frame;
  unsigned char out[256];
  for (int64_t k = 0; k <= full; ++k) {
    const int64_t first = k * frame;
    const int64_t n = k < full ? frame : total - first;
    for (int64_t i = 0; i < n; ++i) frame_buf[i] = samples[first + i];
    for (int64_t i = n; i < frame; ++i) frame_buf[i] = 0;
    const int r = encode(frame_buf, out, max_bytes);
    if (r < 0 || r > 255) {
      failed(r < 0 ? r : -1);
      *s.used = 0;
      return false;
    }
    if (*s.used + r + 1 >= *s.cap && !grow_stream(s, *s.used + r + 1)) {
      *s.used = 0;
      return false;
    }
    (*s.data)[(*s.used)++] = static_cast<unsigned char>(r);
    for (int i = 0; i < r; ++i) (*s.data)[(*s.used)++] = out[i];
  }
  return true;
}

template <class Decode, class Count, class Truncated>
int32_t decode_stretch(int32_t frame, int32_t delay, unsigned char *payload, int32_t payload_cap,
                       const unsigned char *stream, int32_t length, int32_t start, int32_t extent,
                       Decode decode, Count count, Truncated truncated) {
  if (length <= 0 || !stream || frame <= 0) return -delay;
  int64_t skip = static_cast<int64_t>(start) - 20 * static_cast<int64_t>(frame);
  if (skip < 0) skip = 0;
  const bool limited = extent > 0;
  const int64_t limit = limited ? static_cast<int64_t>(extent) + 21 * static_cast<int64_t>(frame) : 0;
  int64_t passed = 0;
  int64_t pos = 0;
  while (pos < length) {
    const int32_t n = stream[pos];
    // A length byte is trusted only as far as the stream reaches.
    if (pos + 1 + n > length || n > payload_cap) {
      truncated();
      break;
    }
    if (passed < skip) {
      passed += frame;
      pos += 1 + n;
      continue;
    }
    for (int32_t i = 0; i < n; ++i) payload[i] = stream[pos + 1 + i];
    if (!decode(payload, n)) break;
    pos += 1 + n;
    if (limited && count() > limit) break;
  }
  int64_t result = passed - delay;
  if (result > INT32_MAX) result = INT32_MAX;
  return static_cast<int32_t>(result);
}

}  // namespace qn::ua

#endif
