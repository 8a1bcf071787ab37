// The LPC vocoder and the second-stage vocoder: header reading and its refusals, the timing of
// frames, flushes and skips, and the flat functions' failure values. The samples themselves are
// judged against numpy by tests/ref/lpcvoc_numpy.py.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "synth/qndsp_lpcvoc.h"
#include "synth/qndsp_srlpcvoc.h"
#include "tests/common/qn_test_files.h"
#include "tests/textdata/tpdb_fixture.h"
#include "tests/dnn/dnn_test_util.h"

namespace {

using dnntest::layer;
using dnntest::symbols;
using dnntest::tensor;

// Drives both vocoders through their flat functions with tiny networks built from JSON text and
// sine-shaped weights, so that loading, refusals and frame timing can be checked without a trained
// voice. The builders give a frame network and a sample network; a vocoder takes its header first,
// then each network's JSON followed by its parameters, and only then yields a state. Frames pushed
// into a state append samples to an output array after a start-up delay, and a flush brings out
// the frames still queued. The weights follow a fixed formula, so a run can be compared with
// another sample by sample.
std::vector<double> ramp(size_t n, double scale) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.7 * static_cast<double>(i) + 0.3);
  return v;
}

// A frame network of one dense layer per conditioning vector, over nfeat features.
std::string frame_json(int nfeat) {
  return symbols(tensor("feat", nfeat) + "," + tensor("gru_a_cond", 4) + "," + tensor("gru_b_cond", 4),
                 layer("dense", "fa", "\"input\":\"feat\",\"output\":\"gru_a_cond\",\"weights\":\"wa\",\"biases\":\"ba\",\"activation\":\"tanh\"") + "," +
                     layer("dense", "fb", "\"input\":\"feat\",\"output\":\"gru_b_cond\",\"weights\":\"wb\",\"biases\":\"bb\",\"activation\":\"tanh\""),
                 "feat", "gru_a_cond");
}

// The names must match the weights and biases named in the JSON, and a weight table holds inputs
// times outputs, here nfeat x 4. Both builders have to be called with the same nfeat.
dnntest::Table frame_params(int nfeat) {
  return {{"wa", ramp(static_cast<size_t>(nfeat) * 4, 0.01)},
          {"ba", ramp(4, 0.1)},
          {"wb", ramp(static_cast<size_t>(nfeat) * 4, 0.02)},
          {"bb", ramp(4, 0.2)}};
}

// A sample network: the three inputs and both conditioning vectors through a dense softmax
// layer to the sampler "pdf_to_exc".
std::string sample_json() {
  // The concatenated tensor must be as wide as its inputs together: 3 + 4 + 4 = 11. The softmax
  // gives 256 probabilities, from which the sampler draws one value.
  return symbols(tensor("in", 3) + "," + tensor("gru_a_features", 4) + "," + tensor("gru_b_features", 4) + "," +
                     tensor("cat", 11) + "," + tensor("prob", 256) + "," + tensor("cdf", 256) + "," + tensor("exc", 1),
                 layer("concat", "c", "\"input\":[\"in\",\"gru_a_features\",\"gru_b_features\"],\"output\":\"cat\"") + "," +
                     layer("dense", "d", "\"input\":\"cat\",\"output\":\"prob\",\"weights\":\"w\",\"biases\":\"b\",\"activation\":\"softmax\"") + "," +
                     layer("sample_pdf", "pdf_to_exc", "\"input\":\"prob\",\"cdf\":\"cdf\",\"output\":\"exc\""),
                 "in", "exc");
}

// 11 x 256 weights and 256 biases, to fit the dense layer between the tensors "cat" and "prob".
dnntest::Table sample_params() { return {{"w", ramp(11 * 256, 0.002)}, {"b", ramp(256, 0.5)}}; }

// The loaders come in as function arguments, so this one helper serves both vocoder types and both
// of their networks.
template <class V, class J, class P>
bool load_nets(V *v, J load_json, P load_params, const std::string &frame, const dnntest::Table &fp, int which) {
  (void)which;
  // The JSON comes first because it defines the layers that the parameters are then looked up for.
  if (!load_json(v, frame.c_str())) return false;
  QNTP_str2doublearray *t = dnntest::make_table(fp);
  const bool ok = load_params(v, t) == 1;
  // The table is freed before the result is returned, so a failed load does not leak it.
  QNTP_str2doublearray_delete(t);
  return ok;
}

// Gives a vocoder with both networks loaded, which the caller must delete, or null if a step
// fails, with the vocoder already freed. A null header keeps the defaults.
QNDSP_lpcvoc *make_lpcvoc(const char *header = nullptr) {
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  if (header && !QNDSP_lpcvoc_load_header_json(v, header)) {
    QNDSP_lpcvoc_delete(v);
    return nullptr;
  }
  // The order is read back after the header is loaded, so the frame network gets the width this
  // header asks for. With the default order of 18 that is 18 + 18 + 3 = 39 features.
  const int nfeat = static_cast<int>(QNDSP_lpcvoc_cep_order(v)) + 18 + 3;
  if (!load_nets(v, QNDSP_lpcvoc_load_frame_net_json, QNDSP_lpcvoc_load_frame_net_parameters_lookup,
                 frame_json(nfeat), frame_params(nfeat), 0) ||
      !load_nets(v, QNDSP_lpcvoc_load_sample_net_json, QNDSP_lpcvoc_load_sample_net_parameters_lookup, sample_json(),
                 sample_params(), 1)) {
    QNDSP_lpcvoc_delete(v);
    return nullptr;
  }
  return v;
}

// Owns one double array and frees it at the end of the test. The vocoders append to it when it is
// passed as output, so its size grows from call to call.
struct Array {
  QNTP_doublearray *a = QNTP_doublearray_new();
  ~Array() { QNTP_doublearray_delete(a); }
  Array() = default;
  explicit Array(const std::vector<double> &v) { QNTP_doublearray_copy_doubles(v.data(), static_cast<int64_t>(v.size()), a); }
  uint32_t size() const { return QNTP_doublearray_sz(a); }
  double operator[](int64_t i) const { return QNTP_doublearray_idx(a, i); }
};

TEST(LpcVocoderPitch, OneRateForTheF0Factor) {
  // A factor of 1 leaves the pitch parameter whatever the voice's rate; a factor of 2 halves the
  // period p x 50 + 100.
  for (float p : {-0.8f, 0.0f, 0.37f, 1.2f}) {
    EXPECT_FLOAT_EQ(QNDSP_lpcvoc_pitch_scale(p, 1.0f), p);
    // For p = 0.37 the period is 118.5; halved it is 59.25, which is the parameter -0.815. The
    // check maps the result back to a period, so it does not repeat the inverse formula.
    EXPECT_FLOAT_EQ(QNDSP_lpcvoc_pitch_scale(p, 2.0f) * 50.0f + 100.0f, (p * 50.0f + 100.0f) / 2.0f);
    // A factor of 0 cannot divide the period and leaves the parameter as it is.
    EXPECT_FLOAT_EQ(QNDSP_lpcvoc_pitch_scale(p, 0.0f), p);
  }
  // 200 Hz at 16000 Hz is a period of 80 samples; at 24000 Hz of 120.
  EXPECT_FLOAT_EQ(QNDSP_lpcvoc_pitch_from_f0(200.0f, 16000), -0.4f);
  EXPECT_FLOAT_EQ(QNDSP_lpcvoc_pitch_from_f0(200.0f, 24000), 0.4f);
  // An f0 of 0 has no period, so the parameter is 0 instead of the result of a division by zero.
  EXPECT_FLOAT_EQ(QNDSP_lpcvoc_pitch_from_f0(0.0f, 16000), 0.0f);
  // Raising 200 Hz by a factor 1.5 at 24000 Hz gives the parameter of 300 Hz at 24000 Hz.
  EXPECT_NEAR(QNDSP_lpcvoc_pitch_scale(QNDSP_lpcvoc_pitch_from_f0(200.0f, 24000), 1.5f),
              QNDSP_lpcvoc_pitch_from_f0(300.0f, 24000), 1e-6);
}

TEST(LpcVocoderHeader, ReadsNumbersAndWarnsOfOthers) {
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  ASSERT_NE(v, nullptr);
  // The values before any header is loaded. The timing test further down relies on the frame of
  // 160, the order of 16 and the delay of 2.
  EXPECT_EQ(QNDSP_lpcvoc_frame_size(v), 160u);
  EXPECT_EQ(QNDSP_lpcvoc_lpc_order(v), 16u);
  EXPECT_EQ(QNDSP_lpcvoc_init_delay(v), 2);
  EXPECT_NEAR(QNDSP_lpcvoc_preemph(v), 0.85, 1e-7);
  std::string err = dnntest::stderr_of([&] {
    EXPECT_EQ(QNDSP_lpcvoc_load_header_json(v, "{\"frame_size\":80,\"overlap_size\":240,\"lpc_order\":12,"
                                               "\"boost_factor\":2.5,\"version\":\"three\",\"preemph\":0.5}"),
              1);
  });
  EXPECT_NE(err.find("WARN: QNDSP_lpcvoc_header::set_item field 'version' is not a number\n"), std::string::npos);
  EXPECT_EQ(QNDSP_lpcvoc_frame_size(v), 80u);
  EXPECT_EQ(QNDSP_lpcvoc_overlap_size(v), 240u);
  EXPECT_EQ(QNDSP_lpcvoc_lpc_order(v), 12u);
  // The text value is skipped with a warning and the field keeps 0, while the load as a whole
  // still succeeds and the other members take effect.
  EXPECT_EQ(QNDSP_lpcvoc_version(v), 0);
  EXPECT_DOUBLE_EQ(QNDSP_lpcvoc_boost_factor(v), 2.5);
  // Text that cannot be parsed fails the load, unlike a single member of the wrong type.
  EXPECT_EQ(QNDSP_lpcvoc_load_header_json(v, "{not json"), 0);
  QNDSP_lpcvoc_delete(v);
}

TEST(LpcVocoderHeader, RefusesWhatTheTablesCannotHold) {
  // Each case changes as few fields as it can and leaves the rest at their defaults, so the
  // message must come from the field or the combination under test. The number of bins is half of
  // frame plus overlap: 100 + 100 gives 100 bins, and the defaults give 160.
  struct Case {
    const char *json;
    const char *message;
  } cases[] = {
      {"{\"cep_order\":22}", "'cep_order' 22 is outside 1 .. 21"},
      {"{\"cep_order\":0}", "'cep_order' 0 is outside"},
      {"{\"cep_order\":-3}", "'cep_order' -3 is outside"},
      {"{\"lpc_order\":65}", "'lpc_order' 65 is outside 1 .. 64"},
      {"{\"lpc_order\":0}", "'lpc_order' 0 is outside"},
      {"{\"frame_size\":0}", "'frame_size' 0 is outside"},
      {"{\"frame_size\":100000000}", "'frame_size' 100000000 is outside"},
      {"{\"zero_end\":10}", "'zero_end' 10 is outside"},
      {"{\"zero_start\":-1}", "'zero_start' -1 is outside"},
      {"{\"init_delay\":1000000}", "'init_delay' 1000000 is outside"},
      {"{\"init_padding\":1000000}", "'init_padding' 1000000 is above"},
      // 18 bands reach bin 160: frame and overlap of 100 give only 100 bins.
      {"{\"frame_size\":100,\"overlap_size\":100}", "the 18 bands reach bin 160, beyond the 100 bins"},
      {"{\"cep_order\":21}", "the 21 bands reach bin 240, beyond the 160 bins"},
      {"{\"lpc_order\":40,\"frame_size\":40,\"overlap_size\":300}", "'lpc_order' 40 leaves no sample"},
  };
  for (const Case &c : cases) {
    // Each case gets a new vocoder, so values from a refused header cannot carry over into the
    // next one.
    QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
    std::string err = dnntest::stderr_of([&] { EXPECT_EQ(QNDSP_lpcvoc_load_header_json(v, c.json), 0) << c.json; });
    EXPECT_NE(err.find("ERROR: QNDSP_lpcvoc_header::check"), std::string::npos) << c.json;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.json << " -> " << err;
    EXPECT_EQ(QNDSP_lpcvoc_new_state(v), nullptr);
    QNDSP_lpcvoc_delete(v);
  }
  // 21 bands fit frame and overlap of 240.
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  // (240 + 240) / 2 gives 240 bins, exactly the bin that 21 bands reach, so the limit itself is
  // allowed.
  EXPECT_EQ(QNDSP_lpcvoc_load_header_json(v, "{\"cep_order\":21,\"frame_size\":240,\"overlap_size\":240}"), 1);
  QNDSP_lpcvoc_delete(v);
}

TEST(LpcVocoderHeader, FromADataBase) {
  qntest::TempFile db("lpcvoc");
  // One data base carries a header for each vocoder under its own key. The first is valid, since
  // 120 + 200 still gives the 160 bins that 18 bands need; the second has a rate that the second
  // stage refuses.
  tpdbtest::build(db.path, {{"TPOBJ_LPCVOCHEADER:dnnlpcvoc:header", "{\"frame_size\":120,\"overlap_size\":200}"},
                            {"TPOBJ_SRLPCVOCHEADER:dnnsrlpcvoc:header", "{\"sample_rate\":44100}"}});
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  QNDSP_lpcvoc_header *h = QNDSP_lpcvoc_header_new();
  EXPECT_EQ(QNDSP_lpcvoc_header_read(h, v, db.path.c_str()), 1);
  // The header object does the reading, but the values land in the vocoder passed with it.
  EXPECT_EQ(QNDSP_lpcvoc_frame_size(v), 120u);
  // The header alone loads; the networks are missing.
  EXPECT_EQ(QNDSP_lpcvoc_load_tpdb(v, db.path.c_str()), 0);
  // The whole text is compared here, so a missing file must give exactly this one message.
  std::string err = dnntest::stderr_of([&] { EXPECT_EQ(QNDSP_lpcvoc_load_header(v, "/nonexistent/voice.tpdb"), 0); });
  EXPECT_EQ(err, "ERROR: QNDSP_lpcvoc_header::read '/nonexistent/voice.tpdb' does not exist\n");
  EXPECT_EQ(QNDSP_lpcvoc_header_read(nullptr, v, db.path.c_str()), 0);
  EXPECT_EQ(QNDSP_lpcvoc_header_read(h, nullptr, db.path.c_str()), 0);
  QNDSP_lpcvoc_header_delete(h);
  QNDSP_lpcvoc_delete(v);

  // A second stage at 44100 Hz would vocode silence: refused at load, with a message.
  QNDSP_srlpcvoc *sr = QNDSP_srlpcvoc_new();
  err = dnntest::stderr_of([&] { EXPECT_EQ(QNDSP_srlpcvoc_load_header(sr, db.path.c_str()), 0); });
  EXPECT_NE(err.find("ERROR: QNDSP_srlpcvoc_header::check 'sample_rate' 44100 is not 32000 or 48000"),
            std::string::npos)
      << err;
  EXPECT_EQ(QNDSP_srlpcvoc_new_state(sr), nullptr);
  QNDSP_srlpcvoc_delete(sr);
}

// The second stage spells its sizes differently from the first: "frame_sz" sets the frame to 80,
// and the first stage's "frame_size" of 7 has no effect. A rate other than 32000 or 48000 is
// refused, as are the zero sizes.
TEST(SrLpcVocoderHeader, KeysAndRates) {
  QNDSP_srlpcvoc *v = QNDSP_srlpcvoc_new();
  EXPECT_EQ(QNDSP_srlpcvoc_sample_rate(v), 32000);
  // The second stage's own keys; other members are ignored without a message.
  std::string err = dnntest::stderr_of([&] {
    EXPECT_EQ(QNDSP_srlpcvoc_load_header_json(v, "{\"frame_sz\":80,\"overlap_sz\":240,\"frame_size\":7,"
                                                 "\"sample_rate\":48000,\"version\":\"x\"}"),
              1);
  });
  // Even the text value of "version" passes silently here, where the first stage would print a
  // warning.
  EXPECT_EQ(err, "");
  EXPECT_EQ(QNDSP_srlpcvoc_frame_size(v), 80u);
  EXPECT_EQ(QNDSP_srlpcvoc_sample_rate(v), 48000);
  for (const char *bad : {"{\"sample_rate\":44100}", "{\"sample_rate\":16000}", "{\"sample_rate\":0}",
                          "{\"sample_rate\":-32000}", "{\"lpc_order\":0}", "{\"frame_sz\":0}"}) {
    QNDSP_srlpcvoc *w = QNDSP_srlpcvoc_new();
    err = dnntest::stderr_of([&] { EXPECT_EQ(QNDSP_srlpcvoc_load_header_json(w, bad), 0) << bad; });
    EXPECT_NE(err.find("ERROR: QNDSP_srlpcvoc_header::check"), std::string::npos) << bad;
    QNDSP_srlpcvoc_delete(w);
  }
  QNDSP_srlpcvoc_delete(v);
}

// A network that is sound in itself loads without complaint. Whether it fits the header is found
// out only when a state is made, so callers must check the state for null even after successful
// loads.
TEST(LpcVocoder, NetworksMustFitTheHeader) {
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  // A frame network for 40 features where the header's layout has 39.
  ASSERT_TRUE(load_nets(v, QNDSP_lpcvoc_load_frame_net_json, QNDSP_lpcvoc_load_frame_net_parameters_lookup,
                        frame_json(40), frame_params(40), 0));
  ASSERT_TRUE(load_nets(v, QNDSP_lpcvoc_load_sample_net_json, QNDSP_lpcvoc_load_sample_net_parameters_lookup,
                        sample_json(), sample_params(), 1));
  std::string err = dnntest::stderr_of([&] { EXPECT_EQ(QNDSP_lpcvoc_new_state(v), nullptr); });
  EXPECT_NE(err.find("the frame network takes 40 values, the header's frame has 39"), std::string::npos) << err;
  QNDSP_lpcvoc_delete(v);
  // No networks at all.
  v = QNDSP_lpcvoc_new();
  err = dnntest::stderr_of([&] { EXPECT_EQ(QNDSP_lpcvoc_new_state(v), nullptr); });
  // Both messages come from one call: the check goes on after the first missing item and reports
  // the sample network's as well.
  EXPECT_NE(err.find("has no tensor 'gru_a_cond'"), std::string::npos);
  EXPECT_NE(err.find("has no layer 'pdf_to_exc'"), std::string::npos);
  QNDSP_lpcvoc_delete(v);
}

TEST(LpcVocoder, TimingOfFramesSkipsAndFlush) {
  QNDSP_lpcvoc *v = make_lpcvoc();
  ASSERT_NE(v, nullptr);
  QNDSP_lpcvoc_state *s = QNDSP_lpcvoc_new_state(v);
  ASSERT_NE(s, nullptr);
  Array out;
  // Nothing to flush right after a reset.
  EXPECT_EQ(QNDSP_lpcvoc_state_flush(s, out.a), 0u);
  // The vocoder takes 17 cepstral values per frame, one fewer than the header's order of 18. An
  // array of 16 is refused before the networks run, so the refusal does not shift the timing of
  // later frames.
  Array bad(std::vector<double>(16, 0.1));
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(s, bad.a, out.a, 0.1, 0.5, 0.0), 0u);
  EXPECT_EQ(QNDSP_lpcvoc_state_frame_counter(s), 0);  // no network step
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(s, nullptr, out.a, 0.1, 0.5, 0.0), 0u);
  Array cep(ramp(17, 0.3));
  // Frame 0 steps the frame network three times (padding 2), frame 1 once: the network is
  // still filling up (delay 2 + padding 2 steps).
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(s, cep.a, out.a, 0.1, 0.5, -1.0), 0u);
  // The frame itself plus the two steps of padding make three. The next frame is the fourth step
  // and still silent, and the one after it is the fifth and the first to give samples.
  EXPECT_EQ(QNDSP_lpcvoc_state_frame_counter(s), 3);
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(s, cep.a, out.a, 0.1, 0.5, -1.0), 0u);
  EXPECT_EQ(out.size(), 0u);
  // The first producing frame: 17 zeros, then 143 generated samples.
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(s, cep.a, out.a, 0.1, 0.5, -1.0), 143u);
  ASSERT_EQ(out.size(), 160u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(out[i], 0.0);
  double energy = 0.0;
  for (int i = 17; i < 160; ++i) energy += out[i] * out[i];
  EXPECT_GT(energy, 0.0);
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(s, cep.a, out.a, -0.2, 0.1, -1.0), 160u);
  // The flush gives the frames still queued: with a delay of 2, two frames.
  EXPECT_EQ(QNDSP_lpcvoc_state_flush(s, out.a), 320u);
  EXPECT_EQ(out.size(), 4u * 160u);
  for (uint32_t i = 0; i < out.size(); ++i) EXPECT_LE(std::fabs(out[i]), 32767.0);
  QNDSP_lpcvoc_state_delete(s);
  QNDSP_lpcvoc_delete(v);
}

TEST(LpcVocoder, MatrixEqualsFramesAndResetRepeats) {
  // Without padding and with a delay of 1 the start-up differs from the default, so the equality
  // below is checked on another timing. 80 + 240 keeps the 160 bins that the 18 bands need.
  QNDSP_lpcvoc *v = make_lpcvoc("{\"frame_size\":80,\"overlap_size\":240,\"init_padding\":0,\"init_delay\":1}");
  ASSERT_NE(v, nullptr);
  QNDSP_lpcvoc_state *s = QNDSP_lpcvoc_new_state(v);
  ASSERT_NE(s, nullptr);
  const int T = 9;
  QNTP_doublematrix *p = QNTP_doublematrix_new(T, 1), *g = QNTP_doublematrix_new(T, 1), *e = QNTP_doublematrix_new(T, 1);
  QNTP_doublematrix *c = QNTP_doublematrix_new(T, 17);
  // The matrices and the frame loop further down read the same places of this series, so both ways
  // get identical input. The highest index used is 8 x 17 + 16 = 152, within its 180 values.
  const std::vector<double> r = ramp(T * 20, 0.6);
  for (int t = 0; t < T; ++t) {
    QNTP_doublearray_replace(p->elements, t, r[t]);
    QNTP_doublearray_replace(g->elements, t, r[t + 30]);
    QNTP_doublearray_replace(e->elements, t, r[t + 60] - 1.0);
    for (int k = 0; k < 17; ++k) QNTP_doublearray_replace(c->elements, t * 17 + k, r[(t * 17 + k) % r.size()]);
  }
  Array whole, again, one;
  // The matrix call flushes by itself: nine frames of 80 give 720 samples in spite of the delay,
  // of which 720 - 17 = 703 are counted as generated.
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_matrix(s, p, g, e, c, whole.a), static_cast<uint64_t>(T * 80 - 17));
  EXPECT_EQ(whole.size(), static_cast<uint32_t>(T * 80));
  // There is no reset between the two calls, so the second can only equal the first if the matrix
  // call starts from a reset state itself.
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_matrix(s, p, g, e, c, again.a), static_cast<uint64_t>(T * 80 - 17));
  // The frame calls carry on from whatever state is there, so here the reset must be made by hand,
  // and the flush after the loop too.
  QNDSP_lpcvoc_state_reset(s);
  Array row;
  for (int t = 0; t < T; ++t) {
    // The matrix keeps its rows one after another, so frame t starts at element t x 17.
    QNTP_doublearray_copy_doubles(QNTP_doublearray_idxptr(c->elements, t * 17), 17, row.a);
    QNDSP_lpcvoc_state_vocode_frame(s, row.a, one.a, r[t], r[t + 30], r[t + 60] - 1.0);
  }
  QNDSP_lpcvoc_state_flush(s, one.a);
  ASSERT_EQ(one.size(), whole.size());
  for (uint32_t i = 0; i < whole.size(); ++i) {
    // Equality is exact, without a tolerance. It holds only if a reset restores all that
    // influences the samples, including what the sampler draws from.
    ASSERT_EQ(whole[i], again[i]) << i;
    ASSERT_EQ(whole[i], one[i]) << i;
  }
  for (QNTP_doublematrix *m : {p, g, e, c}) QNTP_doublematrix_delete(m);
  QNDSP_lpcvoc_state_delete(s);
  QNDSP_lpcvoc_delete(v);
}

TEST(SrLpcVocoder, ChunksWaitForWholeFrames) {
  QNDSP_srlpcvoc *v = QNDSP_srlpcvoc_new();
  // The second stage starts from the same frame layout, so the default header again needs 39
  // features.
  ASSERT_TRUE(load_nets(v, QNDSP_srlpcvoc_load_frame_net_json, QNDSP_srlpcvoc_load_frame_net_parameters_lookup,
                        frame_json(39), frame_params(39), 0));
  ASSERT_TRUE(load_nets(v, QNDSP_srlpcvoc_load_sample_net_json, QNDSP_srlpcvoc_load_sample_net_parameters_lookup,
                        sample_json(), sample_params(), 1));
  QNDSP_srlpcvoc_state *s = QNDSP_srlpcvoc_new_state(v);
  ASSERT_NE(s, nullptr);
  Array out, cep(ramp(17, 0.2));
  // With nothing queued a flush gives 0 samples, here even with a null last argument.
  EXPECT_EQ(QNDSP_srlpcvoc_state_flush(s, out.a, nullptr), 0u);
  // 250 first-stage samples: one chunk of 160 is queued, 90 wait.
  Array first(ramp(250, 3000.0));
  EXPECT_EQ(QNDSP_srlpcvoc_state_vocode_frame(s, cep.a, first.a, out.a, 0.1, 0.3, 0.0), 0u);
  // The samples taken are removed from the caller's array and the rest stays at its front, so the
  // caller can append the next first-stage samples and pass the same array again.
  EXPECT_EQ(first.size(), 90u);
  // 90 samples are less than a chunk of 160, so none are taken, but the call still counts as a
  // step towards the output of the queued chunk.
  EXPECT_EQ(QNDSP_srlpcvoc_state_vocode_frame(s, cep.a, first.a, out.a, 0.1, 0.3, 0.0), 0u);
  // The third step raises the first chunk: 320 samples, every second one a first-stage sample
  // one sample late (the first is the 0 of the reset).
  EXPECT_EQ(QNDSP_srlpcvoc_state_vocode_frame(s, cep.a, first.a, out.a, 0.1, 0.3, 0.0), 320u);
  ASSERT_EQ(out.size(), 320u);
  // The input is built afresh because the array passed in has been partly consumed by now.
  const std::vector<double> src = ramp(250, 3000.0);
  EXPECT_EQ(out[0], 0.0);
  // The even places carry the first-stage samples unchanged: out[2] is src[0] and out[318] is
  // src[158]. The odd places are generated by the network, so they are checked only for their
  // range.
  for (int i = 1; i < 160; ++i) EXPECT_EQ(out[2 * i], src[static_cast<size_t>(i - 1)]) << i;
  for (uint32_t i = 0; i < out.size(); ++i) EXPECT_LE(std::fabs(out[i]), 32767.0);
  Array bad(std::vector<double>(5, 0.0));
  // A cepstrum of the wrong length is refused here as in the first stage, with 0 samples.
  EXPECT_EQ(QNDSP_srlpcvoc_state_vocode_frame(s, bad.a, first.a, out.a, 0.1, 0.3, 0.0), 0u);
  QNDSP_srlpcvoc_state_delete(s);
  QNDSP_srlpcvoc_delete(v);
}

// The failure value follows the return type: null for a new state, 0 for loads, getters and sample
// counts. The reset and delete functions accept null and do nothing, so cleanup code needs no
// checks of its own.
TEST(LpcVocoderFlat, NullHandlesGiveFailureValues) {
  Array a;
  QNTP_doublematrix *m = QNTP_doublematrix_new(1, 1);
  EXPECT_EQ(QNDSP_lpcvoc_new_state(nullptr), nullptr);
  EXPECT_EQ(QNDSP_lpcvoc_load_tpdb(nullptr, "x"), 0);
  EXPECT_EQ(QNDSP_lpcvoc_load_header(nullptr, "x"), 0);
  EXPECT_EQ(QNDSP_lpcvoc_load_header_json(nullptr, "{}"), 0);
  EXPECT_EQ(QNDSP_lpcvoc_load_frame_net_json(nullptr, "{}"), 0);
  EXPECT_EQ(QNDSP_lpcvoc_load_sample_net_parameters_lookup(nullptr, nullptr), 0);
  EXPECT_EQ(QNDSP_lpcvoc_frame_size(nullptr), 0u);
  EXPECT_EQ(QNDSP_lpcvoc_boost_factor(nullptr), 0.0);
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_frame(nullptr, a.a, a.a, 0, 0, 0), 0u);
  EXPECT_EQ(QNDSP_lpcvoc_state_flush(nullptr, a.a), 0u);
  EXPECT_EQ(QNDSP_lpcvoc_state_vocode_matrix(nullptr, m, m, m, m, a.a), 0u);
  QNDSP_lpcvoc_state_reset(nullptr);
  QNDSP_lpcvoc_state_delete(nullptr);
  QNDSP_lpcvoc_delete(nullptr);
  QNDSP_lpcvoc_header_delete(nullptr);
  EXPECT_EQ(QNDSP_lpcvoc_header_load_json(nullptr, nullptr, "{}"), 0);
  EXPECT_EQ(QNDSP_srlpcvoc_new_state(nullptr), nullptr);
  EXPECT_EQ(QNDSP_srlpcvoc_load_tpdb(nullptr, "x"), 0);
  EXPECT_EQ(QNDSP_srlpcvoc_load_header_json(nullptr, "{}"), 0);
  EXPECT_EQ(QNDSP_srlpcvoc_sample_rate(nullptr), 0);
  EXPECT_EQ(QNDSP_srlpcvoc_state_vocode_frame(nullptr, a.a, a.a, a.a, 0, 0, 0), 0u);
  EXPECT_EQ(QNDSP_srlpcvoc_state_flush(nullptr, a.a, a.a), 0u);
  EXPECT_EQ(QNDSP_srlpcvoc_state_vocode_matrix(nullptr, m, m, m, m, m, a.a), 0u);
  EXPECT_EQ(QNDSP_srlpcvoc_header_read(nullptr, nullptr, "x"), 0);
  QNDSP_srlpcvoc_state_reset(nullptr);
  QNDSP_srlpcvoc_state_delete(nullptr);
  QNDSP_srlpcvoc_delete(nullptr);
  QNDSP_srlpcvoc_header_delete(nullptr);
  // A JSON text that is no object and a NULL text.
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  // With a valid vocoder a null text or path is a failed load, in contrast to the array after it,
  // which parses and simply sets nothing.
  EXPECT_EQ(QNDSP_lpcvoc_load_header_json(v, nullptr), 0);
  EXPECT_EQ(QNDSP_lpcvoc_load_header_json(v, "[1,2]"), 1);  // no members: the defaults stand
  EXPECT_EQ(QNDSP_lpcvoc_load_tpdb(v, nullptr), 0);
  QNDSP_lpcvoc_delete(v);
  QNTP_doublematrix_delete(m);
}

}  // namespace
