// A whole unit-selection voice made in memory for the voice-image suites: every part of an image
// present (a system lexicon, a letter-to-sound model, the dictionaries with a feature dictionary,
// real phones and an archiphone with a rule, raw prosody, features, cost functions with a float
// matrix, tokens with statistics and a redirect, a PCM unit-audio store, an audio library), and
// helpers to write its image and compare a voice read back with it.
#ifndef QN_TESTS_VOICEIMAGE_VOICEIMAGE_FIXTURE_H
#define QN_TESTS_VOICEIMAGE_VOICEIMAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/qndr_abuf.h"
#include "audio/qndr_abuf_library.h"
#include "tests/common/qn_test_files.h"
#include "unitaudio/qndr_audmgr.h"
#include "unitsel/qndr_cfmgr.h"
#include "unitsel/qndr_cmtxmgr.h"
#include "unitsel/qndr_featmgr.h"
#include "utterance/qndr_voice_tkn.h"
#include "voice/qndr_lexmgr.h"
#include "voice/qndr_ltsmgr.h"
#include "voice/qndr_voice.h"
#include "voice/qndr_voice_aphone.h"
#include "voiceimage/qndr_voice_file.h"
#include "voiceimage/qndr_voice_image.h"

namespace vitest {

using Bytes = std::string;

inline std::string data_dir() { return std::string(QN_TEST_DATA_DIR) + "/voiceimage/"; }
inline Bytes golden(const std::string &name) { return qntest::read_file(data_dir() + name); }

// A 4-aligned copy of bytes that outlives the voice read over it (the voice owns its image, so
// the copy is handed over with QNDR_voice_data_new).
inline char *image_copy(const Bytes &b) {
  char *p = QNDR_voice_data_new(b.size());
  if (p && !b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

// Reads an image from bytes; the voice owns its copy (freed here when the reader refuses).
inline QNDR_voice *read_image(const Bytes &b, uint64_t size = UINT64_MAX) {
  char *p = image_copy(b);
  QNDR_voice *v = QNDR_voice_new_const(p, size == UINT64_MAX ? b.size() : size);
  if (!v) QNDR_voice_data_delete(p);
  return v;
}

struct VoiceDeleter {
  void operator()(QNDR_voice *v) const { QNDR_voice_delete(v); }
};

const int32_t kSyllabic[7] = {1, 0, 0, 0, 0, 0, 0};
const int32_t kPlain[7] = {0, 1, 0, 1, 0, 0, 0};

inline int16_t sample(int stretch, int i) { return static_cast<int16_t>((stretch + 1) * 1000 + i * 7 - 300); }

// The voice being built: pau a t (real phones 1 to 3) and the archiphone T (4); a store of two
// stretches of store_samples samples each (none for 0).
inline QNDR_voice *built_voice(int32_t store_samples = 50) {
  QNDR_voice *v = QNDR_voice_new_empty(0);
  QNDR_voice_set_parts(v, QNDR_voiceimage_parts());
  QNDR_voice_header *h = QNDR_voice_get_header(v);
  const char *values[][2] = {{"VOICE_NAME", "tiny"}, {"VOICE_ID", "tny1"}, {"SAMPLE_RATE", "16000"},
                             {"UNITTYPE", "0"}, {"LANGUAGE_CODE_ISO", "en"}, {"ENCODING", "pcm"}};
  for (auto &kv : values) QNDR_voice_header_set_value(h, kv[0], -1, kv[1], -1);
  QNDR_voice_set_phone(v, "pau", "sil", "", "", 0, kPlain);
  QNDR_voice_set_phone(v, "a", "vowel", "open", "", 0, kSyllabic);
  QNDR_voice_set_phone(v, "t", "stop", "", "", 0, kPlain);
  QNDR_voice_set_phone(v, "T", "stop", "", "", 1, kPlain);
  QNDR_voice_set_phone_avg_dur(v, "a", 0.085f);
  QNDR_voice_set_phone_sapi(v, "t", 21, 19);
  QNDR_voice_set_phone_param(v, "a", 2, 77);
  QNDR_voice_set_onset(v, "t");
  QNTP_dict_add_entry(v->wdict, "tat", 3);
  QNTP_dict_add_entry(v->sdict, "t_a_t", 5);
  QNDR_voice_finalise_model(v);
  const uint32_t caps[7] = {1, 0, 0, 0, 0, 0, 1};
  QNDR_voice_add_aphone(v, "T", -1, caps);
  QNDR_voice_add_rule(v, "T", -1, 0, "a T | a", -1, "t", -1);
  QNDR_voice_add_rule(v, "T", -1, 6, "T", -1, "t0", -1);
  for (int i = 0; i < QNDR_VOICE_RAW_PROS_VALUES; ++i) v->raw_pros[i] = 0.25f * static_cast<float>(i) + 1.0f;
  QNDR_featmgr_add_featmgr(v, 8);
  const char *feats[][2] = {{"p1", "phone"}, {"p2", "phone"}, {"durp2", "fixed"}, {"srcs", "own"}};
  for (auto &f : feats) QNDR_featmgr_set_feat(v, f[0], -1, f[1], -1, 3);
  QNDR_voice_finalise_features(v);
  QNDR_cfmgr_add_cfmgr(v, 4, 2, 0);
  QNDR_cmtxmgr_add_cmtx(v, "cls_float", -1, 1, 4);
  QNDR_cfmgr_add_cf(v, "tgtdur", -1, "tgtp", -1, "durp2", -1, "", -1, "", -1);
  QNDR_cfmgr_set_weights(v, "tgtdur", -1, 0.75f, 2.0f);
  QNDR_cfmgr_set_tij(v, "a", -1, 0.5f);
  QNDR_voice_finalise_cfs(v);
  const int32_t w = QNDR_featmgr_width(v);
  std::vector<int32_t> vec(static_cast<size_t>(w));
  // Tokens of (a, t) and (t, a); (pau, a) borrows those of (t, a).
  const int32_t types[][2] = {{2, 3}, {2, 3}, {3, 2}};
  for (int k = 0; k < 3; ++k) {
    for (int32_t c = 0; c < w; ++c) vec[static_cast<size_t>(c)] = 100 * k + c + 1;
    QNDR_voice_add_tkn(v, types[k][0], types[k][1], vec.data());
  }
  QNDR_voice_type_stats_set(v);
  for (uint32_t i = 0; i < 66 * v->no_types; ++i) v->stats[i] = 0.5f * static_cast<float>(i % 97);
  QNDR_voice_finalise_tdat(v);
  QNDR_voice_set_nextbest(v, 1, 2, 3, 2);
  if (store_samples > 0) QNDR_audmgr_add_audmgr(v, 0, 2, 2 * store_samples, 16000);
  for (int s = 0; s < 2 && store_samples > 0; ++s) {
    std::vector<int16_t> pcm(static_cast<size_t>(store_samples));
    for (int i = 0; i < store_samples; ++i) pcm[static_cast<size_t>(i)] = sample(s, i);
    QNDR_audmgr_addspt(v, s ? "u002" : "u001", -1, pcm.data(), 2 * store_samples, 0.5f + s, 1.5f);
  }
  QNDR_abuf *chime = QNDR_abuf_new(16000);
  int16_t *wav = QNDR_abuf_wav_extend(chime, 6);
  for (int i = 0; i < 6; ++i) wav[i] = static_cast<int16_t>(i * 100);
  chime->wav_sz = 6;
  QNDR_abuf_library_add(v, chime, "chime", -1, "a short chime", -1);
  QNDR_abuf_delete(chime);
  QNDR_lexmgr_add_lexmgr(v);
  QNDR_lexicon *l = QNDR_lexmgr_add_lexicon_back(v, "sys", -1);
  QNDR_lexicon_add_entry(l, "tat", -1, "default", -1, "t a1 t", -1, 1, 2);
  QNDR_lexmgr_set_system(v, "sys", -1);
  QNDR_ltsmgr_add_lts(v, "main", -1, 4, 3, 4, 12);
  QNDR_ltsmgr_add_backoff(v, "main", -1, "a", -1, "a", -1);
  QNDR_ltsmgr_add_fragment(v, "main", -1, "?_t_?", -1, "t", -1, 1);
  QNDR_voice_buildfinished(v);
  return v;
}

// The whole image of a voice being built: header then data, as QNDR_save_voice writes it.
inline Bytes image_of(QNDR_voice *v) {
  QNDR_voice_header_finalise(v);
  Bytes b(QNDR_voice_header_data_sz(QNDR_voice_get_header(v)) + QNDR_voice_data_sz(v), '\0');
  char *end = QNDR_voice_header_fill_data(QNDR_voice_get_header(v), &b[0]);
  char *last = QNDR_voice_fill_data(v, end);
  EXPECT_EQ(static_cast<size_t>(last - &b[0]), b.size());
  return b;
}

// Where two byte strings first differ, for a readable failure: "same" when they do not.
inline std::string first_difference(const Bytes &a, const Bytes &b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return "byte " + std::to_string(i) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size());
  return a.size() == b.size() ? "same" : "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
}

inline std::vector<int32_t> tokens_of(const QNDR_voice *v) {
  const int32_t w = QNDR_featmgr_width(v);
  std::vector<int32_t> out;
  if (!v->tk_vectors) return out;
  out.assign(v->tk_vectors, v->tk_vectors + static_cast<size_t>(v->tk_total) * static_cast<size_t>(w));
  return out;
}

inline std::vector<int16_t> audio_of(const QNDR_voice *v) {
  const QNDR_audmgr *s = v->audmgr;
  if (!s || !s->pcm) return {};
  return std::vector<int16_t>(s->pcm, s->pcm + s->audio_sz);
}

inline std::string dict_words(const QNTP_dict *d) {
  std::string out;
  for (uint32_t i = 1; i <= QNTP_dict_size(d); ++i) out += std::string(QNTP_dict_lookup_index(d, static_cast<int32_t>(i))) + "|";
  return out;
}

// Every accessor of the read voice agrees with the voice it was written from.
inline void expect_same_voice(const QNDR_voice *a, const QNDR_voice *b, bool tokens = true) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(QNDR_voice_error_type(b), 0);
  for (int i = 0; i < 36; ++i)
    EXPECT_STREQ(QNDR_voice_header_index_value(QNDR_voice_get_header(a), i),
                 QNDR_voice_header_index_value(QNDR_voice_get_header(b), i)) << i;
  EXPECT_EQ(QNDR_voice_unittype(a), QNDR_voice_unittype(b));
  const QNTP_dict *da[] = {a->wdict, a->sdict, a->pdict, a->xdict, a->adict, a->mdict, a->odict, a->stdict};
  const QNTP_dict *db[] = {b->wdict, b->sdict, b->pdict, b->xdict, b->adict, b->mdict, b->odict, b->stdict};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dict_words(da[i]), dict_words(db[i])) << i;
  ASSERT_EQ(a->no_fdicts, b->no_fdicts);
  for (int32_t i = 0; i < a->no_fdicts; ++i) EXPECT_EQ(dict_words(a->fdicts[i]), dict_words(b->fdicts[i]));
  EXPECT_EQ(QNDR_voice_no_phones(a), QNDR_voice_no_phones(b));
  EXPECT_EQ(QNDR_voice_no_rphones(a), QNDR_voice_no_rphones(b));
  EXPECT_EQ(QNDR_voice_no_p2s(a), QNDR_voice_no_p2s(b));
  for (uint32_t id = 1; id <= QNDR_voice_no_phones(a); ++id) {
    ASSERT_NE(QNDR_voice_phoneidx(b, static_cast<int32_t>(id)), nullptr);
    EXPECT_EQ(std::memcmp(QNDR_voice_phoneidx(a, static_cast<int32_t>(id)),
                          QNDR_voice_phoneidx(b, static_cast<int32_t>(id)), 72), 0) << id;
  }
  EXPECT_EQ(QNDR_voice_get_phone_param(b, "a", -1, 2), QNDR_voice_get_phone_param(a, "a", -1, 2));
  EXPECT_EQ(std::memcmp(QNDR_get_raw_pros(a), QNDR_get_raw_pros(b), 544), 0);
  EXPECT_EQ(QNDR_get_avg_f0(a), QNDR_get_avg_f0(b));
  const QNDR_voice_aphone *ea = QNDR_voice_aphone_of(a, 4), *eb = QNDR_voice_aphone_of(b, 4);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(ea->no_rules, eb->no_rules);
  EXPECT_EQ(std::memcmp(ea->rules, eb->rules, 48 * ea->no_rules), 0);
  EXPECT_EQ(QNDR_featmgr_width(a), QNDR_featmgr_width(b));
  EXPECT_EQ(QNDR_featmgr_no_feats(a), QNDR_featmgr_no_feats(b));
  for (int32_t i = 0; i < QNDR_featmgr_no_feats(a); ++i)
    EXPECT_STREQ(QNDR_featmgr_featname(a, i), QNDR_featmgr_featname(b, i));
  EXPECT_EQ(QNDR_cfmgr_no_tgts(a), QNDR_cfmgr_no_tgts(b));
  EXPECT_STREQ(QNDR_cfmgr_cost_name(a, 0), QNDR_cfmgr_cost_name(b, 0));
  EXPECT_EQ(QNDR_cfmgr_get_weights(a, "tgtdur", -1), QNDR_cfmgr_get_weights(b, "tgtdur", -1));
  EXPECT_EQ(QNDR_cfmgr_get_tij(const_cast<QNDR_voice *>(a), "a", -1),
            QNDR_cfmgr_get_tij(const_cast<QNDR_voice *>(b), "a", -1));
  EXPECT_EQ(b->cfs_done, 1);
  for (uint32_t p1 = 0; p1 <= QNDR_voice_no_rphones(a); ++p1)
    for (uint32_t p2 = 0; p2 < QNDR_voice_no_p2s(a); ++p2) {
      int32_t i1 = static_cast<int32_t>(p1), i2 = static_cast<int32_t>(p2);
      EXPECT_EQ(QNDR_voice_no_tkns(a, i1, i2), QNDR_voice_no_tkns(b, i1, i2));
      EXPECT_EQ(QNDR_voice_no_tkns_nb(a, i1, i2), QNDR_voice_no_tkns_nb(b, i1, i2));
      EXPECT_EQ(QNDR_voice_tknsidx_nb(a, i1, i2, 0, nullptr), QNDR_voice_tknsidx_nb(b, i1, i2, 0, nullptr));
      EXPECT_EQ(std::memcmp(QNDR_voice_type_stats_durp2(a, i1, i2), QNDR_voice_type_stats_durp2(b, i1, i2), 44), 0);
    }
  EXPECT_EQ(a->first_p1, b->first_p1);
  EXPECT_EQ(a->first_p2, b->first_p2);
  if (tokens) {
    EXPECT_EQ(tokens_of(a), tokens_of(b));
  }
  // A voice without unit audio reads back without a store.
  ASSERT_EQ(b->audmgr != nullptr, a->audmgr != nullptr);
  if (a->audmgr) {
    EXPECT_EQ(a->audmgr->count, b->audmgr->count);
    EXPECT_EQ(dict_words(a->audmgr->names), dict_words(b->audmgr->names));
  }
  EXPECT_EQ(QNDR_voice_samplerate(a), QNDR_voice_samplerate(b));
  EXPECT_EQ(QNDR_abuf_library_size(a), QNDR_abuf_library_size(b));
  EXPECT_STREQ(QNDR_abuf_library_get_description(a, 0), QNDR_abuf_library_get_description(b, 0));
  EXPECT_EQ(QNDR_lexmgr_no_lex(a), QNDR_lexmgr_no_lex(b));
  EXPECT_STREQ(QNDR_lexmgr_lexname(a, 0), QNDR_lexmgr_lexname(b, 0));
  EXPECT_EQ(QNDR_ltsmgr_data_sz(a->ltsmgr), QNDR_ltsmgr_data_sz(b->ltsmgr));
}

}  // namespace vitest

#endif
