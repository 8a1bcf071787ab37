// The DNN synthesis driver on the test voices: rows and frames, the frame and phone indices, the
// overrides, vocoding to the end, the dumps and the write-back into the utterance.
// tests/ref/dnn_voice.py judges the numbers of whole utterances with numpy and scipy.
#include "synth/qndnn_dnnspurt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "synth/qndnn_dnnspurt_internal.h"
#include "synth/qndnn_varscale.h"
#include "synth/qndsp_util.h"
#include "tests/synth/dnn_voices.h"
#include "tests/unitsel/unitsel_fixture.h"
#include "utterance/qndr_spurt_phone.h"

namespace {

using dnnvoices::Driver;
using dnnvoices::prepare;
using dnnvoices::Voice;

std::vector<int32_t> ints(const QNTP_intarray *a, int64_t from = 0, int64_t to = -1) {
  std::vector<int32_t> out;
  if (to < 0) to = QNTP_intarray_sz(a);
  for (int64_t i = from; i < to; ++i) out.push_back(QNTP_intarray_idx(a, i));
  return out;
}

// The names in a folder, sorted.
std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Logger {
  QNTP_logger *l = QNTP_logger_new("test", 4);
  Logger() {
    QNTP_logger_set_store(l);
    QNTP_logger_set_level(l, QNTP_LOGGER_DEBUG);
    QNTP_logger_set_stderr(l, 0);
  }
  ~Logger() { QNTP_logger_delete(l); }
  std::string all() const {
    std::string s;
    for (uint32_t i = 0; i < QNTP_logger_no_messages(l); ++i)
      if (const char *m = QNTP_logger_msg(l, i)) s += std::string(m) + "\n";
    return s;
  }
};

class DnnSpurt : public testing::Test {
 protected:
  void SetUp() override {
    QN_REQUIRE_DNN_VOICES();
    voice = std::make_unique<Voice>("mlsa_plain.tpdb");
    ASSERT_NE(voice->v, nullptr);
    driver = std::make_unique<Driver>(voice->v);
    ASSERT_NE(driver->d, nullptr);
  }
  QNDNN_dnnspurt *d() const { return driver->d; }
  std::unique_ptr<Voice> voice;
  std::unique_ptr<Driver> driver;
};

TEST_F(DnnSpurt, TakesItsSettingsFromTheVoice) {
  EXPECT_EQ(QNDNN_dnnspurt_srate(d()), 16000);
  EXPECT_FLOAT_EQ(QNDNN_dnnspurt_fshift(d()), 0.005f);
  EXPECT_EQ(d()->frame_samples, 80);
  EXPECT_EQ(d()->pipe_length, 3200);
  EXPECT_EQ(d()->f0_col1, 9);
  EXPECT_EQ(d()->f0_col2, 10);
  EXPECT_EQ(d()->dur_col, 11);
  EXPECT_EQ(d()->nrg_col, 12);
  EXPECT_EQ(d()->pos_start_col, 13);
  EXPECT_EQ(d()->pos_end_col, 14);
  EXPECT_EQ(QNDNN_dnnspurt_vocoder_type(d()), QNDSP_VOCODER_MLSA);
  EXPECT_NE(d()->mlsa, nullptr);
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_START);
  EXPECT_EQ(d()->smoothing, 0);
  ASSERT_NE(QNDNN_dnnspurt_generated_parameters(d(), 7), nullptr);
  EXPECT_EQ(QNDNN_dnnspurt_generated_parameters(d(), 8), nullptr);
  EXPECT_EQ(QNDNN_dnnspurt_generated_parameters(d(), 17), nullptr);
  EXPECT_EQ(QNDNN_dnnspurt_new(nullptr), nullptr);
  QNDNN_dnnspurt_set_pipe_length(d(), -5);
  EXPECT_EQ(d()->pipe_length, 0);
}

TEST_F(DnnSpurt, RowsFramesAndPositions) {
  Logger log;
  QNDNN_dnnspurt_set_logger(d(), log.l);
  // 0.01 s: 2 frames; 0.0001 s rounds to 0 and still gets one; 0.015 s: 3 frames.
  prepare(d(), {0.01f, 0.0001f, 0.015f});
  EXPECT_EQ(ints(d()->counts), (std::vector<int32_t>{20, 2, 1, 3, 20}));
  EXPECT_EQ(ints(d()->start), (std::vector<int32_t>{0, 20, 22, 23, 26}));
  EXPECT_EQ(QNDNN_dnnspurt_no_frames(d()), 46);
  EXPECT_EQ(d()->frame_input->rows, 46);
  // Position inputs of the 3-frame phone, quantised to 0.01.
  const double want[3] = {0.0, 0.33, 0.67};
  for (int32_t j = 0; j < 3; ++j) {
    EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(d()->frame_input, 23 + j, 13), want[j]);
    EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(d()->frame_input, 23 + j, 14), 1.0 - want[j]);
    EXPECT_FLOAT_EQ(static_cast<float>(QNTP_doublematrix_get(d()->frame_input, 23 + j, 11)), 0.015f);
  }
  // The pauses' rows: 0.1 s for the network, F0 and energy of the neighbouring phones.
  EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(d()->phone_input, 0, 11), 0.1);
  EXPECT_DOUBLE_EQ(QNTP_doublematrix_get(d()->phone_input, 4, 11), 0.1);
  EXPECT_FLOAT_EQ(static_cast<float>(QNTP_doublematrix_get(d()->phone_input, 0, 9)), 120.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(QNTP_doublematrix_get(d()->phone_input, 4, 10)), 110.0f);
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_ACF_INPUT_SET);
  // The expected length: the requested pauses replace the nominal ones, plus 2 samples.
  EXPECT_EQ(QNDNN_dnnspurt_expected_samples(d()), static_cast<int32_t>(0.2 * 16000 + 2.0) + 46 * 80 - 40 * 80);

  // Indices of phones and frames.
  EXPECT_EQ(QNDNN_dnnspurt_first_fidx(d(), -1), 0);
  EXPECT_EQ(QNDNN_dnnspurt_first_fidx(d(), 0), 20);
  EXPECT_EQ(QNDNN_dnnspurt_first_fidx(d(), 2), 23);
  EXPECT_EQ(QNDNN_dnnspurt_first_fidx(d(), 3), 26);  // the trailing pause
  EXPECT_EQ(QNDNN_dnnspurt_first_fidx(d(), 4), 46);
  // Frames of each row, phone 0's from the next phone's start.
  const int32_t frames[] = {20, 2, 1, 3, 20};
  for (int32_t p = -1; p <= 3; ++p) EXPECT_EQ(QNDNN_dnnspurt_pred_no_frames(d(), p), frames[p + 1]) << p;
  EXPECT_EQ(QNDNN_dnnspurt_pred_no_frames(d(), -2), 0);
  EXPECT_EQ(QNDNN_dnnspurt_pred_no_frames(d(), 4), 0);
  const int32_t phone_of[][2] = {{0, -1}, {19, -1}, {20, 0}, {21, 0}, {22, 1}, {23, 2}, {25, 2}, {26, 3}, {45, 3},
                                 {46, 3},  {-1, -2}};
  for (const auto &pf : phone_of) EXPECT_EQ(QNDNN_dnnspurt_fidx_to_pidx(d(), pf[0]), pf[1]) << pf[0];
  EXPECT_EQ(QNDNN_dnnspurt_first_sample(d(), 0), 1600);
  EXPECT_EQ(QNDNN_dnnspurt_first_sample(d(), 1), 1600 + 2 * 80);
  EXPECT_EQ(QNDNN_dnnspurt_first_sample(d(), 3), 1600 + 6 * 80);
  EXPECT_EQ(QNDNN_dnnspurt_first_sample(d(), 4), QNDNN_dnnspurt_expected_samples(d()));
  EXPECT_EQ(QNDNN_dnnspurt_first_sample(d(), -3), 0);
  // In order: no warning.
  EXPECT_EQ(log.all().find("progress warning"), std::string::npos) << log.all();
}

TEST_F(DnnSpurt, OutOfOrderStepsWarnAndRun) {
  Logger log;
  QNDNN_dnnspurt_set_logger(d(), log.l);
  QNDNN_dnnspurt_reset(d());
  QNDNN_dnnspurt_set_no_phones(d(), 0);
  // No prosody for no phones, then the pauses: a warning, and 20 frames each.
  QNDNN_dnnspurt_set_pau_dur(d(), 0.0, 0.2);
  QNDNN_dnnspurt_features_to_acfin(d());
  EXPECT_EQ(ints(d()->counts), (std::vector<int32_t>{20, 20}));
  const std::string text = log.all();
  EXPECT_NE(text.find("setting number of phonemes to 0"), std::string::npos) << text;
  EXPECT_NE(text.find("QNDNN_dnnspurt_set_pau_dur"), std::string::npos);
  EXPECT_NE(text.find("adding silence durations and progress is not PROSODY_SET"), std::string::npos) << text;
  EXPECT_NE(text.find("pause duration is less than 0.001"), std::string::npos) << text;
  EXPECT_DOUBLE_EQ(d()->pause_start, 0.001);
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_ACF_INPUT_SET);
}

TEST_F(DnnSpurt, ProsodyOfPhonesOutsideTheUtteranceIsIgnored) {
  QNDNN_dnnspurt_reset(d());
  QNDNN_dnnspurt_set_no_phones(d(), 2);
  QNDNN_dnnspurt_set_features_in(d(), nullptr);
  QNDNN_dnnspurt_set_prosody(d(), -1, 1.0f, 2.0f, 3.0f, 4.0f);
  QNDNN_dnnspurt_set_prosody(d(), 2, 1.0f, 2.0f, 3.0f, 4.0f);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < d()->input_size; ++c) EXPECT_EQ(QNTP_doublematrix_get(d()->phone_input, r, c), 0.0);
  QNDNN_dnnspurt_set_prosody(d(), 0, 1.0f, 2.0f, 0.05f, 4.0f);
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_FEATURES_SET);  // phone 1 still unset
  QNDNN_dnnspurt_set_prosody(d(), 1, std::nanf(""), 2.0f, 0.05f, 4.0f);  // a NaN counts as set
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_PROSODY_SET);
}

// Resampling one phone: the map entries of its network frames and its new frame count.
TEST_F(DnnSpurt, DurationOverridesResampleFrames) {
  struct Case {
    float seconds, factor;
    int32_t frames;
    std::vector<int32_t> map;
  } cases[] = {
      {0.02f, 0.4f, 10, {1, 4, 4, 1}},
      {0.015f, 3.0f / 7.0f, 7, {1, 5, 1}},
      {0.05f, 10.0f / 6.0f, 6, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}},
      {0.05f, 2.0f, 5, {1, 1, 1, 0, 0, 0, 0, 0, 1, 1}},
      {0.05f, 1.00005f, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {0.05f, 0.0f, 10, {}},
  };
  for (const Case &c : cases) {
    prepare(d(), {0.03f, c.seconds, 0.02f});
    const int32_t a = QNTP_intarray_idx(d()->net_start, 2), n = QNTP_intarray_idx(d()->counts, 2);
    QNDNN_dnnspurt_set_phone_dur_voc(d(), 1, c.factor);
    EXPECT_EQ(QNTP_intarray_idx(d()->counts, 2), c.frames) << c.factor;
    if (c.map.empty()) {
      EXPECT_EQ(d()->resampling_active, 0);
      continue;
    }
    if (!d()->resampling_active) {
      EXPECT_EQ(c.frames, n);
      continue;
    }
    EXPECT_EQ(ints(d()->resampling, a, a + n), c.map) << c.factor;
    EXPECT_EQ(QNDNN_dnnspurt_no_frames(d()), 40 + 6 + c.frames + 4);
    EXPECT_FLOAT_EQ(QNTP_floatarray_idx(d()->durations, 2), c.frames * 0.005f);
  }
  // Every stretch and shrink of phones of 1 to 40 frames sums to the new count with no negative
  // entry, also when a phone is resampled again.
  for (int32_t frames = 1; frames <= 40; ++frames)
    for (int32_t target : {1, frames / 2 + 1, frames * 2, frames * 3 + 1, 97}) {
      prepare(d(), {0.03f, frames * 0.005f});
      const int32_t a = QNTP_intarray_idx(d()->net_start, 2);
      QNDNN_dnnspurt_set_phone_dur_voc(d(), 1, 0.5f);
      QNTP_floatarray *forced = QNTP_floatarray_from_float(nullptr, 0);
      for (float v : {0.0f, 0.0f, target * 0.005f}) QNTP_floatarray_add(forced, v);
      QNDNN_dnnspurt_set_forced_phone_durations(d(), forced);
      QNTP_floatarray_delete(forced);
      const std::vector<int32_t> m = ints(d()->resampling, a, a + frames);
      int32_t sum = 0;
      for (int32_t x : m) {
        sum += x;
        EXPECT_GE(x, 0);
      }
      EXPECT_EQ(sum, target) << frames << " to " << target;
      EXPECT_EQ(QNTP_intarray_idx(d()->counts, 2), target);
    }
  // Forced durations: rows past the list are unset.
  prepare(d(), {0.03f, 0.02f, 0.02f});
  QNTP_floatarray *forced = QNTP_floatarray_from_float(nullptr, 0);
  QNTP_floatarray_add(forced, 0.0f);
  QNTP_floatarray_add(forced, 0.05f);
  QNDNN_dnnspurt_set_forced_phone_durations(d(), forced);
  EXPECT_EQ(ints(d()->counts), (std::vector<int32_t>{20, 10, 4, 4, 20}));
  QNTP_floatarray_delete(forced);
}

TEST_F(DnnSpurt, ForcedContoursAndFactors) {
  prepare(d(), {0.03f, 0.005f, 0.02f});  // 6, 1 and 4 frames
  QNTP_voidparray *contours = QNTP_voidparray_new();
  for (int r = 0; r < 2; ++r) QNTP_voidparray_add(contours, QNTP_floatarray_new());
  // Row 1 (phone 0): three values over six frames; row 2 is past... the list ends at row 1.
  const float values[] = {100.0f, 0.0f, 200.0f};
  for (float v : values) QNTP_floatarray_add(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(contours, 1)), v);
  QNDNN_dnnspurt_set_forced_phone_f0s(d(), contours);
  ASSERT_EQ(d()->forced_f0_active, 1);
  const double *f = QNTP_doublematrix_getptr(d()->forced_f0);
  const double want[6] = {100.0, 100.0, 0.0, 0.0, 200.0, 200.0};
  for (int j = 0; j < 6; ++j) EXPECT_EQ(f[20 + j], want[j]) << j;
  EXPECT_TRUE(std::isnan(f[0]));   // the pause: predicted F0
  EXPECT_TRUE(std::isnan(f[26]));  // phone 1: no contour
  for (uint32_t i = 0; i < 2; ++i) QNTP_floatarray_delete(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(contours, i)));
  QNTP_voidparray_delete(contours);
  // Empty lists change nothing.
  prepare(d(), {0.03f});
  QNTP_voidparray *empty = QNTP_voidparray_new();
  QNTP_voidparray_add(empty, QNTP_floatarray_new());
  QNDNN_dnnspurt_set_forced_phone_f0s(d(), empty);
  EXPECT_EQ(d()->forced_f0_active, 0);
  QNTP_floatarray_delete(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(empty, 0)));
  QNTP_voidparray_delete(empty);

  // F0 factors: the first half of a phone's frames, the second; one frame takes the second.
  prepare(d(), {0.02f, 0.005f});
  QNDNN_dnnspurt_set_phone_f0_voc(d(), 0, 0.5f, 2.0f);
  QNDNN_dnnspurt_set_phone_f0_voc(d(), 1, 0.5f, 2.0f);
  QNDNN_dnnspurt_set_phone_f0_voc(d(), 2, 9.0f, 9.0f);  // no such phone
  ASSERT_EQ(QNTP_floatarray_sz(d()->f0_factors), static_cast<uint32_t>(QNDNN_dnnspurt_no_frames(d())));
  const float factors[] = {0.5f, 0.5f, 2.0f, 2.0f, 2.0f};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(QNTP_floatarray_idx(d()->f0_factors, 20 + j), factors[j]) << j;
  EXPECT_EQ(QNTP_floatarray_idx(d()->f0_factors, 19), 0.0f);
  QNDNN_dnnspurt_set_phone_nrg_voc(d(), 1, 1.5f);
  EXPECT_EQ(QNTP_floatarray_idx(d()->nrg_factors, 24), 1.5f);
  EXPECT_EQ(QNTP_floatarray_idx(d()->nrg_factors, 23), 0.0f);
}

struct Events {
  std::vector<int32_t> ready, sizes;
  int32_t acf = 0;
};

void on_vocoder(QNDNN_dnnspurt *d, void *user) {
  auto *e = static_cast<Events *>(user);
  e->ready.push_back(QNDNN_dnnspurt_ready_pidx(d));
  e->sizes.push_back(static_cast<int32_t>(QNTP_doublearray_sz(QNDNN_dnnspurt_output_samples(d))));
}

void on_frame(QNDNN_dnnspurt *, void *user) { ++static_cast<Events *>(user)->acf; }

TEST_F(DnnSpurt, VocodesToTheEndAndHandsTheAudioOver) {
  Events events;
  QNDNN_dnnspurt_set_vocoder_callback(d(), on_vocoder, &events);
  QNDNN_dnnspurt_set_acf_callback(d(), on_frame, &events);
  // 13 phones of 20 frames and the pauses: 300 frames.
  prepare(d(), std::vector<float>(13, 0.1f), 0.3, 0.05);
  ASSERT_EQ(QNDNN_dnnspurt_no_frames(d()), 300);
  EXPECT_EQ(QNDNN_dnnspurt_ready_pidx(d()), -2);
  QNDNN_dnnspurt_set_hold_fidx(d(), -7);
  EXPECT_EQ(d()->hold_fidx, -1);
  QNDNN_dnnspurt_set_hold_fidx(d(), 1000);
  EXPECT_EQ(d()->hold_fidx, 299);
  QNDNN_dnnspurt_set_hold_fidx(d(), -1);  // the engine holds everything back
  ASSERT_EQ(QNDNN_dnnspurt_gen_audio(d()), 1);
  // The window of 3200 samples is 40 frames, raised to 40 % of the frames.
  EXPECT_EQ(d()->scaler->window(), 120);
  EXPECT_TRUE(d()->scaler->computed());
  EXPECT_EQ(events.acf, 300);
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_VOCODED);
  EXPECT_EQ(QNDNN_dnnspurt_continue(d()), 0);
  EXPECT_EQ(QNDNN_dnnspurt_ready_pidx(d()), 13);
  const int32_t expected = QNDNN_dnnspurt_expected_samples(d());
  const QNTP_doublearray *out = QNDNN_dnnspurt_output_samples(d());
  ASSERT_EQ(static_cast<int32_t>(QNTP_doublearray_sz(out)), expected);
  ASSERT_FALSE(events.sizes.empty());
  EXPECT_EQ(events.sizes.back(), expected);
  EXPECT_EQ(events.ready.back(), 13);
  // The leading pause: 4800 - 1600 zero samples before the vocoder's output, faded in; the last
  // sample is faded out to 0.
  for (int32_t i = 0; i < 3200; ++i) ASSERT_EQ(QNTP_doublearray_idx(out, i), 0.0) << i;
  EXPECT_EQ(QNTP_doublearray_idx(out, expected - 1), 0.0);
  double energy = 0.0;
  for (int32_t i = 4800; i < expected - 800; ++i) energy += QNTP_doublearray_idx(out, i) * QNTP_doublearray_idx(out, i);
  EXPECT_GT(energy, 0.0);
  // The per-row summaries of a fully scaled utterance.
  EXPECT_GT(QNTP_floatarray_idx(QNDNN_dnnspurt_p1f0(d()), 1), 0.0f);
  EXPECT_GT(QNTP_floatarray_idx(QNDNN_dnnspurt_lognrg(d()), 1), 0.0f);

  QNDR_abuf *buf = QNDR_abuf_new(16000);
  EXPECT_EQ(QNDNN_dnnspurt_fill_abuf_wav(d(), buf), 1);
  EXPECT_EQ(buf->wav_sz, expected);
  EXPECT_EQ(QNDNN_dnnspurt_fill_abuf_wav(d(), buf), 1);  // nothing new
  EXPECT_EQ(buf->wav_sz, expected);
  EXPECT_EQ(QNDNN_dnnspurt_fill_abuf_wav(d(), nullptr), 0);
  QNDR_abuf_delete(buf);

  // With pipelining off the scaler waits for the last frame.
  QNDNN_dnnspurt_set_pipe_length(d(), 0);
  prepare(d(), std::vector<float>(13, 0.1f));
  QNDNN_dnnspurt_gen_audio(d());
  EXPECT_EQ(d()->scaler->window(), 0);
  EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_VOCODED);
}

// Zeroing a matrix to a new shape in the storage it has: every value 0 whatever it held (also
// the values past the old count, left in the storage by a smaller shape), the storage kept when
// large enough, grown otherwise; a refused shape changes nothing.
TEST(QndnnDnnspurt, ZeroMatrixKeepsItsStorage) {
  struct Case {
    int32_t rows, cols;
    int ok;
    bool same_storage;
  };
  const Case steps[] = {{40, 30, 1, false}, {10, 7, 1, true}, {35, 30, 1, true}, {0, 9, 1, true},
                        {40, 30, 1, true},  {41, 30, 1, false}, {-1, 3, 0, true}, {2, -4, 0, true}};
  QNTP_doublematrix *m = QNTP_doublematrix_new(2, 2);
  ASSERT_NE(m, nullptr);
  for (const Case &c : steps) {
    SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
    QNTP_doublematrix_fill(m, 7.0);
    // The storage past the count holds old values too.
    double *data = static_cast<double *>(m->elements->data);
    std::fill(data, data + m->elements->capacity, 7.0);
    const int32_t rows = m->rows, cols = m->cols;
    EXPECT_EQ(qn::dnn::spurt::zero_matrix(m, c.rows, c.cols), c.ok);
    if (c.same_storage) {
      EXPECT_EQ(m->elements->data, data);
    }
    if (!c.ok) {
      EXPECT_EQ(m->rows, rows);
      EXPECT_EQ(m->cols, cols);
      continue;
    }
    ASSERT_EQ(m->rows, c.rows);
    ASSERT_EQ(m->cols, c.cols);
    ASSERT_EQ(QNTP_doublematrix_numel(m), c.rows * c.cols);
    const double *v = QNTP_doublematrix_getptr(m);
    for (int32_t i = 0; i < c.rows * c.cols; ++i) ASSERT_EQ(v[i], 0.0) << i;
  }
  EXPECT_EQ(qn::dnn::spurt::zero_matrix(nullptr, 2, 2), 0);
  QNTP_doublematrix_delete(m);
}

// The per-utterance matrices keep their storage from one utterance to the next: a driver that
// spoke a longer or a shorter utterance before gives exactly what a fresh driver gives, its
// frame input, network output, parameters and samples alike.
TEST_F(DnnSpurt, AnEarlierUtteranceLeavesNothingBehind) {
  using Durations = std::vector<float>;
  const std::vector<std::pair<Durations, Durations>> cases = {
      {Durations(13, 0.1f), Durations(4, 0.07f)},
      {Durations(3, 0.05f), Durations(9, 0.12f)},
      {Durations{0.2f, 0.03f, 0.15f}, Durations{0.2f, 0.03f, 0.15f}},
  };
  auto matrix = [](const QNTP_doublematrix *m) {
    std::vector<double> v(QNTP_doublematrix_getptr(m), QNTP_doublematrix_getptr(m) + QNTP_doublematrix_numel(m));
    v.push_back(m->rows);
    v.push_back(m->cols);
    return v;
  };
  auto speak = [&](QNDNN_dnnspurt *drv, const Durations &durations) {
    prepare(drv, durations, 0.2, 0.1);
    EXPECT_EQ(QNDNN_dnnspurt_gen_audio(drv), 1);
    std::vector<std::vector<double>> got = {matrix(drv->frame_input), matrix(drv->network_output),
                                            matrix(drv->vocoder_f0)};
    for (int32_t code = QNDNN_FEATURE_MCEP; code <= QNDNN_FEATURE_MISC; ++code)
      if (const QNTP_doublematrix *P = QNDNN_dnnspurt_generated_parameters(drv, code)) got.push_back(matrix(P));
    const QNTP_doublearray *out = QNDNN_dnnspurt_output_samples(drv);
    got.emplace_back(QNTP_doublearray_idxptr(out, 0), QNTP_doublearray_idxptr(out, 0) + QNTP_doublearray_sz(out));
    return got;
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k);
    speak(d(), cases[k].first);
    const auto reused = speak(d(), cases[k].second);
    Driver fresh(voice->v);
    ASSERT_NE(fresh.d, nullptr);
    const auto want = speak(fresh.d, cases[k].second);
    ASSERT_EQ(reused.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(reused[i], want[i]) << "matrix " << i;
  }
}

// A vocoder type that gives no samples, or one the driver does not know, still finishes: the
// utterance is zeros of the expected length once the last frame is flushed.
TEST_F(DnnSpurt, FinishesOnceTheLastFrameIsFlushed) {
  for (int32_t type : {static_cast<int32_t>(QNDSP_VOCODER_NONE), 9, -1}) {
    Events events;
    QNDNN_dnnspurt_set_vocoder_callback(d(), on_vocoder, &events);
    QNDNN_dnnspurt_override_vocoder_type(d(), type);
    prepare(d(), {0.05f, 0.05f});
    QNDNN_dnnspurt_gen_audio(d());
    EXPECT_EQ(QNDNN_dnnspurt_progress(d()), QNDNN_DNNSPURT_VOCODED) << type;
    const QNTP_doublearray *out = QNDNN_dnnspurt_output_samples(d());
    ASSERT_EQ(static_cast<int32_t>(QNTP_doublearray_sz(out)), QNDNN_dnnspurt_expected_samples(d())) << type;
    for (uint32_t i = 0; i < QNTP_doublearray_sz(out); ++i) ASSERT_EQ(QNTP_doublearray_idx(out, i), 0.0);
    EXPECT_EQ(QNDNN_dnnspurt_ready_pidx(d()), 2);
    EXPECT_FALSE(events.ready.empty());
  }
}

TEST_F(DnnSpurt, DumpsGoOnlyIntoTheCallersDirectory) {
  qntest::TempDir dir("dnndump");
  QNDR_voice *v = ustest::make_voice(0, ustest::fixture_phones(), {});
  QNDR_spurt *s = QNDR_spurt_new(v);
  const std::string xml = "<spurt spurt_id='../../tmp/elsewhere/u7'>\n<pause>\n</pause>\n</spurt>\n";
  QNDR_spurt_parse(s, xml.c_str(), static_cast<int32_t>(xml.size()));
  QNDNN_dnnspurt_set_spurt(d(), s);
  // Without a directory nothing is written.
  prepare(d(), {0.05f});
  QNDNN_dnnspurt_gen_audio(d());
  EXPECT_TRUE(list_dir(dir.path).empty());
  ASSERT_EQ(QNDNN_dnnspurt_set_dump_dir(d(), dir.path.c_str()), 1);
  Logger log;
  QNDNN_dnnspurt_set_logger(d(), log.l);
  prepare(d(), {0.05f});
  QNDNN_dnnspurt_gen_audio(d());
  const std::vector<std::string> files = list_dir(dir.path);
  EXPECT_EQ(files, (std::vector<std::string>{"u7.bndap", "u7.lf0", "u7.mcep", "u7.pvoice", "u7.vocf0"}));
  const std::string mcep = qntest::read_file(dir.path + "/u7.mcep");
  EXPECT_EQ(std::count(mcep.begin(), mcep.end(), '\n'), QNDNN_dnnspurt_no_frames(d()));
  EXPECT_NE(log.all().find("saved generated \"mcep\" see data for file name"), std::string::npos);
  EXPECT_NE(log.all().find("see data for parameters used in vocoder"), std::string::npos);
  // A feature the voice does not generate.
  QNDNN_dnnspurt_param_tofile(d(), 8, nullptr);
  EXPECT_NE(log.all().find("\"cep\" has not been generated"), std::string::npos);
  // An id with no plain name left: no dump.
  for (const char *id : {"..", "a/", ""}) {
    const std::string x = std::string("<spurt spurt_id='") + id + "'>\n<pause>\n</pause>\n</spurt>\n";
    QNDR_spurt_clear(s);
    QNDR_spurt_parse(s, x.c_str(), static_cast<int32_t>(x.size()));
    QNDNN_dnnspurt_param_tofile(d(), 7, nullptr);
  }
  EXPECT_EQ(list_dir(dir.path).size(), 5u);
  QNDNN_dnnspurt_set_dump_dir(d(), nullptr);
  EXPECT_EQ(d()->dump_dir, nullptr);
  QNDNN_dnnspurt_set_spurt(d(), nullptr);
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST_F(DnnSpurt, TimingsGoBackIntoTheUtterance) {
  QNDR_voice *v = ustest::make_voice(0, ustest::fixture_phones(), {"t", "s", "n"});
  QNDR_spurt *s = QNDR_spurt_new(v);
  ustest::read_spurt(s, ustest::three_words());
  // The rate the voice's unit audio would give (the fixture voice has none).
  s->srate = 16000;
  const int32_t n = QNDR_spurt_no_phones(s);
  ASSERT_EQ(n, 10);
  std::vector<float> durations;
  for (int32_t p = 0; p < n; ++p) durations.push_back(0.04f + 0.01f * (p % 3));
  prepare(d(), durations, 0.2, 0.1);
  QNDNN_dnnspurt_set_phone_dur_voc(d(), 3, 0.5f);
  QNDNN_dnnspurt_set_spurt_dur_usel(d(), s);
  QNDNN_dnnspurt_set_spurt_durations(d(), s);
  for (int32_t p = 0; p < n; ++p) {
    EXPECT_FLOAT_EQ(QNDR_spurt_phone_dur(s, p), QNTP_intarray_idx(d()->counts, p + 1) * 0.005f) << p;
    EXPECT_FLOAT_EQ(QNDR_spurt_phone_usel_dur(s, p), QNTP_floatarray_idx(d()->syndur, p + 1)) << p;
  }
  QNDNN_dnnspurt_gen_audio(d());
  QNDNN_dnnspurt_update_spurt(d(), s);
  for (int32_t p = 0; p < n; ++p) {
    const int32_t len = QNDNN_dnnspurt_first_sample(d(), p + 1) - QNDNN_dnnspurt_first_sample(d(), p);
    EXPECT_EQ(QNDR_spurt_phone_len(s, p), len) << p;
    EXPECT_EQ(QNDR_spurt_phone_progress(s, p), 3) << p;
  }
  EXPECT_EQ(QNDR_spurt_phone_len(s, 3), 2 * QNDR_spurt_phone_len(s, 0));
  QNDR_spurt_delete(s);
  QNDR_voice_delete(v);
}

TEST(QndnnDnnspurt, NullHandles) {
  QNDNN_dnnspurt_reset(nullptr);
  QNDNN_dnnspurt_set_no_phones(nullptr, 3);
  QNDNN_dnnspurt_set_prosody(nullptr, 0, 1, 1, 1, 1);
  QNDNN_dnnspurt_set_pau_dur(nullptr, 0.1, 0.1);
  QNDNN_dnnspurt_features_to_acfin(nullptr);
  EXPECT_EQ(QNDNN_dnnspurt_gen_audio(nullptr), 0);
  EXPECT_EQ(QNDNN_dnnspurt_srate(nullptr), 0);
  EXPECT_EQ(QNDNN_dnnspurt_fshift(nullptr), 0.0f);
  EXPECT_EQ(QNDNN_dnnspurt_no_frames(nullptr), 0);
  EXPECT_EQ(QNDNN_dnnspurt_predicted_fidx(nullptr), -1);
  EXPECT_EQ(QNDNN_dnnspurt_first_fidx(nullptr, 0), -1);
  EXPECT_EQ(QNDNN_dnnspurt_pred_no_frames(nullptr, 0), 0);
  EXPECT_EQ(QNDNN_dnnspurt_fidx_to_pidx(nullptr, 0), -2);
  EXPECT_EQ(QNDNN_dnnspurt_ready_pidx(nullptr), -2);
  EXPECT_EQ(QNDNN_dnnspurt_first_sample(nullptr, 0), -1);
  EXPECT_EQ(QNDNN_dnnspurt_continue(nullptr), 0);
  EXPECT_EQ(QNDNN_dnnspurt_set_dump_dir(nullptr, "x"), 0);
  EXPECT_EQ(QNDNN_dnnspurt_phone_dur(nullptr), nullptr);
  EXPECT_EQ(QNDNN_dnnspurt_generated_parameters(nullptr, 7), nullptr);
  QNDNN_dnnspurt_set_phone_dur_voc(nullptr, 0, 2.0f);
  QNDNN_dnnspurt_set_forced_phone_durations(nullptr, nullptr);
  QNDNN_dnnspurt_set_forced_phone_f0s(nullptr, nullptr);
  QNDNN_dnnspurt_update_spurt(nullptr, nullptr);
  QNDNN_dnnspurt_param_tofile(nullptr, 7, nullptr);
  QNDNN_dnnspurt_delete(nullptr);
}

}  // namespace
