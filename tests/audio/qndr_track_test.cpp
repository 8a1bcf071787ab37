// Signal tracks: warps (judged by a numpy model of the ramp), Hann cross-fades (weights judged by
// numpy's Hann window), energy next to a join, pitch-mark files with their bounds, the files a
// track saves (judged by numpy, sox and soxi), and the cutting and padding operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/qndr_track.h"
#include "audio/qndr_waveio.h"
#include "tests/audio/audio_tools.h"

namespace {

// Owns one QNDR_track for the length of a test: the constructor creates it and the destructor
// deletes it, also when an ASSERT leaves the test early. Copying is deleted because two wrappers
// would delete the same pointer. The implicit conversion lets a Track stand directly as an
// argument of the C functions. With owns 0 the track starts without arrays of its own and can be
// pointed at those of an audio buffer.
struct Track {
  QNDR_track *t;
  explicit Track(uint32_t owns = 1, uint32_t kind = 1) : t(QNDR_track_new(owns, kind)) {}
  // Runs with a null pointer too: one test deletes its track by hand and then clears t.
  ~Track() { QNDR_track_delete(t); }
  Track(const Track &) = delete;
  Track &operator=(const Track &) = delete;
  QNDR_track *operator->() const { return t; }
  operator QNDR_track *() const { return t; }
};

// Copies the array out so that a test can compare length and contents in one EXPECT_EQ; the float
// comparison is exact.
std::vector<float> floats(const QNTP_floatarray *a) {
  std::vector<float> v;
  for (uint32_t i = 0; i < QNTP_floatarray_sz(a); ++i) v.push_back(QNTP_floatarray_idx(a, i));
  return v;
}

std::vector<int> ints(const QNTP_intarray *a) {
  std::vector<int> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

// Replaces the samples and both context lengths and leaves marks, values, frames and rate alone,
// so a track reused within a test keeps those. The head and tail counts lie inside v: 300 samples
// with head 40 and tail 30 have 230 in the part proper.
void set_wave(QNDR_track *t, const std::vector<float> &v, int head, int tail) {
  QNTP_floatarray_clear(t->wav);
  for (float x : v) QNTP_floatarray_add(t->wav, x);
  t->head = head;
  t->tail = tail;
}

// The added slope of 0.25 per sample keeps periods of the sine from repeating exactly, so a region
// taken one period off would still show up as different samples.
std::vector<float> sine(int n, float amp = 1000.0f, float step = 0.05f) {
  std::vector<float> v;
  for (int i = 0; i < n; ++i) v.push_back(amp * std::sin(step * i) + 0.25f * i);
  return v;
}

// Nine significant digits bring every finite float back unchanged, so the Python model starts from
// the same samples as the C code. The comma after the last number is allowed in a Python list.
std::string joined(const std::vector<float> &v) {
  std::ostringstream o;
  o.precision(9);
  for (float x : v) o << x << ",";
  return o.str();
}

// Reading stops at the first token that is not a number, so a script that fails or prints
// something else gives a short vector. Callers therefore check the size before they index, or
// compare the whole vector.
std::vector<double> python_doubles(const std::string &program) {
  std::vector<double> out;
  std::istringstream in(audiotest::python(program));
  double v;
  while (in >> v) out.push_back(v);
  return out;
}

TEST(Track, LabelsBelongToMarksAndClearDropsThem) {
  Track t;
  EXPECT_EQ(QNDR_track_label_sz(t), 0);
  EXPECT_EQ(QNDR_track_label_idx(t, 0), nullptr);
  EXPECT_EQ(QNDR_track_label_replace(t, 0, "x", 1), 0);
  QNDR_track_label_add(t, "pm", 2);
  QNDR_track_label_add(t, "uv", -1);
  QNDR_track_label_add(t, "pm", 2);
  EXPECT_EQ(QNDR_track_label_sz(t), 3);
  EXPECT_STREQ(QNDR_track_label_idx(t, 2), "pm");
  EXPECT_EQ(QNDR_track_label_idx(t, 3), nullptr);
  EXPECT_EQ(QNDR_track_label_replace(t, 2, "B", 1), 1);
  EXPECT_STREQ(QNDR_track_label_idx(t, 2), "B");
  // Entry 0 had the same text as the replaced entry 2. It must keep it: a replacement concerns one
  // index, not equal labels elsewhere.
  EXPECT_STREQ(QNDR_track_label_idx(t, 0), "pm");
  QNDR_track_clear(t);
  EXPECT_EQ(QNDR_track_label_sz(t), 0);
  // A label added after the clear must land at index 0, which shows that the old entries no longer
  // count.
  QNDR_track_label_add(t, "new", 3);
  EXPECT_EQ(QNDR_track_label_sz(t), 1);
  EXPECT_STREQ(QNDR_track_label_idx(t, 0), "new");
  EXPECT_EQ(QNDR_track_end_frame(t), -1);
}

TEST(Track, SetWavAndAudioBufferFrames) {
  Track t(1, 1);
  int16_t s[3] = {-5, 0, 32767};
  // A head other than 0 makes the reset by set_wav visible below.
  t->head = 4;
  QNDR_track_set_wav(t, 22050, s, 3);
  EXPECT_EQ(floats(t->wav), (std::vector<float>{-5, 0, 32767}));
  EXPECT_EQ(t->srate, 22050u);
  EXPECT_EQ(t->head, 0);
  QNDR_abuf *buf = QNDR_abuf_new(16000);
  buf->nbands = 21;
  // A track that owns its arrays is refused; one made with owns 0 has null pointers that can take
  // the buffer's arrays. The equalities below compare pointers, so the two share storage rather
  // than hold copies.
  EXPECT_EQ(QNDR_track_abuf(buf, t), 0);
  Track borrowed(0, 1);
  EXPECT_EQ(borrowed->values, nullptr);
  EXPECT_EQ(QNDR_track_abuf(buf, borrowed), 1);
  EXPECT_EQ(borrowed->values, buf->coefs);
  EXPECT_EQ(borrowed->marks, buf->frame_ends);
  EXPECT_EQ(borrowed->frames, buf->bands);
  EXPECT_EQ(borrowed->vpf, 21);
  EXPECT_EQ(borrowed->srate, 16000u);
  QNDR_track_clear(borrowed);  // borrowed arrays are not the track's to empty or free
  // Deleted by hand, before the buffer, so that the use of frame_ends afterwards proves the array
  // outlived the track. Clearing t keeps the destructor from deleting the track a second time.
  QNDR_track_delete(borrowed.t);
  borrowed.t = nullptr;
  QNTP_intarray_add(buf->frame_ends, 3);
  EXPECT_EQ(QNTP_intarray_sz(buf->frame_ends), 1u);
  QNDR_abuf_delete(buf);
}

TEST(Track, WarpWithRateOneLeavesTheWaveUnchanged) {
  for (int at_end : {1, 0}) {
    Track t, s;
    std::vector<float> w = sine(300);
    // The tail context begins at sample 270. With at_end 1 the region is samples 170 to 269; with
    // at_end 0 it starts at head - overlap = 20 and its 20 + 230 samples end at 270 as well.
    set_wave(t, w, 40, 30);
    // At the start the region reaches the tail context: 230 samples after the overlap.
    int32_t r = QNDR_track_warp_wav(t, s, at_end ? 100 : 230, 20, at_end, 1.0f);
    // Exact equality is intended. At rate 1 the ramp has slope 0, where the square-root formula of
    // the numpy model in the next test would be 0 / 0, so this case needs its own check.
    EXPECT_EQ(floats(t->wav), w) << at_end;
    EXPECT_EQ(t->head, 40);
    EXPECT_EQ(t->tail, 30);
    // At the end: the region's length less the tail; at the start: the part proper.
    EXPECT_EQ(r, at_end ? 100 - 30 : 300 - 30 - 40) << at_end;
  }
}

// The region is the 100 samples before the tail, 90 to 189. The rate climbs from 1 to 2, on
// average 1.5, so it becomes 150 samples, and the 10 tail samples at the full rate become 20. The
// result is the new region less the new tail, 150 - 20 = 130. The second track receives the 170
// newly made samples.
TEST(Track, WarpingTheEndByTwo) {
  Track t, s;
  std::vector<float> w = sine(200);
  set_wave(t, w, 5, 10);
  int32_t r = QNDR_track_warp_wav(t, s, 100, 0, 1, 2.0f);
  EXPECT_EQ(r, 130);
  EXPECT_EQ(t->tail, 20);
  EXPECT_EQ(QNTP_floatarray_sz(t->wav), 90u + 150u + 20u);
  EXPECT_EQ(QNTP_floatarray_sz(s->wav), 170u);
  // The samples before the region are untouched; the warped region starts where it started.
  for (int i = 0; i < 91; ++i) EXPECT_EQ(QNTP_floatarray_idx(t->wav, i), w[i]) << i;
  // A numpy model of the ramp and of the uniform resampling of the tail judges every sample.
  std::string program =
      "import numpy as np\n"
      "x = np.array([" + joined(w) + "], dtype=np.float32)\n"
      "def interp(x, t, limit):\n"
      "  i = int(t)\n"
      "  return x[i] + (t - np.float32(i)) * (x[i + 1] - x[i]) if i < limit else x[i]\n"
      "reg = x[90:190]; N = 100; r0 = np.float32(1); r1 = np.float32(2)\n"
      "a = np.float32((r1 - r0) / np.float32(N))\n"
      "L = float(np.float32(r0 * np.float32(N))) + float(np.float32(np.float32(np.float32(0.5) * a) * np.float32(N)) * np.float32(N))\n"
      "out = []\n"
      "k = 0\n"
      "while k < L:\n"
      "  t = np.float32((np.sqrt(2.0 * float(a) * k + float(r0) * float(r0)) - float(r0)) / float(a))\n"
      "  out.append(interp(reg, t, N - 1)); k += 1\n"
      "tail = x[190:200]\n"
      "for k in range(int(10 * 2.0)):\n"
      "  out.append(interp(tail, np.float32(k / 2.0), 9))\n"
      "print(' '.join(repr(float(v)) for v in out))\n";
  // Output k lies at the input position t where r0 t + a t^2 / 2 = k, hence the square root. With
  // a = 0.01, k = 150 would give (sqrt(4) - 1) / 0.01 = 100, the end of the region. The model
  // rounds to float32 at chosen steps because a position rounded differently would shift the
  // interpolation.
  std::vector<double> want = python_doubles(program);
  ASSERT_EQ(want.size(), 170u);
  for (size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(QNTP_floatarray_idx(t->wav, 90 + k), want[k], 1e-3 * (1 + std::fabs(want[k]))) << k;
}

TEST(Track, WarpingTheStartByHalf) {
  Track t, s;
  std::vector<float> w = sine(160);
  set_wave(t, w, 40, 20);
  // Region from head - overlap = 30, overlap + n = 110 samples, then the 20 tail samples copied.
  int32_t r = QNDR_track_warp_wav(t, s, 100, 10, 0, 0.5f);
  // Head: trunc(30 x 0.5) resampled context samples plus the region outputs from the overlap.
  int64_t len = QNTP_floatarray_sz(t->wav);
  // 110 x 0.75 = 82.5 is cut to 82, so the new wave has 15 + 82 + 20 = 117 samples.
  int64_t region = static_cast<int64_t>(std::trunc(110 * (0.5 + 1.0) / 2));
  EXPECT_EQ(len, 15 + region + 20);
  EXPECT_EQ(r, len - 20 - t->head);
  // The new head is the 15 resampled samples plus the outputs of the 10 overlap samples. The rate
  // there starts at 0.5 and stays below 1, so they give more than 0 and fewer than 10; the ramp
  // puts it at about 5.2.
  EXPECT_GT(t->head, 15);
  EXPECT_LT(t->head, 15 + 10);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(QNTP_floatarray_idx(t->wav, len - 20 + i), w[140 + i]);
  // When the start is warped the second track holds the entire new wave, not just the new part as
  // when the end is warped.
  EXPECT_EQ(floats(s->wav), floats(t->wav));
  // Regions outside the wave change nothing.
  std::vector<float> before = floats(t->wav);
  // An overlap of 1000 would start the region before sample 0, a region of 10000 is longer than
  // the wave, and a rate of 0 would leave no samples. Each returns 0.
  EXPECT_EQ(QNDR_track_warp_wav(t, s, 100, 1000, 0, 0.5f), 0);
  EXPECT_EQ(QNDR_track_warp_wav(t, s, 10000, 0, 1, 2.0f), 0);
  EXPECT_EQ(QNDR_track_warp_wav(t, s, 10, 0, 1, 0.0f), 0);
  EXPECT_EQ(floats(t->wav), before);
}

// The fade weights are the two halves of a Hann window of 2m - 1 points: numpy's judges them.
TEST(Track, HannCrossFadeWeightsAreNumpysWindow) {
  // m = 1 is the one-point window, weight 1 on both sides. For m = 4 the window is 0, 0.25, 0.75,
  // 1, 0.75, 0.25, 0: the old wave fades with 1, 0.75, 0.25, 0 and the new one enters with 0,
  // 0.25, 0.75, 1.
  for (int m : {1, 2, 4, 9}) {
    // Ones joined to zeros leave the fade-out weights in a; zeros joined to ones leave the fade-in
    // weights in c. That way each half of the window can be read directly from the samples.
    Track a, b, c, d;
    set_wave(a, std::vector<float>(20, 1.0f), 0, 3);
    set_wave(b, std::vector<float>(30, 0.0f), m, 2);
    set_wave(c, std::vector<float>(20, 0.0f), 0, 3);
    set_wave(d, std::vector<float>(30, 1.0f), m, 2);
    b->srate = 8000;
    float *first = QNDR_track_append_hanning(a, b, m);
    QNDR_track_append_hanning(c, d, m);
    // The 3 tail samples of a are dropped, leaving 17, and m of the 30 appended samples fall on
    // the last m of those.
    ASSERT_EQ(QNTP_floatarray_sz(a->wav), 17u + 30u - m);
    // The returned pointer is to the first sample after the cross-fade, index 17 for each m.
    EXPECT_EQ(first, QNTP_floatarray_idxptr(a->wav, 17));
    EXPECT_EQ(a->tail, 2);
    EXPECT_EQ(a->srate, 8000u);
    // The script prints the falling half first and the rising half second, both including the peak
    // at m - 1, hence 2m numbers from a window of 2m - 1 points.
    std::vector<double> w = python_doubles("import numpy as np\nw = np.hanning(" + std::to_string(2 * m - 1) +
                                           ")\nprint(' '.join(repr(float(v)) for v in list(w[" +
                                           std::to_string(m - 1) + ":]) + list(w[:" + std::to_string(m) + "])))");
    ASSERT_EQ(w.size(), static_cast<size_t>(2 * m));
    for (int i = 0; i < m; ++i) {
      EXPECT_NEAR(QNTP_floatarray_idx(a->wav, 17 - m + i), w[i], 1e-6) << m << " out " << i;
      EXPECT_NEAR(QNTP_floatarray_idx(c->wav, 17 - m + i), w[m + i], 1e-6) << m << " in " << i;
    }
  }
}

TEST(Track, AppendingWithoutHeadContextCrossFadesNothing) {
  Track a, b;
  set_wave(a, {1, 2, 3, 4, 5}, 0, 2);
  set_wave(b, {7, 8, 9}, 0, 1);
  // An overlap of 4 is asked for, but b has no samples before its start to fade in, so the overlap
  // shrinks to 0. Only the tail of a, 4 and 5, is dropped.
  float *first = QNDR_track_append_hanning(a, b, 4);
  EXPECT_EQ(floats(a->wav), (std::vector<float>{1, 2, 3, 7, 8, 9}));
  EXPECT_EQ(*first, 7.0f);
  EXPECT_EQ(a->tail, 1);
}

TEST(Track, OtherOverlapAdds) {
  Track a, b;
  set_wave(a, {1, 1, 1, 1, 9}, 0, 1);
  set_wave(b, {5, 2, 2, 6, 7}, 1, 1);
  QNTP_floatarray_add(b->values, 3.5f);
  QNTP_intarray_add(b->marks, 2);
  QNDR_track_append_nohanning(a, b, 2);
  // The tail 9 of a and the head 5 of b are dropped. The first 2 samples after b's head are added
  // unweighted to the last 2 of a, 1 + 2 = 3, and the rest of b follows.
  EXPECT_EQ(floats(a->wav), (std::vector<float>{1, 1, 3, 3, 6, 7}));
  EXPECT_EQ(a->tail, 1);
  EXPECT_EQ(QNTP_floatarray_sz(a->values), 0u);  // only append_wav takes the values over
  Track c;
  set_wave(c, {1, 1, 1, 1, 9}, 0, 1);
  QNDR_track_append_wav(c, b, 2);
  EXPECT_EQ(QNTP_floatarray_sz(c->wav), 6u);
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(c->wav, 2), 1.0f);  // first weight: all of c
  EXPECT_FLOAT_EQ(QNTP_floatarray_idx(c->wav, 3), 2.0f);  // last weight: all of b
  EXPECT_EQ(floats(c->values), (std::vector<float>{3.5f}));
  EXPECT_EQ(ints(c->marks), (std::vector<int>{2}));
  Track d;
  set_wave(d, {4, 4, 4}, 0, 0);
  // b gets a new wave only; its value and mark from above stay.
  set_wave(b, {1, 1, 5}, 2, 0);
  QNDR_track_append_hanningpreonly(d, b, 2);
  // Here the overlap is b's head context. Only the old wave is weighted, with 1 and then 0, while
  // b is added whole: 4 x 1 + 1 = 5, then 4 x 0 + 1 = 1.
  EXPECT_EQ(floats(d->wav), (std::vector<float>{4, 5, 1, 5}));
  // Overlaps larger than the waves change nothing.
  QNDR_track_append_hanningpreonly(d, b, 10);
  QNDR_track_append_nohanning(d, b, 10);
  EXPECT_EQ(floats(d->wav), (std::vector<float>{4, 5, 1, 5}));
}

TEST(Track, EnergyNextToTheJoin) {
  Track t;
  // The result is a mean of absolute values, taken before the tail when the last argument is 1 and
  // before the head when it is 0. The -8 at index 0 is there to be noticed: counting it would give
  // 14 / 3 instead of 3.
  set_wave(t, {-8, 2, -4, 6, 8, 10, 12}, 3, 2);
  EXPECT_FLOAT_EQ(QNDR_track_overlap_nrg(t, 2, 1), 7.0f);   // |6| and |8|
  EXPECT_FLOAT_EQ(QNDR_track_overlap_nrg(t, 2, 0), 3.0f);   // |2| and |-4|
  EXPECT_FLOAT_EQ(QNDR_track_overlap_nrg(t, 3, 0), 3.0f);   // index 0 never counts
  EXPECT_FLOAT_EQ(QNDR_track_overlap_nrg(t, 10, 0), 3.0f);  // nor anything before it
  t->head = 1;
  EXPECT_EQ(QNDR_track_overlap_nrg(t, 1, 0), 0.0f);  // nothing counted gives 0, not 0/0
  EXPECT_EQ(QNDR_track_overlap_nrg(nullptr, 1, 0), 0.0f);
}

TEST(Track, PitchMarksWithUnvoicedFill) {
  qntest::TempDir dir("track");
  std::string pm = dir.file("a.pm");
  ASSERT_TRUE(qntest::write_file(pm, "x 0.005\nx 0.05\n"));
  Track t;
  ASSERT_EQ(QNDR_track_load_pm(t, pm.c_str(), 16000, 1600, 0.02f, 0.01f), 1);
  // The times become samples 80 and 800. The gap of 720 is filled in steps of 160 to 240 and 400,
  // and the remaining 400 is halved at 600 so that no short gap is left over. After 800 the same
  // happens: 960, 1120, then 480 halved at 1360, and the wave's end closes the list.
  EXPECT_EQ(ints(t->marks), (std::vector<int>{80, 240, 400, 600, 800, 960, 1120, 1360, 1600}));
  const char *labels[] = {"pm", "uv", "uv", "uv", "pm", "uv", "uv", "uv", "uv"};
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(QNDR_track_label_idx(t, i), labels[i]) << i;
  EXPECT_EQ(t->srate, 16000u);
}

// Pitch-mark files come from outside; their times must not make marks without end.
TEST(Track, PitchMarkFilesThatCannotMakeEndlessMarks) {
  qntest::TempDir dir("track");
  // A period of 0 cannot advance, and 0.00003 s is 0.48 samples, which rounds to 0; both are
  // refused with no marks. Bad times in the text are no failure: the load still returns 1 and
  // fills up to the wave's end. The lists look alike because 960 is both 0.06 s and the first fill
  // step after 800.
  struct Case {
    const char *what;
    std::string text;
    float period;
    int result;
    std::vector<int> marks;
  } cases[] = {
      {"zero period", "x 0.005\n", 0.0f, 0, {}},
      {"period under half a sample", "x 0.005\n", 0.00003f, 0, {}},
      {"a mark going back is skipped", "x 0.05\nx 0.01\nx 0.06\n", 0.01f, 1,
       {160, 320, 560, 800, 960, 1120, 1360, 1600}},
      {"a mark past the wave ends the reading", "x 0.05\nx 9999\nx 0.06\n", 0.01f, 1,
       {160, 320, 560, 800, 960, 1120, 1360, 1600}},
      {"a time of zero ends the reading", "x 0.05\nx 0\nx 0.06\n", 0.01f, 1,
       {160, 320, 560, 800, 960, 1120, 1360, 1600}},
      {"not a number", "x 0.05\nx nan\n", 0.01f, 1, {160, 320, 560, 800, 960, 1120, 1360, 1600}},
      {"empty file", "", 0.01f, 1, {160, 320, 480, 640, 800, 960, 1120, 1360, 1600}},
  };
  for (const Case &c : cases) {
    std::string pm = dir.file("c.pm");
    ASSERT_TRUE(qntest::write_file(pm, c.text));
    Track t;
    EXPECT_EQ(QNDR_track_load_pm(t, pm.c_str(), 16000, 1600, 0.02f, c.period), c.result) << c.what;
    EXPECT_EQ(ints(t->marks), c.marks) << c.what;
    // Labels and marks stay paired by index, also after a refused load, where both are empty.
    EXPECT_EQ(QNDR_track_label_sz(t), static_cast<int32_t>(c.marks.size())) << c.what;
  }
  Track t;
  EXPECT_EQ(QNDR_track_load_pm(t, dir.file("missing.pm").c_str(), 16000, 1600, 0.02f, 0.01f), 0);
  // A track without arrays of its own has nowhere to put marks. The file exists and loads into an
  // owning track, so the refusal comes from the track.
  Track borrowed(0, 1);
  std::string pm = dir.file("c.pm");
  EXPECT_EQ(QNDR_track_load_pm(borrowed, pm.c_str(), 16000, 1600, 0.02f, 0.01f), 0);
}

TEST(Track, WaveAndPitchMarksTogether) {
  qntest::TempDir dir("track");
  std::string wav = dir.file("w.wav"), pm = dir.file("w.pm");
  // 0.1 s at 16000 Hz gives the 1600 samples expected below; -D turns dither off.
  ASSERT_EQ(qntest::run(std::string(QN_SOX) + " -R -D -n -r 16000 -b 16 -c 1 " + wav + " synth 0.1 sine 200"), 0);
  ASSERT_TRUE(qntest::write_file(pm, "0 0.005\n0 0.01\n"));
  Track t;
  ASSERT_EQ(QNDR_track_load_wavpm(t, pm.c_str(), wav.c_str(), 0.02f, 0.01f), 1);
  EXPECT_EQ(QNTP_floatarray_sz(t->wav), 1600u);
  EXPECT_EQ(ints(t->marks).back(), 1600);
  EXPECT_EQ(ints(t->marks)[0], 80);
  // Capturing keeps whatever the failed load prints out of the test log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(QNDR_track_load_wavpm(t, pm.c_str(), dir.file("none.wav").c_str(), 0.02f, 0.01f), 0);
  testing::internal::GetCapturedStdout();
}

TEST(Track, SavedFilesAsNumpyAndSoxReadThem) {
  qntest::TempDir dir("track");
  // Kind 2 scales the wave for the .wav file only; .raw keeps the floats as they are. The last
  // sample, 0.00001, is 0.33 of a step and must become 0. There are three marks but only two
  // labels, which tests the label written for the third.
  Track t(1, 2);
  t->srate = 8000;
  for (float v : {0.5f, -0.25f, 1.5f, -2.0f, 0.00001f}) QNTP_floatarray_add(t->wav, v);
  for (float v : {1.5f, 2.5f}) QNTP_floatarray_add(t->values, v);
  t->vpf = 2;
  for (int m : {40, 120, 200}) QNTP_intarray_add(t->marks, m);
  for (float v : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}) QNTP_floatarray_add(t->frames, v);
  QNDR_track_label_add(t, "pm", 2);
  QNDR_track_label_add(t, "uv", 2);
  QNTP_floatarray_add(t->history, 0.75f);
  std::string base = dir.file("t");
  QNDR_track_save_frame_shift(t, base.c_str(), 0.01f);
  std::vector<double> raw = python_doubles("import numpy as np\nprint(' '.join(repr(float(v)) for v in np.fromfile('" +
                                           base + ".raw', dtype='<f4')), ' '.join(repr(float(v)) for v in np.fromfile('" +
                                           base + ".exc', dtype='<f4')))");
  // The .raw file holds the wave and .exc holds the values, both as little-endian float32.
  EXPECT_EQ(raw, (std::vector<double>{0.5, -0.25, 1.5, -2.0, static_cast<double>(0.00001f), 1.5, 2.5}));
  // Kind 2 is at full scale 1.0: 32768 times, rounded, held to 16 bits.
  EXPECT_EQ(qntest::run_output(std::string(QN_SOXI) + " -r " + base + ".wav"), "8000\n");
  std::string samples = qntest::run_output(std::string(QN_SOX) + " " + base + ".wav -t raw -e signed -b 16 -L -");
  ASSERT_EQ(samples.size(), 10u);
  std::vector<int16_t> s(5);
  // The bytes are copied rather than the string's buffer cast, which avoids alignment and aliasing
  // trouble.
  std::memcpy(s.data(), samples.data(), 10);
  EXPECT_EQ(s, (std::vector<int16_t>{16384, -8192, 32767, -32768, 0}));
  // Each line runs from the previous mark to its own, in seconds: 40 / 8000 = 0.005. The third
  // mark has no label and is written as B.
  EXPECT_EQ(qntest::read_file(base + ".dat"),
            "0.000000 0.005000 pm\n0.005000 0.015000 uv\n0.015000 0.025000 B\n");
  EXPECT_EQ(qntest::read_file(base + ".lsp"),
            "0.100000 0.200000 \n0.300000 0.400000 \n0.500000 0.600000 \n");
  // 80-sample frames centred at 40, 120 (and 200 is not below the last mark).
  EXPECT_EQ(qntest::read_file(base + ".lsp_fix"), "0.100000 0.200000 \n0.300000 0.400000 \n");
  EXPECT_EQ(qntest::read_file(base + ".mem"), "0.750000\n");
  // A frame shift of no samples writes no fixed frames rather than looping.
  std::string other = dir.file("u");
  QNDR_track_save_frame_shift(t, other.c_str(), 0.0f);
  EXPECT_FALSE(qntest::file_exists(other + ".lsp_fix"));
  EXPECT_TRUE(qntest::file_exists(other + ".lsp"));
  // A kind-1 wave is saved as it is, rounded and saturated.
  Track k1(1, 1);
  k1->srate = 16000;
  for (float v : {1.5f, -1.5f, 40000.0f, -40000.0f}) QNTP_floatarray_add(k1->wav, v);
  std::string k1base = dir.file("k1");
  QNDR_track_save(k1, k1base.c_str());
  samples = qntest::run_output(std::string(QN_SOX) + " " + k1base + ".wav -t raw -e signed -b 16 -L -");
  ASSERT_EQ(samples.size(), 8u);
  std::vector<int16_t> k(4);
  std::memcpy(k.data(), samples.data(), 8);
  EXPECT_EQ(k, (std::vector<int16_t>{2, -2, 32767, -32768}));
  // Without values there is no .exc and without marks no .dat, instead of empty files.
  EXPECT_FALSE(qntest::file_exists(k1base + ".exc"));
  EXPECT_FALSE(qntest::file_exists(k1base + ".dat"));
}

// A source of 10 values with marks at 2, 5 and 8 and two frame values per mark.
void fill_source(QNDR_track *s, uint32_t kind = 1) {
  // Each value equals its index and each frame's tens digit names its mark, so an excerpt shows
  // where it was taken from.
  for (int i = 0; i < 10; ++i) QNTP_floatarray_add(s->values, static_cast<float>(i));
  for (int m : {2, 5, 8}) QNTP_intarray_add(s->marks, m);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 2; ++k) QNTP_floatarray_add(s->frames, 10.0f * (j + 1) + k);
  s->vpf = 2;
  s->kind = kind;
  s->srate = 16000;
}

TEST(Track, SubtracksOfValuesAndOfWholeFrames) {
  Track src, sub;
  fill_source(src);
  QNDR_track_subtrack(sub, src, 3, 4);
  // Values 3 to 6. The mark at 2 lies before the start and goes with its frame; 5 becomes 2; 8
  // would become 5, past the 4 values, and is held at 4.
  EXPECT_EQ(floats(sub->values), (std::vector<float>{3, 4, 5, 6}));
  EXPECT_EQ(ints(sub->marks), (std::vector<int>{2, 4}));
  EXPECT_EQ(floats(sub->frames), (std::vector<float>{20, 21, 30, 31}));
  EXPECT_EQ(sub->vpf, 2);
  // Refused: the track is left as it was.
  QNDR_track_subtrack(sub, src, 8, 3);
  QNDR_track_subtrack(sub, src, -1, 3);
  EXPECT_EQ(floats(sub->values), (std::vector<float>{3, 4, 5, 6}));

  Track fr;
  // The excerpt is widened to whole frames: values 3 to 6 need the frames ending at 5 and 8, which
  // cover 2 to 7. The one extra value on each side becomes head and tail. The result is the index
  // of the first frame taken, here 1.
  EXPECT_EQ(QNDR_track_subtrack_frames(fr, src, 3, 4), 1);
  EXPECT_EQ(ints(fr->marks), (std::vector<int>{3, 6}));  // marks 5 and 8 relative to 2
  EXPECT_EQ(floats(fr->values), (std::vector<float>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(fr->head, 1);
  EXPECT_EQ(fr->tail, 1);
  EXPECT_EQ(floats(fr->frames), (std::vector<float>{20, 21, 30, 31}));
  EXPECT_EQ(fr->srate, 16000u);
  Track src2, fr2;
  fill_source(src2, 2);
  EXPECT_EQ(QNDR_track_subtrack_frames(fr2, src2, 3, 4), 0);  // kind 2 starts one mark earlier
  EXPECT_EQ(ints(fr2->marks), (std::vector<int>{2, 5, 8}));
  EXPECT_EQ(fr2->head, 3);
  // 0 is also a valid first frame, as just above, so the unchanged marks are what shows the
  // refusal.
  EXPECT_EQ(QNDR_track_subtrack_frames(fr2, src2, 9, 1), 0);  // no mark at or after the end
  EXPECT_EQ(ints(fr2->marks), (std::vector<int>{2, 5, 8}));
}

TEST(Track, TruncateCopyPadHistoryUpto) {
  Track t;
  fill_source(t);
  EXPECT_EQ(QNDR_track_truncate(t, 4), 1);  // the mark at 8 goes; a mark at 6 ends the track
  EXPECT_EQ(ints(t->marks), (std::vector<int>{2, 5, 6}));
  EXPECT_EQ(floats(t->values).size(), 6u);
  // The frame of the dropped mark at 8 is kept and now belongs to the mark at 6, so frames and
  // marks still match in number.
  EXPECT_EQ(floats(t->frames), (std::vector<float>{10, 11, 20, 21, 30, 31}));
  Track c;
  t->head = 2;
  t->tail = 1;
  QNDR_track_copy(c, t);
  EXPECT_EQ(ints(c->marks), ints(t->marks));
  EXPECT_EQ(floats(c->frames), floats(t->frames));
  EXPECT_EQ(c->head, 2);
  EXPECT_EQ(c->tail, 1);
  Track p(1, 1);
  p->vpf = 3;
  // Padding adds zeros, one mark at the new end and one frame of vpf entries: -1 for kind 1, 0 for
  // kind 2. The frame is needed because each mark must have one.
  QNDR_track_pad(p, 4);
  EXPECT_EQ(floats(p->values), (std::vector<float>(4, 0.0f)));
  EXPECT_EQ(ints(p->marks), (std::vector<int>{4}));
  EXPECT_EQ(floats(p->frames), (std::vector<float>{-1, -1, -1}));
  Track p2(1, 2);
  p2->vpf = 2;
  QNDR_track_pad(p2, 1);
  EXPECT_EQ(floats(p2->frames), (std::vector<float>{0, 0}));
  QNDR_track_clear_history(p);
  EXPECT_EQ(floats(p->history).size(), 5u);
  QNDR_track_clear_history(p2);
  EXPECT_EQ(floats(p2->history).size(), 0u);
  Track u;
  fill_source(u);
  // The last mark is 8 and the last one before it has index 1; 1 - 3 is negative and is held at 0.
  EXPECT_EQ(QNDR_track_upto(u, 0), 0);
  for (int m : {11, 14, 17, 20, 23}) QNTP_intarray_add(u->marks, m);
  // Last mark 23, n 2, tail 1: the last mark before 20 is index 5 (17): 5 - 3.
  u->tail = 1;
  EXPECT_EQ(QNDR_track_upto(u, 2), 2);
  Track empty;
  EXPECT_EQ(QNDR_track_upto(empty, 0), 0);
}

TEST(Track, WarpOfValuesMovesTheMarks) {
  Track src, w;
  fill_source(src);
  QNDR_track_warp(w, src, 0, 1, 1.0f);
  EXPECT_EQ(floats(w->values), floats(src->values));
  EXPECT_EQ(ints(w->marks), (std::vector<int>{2, 5, 10}));  // the last moved mark is the new end
  EXPECT_EQ(floats(w->frames), floats(src->frames));
  QNDR_track_warp(w, src, 4, 1, 3.0f);
  // 6 values stretched from 1 to 3: 12 values; marks 5 and 8 at q = 1 and 4.
  EXPECT_EQ(QNTP_floatarray_sz(w->values), 12u);
  // The mark at 2 lies before the start and goes with its frame. The rate grows by 2 / 6 per
  // value, so q = 1 moves to 1 + 1 / 6, cut to 1. The last mark would fall near 6.7 but is set to
  // the new end, 12.
  EXPECT_EQ(ints(w->marks), (std::vector<int>{1, 12}));
  EXPECT_EQ(floats(w->frames), (std::vector<float>{20, 21, 30, 31}));
  EXPECT_EQ(QNTP_floatarray_idx(w->values, 0), 4.0f);
}

}  // namespace
