/*
 * Checks what loading a DNN voice file yields: the record found for each feature code, the vocoder
 * that goes with the voice, and the prosody model read from the same kind of file. Most tests open
 * a small voice through the Voice helper, look records up by code and compare positions, counts
 * and variances with known numbers. Damaged files and null handles must give null or neutral
 * results instead of a half-built object. The prosody model is made first and loaded second, so
 * its tests delete it by hand even after a refused load.
 */
#include "synth/qndnn_dnnvoice.h"

#include <gtest/gtest.h>

#include <string>

#include "dnn/qndnn_executor.h"
#include "synth/qndsp_util.h"
#include "tests/synth/dnn_voices.h"

namespace {

using dnnvoices::Voice;

// Flattens the matrix into a vector in storage order, so that a whole variance row can be compared
// with or looped over in one expression; the shape is lost.
std::vector<double> row(const QNTP_doublematrix *m) {
  std::vector<double> out;
  for (int32_t i = 0; i < QNTP_doublematrix_numel(m); ++i) out.push_back(QNTP_doublematrix_getptr(m)[i]);
  return out;
}

TEST(QndnnDnnvoice, LoadsTheRecordsOfItsNetwork) {
  QN_REQUIRE_DNN_VOICES();
  Voice v("mlsa.tpdb");
  ASSERT_NE(v.v, nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_srate(v), 16000);
  EXPECT_EQ(QNDNN_dnnvoice_vocoder_type(v), QNDSP_VOCODER_MLSA);
  EXPECT_NE(v->mlsa, nullptr);
  EXPECT_EQ(v->input_size, 15);
  EXPECT_EQ(v->output_size, 22);
  EXPECT_EQ(v->no_speech_features, 4);
  EXPECT_DOUBLE_EQ(v->fshift, 0.005);
  EXPECT_EQ(v->energynorm, 0);

  // Inputs come from the input symbol.
  const QNDNN_dnnftidx *pos = QNDNN_dnnvoice_get_dnnftidx(v, 5);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->count, 1u);
  // Input features are located by column as well: 13 falls within the 15 values of input_size
  // checked above.
  EXPECT_EQ(QNTP_intarray_idx(pos->varidx, 0), 13);
  // Variances are squared output scalings, so a feature on the input side has none.
  EXPECT_EQ(pos->variance, nullptr);
  const QNDNN_dnnftidx *f0 = QNDNN_dnnvoice_get_dnnftidx(v, 2);
  ASSERT_NE(f0, nullptr);
  EXPECT_EQ(f0->count, 2u);
  // Speech features: positions, types, generation settings, squared output scalings.
  struct Want {
    // Together the rows lay out the network's 22 outputs: mcep takes 0 to 12, lf0 sits at 13 with
    // its delta at 14, pvoice is at 16 and bndap fills 17 to 21. Count covers the static values
    // only, which is why lf0 has 1 although smoothing adds further positions for it.
    int32_t code;
    uint32_t count, acf, mlpg, varscaling;
    // The first value of the feature's variance: 0.25 is a scaling of 0.5 squared, 0.09 is 0.3
    // squared.
    double variance;
    int32_t first;
  } want[] = {
      {7, 13, QNDSP_ACF_MCEP, 0, 1, 0.25, 0},
      {12, 1, QNDSP_ACF_LF0, 1, 0, 0.09, 13},
      {11, 1, QNDSP_ACF_PVOICE, 0, 0, 1.0, 16},
      {13, 5, QNDSP_ACF_BNDAP, 0, 0, 1.0, 17},
  };
  for (const Want &w : want) {
    const QNDNN_dnnftidx *r = QNDNN_dnnvoice_get_dnnftidx(v, w.code);
    ASSERT_NE(r, nullptr) << w.code;
    EXPECT_EQ(r->count, w.count);
    EXPECT_EQ(r->acf, w.acf);
    EXPECT_EQ(r->mlpg, w.mlpg);
    EXPECT_EQ(r->varscaling, w.varscaling);
    EXPECT_EQ(QNTP_intarray_idx(r->varidx, 0), w.first);
    // One variance per static value. This has to be an ASSERT, because the next check reads
    // element 0.
    ASSERT_EQ(QNTP_doublematrix_numel(r->variance), static_cast<int32_t>(w.count));
    EXPECT_DOUBLE_EQ(QNTP_doublematrix_getptr(r->variance)[0], w.variance) << w.code;
  }
  const QNDNN_dnnftidx *mcep = QNDNN_dnnvoice_get_dnnftidx(v, 7);
  EXPECT_FLOAT_EQ(mcep->varscalingbias, 0.5f);
  // The global variance is also per coefficient, 13 for the 13 of mcep.
  EXPECT_EQ(QNTP_doublematrix_numel(mcep->global_variance), 13);
  const QNDNN_dnnftidx *lf0 = QNDNN_dnnvoice_get_dnnftidx(v, 12);
  ASSERT_NE(lf0->variance_d, nullptr);
  ASSERT_NE(lf0->variance_dd, nullptr);
  // The delta and delta-delta carry scalings of their own, squared in the same way: 0.05 becomes
  // 0.0025 and 0.02 becomes 0.0004.
  EXPECT_DOUBLE_EQ(row(lf0->variance_d)[0], 0.05 * 0.05);
  EXPECT_DOUBLE_EQ(row(lf0->variance_dd)[0], 0.02 * 0.02);
  EXPECT_EQ(QNTP_intarray_idx(lf0->varidx_d, 0), 14);
  // With mlpg 0 the feature is not smoothed, so it has no delta variance.
  EXPECT_EQ(mcep->variance_d, nullptr);
  // A feature the network lacks, and codes outside the record array.
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(v, 8), nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(v, 16), nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(v, 17), nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(v, -1), nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(v, 0), nullptr);
  // The last argument is the length of the name, and -1 takes the whole string. With 3, only "lf0"
  // of "lf0x" is compared, so it still finds 12. An unknown name gives 0, a code for which the
  // record lookup returns null.
  EXPECT_EQ(QNDNN_dnnvoice_feature_lookup_idx(v, "lf0", -1), 12);
  EXPECT_EQ(QNDNN_dnnvoice_feature_lookup_idx(v, "lf0x", 3), 12);
  EXPECT_EQ(QNDNN_dnnvoice_feature_lookup_idx(v, "pos_from_phn_end", -1), 6);
  EXPECT_EQ(QNDNN_dnnvoice_feature_lookup_idx(v, "nope", -1), 0);

  QNTP_dystr *text = QNTP_dystr_new(nullptr, 0);
  QNDNN_dnnvoice_print(v, text);
  EXPECT_STREQ(QNTP_dystr_cstr(text),
               "speech features: mcep, lf0, pvoice, bndap\nenergy normalisation: False\nvocoder: MLSA\n"
               "srate: 16000\nfftlen: 512\nfshift: 0.005000\n");
  QNTP_dystr_delete(text);
}

// A network without output scalings: variance 1 everywhere, so that smoothing keeps its weights.
TEST(QndnnDnnvoice, UnscaledOutputsHaveVarianceOne) {
  QN_REQUIRE_DNN_VOICES();
  Voice v("mlsa_unscaled.tpdb");
  ASSERT_NE(v.v, nullptr);
  for (int32_t code : {7, 11, 12, 13}) {
    const QNDNN_dnnftidx *r = QNDNN_dnnvoice_get_dnnftidx(v, code);
    for (double x : row(r->variance)) EXPECT_EQ(x, 1.0) << code;
  }
  // The delta follows the same rule, and it has a single value because lf0 does.
  EXPECT_EQ(row(QNDNN_dnnvoice_get_dnnftidx(v, 12)->variance_d), std::vector<double>{1.0});
}

TEST(QndnnDnnvoice, RefusesVoicesThatDoNotFit) {
  QN_REQUIRE_DNN_VOICES();
  const char *const damaged[] = {
      "bad_position.tpdb",  // positions past the network's output
      "bad_f0.tpdb",        // one F0 target value
      "bad_deltas.tpdb",    // a smoothed feature without its delta-delta
      "bad_bndap.tpdb",     // MLSA without band aperiodicity
      "bad_fshift.tpdb",    // a frame shift of 0
      "bad_header.tpdb",    // not a header
      "bad_legacy.tpdb",    // an unknown key in the legacy form
      "bad_gv.tpdb",        // global variances of the wrong length
      "bad_network.tpdb",   // no acoustic network
  };
  for (const char *name : damaged) {
    // The capture keeps the loader's messages about a damaged file out of the test log. It must be
    // closed on each pass, since googletest allows one stderr capture at a time; the text itself
    // is dropped.
    testing::internal::CaptureStderr();
    Voice v(name);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(v.v, nullptr) << name;
  }
  EXPECT_EQ(QNDNN_dnnvoice_new(nullptr), nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_new("/nonexistent/voice.tpdb"), nullptr);
}

TEST(QndnnDnnvoice, LoadsTheLpcVocoderOfAnLpcVoice) {
  QN_REQUIRE_DNN_VOICES();
  Voice lpc("lpc.tpdb");
  ASSERT_NE(lpc.v, nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_vocoder_type(lpc), QNDSP_VOCODER_LPCVOC);
  ASSERT_NE(lpc->lpcvoc, nullptr);
  // Only the vocoder that matches the voice's type is created; the other two pointers stay null.
  EXPECT_EQ(lpc->srlpcvoc, nullptr);
  EXPECT_EQ(lpc->mlsa, nullptr);
  // One vocoder frame per frame of the voice: 160 samples at 16 kHz every 10 ms.
  EXPECT_EQ(QNDSP_lpcvoc_frame_size(lpc->lpcvoc), 160u);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(lpc, 8)->count, 17u);
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(lpc, 15)->acf, static_cast<uint32_t>(QNDSP_ACF_ENERGY));
  // Without a scaling list every variance is 1.
  EXPECT_EQ(row(QNDNN_dnnvoice_get_dnnftidx(lpc, 8)->variance), std::vector<double>(17, 1.0));
}

TEST(QndnnDnnvoice, ProsodyModelColumns) {
  QN_REQUIRE_DNN_VOICES();
  QNDNN_dnnprosody *m = QNDNN_dnnprosody_new();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(QNDNN_dnnprosody_load_tpdb(m, dnnvoices::path("mlsa.tpdb").c_str()), 1);
  // The columns say where each value sits in a row of the prosody network's output: duration
  // first, then the two F0 values, then energy.
  EXPECT_EQ(m->dur_col, 0);
  EXPECT_EQ(m->f0_col1, 1);
  EXPECT_EQ(m->f0_col2, 2);
  EXPECT_EQ(m->nrg_col, 3);
  QNDNN_NetExecutor *e = QNDNN_dnnprosody_new_executor(m);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(QNDNN_NetExecutor_input_sz(e), 9u);
  // The executor was made from the model, so it goes first.
  QNDNN_NetExecutor_delete(e);
  QNDNN_dnnprosody_delete(m);
  // Both F0 values must be there.
  QNDNN_dnnprosody *one = QNDNN_dnnprosody_new();
  // A refused load returns 0 and leaves the object with the caller, who still has to delete it.
  EXPECT_EQ(QNDNN_dnnprosody_load_tpdb(one, dnnvoices::path("pros_one_f0.tpdb").c_str()), 0);
  QNDNN_dnnprosody_delete(one);
  QNDNN_dnnprosody *none = QNDNN_dnnprosody_new();
  testing::internal::CaptureStderr();
  EXPECT_EQ(QNDNN_dnnprosody_load_tpdb(none, "/nonexistent.tpdb"), 0);
  testing::internal::GetCapturedStderr();
  QNDNN_dnnprosody_delete(none);
  EXPECT_EQ(QNDNN_dnnprosody_load_tpdb(nullptr, "x"), 0);
  EXPECT_EQ(QNDNN_dnnprosody_new_executor(nullptr), nullptr);
  QNDNN_dnnprosody_delete(nullptr);
}

// A null handle gives null, 0 or, for the vocoder type, -1. The calls without a result pass simply
// by returning.
TEST(QndnnDnnvoice, NullHandles) {
  EXPECT_EQ(QNDNN_dnnvoice_get_dnnftidx(nullptr, 7), nullptr);
  EXPECT_EQ(QNDNN_dnnvoice_feature_lookup_idx(nullptr, "lf0", -1), 0);
  EXPECT_EQ(QNDNN_dnnvoice_srate(nullptr), 0);
  EXPECT_EQ(QNDNN_dnnvoice_vocoder_type(nullptr), -1);
  QNDNN_dnnvoice_set_logger(nullptr, nullptr);
  QNDNN_dnnvoice_print(nullptr, nullptr);
  QNDNN_dnnvoice_printf(nullptr);
  QNDNN_dnnvoice_delete(nullptr);
}

}  // namespace
