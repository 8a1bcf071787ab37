#include "engine/qndren_speak.h"

#include <cstring>

#include "engine/qndren_internal.h"
#include "foundation/qntp_char.h"
#include "textdata/qntp_toxspurt_xml.h"

namespace qn::eng {

void feed_text(QNDREN_channel *channel, const char *text, int32_t length, int32_t final) {
  channel->abort = 0;
  const char *piece = text;
  int32_t left = length;
  while (left > channel->engine->chunk_size) {
    int32_t chunk = channel->engine->chunk_size;
    if (!channel->abort) QNTP_tpc_process(channel->tpc, piece, chunk, 0);
    channel->flushed = 0;
    piece += chunk;
    left -= chunk;
  }
  if (!channel->abort) QNTP_tpc_process(channel->tpc, piece, left, final);
  channel->flushed = final;
}

void phrase_callback(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
  auto *channel = static_cast<QNDREN_channel *>(userdata);
  QNTP_dystr_clear(channel->phrase_xml);
  QNDR_spurt_clear(channel->spurt);
  QNTP_toxspurt_xml(spurt, channel->phrase_xml);
}

int text_callback(void *userdata, const char *text, int length) {
  auto *channel = static_cast<QNDREN_channel *>(userdata);
  if (channel->text_cb && !channel->metadata) channel->text_cb(text, length, channel->userdata);
  if (!channel->accumulate) QNTP_dystr_clear(channel->text_out);
  if (!channel->metadata) QNTP_dystr_append(channel->text_out, text, length);
  return 1;
}

namespace {

// A tag of at least min bytes that begins with prefix followed by '>' or white space.
bool opens(const char *tag, int length, const char *prefix) {
  int n = static_cast<int>(std::strlen(prefix));
  if (length < n + 1 || std::strncmp(tag, prefix, n) != 0) return false;
  return tag[n] == '>' || QNTP_is_whitespace(tag[n]);
}

}  // namespace

int application_callback(void *userdata, const char *tag, int length) {
  auto *channel = static_cast<QNDREN_channel *>(userdata);
  // A voice change may follow an application tag at once, even in the middle of a speak call.
  channel->flushed = 1;
  if (channel->app_cb) channel->app_cb(tag, length, channel->app_userdata);
  if (!tag) return 1;
  if (opens(tag, length, "<metadata"))
    channel->metadata = 1;
  else if (opens(tag, length, "</metadata"))
    channel->metadata = 0;
  return 1;
}

}  // namespace qn::eng

extern "C" {

const char *QNDREN_engine_chan_text_process(QNDREN_engine *engine, int32_t id, const char *text,
                                            int32_t length, int32_t final) {
  if (!engine) return QNTP_EMPTY_STRING;
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel || qn::eng::is_synthesis_type(channel->type)) return nullptr;
  try {
    qn::eng::feed_text(channel, text, length, final);
  } catch (...) {
  }
  return QNTP_dystr_cstr(channel->text_out);
}

}  // extern "C"
