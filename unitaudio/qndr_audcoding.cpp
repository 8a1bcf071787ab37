// The rate table, the bytes-per-frame and delay rules, the output stream, and the process-wide
// caches of libopus custom modes and decoder delays.
#include <opus/opus.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "unitaudio/qndr_audcoding_internal.h"
#include "unitaudio/qndr_opus.h"

namespace qn::ua {

// Turns a sample rate into what the codec wrappers need: frame size, byte limit per frame, decoder
// delay and an output buffer. The frame size from the rate table feeds the byte and delay rules
// and is half the key of the mode cache. opus_delay looks in its cache first, then asks a
// short-lived libopus object, which on the custom path draws on opus_shared_mode. Both caches
// share one mutex. An encoder's stream goes through reset_stream before grow_stream may extend it.
RateConfig rate_config(int32_t rate) {
  switch (rate) {
    case 8000: return {160, 16, 24};
    case 16000: return {320, 24, 30};
    case 22050: return {480, 30, 36};
    case 32000: return {640, 36, 48};
    case 44100: return {864, 42, 58};
    case 48000: return {960, 48, 64};
    default: return {512, 48, 48};
  }
}

namespace {

// Rounds bits to the nearest byte. From 2044 bits on the rounding would give 256, which one length
// byte cannot hold, hence the cap at 255.
int32_t bytes_rule(int64_t v) { return v >= 2044 ? 255 : static_cast<int32_t>((v + 4) / 8); }

}  // namespace

int32_t opus_bytes_per_frame(int32_t kbps, int32_t frame, int32_t rate) {
  if (rate <= 0) return 0;
  // 24 kbit/s with 320 samples at 16000 Hz gives 960 bits, so 120 bytes: double the nominal 60.
  return bytes_rule(static_cast<int64_t>(kbps) * frame * 2000 / rate);
}

int32_t celt_bytes_per_frame(int32_t kbps, int32_t frame, int32_t rate) {
  if (rate <= 0) return 0;
  return bytes_rule(static_cast<int64_t>(kbps) * 1000 * frame / rate);
}

// Picks the largest split (8, 4, 2 or 1 short blocks) the frame's duration allows and takes one
// block, rounded down to a multiple of 4. 320 samples at 16000 Hz: 24000 >= 16000, so lm is 3 and
// the delay 40; 512 at 48000 Hz reaches only lm 2 and gives 128.
int32_t celt_delay(int32_t frame, int32_t rate) {
  int lm = 0;
  if (static_cast<int64_t>(frame) * 75 >= rate)
    lm = 3;
  else if (static_cast<int64_t>(frame) * 150 >= rate)
    lm = 2;
  else if (static_cast<int64_t>(frame) * 300 >= rate)
    lm = 1;
  return (frame >> lm) / 4 * 4;
}

bool opus_uses_custom(int32_t rate) { return rate >= 50000 || rate == 32000 || rate == 44100; }

bool opus_rate_served(int32_t rate) {
  if (opus_uses_custom(rate)) return rate == 44100;
  const int32_t frame = rate_config(rate).frame;
  // Opus frames last 2.5, 5, 10, 20, 40 or 60 ms: 400 x frame is the rate times 1, 2, 4, 8, 16
  // or 24, and the rate one of libopus's five.
  const bool opus_rate =
      rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
  // Compared in whole numbers to avoid rounding: 320 samples at 16000 Hz give 128000, 8 times the
  // rate, so 20 ms.
  const int64_t f400 = 400 * static_cast<int64_t>(frame);
  bool duration = false;
  for (int k : {1, 2, 4, 8, 16, 24})
    if (f400 == static_cast<int64_t>(rate) * k) duration = true;
  return opus_rate && duration;
}

namespace {

std::mutex &cache_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: the modes outlive every encoder and decoder, whenever the process ends.
std::map<std::pair<int32_t, int32_t>, OpusCustomMode *> &mode_cache() {
  static auto *m = new std::map<std::pair<int32_t, int32_t>, OpusCustomMode *>;
  return *m;
}

std::map<int32_t, int32_t> &delay_cache() {
  static auto *m = new std::map<int32_t, int32_t>;
  return *m;
}

}  // namespace

OpusCustomMode *opus_shared_mode(int32_t rate, int32_t frame, int *error) {
  int err = OPUS_OK;
  OpusCustomMode *mode = nullptr;
  {
    // Held across the creation too, so that two threads asking for the same pair cannot each make
    // a mode.
    std::lock_guard<std::mutex> lock(cache_mutex());
    auto it = mode_cache().find({rate, frame});
    if (it != mode_cache().end()) {
      mode = it->second;
    } else {
      mode = opus_custom_mode_create(rate, frame, &err);
      if (mode) {
        try {
          mode_cache()[{rate, frame}] = mode;
        } catch (...) {
          // A mode the cache could not take would have no owner, so it is destroyed and the call
          // fails; a later call tries again.
          opus_custom_mode_destroy(mode);
          mode = nullptr;
          err = OPUS_ALLOC_FAIL;
        }
      } else if (err == OPUS_OK) {
        err = OPUS_ALLOC_FAIL;
      }
    }
  }
  if (error) *error = mode ? OPUS_OK : err;
  return mode;
}

namespace {

bool ask_delay(int32_t rate, int32_t *delay, int *error) {
  const RateConfig c = rate_config(rate);
  // Starts negative so that a request that succeeds without filling in a value is caught by the
  // check below.
  opus_int32 v = -1;
  int r = OPUS_OK;
  if (opus_uses_custom(rate)) {
    OpusCustomMode *mode = opus_shared_mode(rate, c.frame, &r);
    if (!mode) {
      *error = r;
      return false;
    }
    OpusCustomDecoder *d = opus_custom_decoder_create(mode, 1, &r);
    if (!d) {
      *error = r == OPUS_OK ? OPUS_ALLOC_FAIL : r;
      return false;
    }
    r = opus_custom_decoder_ctl(d, OPUS_GET_LOOKAHEAD(&v));
    // Only the decoder goes; the mode belongs to the cache and other codecs may be using it.
    opus_custom_decoder_destroy(d);
  } else {
    QNDR_opusenc *e = QNDR_opusenc_new_bitrate(10, 16, rate, c.opus_kbps);
    if (!e || !e->state) {
      QNDR_opusenc_delete(e);
      *error = OPUS_BAD_ARG;
      return false;
    }
    r = opus_encoder_ctl(static_cast<OpusEncoder *>(e->state), OPUS_GET_LOOKAHEAD(&v));
    QNDR_opusenc_delete(e);
  }
  if (r != OPUS_OK || v < 0) {
    *error = r != OPUS_OK ? r : OPUS_INTERNAL_ERROR;
    return false;
  }
  *delay = v;
  return true;
}

}  // namespace

bool opus_delay(int32_t rate, int32_t *delay, int *error) {
  int err = OPUS_OK;
  {
    std::lock_guard<std::mutex> lock(cache_mutex());
    auto it = delay_cache().find(rate);
    if (it != delay_cache().end()) {
      *delay = it->second;
      if (error) *error = OPUS_OK;
      return true;
    }
  }
  // Asked outside the lock: the custom path takes it again for the mode.
  int32_t v = 0;
  // Two threads may both miss and ask at once; they store the same value, so the repeat costs only
  // time. Failures are not remembered.
  if (!ask_delay(rate, &v, &err)) {
    if (error) *error = err;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(cache_mutex());
    try {
      // Remembering is optional: if the insertion throws, the delay is still returned and the next
      // call asks again.
      delay_cache()[rate] = v;
    } catch (...) {
    }
  }
  *delay = v;
  if (error) *error = OPUS_OK;
  return true;
}

bool reset_stream(const OutStream &s) {
  const int64_t keep = 2 * static_cast<int64_t>(s.rate);
  if (keep <= 0) return false;
  // The old bytes are not needed, so an oversized buffer is replaced rather than reallocated. If
  // allocation fails, the capacity becomes 0 to match the null pointer.
  if (!*s.data || *s.cap > keep) {
    QNTP_free(*s.data);
    *s.data = static_cast<unsigned char *>(QNTP_malloc(static_cast<size_t>(keep)));
    *s.cap = *s.data ? keep : 0;
  }
  *s.used = 0;
  return *s.data != nullptr;
}

// Leaves the capacity strictly above need: at 16000 Hz, a need of 32000 with a capacity of 32000
// grows to 64000. The rate must be positive or the loop would not advance; reset_stream refuses
// others beforehand.
bool grow_stream(const OutStream &s, int64_t need) {
  const int64_t step = 2 * static_cast<int64_t>(s.rate);
  int64_t cap = *s.cap;
  while (need >= cap) cap += step;
  if (cap > INT32_MAX) return false;  // a stretch's byte length is a 32-bit value of the store
  // Kept apart from the stream's own pointer, which with its capacity changes only once the new
  // block is there.
  void *grown = QNGEN_realloc(*s.data, static_cast<size_t>(cap));
  if (!grown) return false;
  *s.data = static_cast<unsigned char *>(grown);
  *s.cap = cap;
  return true;
}

void take_decoder_rate(QNDR_abuf *buf, int32_t rate) {
  if (buf->srate == rate) return;
  QNTP_errout_printf("ERROR: ab->rate %d != %d\n", buf->srate, rate);
  buf->srate = rate;
  QNDR_abuf_clear(buf);
}

}  // namespace qn::ua
