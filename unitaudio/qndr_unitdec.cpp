// The unit-audio decoder over the codec families that implement it.
#include "unitaudio/qndr_unitdec.h"

#include "foundation/qntp_mem.h"
#include "unitaudio/qndr_celt.h"
#include "unitaudio/qndr_opus.h"

namespace {

// The coded codecs a store can hold, each with its implementation.
const QNDR_unitdec_codec *const kCodecs[] = {&QNDR_celtdec_codec, &QNDR_opusdec_codec};

// Matches on the id each implementation publishes, so a further codec needs only an entry in
// kCodecs. Null for an id that none claims.
const QNDR_unitdec_codec *implementation(int32_t codec) {
  for (const QNDR_unitdec_codec *c : kCodecs)
    if (c->codec == codec) return c;
  return nullptr;
}

}  // namespace

extern "C" {

// The implementation is chosen once here; the calls below go through impl without looking at the
// codec again.
QNDR_unitdec *QNDR_unitdec_new(int32_t codec, int32_t rate) {
  const QNDR_unitdec_codec *impl = implementation(codec);
  if (!impl) return nullptr;
  QNDR_unitdec *d = static_cast<QNDR_unitdec *>(QNTP_malloc(sizeof(QNDR_unitdec)));
  if (!d) return nullptr;
  d->decoder = impl->make(codec, rate);
  // A codec may refuse the rate. The wrapper is then freed, so an existing decoder has a codec
  // object behind it.
  if (!d->decoder) {
    QNTP_free(d);
    return nullptr;
  }
  d->impl = impl;
  d->codec = codec;
  d->srate = rate;
  return d;
}

void QNDR_unitdec_delete(QNDR_unitdec *decoder) {
  if (!decoder) return;
  // The codec's object goes first, because impl is reached through the wrapper freed next.
  decoder->impl->destroy(decoder->decoder);
  QNTP_free(decoder);
}

int QNDR_unitdec_reset(QNDR_unitdec *decoder) {
  return decoder ? decoder->impl->reset(decoder->decoder) : 0;
}

int32_t QNDR_unitdec_decode(QNDR_unitdec *decoder, const unsigned char *stream, int32_t length,
                            int32_t start, int32_t extent, QNDR_abuf *buffer) {
  return decoder ? decoder->impl->decode(decoder->decoder, stream, length, start, extent, buffer) : 0;
}

int32_t QNDR_unitdec_delay(const QNDR_unitdec *decoder) {
  return decoder ? decoder->impl->delay(decoder->decoder) : 0;
}

int32_t QNDR_unitdec_frame_size(const QNDR_unitdec *decoder) {
  return decoder ? decoder->impl->frame_size(decoder->decoder) : 0;
}

int32_t QNDR_unitdec_failed(const QNDR_unitdec *decoder) {
  // The null answer 0 is the same as for a decode without failure, so it does not prove that a
  // decoder exists.
  return decoder ? decoder->impl->failed(decoder->decoder) : 0;
}

}  // extern "C"
