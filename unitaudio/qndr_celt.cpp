// Unit-audio codec encoder and decoder objects of the unit-audio store.
#include "unitaudio/qndr_celt.h"

#include <cstdio>

#include "foundation/qntp_errout.h"
#include "foundation/qntp_floatarray.h"
#include "foundation/qntp_intarray.h"
#include "foundation/qntp_mem.h"
#include "unitaudio/qndr_audcoding_internal.h"

using namespace qn::ua;

extern "C" {

// Wraps the codec's custom modes in encoder and decoder objects for one channel of 16-bit audio,
// cut into frames whose size depends on the rate. The shared loops encode_object and
// decode_stretch walk the stream, and the code here hands them the codec call for one frame and
// the error report. Decoding appends samples to the buffer, or coefficients and band values once
// QNDR_celtdec_set_spectral has succeeded on that decoder. Codec state carries over between calls
// until QNDR_celtdec_reset.
QNDR_celtenc *QNDR_celtenc_new(int32_t complexity, int32_t codec, int32_t rate) {
  return QNDR_celtenc_new_bitrate(complexity, codec, rate, rate_config(rate).celt_kbps);
}

QNDR_celtenc *QNDR_celtenc_new_bitrate(int32_t complexity, int32_t codec, int32_t rate,
                                       int32_t kbps) {
  // The early returns below leave state, frame and out unassigned, so they and QNDR_celtenc_delete
  // depend on QNTP_malloc returning zeroed memory.
  QNDR_celtenc *e = static_cast<QNDR_celtenc *>(QNTP_malloc(sizeof(QNDR_celtenc)));
  if (!e) return nullptr;
  const RateConfig c = rate_config(rate);
  e->frame_size = c.frame;
  if (codec != 8) return e;
  e->codec = codec;
  e->srate = rate;
  e->complexity = complexity;
  // At 16000 Hz, 30 kbit/s and 320 samples, a frame holds 30000 * 320 / 16000 = 600 bits, which
  // gives (600 + 4) / 8 = 75 bytes.
  e->bytes_per_frame = celt_bytes_per_frame(kbps, c.frame, rate);
  int err = QUENLT_OK;
  QUENLTMode *mode = quenlt_mode_create(rate, c.frame, &err);
  if (!mode) {
    QNTP_errout_printf("ERROR: failed to create Celt mode, message '%s'\n", quenlt_strerror(err));
    return e;
  }
  e->state = quenlt_encoder_create_custom(mode, 1, &err);
  if (!e->state) {
    QNTP_errout_printf("ERROR: failed to create Celt custom encoder, message: '%s'\n",
                       quenlt_strerror(err));
    return e;
  }
  e->mode = mode;
  // Held in 64 bits because a kbps above 2147483 would overflow an int32_t here. The range test
  // below turns such a rate, or one that is zero or negative, into QUENLT_BAD_ARG.
  const int64_t bitrate = static_cast<int64_t>(kbps) * 1000;
  int r = quenlt_encoder_ctl(e->state, QUENLT_SET_COMPLEXITY, static_cast<int>(complexity));
  if (r == QUENLT_OK)
    r = bitrate > 0 && bitrate <= INT32_MAX
            ? quenlt_encoder_ctl(e->state, QUENLT_SET_BITRATE, static_cast<int>(bitrate))
            : QUENLT_BAD_ARG;
  e->frame = static_cast<int16_t *>(QNTP_malloc(sizeof(int16_t) * static_cast<size_t>(c.frame)));
  e->out_cap = 2 * static_cast<int64_t>(rate);
  e->out = static_cast<unsigned char *>(QNTP_malloc(static_cast<size_t>(e->out_cap)));
  // A refused request and a failed allocation share this exit. Clearing state marks the encoder as
  // unable to encode, and clearing the freed pointers keeps QNDR_celtenc_delete from freeing them
  // twice.
  if (r != QUENLT_OK || !e->frame || !e->out) {
    if (r != QUENLT_OK)
      QNTP_errout_printf("ERROR: failed to create Celt custom encoder, message: '%s'\n",
                         quenlt_strerror(r));
    quenlt_encoder_destroy(e->state);
    e->state = nullptr;
    e->mode = nullptr;
    QNTP_free(e->frame);
    QNTP_free(e->out);
    e->frame = nullptr;
    e->out = nullptr;
    e->out_cap = 0;
  }
  return e;
}

void QNDR_celtenc_delete(QNDR_celtenc *encoder) {
  if (!encoder) return;
  quenlt_encoder_destroy(encoder->state);
  quenlt_mode_destroy(encoder->mode);
  QNTP_free(encoder->frame);
  QNTP_free(encoder->out);
  QNTP_free(encoder);
}

// Unlike the encoder, a codec failure here frees the object and returns null. With a codec other
// than 8 the object carries just its frame size, and QNDR_audmgr_celt_decode returns 0 for it.
QNDR_celtdec *QNDR_celtdec_new(int32_t codec, int32_t rate) {
  QNDR_celtdec *d = static_cast<QNDR_celtdec *>(QNTP_malloc(sizeof(QNDR_celtdec)));
  if (!d) return nullptr;
  const RateConfig c = rate_config(rate);
  d->frame_size = c.frame;
  if (codec != 8) return d;
  int err = QUENLT_OK;
  QUENLTMode *mode = quenlt_mode_create(rate, c.frame, &err);
  if (!mode) {
    QNTP_errout_printf("ERROR: failed to create Celt mode, message '%s'\n", quenlt_strerror(err));
    QNTP_free(d);
    return nullptr;
  }
  d->state = quenlt_decoder_create_custom(mode, 1, &err);
  if (!d->state) {
    QNTP_errout_printf("ERROR: Failed to create Celt custom decoder, message '%s'\n",
                       quenlt_strerror(err));
    QNTP_free(d);
    return nullptr;
  }
  d->mode = mode;
  d->codec = codec;
  d->srate = rate;
  // 320 samples at 16000 Hz last 1/50 s, so LM is 3 and the delay is 320 >> 3 = 40 samples,
  // already a multiple of 4.
  d->delay = celt_delay(c.frame, rate);
  // This size must match the 2 * frame limit that QNDR_audmgr_celt_decode passes to
  // decode_stretch.
  d->payload = static_cast<unsigned char *>(QNTP_malloc(2 * static_cast<size_t>(c.frame)));
  if (!d->payload) {
    QNDR_celtdec_delete(d);
    return nullptr;
  }
  return d;
}

void QNDR_celtdec_delete(QNDR_celtdec *decoder) {
  if (!decoder) return;
  // The codec state goes before bands and mdcts, because those outputs are installed on it.
  quenlt_decoder_destroy(decoder->state);
  quenlt_mode_destroy(decoder->mode);
  QNTP_free(decoder->payload);
  QNTP_free(decoder->bands);
  QNTP_free(decoder->mdcts);
  QNTP_free(decoder->scratch);
  QNTP_free(decoder);
}

int QNDR_celtdec_reset(QNDR_celtdec *decoder) {
  if (!decoder || !decoder->state) return 0;
  return quenlt_decoder_ctl(decoder->state, QUENLT_RESET_STATE) == QUENLT_OK ? 1 : 0;
}

// Makes just the pieces that are missing, so after a failure a later call resumes with what was
// already installed. Until all three exist, decoding stays in sample mode.
int QNDR_celtdec_set_spectral(QNDR_celtdec *decoder) {
  if (!decoder || !decoder->state) return 0;
  if (decoder->bands && decoder->mdcts && decoder->scratch) return 1;
  if (!decoder->scratch)
    decoder->scratch = static_cast<int16_t *>(
        QNTP_malloc(sizeof(int16_t) * static_cast<size_t>(decoder->frame_size)));
  if (!decoder->scratch) return 0;
  if (!decoder->bands) {
    decoder->bands = QNDR_set_bands(decoder->state);
    if (!decoder->bands) return 0;
    decoder->nbands = QNDR_celt_no_bands(decoder->state);
  }
  if (!decoder->mdcts) {
    decoder->mdcts = QNDR_set_mdcts(decoder->state, decoder->frame_size);
    if (!decoder->mdcts) return 0;
  }
  return 1;
}

int QNDR_audmgr_celt_encode(QNDR_celtenc *encoder, const int16_t *samples, int64_t byte_count) {
  if (!encoder) return 0;
  QUENLTEncoder *st = encoder->state;
  const int32_t frame = encoder->frame_size;
  auto encode = [st, frame](const int16_t *pcm, unsigned char *out, int max) {
    return quenlt_encode(st, pcm, frame, out, max);
  };
  auto failed = [](int code) {
    QNTP_errout_printf("ERROR: Celt failed with message '%s' while encoding. Aborting.\n",
                       quenlt_strerror(code));
  };
  return encode_object(encoder, samples, byte_count, encode, failed);
}

// The pointer is borrowed: QNDR_celtenc_delete frees the bytes.
// QNDR_audmgr_celt_encode_compressed_filled tells how many of them are in use.
const unsigned char *QNDR_audmgr_celt_encode_compressed(const QNDR_celtenc *encoder) {
  return encoder ? encoder->out : nullptr;
}

int64_t QNDR_audmgr_celt_encode_compressed_filled(const QNDR_celtenc *encoder) {
  return encoder ? encoder->out_used : 0;
}

int32_t QNDR_audmgr_celt_decode(QNDR_celtdec *decoder, const unsigned char *stream,
                                int32_t length, int32_t start, int32_t extent, QNDR_abuf *buffer) {
  if (!decoder || !buffer || !decoder->state) return 0;
  QUENLTDecoder *st = decoder->state;
  const int32_t frame = decoder->frame_size;
  const int32_t rate = decoder->srate;
  const bool spectral = decoder->bands && decoder->mdcts && decoder->scratch;
  auto report = [] { QNTP_errout_printf("ERROR: Celt decode error, corrupted stream?\n"); };
  auto decode = [&](const unsigned char *payload, int32_t n) {
    take_decoder_rate(buffer, rate);
    if (!spectral)
      return append_frame(buffer, frame, [&](int16_t *out) {
        if (quenlt_decode(st, payload, n, out, frame) == QUENLT_OK) return true;
        report();
        return false;
      });
    // A refused frame leaves nothing worth keeping in the outputs either.
    if (quenlt_decode(st, payload, n, decoder->scratch, frame) != QUENLT_OK) {
      report();
      return false;
    }
    // The frame has already gone through the codec, so its state has advanced. If the buffer lacks
    // one of the arrays, the result is dropped and decoding goes on.
    if (!buffer->bands || !buffer->coefs || !buffer->frame_ends) return true;
    // Entries are running totals: frames of 320 give 320, 640, 960. The int32_t limit is tested
    // before anything of the frame is added.
    const uint32_t ends = QNTP_intarray_sz(buffer->frame_ends);
    const int64_t last = ends ? QNTP_intarray_idx(buffer->frame_ends, ends - 1) : 0;
    if (last + frame > INT32_MAX) return false;
    for (int32_t i = 0; i < frame; ++i)
      if (!QNTP_floatarray_add(buffer->coefs, decoder->mdcts[i])) return false;
    for (int32_t i = 0; i < decoder->nbands; ++i)
      if (!QNTP_floatarray_add(buffer->bands, decoder->bands[i])) return false;
    // Added last, so a frame whose values could not all be stored gets no end.
    return QNTP_intarray_add(buffer->frame_ends, static_cast<int32_t>(last + frame)) != 0;
  };
  // A frame yields as many coefficients as samples, so decode_stretch can measure progress the
  // same way in both modes.
  auto count = [&]() -> int64_t {
    return spectral ? static_cast<int64_t>(QNTP_floatarray_sz(buffer->coefs)) : buffer->wav_sz;
  };
  return decode_stretch(frame, decoder->delay, decoder->payload, 2 * frame, stream, length, start,
                        extent, decode, count, report);
}

int32_t TEMP_celt_decode_test(QNDR_celtdec *decoder, const QNDR_celtenc *encoder,
                              QNDR_abuf *buffer) {
  return decode_output(encoder, [&](const unsigned char *stream, int32_t n) {
    return QNDR_audmgr_celt_decode(decoder, stream, n, 0, 0, buffer);
  });
}

}  // extern "C"
