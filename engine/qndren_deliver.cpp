/*
 * Hands finished audio to the channel's callback. deliver picks the phones by their progress
 * marks, updates the transcription, fills in the viseme and phone-id fields of the new items and
 * then calls out; deliver_whole takes the buffer as complete and skips the choice of phones. Both
 * advance the done and mark indices kept in the buffer, while the channel's last_phone records how
 * far a stepwise delivery has come.
 */
#include "engine/qndren_deliver.h"

#include "engine/qndren_internal.h"
#include "foundation/qntp_char.h"
#include "textdata/qntp_phonesetmap.h"
#include "utterance/qndr_spurt_phone.h"
#include "utterance/qndr_spurt_tags.h"

namespace {

void call_back(QNDREN_channel *channel, QNDR_abuf *buffer) {
  if (channel->audio_cb) channel->audio_cb(buffer, channel->userdata);
}

// Runs after the callback, which needs the old marks as the start of its new range; wav_done 799
// puts wav_mk at 800.
void move_marks(QNDR_abuf *buffer) {
  buffer->wav_mk = buffer->wav_done + 1;
  buffer->trans_mk = buffer->trans_done + 1;
}

}  // namespace

namespace qn::eng {

void set_phone_maps(QNDREN_channel *channel, QNDR_abuf *buffer, int32_t first) {
  const QNTP_phonesetmap *maps[4] = {
      QNTP_tpc_sapi_visemes(channel->tpc), QNTP_tpc_disney_visemes(channel->tpc),
      QNTP_tpc_sapi_phoneids(channel->tpc), QNTP_tpc_mac_phoneids(channel->tpc)};
  const int32_t n = QNDR_abuf_trans_sz(buffer);
  for (int32_t i = first < 0 ? 0 : first; i < n; ++i) {
    QNDR_abuf_trans *item = QNDR_abuf_get_trans(buffer, i);
    if (item->type != QNDR_ABUF_TRANS_TYPE_PHONE || !item->name || !*item->name) continue;
    const char *name = item->name;
    int32_t *values[4] = {&item->sapi_viseme, &item->disney_viseme, &item->sapi_phoneid,
                          &item->mac_phoneid};
    // A null map leaves its field untouched; a name the map lacks gets -1.
    for (int k = 0; k < 4; ++k)
      if (maps[k]) *values[k] = QNTP_phonesetmap_lookup(maps[k], name, -1);
  }
}

void deliver(QNDREN_channel *channel, int32_t min_samples) {
  QNDR_spurt *spurt = channel->spurt;
  QNDR_abuf *buffer = channel->abuf;
  const int32_t n = QNDR_spurt_no_phones(spurt);
  int32_t k = n - 1;
  while (k >= 0 && QNDR_spurt_phone_progress(spurt, k) != QNDR_PHONE_MODIFIED) --k;
  if (k < 0) return;
  const bool ends = k == n - 1;
  // The newest ready phone may still change at its end (a join, a modification of the phones
  // after it): it waits unless it ends the phrase.
  const int32_t p = ends ? k : k - 1;
  // With five phones and index 3 the newest modified, p is 2; if 2 has already gone out, nothing
  // is new.
  if (p <= channel->last_phone) return;
  if (!ends) {
    if (min_samples == 0) return;
    // Exclusive end: start 1000 and length 600 give 1600, so with wav_mk at 800 there are 800 new
    // samples and a minimum of 801 waits.
    const int64_t end = static_cast<int64_t>(QNDR_spurt_phone_start_sample(spurt, p)) +
                        QNDR_spurt_phone_len(spurt, p);
    if (end - buffer->wav_mk < min_samples) return;
  }
  for (int32_t i = channel->last_phone + 1; i <= p; ++i) QNDR_spurt_set_phone_progress(spurt, i, QNDR_PHONE_DELIVERED);
  buffer->wav_done = QNDR_spurt_phone_start_sample(spurt, p) + QNDR_spurt_phone_len(spurt, p) - 1;
  if (ends) {
    // Replaces the phone's own end, so that samples after the last phone go out too.
    buffer->wav_done = QNDR_abuf_wav_sz(buffer) - 1;
    QNDR_spurt_add_final_spurt_mark(spurt);
  }
  // Comes before the maps and trans_done, which both work from the item count it leaves.
  QNDR_spurt_update_abuf_trans(spurt, buffer);
  // Only the items this delivery added: those before were given their values when they went out.
  set_phone_maps(channel, buffer, buffer->trans_mk);
  buffer->trans_done = QNDR_abuf_trans_sz(buffer) - 1;
  call_back(channel, buffer);
  move_marks(buffer);
  channel->last_phone = p;
}

void deliver_whole(QNDREN_channel *channel, QNDR_abuf *buffer) {
  buffer->wav_done = QNDR_abuf_wav_sz(buffer) - 1;
  set_phone_maps(channel, buffer, buffer->trans_mk);
  buffer->trans_done = QNDR_abuf_trans_sz(buffer) - 1;
  call_back(channel, buffer);
  move_marks(buffer);
}

}  // namespace qn::eng

extern "C" {

const char *QNDREN_engine_get_channel_info_xml(QNDREN_engine *engine, int32_t id) {
  QNDREN_channel *channel = QNDREN_channel_get(engine, id);
  if (!channel) return QNTP_EMPTY_STRING;
  QNTP_dystr_clear(channel->info_xml);
  QNTP_dystr_append(channel->info_xml, "<channel chan_id='", -1);
  QNTP_dystr_append(channel->info_xml, channel->name, -1);
  QNTP_dystr_append(channel->info_xml, "'/>\n", -1);
  return QNTP_dystr_cstr(channel->info_xml);
}

}  // extern "C"
