#include "engine/qndren_speak.h"

#include <cstring>
#include <string>
#include <string_view>

#include "engine/qndren_internal.h"
#include "engine/qndren_output.h"
#include "engine/qndren_synth.h"
#include "foundation/qntp_char.h"
#include "textdata/qntp_toxspurt_xml.h"

namespace {

// A tag of at least the prefix's length + 1 bytes that begins with the prefix followed by '>' or
// white space.
bool opens(std::string_view tag, std::string_view prefix) {
  if (tag.size() < prefix.size() + 1 || tag.substr(0, prefix.size()) != prefix) return false;
  return tag[prefix.size()] == '>' || QNTP_is_whitespace(tag[prefix.size()]);
}

// The buffer a speak call hands back: the phrase buffer while the caller takes audio through its
// callback, else everything accumulated.
QNDR_abuf *result_buffer(QNDREN_channel *channel) {
  return channel->accumulate ? channel->abuf_all : channel->abuf;
}

}  // namespace

namespace qn::eng {

bool tag_value(std::string_view tag, std::string_view element, std::string_view attribute,
               size_t max, std::string &value) {
  size_t at = tag.find(element);
  if (at == std::string_view::npos) return false;
  at += element.size();
  for (;;) {
    at = tag.find(attribute, at);
    if (at == std::string_view::npos) return false;
    if (QNTP_is_whitespace(tag[at - 1])) break;
    at += attribute.size();
  }
  const size_t open = at + attribute.size();
  if (open >= tag.size() || (tag[open] != '\'' && tag[open] != '"')) return false;
  const size_t close = tag.find(tag[open], open + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view v = tag.substr(open + 1, close - open - 1);
  if (v.find('\0') != std::string_view::npos) return false;
  value.assign(v.substr(0, max));
  return true;
}

void feed_text(QNDREN_channel *channel, const char *text, int32_t length, int32_t final) {
  channel->abort = 0;
  // No text is an empty one, whatever length comes with it: the pieces would otherwise step
  // through memory that is not there.
  const char *piece = text ? text : "";
  int32_t left = text ? length : 0;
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

// The phrase step: the phrase as spurt XML, synthesised, its audio kept. Inside metadata the
// phrase is dropped.
void phrase_callback(QNTP_cbout *, void *userdata, QNTP_toxspurt *spurt, int *, int *) {
  auto *channel = static_cast<QNDREN_channel *>(userdata);
  QNTP_dystr_clear(channel->phrase_xml);
  QNDR_lts_search_reset(channel->ltssearch);
  // Clearing the utterance reads the voice: a voice whose file changed under it refuses the
  // phrase before that.
  if (!voice_readable(channel->voice)) {
    QNDR_abuf_clear(channel->abuf);
    if (!channel->metadata && refuse_unreadable_voice(channel)) ++channel->failed_phrases;
    return;
  }
  QNDR_spurt_clear(channel->spurt);
  QNTP_toxspurt_xml(spurt, channel->phrase_xml);
  QNDR_abuf_clear(channel->abuf);
  if (channel->metadata) return;
  if (QNDREN_channel_tpsynth(channel, QNTP_dystr_cstr(channel->phrase_xml)) == 1) {
    ++channel->failed_phrases;
    return;
  }
  add_audio(channel, channel->abuf);
}

void process_spurt(QNDREN_channel *channel, const char *xml, int32_t length) {
  QNTP_dystr_clear(channel->phrase_xml);
  QNDR_lts_search_reset(channel->ltssearch);
  if (xml) QNTP_dystr_append(channel->phrase_xml, xml, length < 0 ? -1 : length);
  QNDR_abuf_clear(channel->abuf);
  if (channel->metadata || !channel->spurt) return;
  if (refuse_unreadable_voice(channel)) {
    ++channel->failed_phrases;
    return;
  }
  if (QNDREN_channel_tpsynth(channel, QNTP_dystr_cstr(channel->phrase_xml)) == 1) {
    ++channel->failed_phrases;
    return;
  }
  add_audio(channel, channel->abuf);
}

int text_callback(void *userdata, const char *text, int length) {
  auto *channel = static_cast<QNDREN_channel *>(userdata);
  if (channel->text_cb && !channel->metadata) channel->text_cb(text, length, channel->userdata);
  if (!channel->accumulate) QNTP_dystr_clear(channel->text_out);
  if (!channel->metadata) QNTP_dystr_append(channel->text_out, text, length);
  return 1;
}

int application_callback(void *userdata, const char *tag, int length) {
  auto *channel = static_cast<QNDREN_channel *>(userdata);
  // A voice change may follow an application tag at once, even in the middle of a speak call.
  channel->flushed = 1;
  if (channel->app_cb) channel->app_cb(tag, length, channel->app_userdata);
  if (!tag || length <= 0) return 1;
  std::string_view text(tag, static_cast<size_t>(length));
  if (opens(text, "<metadata"))
    channel->metadata = 1;
  else if (opens(text, "</metadata"))
    channel->metadata = 0;
  std::string value;
  if (tag_value(text, "<voice", "name=", 128, value))
    QNDREN_engine_change_voice(channel->engine, channel->id, "", "", value.c_str(), "");
  if (tag_value(text, "<audio", "src=", 4096, value) && channel->insert_audio &&
      value.find("http://") == std::string::npos && value.find("https://") == std::string::npos) {
    if (value.compare(0, 7, "file://") == 0) value.erase(0, 7);
    QNDREN_channel_audio_from_file(channel->engine, channel->id, value.c_str());
  }
  return 1;
}

}  // namespace qn::eng

extern "C" {

QNDR_abuf *QNDREN_engine_channel_speak(QNDREN_engine *engine, int32_t id, const char *text,
                                       int32_t length, int32_t final) {
  if (!engine) return nullptr;
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel || channel->type == QNDREN_CHANNEL_TK) return nullptr;
  try {
    qn::eng::feed_text(channel, text, length, final);
  } catch (...) {
  }
  // A voice tag may have rebound the channel: its buffers are looked up afterwards.
  return result_buffer(channel);
}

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

QNDR_abuf *QNDREN_engine_channel_speak_spurt(QNDREN_engine *engine, int32_t id, const char *xml,
                                             int32_t length) {
  if (!engine) return nullptr;
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return nullptr;
  QNDREN_engine_process_spurt(channel, xml, length);
  return result_buffer(channel);
}

void QNDREN_engine_process_spurt(QNDREN_channel *channel, const char *xml, int32_t length) {
  if (!channel) return;
  try {
    qn::eng::process_spurt(channel, xml, length);
  } catch (...) {
  }
}

int32_t QNDREN_engine_channel_failed_phrases(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  return channel ? channel->failed_phrases : -1;
}

int QNDREN_engine_channel_set_audio_insertion(QNDREN_engine *engine, int32_t id, int32_t on) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return 0;
  channel->insert_audio = on != 0;
  return 1;
}

}  // extern "C"
