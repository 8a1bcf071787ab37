// What the voice-file loaders and savers share with the voice image reader and writer: the
// layout an image's LOAD_VERSION implies, and the test that a list of description pairs covers
// exactly the bytes it describes.
#ifndef QN_VOICEIMAGE_QNDR_VOICE_IMAGE_INTERNAL_H
#define QN_VOICEIMAGE_QNDR_VOICE_IMAGE_INTERNAL_H

#include <stdint.h>

#include "voice/qndr_voice.h"

namespace qn::voiceimage {

struct Layout {
  uint64_t raw_pros_bytes = 544;  // 180 below LOAD_VERSION 2.25
  bool library = true;            // an audio library ends the image from 2.2 on
};

// The layout of the voice's image: its header's LOAD_VERSION for a voice read from an image, the
// current one for a voice being built.
Layout layout_of(const QNDR_voice *voice);
Layout layout_of_version(const char *load_version);
// True when the n pairs are of known types and their elements add up to exactly bytes.
bool desc_covers(const uint32_t *pairs, uint32_t n, uint64_t bytes);

}  // namespace qn::voiceimage

#endif
