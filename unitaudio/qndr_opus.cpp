// Opus encoder and decoder objects of the unit-audio store, over libopus's standard and
// custom-mode interfaces.
#include "unitaudio/qndr_opus.h"

#include <opus/opus.h>

#include <cstdio>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_mem.h"
#include "unitaudio/qndr_audcoding_internal.h"

using namespace qn::ua;

namespace {

// Each format passed in must hold exactly one %s, which the libopus text for the code fills. It
// only reports; releasing whatever was already made stays with the caller.
void creation_failed(const char *format, int error) {
  QNTP_errout_printf(format, opus_strerror(error));
}

// The four requests every encoder gets, each result checked. A custom-mode encoder has no
// signal type (libopus answers OPUS_UNIMPLEMENTED): the voice hint means nothing to it.
int configure(QNDR_opusenc *e, int32_t kbps) {
  // The product is formed in 64 bits so that an oversized request is refused instead of wrapping:
  // 24 gives 24000, while 3000000 gives 3000000000, which is above INT32_MAX and returns
  // OPUS_BAD_ARG before any request reaches libopus.
  const int64_t bitrate = static_cast<int64_t>(kbps) * 1000;
  if (bitrate <= 0 || bitrate > INT32_MAX) return OPUS_BAD_ARG;
  const opus_int32 b = static_cast<opus_int32>(bitrate);
  int r;
  // The mode pointer alone tells which libopus type sits behind the untyped state, so the caller
  // must have set both before calling here.
  if (e->mode) {
    OpusCustomEncoder *st = static_cast<OpusCustomEncoder *>(e->state);
    if ((r = opus_custom_encoder_ctl(st, OPUS_SET_COMPLEXITY(e->complexity))) != OPUS_OK) return r;
    if ((r = opus_custom_encoder_ctl(st, OPUS_SET_BITRATE(b))) != OPUS_OK) return r;
    if ((r = opus_custom_encoder_ctl(st, OPUS_SET_VBR(0))) != OPUS_OK) return r;
    r = opus_custom_encoder_ctl(st, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    return r == OPUS_UNIMPLEMENTED ? OPUS_OK : r;
  }
  OpusEncoder *st = static_cast<OpusEncoder *>(e->state);
  if ((r = opus_encoder_ctl(st, OPUS_SET_COMPLEXITY(e->complexity))) != OPUS_OK) return r;
  if ((r = opus_encoder_ctl(st, OPUS_SET_BITRATE(b))) != OPUS_OK) return r;
  if ((r = opus_encoder_ctl(st, OPUS_SET_VBR(0))) != OPUS_OK) return r;
  return opus_encoder_ctl(st, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
}

// The mode must still be set when this runs, since it picks the matching destroy function; callers
// clear it only afterwards. The mode itself is shared by the whole process and is not destroyed
// here.
void destroy_encoder_state(QNDR_opusenc *e) {
  if (!e->state) return;
  if (e->mode)
    opus_custom_encoder_destroy(static_cast<OpusCustomEncoder *>(e->state));
  else
    opus_encoder_destroy(static_cast<OpusEncoder *>(e->state));
  // Clearing the pointer makes a second call return at once, so a failed creation followed by a
  // delete destroys the state once.
  e->state = nullptr;
}

void destroy_decoder_state(QNDR_opusdec *d) {
  if (!d->state) return;
  if (d->mode)
    opus_custom_decoder_destroy(static_cast<OpusCustomDecoder *>(d->state));
  else
    opus_decoder_destroy(static_cast<OpusDecoder *>(d->state));
  d->state = nullptr;
}

}  // namespace

extern "C" {

QNDR_opusenc *QNDR_opusenc_new(int32_t complexity, int32_t codec, int32_t rate) {
  return QNDR_opusenc_new_bitrate(complexity, codec, rate, rate_config(rate).opus_kbps);
}

QNDR_opusenc *QNDR_opusenc_new_bitrate(int32_t complexity, int32_t codec, int32_t rate,
                                       int32_t kbps) {
  // Several returns below hand the object out with fields not yet written, so the null state that
  // marks an encoder without a codec has to come from the allocation itself.
  QNDR_opusenc *e = static_cast<QNDR_opusenc *>(QNTP_malloc(sizeof(QNDR_opusenc)));
  if (!e) return nullptr;
  const RateConfig c = rate_config(rate);
  e->frame_size = c.frame;
  if (codec != 8 && codec != 16) return e;
  e->codec = codec;
  e->srate = rate;
  e->complexity = complexity;
  // For 16000 Hz at 24 kbit/s and 320 samples this is (24 x 320 x 2000 / 16000 + 4) / 8 = 120
  // bytes, twice the nominal 60.
  e->bytes_per_frame = opus_bytes_per_frame(kbps, c.frame, rate);
  int err = OPUS_OK;
  if (!opus_uses_custom(rate)) {
    // A refused rate never reaches libopus, so err still holds OPUS_OK here and OPUS_BAD_ARG is
    // reported in its place.
    if (!opus_rate_served(rate)) {
      creation_failed(
          "ERROR: failed to create Opus encoder - this sample rate is probably unsupported, "
          "message: '%s'\n",
          OPUS_BAD_ARG);
      return e;
    }
    e->state = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    if (!e->state) {
      creation_failed(
          "ERROR: failed to create Opus encoder - this sample rate is probably unsupported, "
          "message: '%s'\n",
          err);
      return e;
    }
  } else {
    OpusCustomMode *mode = opus_rate_served(rate) ? opus_shared_mode(rate, c.frame, &err) : nullptr;
    if (!mode) {
      creation_failed("ERROR: failed to create Opus mode, message '%s'\n",
                      opus_rate_served(rate) ? err : OPUS_BAD_ARG);
      return e;
    }
    // Set before the state exists because configure and destroy_encoder_state both choose the
    // custom-mode calls by it. If creation fails it is cleared again, not freed, as other objects
    // may use the same mode.
    e->mode = mode;
    e->state = opus_custom_encoder_create(mode, 1, &err);
    if (!e->state) {
      creation_failed("ERROR: failed to create Opus custom encoder, message: '%s'\n", err);
      e->mode = nullptr;
      return e;
    }
  }
  const int r = configure(e, kbps);
  if (r != OPUS_OK) {
    // The message is chosen and the state destroyed while the mode is still set; clearing it
    // earlier would send a custom state to the standard destroy function.
    creation_failed(e->mode ? "ERROR: failed to create Opus custom encoder, message: '%s'\n"
                            : "ERROR: failed to create Opus encoder - this sample rate is "
                              "probably unsupported, message: '%s'\n",
                    r);
    destroy_encoder_state(e);
    e->mode = nullptr;
    return e;
  }
  e->frame = static_cast<int16_t *>(QNTP_malloc(sizeof(int16_t) * static_cast<size_t>(c.frame)));
  e->out_cap = 2 * static_cast<int64_t>(rate);
  e->out = static_cast<unsigned char *>(QNTP_malloc(static_cast<size_t>(e->out_cap)));
  // One of the two allocations may have succeeded, so both are released, and the pointers are
  // nulled so that a later delete does not free them again. The caller still gets an object, only
  // without codec state.
  if (!e->frame || !e->out) {
    destroy_encoder_state(e);
    e->mode = nullptr;
    QNTP_free(e->frame);
    QNTP_free(e->out);
    e->frame = nullptr;
    e->out = nullptr;
    e->out_cap = 0;
  }
  return e;
}

void QNDR_opusenc_delete(QNDR_opusenc *encoder) {
  if (!encoder) return;
  destroy_encoder_state(encoder);
  QNTP_free(encoder->frame);
  QNTP_free(encoder->out);
  QNTP_free(encoder);
}

// Unlike the encoder, a decoder whose creation fails is not returned as an empty object: the
// caller gets null. Only a codec other than 8 or 16 yields an object without state, which decode
// and reset answer with 0.
QNDR_opusdec *QNDR_opusdec_new(int32_t codec, int32_t rate) {
  QNDR_opusdec *d = static_cast<QNDR_opusdec *>(QNTP_malloc(sizeof(QNDR_opusdec)));
  if (!d) return nullptr;
  const RateConfig c = rate_config(rate);
  d->frame_size = c.frame;
  if (codec != 8 && codec != 16) return d;
  int err = OPUS_OK;
  if (!opus_uses_custom(rate)) {
    d->state = opus_rate_served(rate) ? opus_decoder_create(rate, 1, &err) : nullptr;
    if (!d->state) {
      creation_failed("ERROR: Failed to create Opus custom decoder, message '%s'\n",
                      opus_rate_served(rate) ? err : OPUS_BAD_ARG);
      QNTP_free(d);
      return nullptr;
    }
  } else {
    OpusCustomMode *mode = opus_rate_served(rate) ? opus_shared_mode(rate, c.frame, &err) : nullptr;
    if (!mode) {
      creation_failed("ERROR: failed to create Opus custom mode, message '%s'\n",
                      opus_rate_served(rate) ? err : OPUS_BAD_ARG);
      QNTP_free(d);
      return nullptr;
    }
    d->mode = mode;
    d->state = opus_custom_decoder_create(mode, 1, &err);
    if (!d->state) {
      creation_failed("ERROR: Failed to create Opus custom decoder, message '%s'\n", err);
      QNTP_free(d);
      return nullptr;
    }
  }
  int32_t delay = 0;
  if (!opus_delay(rate, &delay, &err)) {
    creation_failed("ERROR: Failed to create Opus custom decoder, message '%s'\n", err);
    // From here on a libopus state exists, so failures go through the full delete; the plain free
    // used above would leak that state.
    QNDR_opusdec_delete(d);
    return nullptr;
  }
  d->codec = codec;
  d->srate = rate;
  d->delay = delay;
  // Even the smallest frame, 160 samples, gives 320 bytes, more than the 255 a one-byte length can
  // announce.
  d->payload = static_cast<unsigned char *>(QNTP_malloc(2 * static_cast<size_t>(c.frame)));
  if (!d->payload) {
    QNDR_opusdec_delete(d);
    return nullptr;
  }
  return d;
}

void QNDR_opusdec_delete(QNDR_opusdec *decoder) {
  if (!decoder) return;
  destroy_decoder_state(decoder);
  QNTP_free(decoder->payload);
  QNTP_free(decoder);
}

// Only libopus's signal history is dropped; the rate, frame size, delay and payload buffer stay,
// so the decoder can take an unrelated stretch without being made again.
int QNDR_opusdec_reset(QNDR_opusdec *decoder) {
  if (!decoder || !decoder->state) return 0;
  const int r = decoder->mode
                    ? opus_custom_decoder_ctl(static_cast<OpusCustomDecoder *>(decoder->state),
                                              OPUS_RESET_STATE)
                    : opus_decoder_ctl(static_cast<OpusDecoder *>(decoder->state), OPUS_RESET_STATE);
  return r == OPUS_OK ? 1 : 0;
}

int QNDR_audmgr_opus_encode(QNDR_opusenc *encoder, const int16_t *samples, int64_t byte_count) {
  if (!encoder) return 0;
  void *st = encoder->state;
  const bool custom = encoder->mode != nullptr;
  const int32_t frame = encoder->frame_size;
  // Hides the two interfaces from encode_object, which does the framing. The result is libopus's
  // own: the bytes written, or a negative error code that failed can turn into text.
  auto encode = [st, custom, frame](const int16_t *pcm, unsigned char *out, int max) {
    return custom ? opus_custom_encode(static_cast<OpusCustomEncoder *>(st), pcm, frame, out, max)
                  : opus_encode(static_cast<OpusEncoder *>(st), pcm, frame, out, max);
  };
  auto failed = [](int code) {
    QNTP_errout_printf("ERROR: Opus failed with message '%s' while encoding. Aborting.\n",
                       opus_strerror(code));
  };
  return encode_object(encoder, samples, byte_count, encode, failed);
}

// The bytes remain the encoder's: read no more than the filled count, and do not keep the pointer
// past the next encode or the delete.
const unsigned char *QNDR_audmgr_opus_encode_compressed(const QNDR_opusenc *encoder) {
  return encoder ? encoder->out : nullptr;
}

int64_t QNDR_audmgr_opus_encode_compressed_filled(const QNDR_opusenc *encoder) {
  return encoder ? encoder->out_used : 0;
}

int32_t QNDR_audmgr_opus_decode(QNDR_opusdec *decoder, const unsigned char *stream,
                                int32_t length, int32_t start, int32_t extent, QNDR_abuf *buffer) {
  if (!decoder || !buffer || !decoder->state) return 0;
  void *st = decoder->state;
  const bool custom = decoder->mode != nullptr;
  const int32_t frame = decoder->frame_size;
  const int32_t rate = decoder->srate;
  auto report = [](int code) {
    QNTP_errout_printf("ERROR: Opus decode error '%s', corrupted stream?\n", opus_strerror(code));
  };
  auto decode = [&](const unsigned char *payload, int32_t n) {
    // This comes before the append because a change of rate clears the buffer; done afterwards, it
    // would throw away the frame just decoded.
    take_decoder_rate(buffer, rate);
    return append_frame(buffer, frame, [&](int16_t *out) {
      const int r = custom ? opus_custom_decode(static_cast<OpusCustomDecoder *>(st), payload, n, out, frame)
                           : opus_decode(static_cast<OpusDecoder *>(st), payload, n, out, frame, 0);
      // Every frame of a stream holds exactly one frame of samples; anything else is damage.
      if (r != frame) report(r < 0 ? r : OPUS_INVALID_PACKET);
      // False tells append_frame that the frame is not usable. With 320-sample frames, a packet
      // that decodes to 160 samples is refused just like one that returns an error.
      return r == frame;
    });
  };
  // Reads the size anew at each call, since every appended frame changes it.
  auto count = [buffer] { return static_cast<int64_t>(buffer->wav_sz); };
  auto truncated = [&report] { report(OPUS_INVALID_PACKET); };
  // With 320-sample frames and an extent of 1600, decoding stops after the frame that takes the
  // buffer beyond 1600 + 21 x 320 = 8320 samples.
  return decode_stretch(frame, decoder->delay, decoder->payload, 2 * frame, stream, length, start,
                        extent, decode, count, truncated);
}

int32_t TEMP_opus_decode_test(QNDR_opusdec *decoder, const QNDR_opusenc *encoder,
                              QNDR_abuf *buffer) {
  // An extent of 0 asks for everything up to the end of the stream, so the round trip covers all
  // coded frames.
  return decode_output(encoder, [&](const unsigned char *stream, int32_t n) {
    return QNDR_audmgr_opus_decode(decoder, stream, n, 0, 0, buffer);
  });
}

}  // extern "C"
