// DNN voice headers: both forms with their defaults, the refusals of each, the same settings
// from the same header in either form, the check against a network's interface, and payloads
// read from a data base container.
#include "synth/qndnn_voiceheader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dnn/qndnn_net.h"
#include "synth/qndsp_util.h"
#include "tests/dnn/dnn_test_util.h"
#include "tests/textdata/tpdb_fixture.h"

namespace {

using Header = qn::dnn::VoiceHeader;

using dnntest::stderr_of;

// A header read from a payload; the text's NUL goes with it when nul is set (as stored legacy
// texts have it).
struct Read {
  // Declared ahead of err and default constructed, so the constructor body below reads the payload
  // into a header that still holds its defaults.
  Header h;
  std::string err;
  explicit Read(const std::string &payload, bool nul = false) {
    // The extra byte is in bounds because c_str() ends in a NUL at index size(). read_payload's
    // own result is dropped here; the tests ask h.valid() instead, and what was printed during the
    // read stays in err.
    err = stderr_of([&] { h.read_payload(payload.c_str(), payload.size() + (nul ? 1 : 0)); });
  }
};

// Copies the names in stored order, so comparing the result with a vector checks the order of the
// features as well as their presence.
std::vector<std::string> speech_features(const Header &h) {
  std::vector<std::string> v;
  for (uint32_t i = 0; i < QNTP_strarray_sz(h.speechfeatures); ++i) v.push_back(QNTP_strarray_idx(h.speechfeatures, i));
  return v;
}

// Turns the library's array into a vector so that EXPECT_EQ compares length and values in one step
// and prints both on a mismatch.
std::vector<int32_t> ints(const QNTP_intarray *a) {
  std::vector<int32_t> v;
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) v.push_back(QNTP_intarray_idx(a, i));
  return v;
}

// The tests also call this for features such as lf0, whose global_var() is null. They count on
// QNTP_doublematrix_numel giving no elements for null, so that the result is an empty vector and
// two features without a variance compare equal.
std::vector<double> gv(const Header &h, const char *name) {
  std::vector<double> v;
  const QNTP_doublematrix *m = h.global_var(name);
  for (int32_t i = 0; i < QNTP_doublematrix_numel(m); ++i) v.push_back(QNTP_doublematrix_get(m, 0, i));
  return v;
}

const char *kJson = R"({"version": 1, "srate": 16000, "fshift": 0.005, "pos_resolution": 0.02,
  "sptvolume": 0.8, "energynorm": false, "frameenergytgt": 1, "energywinlength": 0.025,
  "energytgtbias": 0.3,
  "speechfeatures": [
    {"name": "mcep", "mlpg": 1, "varscaling": 1, "varscalingbias": 0.25, "global_variance": [0.5, 0.25, 0.125]},
    {"name": "lf0", "mlpg": true},
    {"name": "bndap"},
    {"name": "energy", "varscaling": 0}],
  "vocoder": {"type": "mlsa", "alpha": 0.42, "fftlen": 512, "bndap_midpoints": [16, 32, 64, 128, 256]}})";

// Must stay in step with kJson, since one test compares the two setting by setting. Settings of
// one feature take three parts, key:feature:value. The flags are spelled FALSE, true, 1 and yes to
// cover the accepted forms, and version, padeorder, type and name are there to show that such
// lines do not make the header invalid.
const char *kLegacy =
    "srate:16000\n"
    "fshift:0.005\n"
    "pos_resolution:0.02\n"
    "sptvolume:0.8\n"
    "energynorm:FALSE\n"
    "frameenergytgt:true\n"
    "energywinlength:0.025\n"
    "energytgtbias:0.3\n"
    "speechfeatures:mcep,lf0,bndap,energy\n"
    "mlpg:mcep:true\n"
    "varscaling:mcep:1\n"
    "varscalingbias:mcep:0.25\n"
    "global_variance:mcep:0.5,0.25,0.125\n"
    "mlpg:lf0:yes\n"
    "vocoder:MLSA\n"
    "alpha:0.42\n"
    "fftlen:512\n"
    "bndap_midpoints:16,32,64,128,256\n"
    "version:2\n"
    "padeorder:7\n"
    "type:dnn\n"
    "name:slt\n";

// A header that has read nothing counts as valid although its sample rate is 0: valid() turns
// false through a refused read or check, not through the defaults. The refusal tests depend on
// this starting state.
TEST(VoiceHeader, Defaults) {
  Header h;
  EXPECT_TRUE(h.valid());
  EXPECT_EQ(h.path, "");
  EXPECT_EQ(h.srate, 0);
  EXPECT_EQ(h.fshift, 0.0);
  EXPECT_EQ(h.fftlen, 0);
  EXPECT_EQ(h.pos_resolution, 0.01);
  EXPECT_EQ(h.sptvolume, 0.9);
  EXPECT_EQ(h.energywinlength, 0.02);
  EXPECT_EQ(h.energytgtbias, 0.4);
  EXPECT_EQ(h.alpha, 0.0);
  EXPECT_FALSE(h.bandlsfs);
  EXPECT_TRUE(h.energynorm);
  EXPECT_TRUE(h.frameenergytgt);
  EXPECT_EQ(h.bndap_midpoints, nullptr);
  EXPECT_EQ(h.vocoder, -1);
  EXPECT_EQ(h.speechfeatures, nullptr);
  EXPECT_TRUE(h.features.empty());
  Header::FeatureInfo f;
  EXPECT_EQ(f.global_variance, nullptr);
  EXPECT_FALSE(f.varscaling);
  // This default belongs to an existing entry. Asking a header for a feature that has no entry
  // gives 0 instead, as the JSON test shows for pvoice.
  EXPECT_EQ(f.varscalingbias, 0.5f);
  EXPECT_FALSE(f.mlpg);
}

TEST(VoiceHeader, JsonForm) {
  Read r(kJson);
  const Header &h = r.h;
  ASSERT_TRUE(h.valid()) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(h.srate, 16000);
  // Exact comparison works because the JSON number is kept in double precision and so equals the
  // literal. The same number from a legacy header would not.
  EXPECT_EQ(h.fshift, 0.005);
  EXPECT_EQ(h.pos_resolution, 0.02);
  EXPECT_EQ(h.sptvolume, 0.8);
  EXPECT_FALSE(h.energynorm);  // a boolean counts as 0
  EXPECT_TRUE(h.frameenergytgt);
  EXPECT_EQ(h.energywinlength, 0.025);
  EXPECT_EQ(h.energytgtbias, 0.3);
  EXPECT_EQ(h.vocoder, QNDSP_VOCODER_MLSA);
  EXPECT_EQ(h.alpha, 0.42);
  EXPECT_EQ(h.fftlen, 512);
  EXPECT_EQ(ints(h.bndap_midpoints), (std::vector<int32_t>{16, 32, 64, 128, 256}));
  EXPECT_EQ(speech_features(h), (std::vector<std::string>{"mcep", "lf0", "bndap", "energy"}));
  EXPECT_TRUE(h.has_speech_feature("lf0"));
  EXPECT_FALSE(h.has_speech_feature("LF0"));
  EXPECT_TRUE(h.mlpg("mcep"));
  EXPECT_TRUE(h.varscaling("mcep"));
  // 0.25 has an exact single precision form, so no tolerance is needed although the bias is a
  // float and the JSON number is a double.
  EXPECT_EQ(h.varscalingbias("mcep"), 0.25f);
  EXPECT_EQ(gv(h, "mcep"), (std::vector<double>{0.5, 0.25, 0.125}));
  EXPECT_TRUE(h.mlpg("lf0"));
  EXPECT_FALSE(h.varscaling("lf0"));
  EXPECT_EQ(h.varscalingbias("lf0"), 0.5f);  // entered without a value: the default
  EXPECT_EQ(h.varscalingbias("pvoice"), 0.0f);  // no entry at all
  EXPECT_FALSE(h.mlpg("pvoice"));
  EXPECT_EQ(h.global_var("lf0"), nullptr);
  EXPECT_EQ(h.global_var(nullptr), nullptr);
}

TEST(VoiceHeader, LegacyFormGivesTheSameSettings) {
  Read j(kJson);
  // Read with the terminating NUL counted in the size, the way stored legacy texts come; the JSON
  // payload above is read without it.
  Read l(kLegacy, true);
  ASSERT_TRUE(j.h.valid());
  ASSERT_TRUE(l.h.valid()) << l.err;
  const Header &a = j.h, &b = l.h;
  EXPECT_EQ(a.srate, b.srate);
  EXPECT_EQ(a.fftlen, b.fftlen);
  // Legacy numbers are read in single precision.
  EXPECT_EQ(static_cast<float>(a.fshift), b.fshift);
  // The JSON value is narrowed to float and then widened again for the comparison, which repeats
  // the rounding the legacy value went through. Comparing the doubles directly would fail, since
  // 0.02 rounds differently in the two precisions.
  EXPECT_EQ(static_cast<float>(a.pos_resolution), b.pos_resolution);
  EXPECT_EQ(static_cast<float>(a.sptvolume), b.sptvolume);
  EXPECT_EQ(static_cast<float>(a.energywinlength), b.energywinlength);
  EXPECT_EQ(static_cast<float>(a.energytgtbias), b.energytgtbias);
  EXPECT_EQ(static_cast<float>(a.alpha), b.alpha);
  EXPECT_EQ(a.bandlsfs, b.bandlsfs);
  EXPECT_EQ(a.energynorm, b.energynorm);
  EXPECT_EQ(a.frameenergytgt, b.frameenergytgt);
  EXPECT_EQ(a.vocoder, b.vocoder);
  EXPECT_EQ(ints(a.bndap_midpoints), ints(b.bndap_midpoints));
  EXPECT_EQ(speech_features(a), speech_features(b));
  // Equal sizes, together with each key of a being found in b below, prove that both headers hold
  // the same set of features. The size check is fatal because the loop alone would miss an extra
  // entry in b.
  ASSERT_EQ(a.features.size(), b.features.size());
  for (const auto &kv : a.features) {
    const char *name = kv.first.c_str();
    ASSERT_TRUE(b.features.count(kv.first)) << name;
    EXPECT_EQ(a.varscaling(name), b.varscaling(name)) << name;
    EXPECT_EQ(a.varscalingbias(name), b.varscalingbias(name)) << name;
    EXPECT_EQ(a.mlpg(name), b.mlpg(name)) << name;
    // The variances are 0.5, 0.25 and 0.125, all exact in single precision, so the two forms agree
    // without the narrowing used above. A value such as 0.1 in the shared headers would break this
    // line.
    EXPECT_EQ(gv(a, name), gv(b, name)) << name;
  }
}

// One row of a refusal table. A null function in more means no further checks. An empty message
// asserts that nothing at all was printed, which separates silent refusals from those that report
// a range error.
struct Case {
  const char *what;
  std::string payload;
  bool valid;
  std::function<void(const Header &)> more;
  const char *message;  // the start of the error line, or "" for none
};

// All checks are non-fatal, so one failing row does not hide the rest, and what names the row. The
// extra checks run for refused headers too, which lets a row look at what was stored before the
// refusal. The emptiness test on c.more is needed because calling an empty std::function throws.
// rfind with position 0 can match only at the start, so it acts as a prefix test.
void run(const std::vector<Case> &cases, bool nul) {
  for (const Case &c : cases) {
    Read r(c.payload, nul);
    EXPECT_EQ(r.h.valid(), c.valid) << c.what << "\n" << r.err;
    if (c.more) c.more(r.h);
    if (*c.message)
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.what << ": " << r.err;
    else
      EXPECT_EQ(r.err, "") << c.what;
  }
}

// A JSON header of the members in top (a sample rate of 16000 and a shift of 5 ms unless top
// names its own: the first of two equal keys is the one read) and the speech features.
std::string json(const std::string &top, const std::string &features = R"([{"name": "mcep"}])") {
  // With an empty top and the default features this gives {"srate": 16000, "fshift": 0.005,
  // "speechfeatures": [{"name": "mcep"}]}, the smallest header that is accepted. Each row then
  // changes one thing, so a refusal can be put down to that change.
  std::string members = top;
  // The separator is left out only when there is nothing in front of it. The next line can always
  // start with a comma, because by then members holds a sample rate, either from top or from here.
  if (top.find("\"srate\"") == std::string::npos) members += std::string(members.empty() ? "" : ", ") + "\"srate\": 16000";
  if (top.find("\"fshift\"") == std::string::npos) members += ", \"fshift\": 0.005";
  return "{" + members + ", \"speechfeatures\": " + features + "}";
}

// The three features the MLSA vocoder needs. Rows that test its FFT length, midpoints or all-pass
// constant use them so that a missing feature is not what causes the refusal.
const char *kMlsaFeatures = R"([{"name": "mcep"}, {"name": "lf0"}, {"name": "bndap"}])";
// Only the start of the message is compared, so the wording after the prefix can change without
// touching the tables.
const char *kRange = "ERROR: DNN voice header: ";

// Shows that the shortest FFT accepted for MLSA grows with the sample rate: at 16000 Hz 256 is
// refused and 512 accepted, while at 48000 Hz 1024 is refused and 2048 accepted.
std::string at48k(int fftlen) {
  return R"({"srate": 48000, "fshift": 0.005, "speechfeatures": )" + std::string(kMlsaFeatures) +
         R"(, "vocoder": {"type": "MLSA", "fftlen": )" + std::to_string(fftlen) + "}}";
}

TEST(VoiceHeader, JsonDefaultsAndRefusals) {
  // Three outcomes are kept apart. A mistyped optional setting falls back to its default and the
  // header stays valid; a missing or malformed required part is refused silently; a size out of
  // range is refused with a message. The sample rate shows the line between the last two: 0 is
  // refused silently, -16000 with a message. Limits are tested from both sides where they matter,
  // such as midpoints 256 and 257 for an FFT of 512, and a rate of 100 with a shift of 0.001 gives
  // 0.1 samples per frame.
  run({
          {"minimal", json(""), true, [](const Header &h) {
             EXPECT_EQ(h.vocoder, -1);  // no vocoder named
             EXPECT_EQ(h.pos_resolution, 0.01);
             EXPECT_EQ(h.energywinlength, 0.02);
           }, ""},
          {"unknown vocoder type", json(R"("vocoder": {"type": "wavenet"})"), true,
           [](const Header &h) { EXPECT_EQ(h.vocoder, QNDSP_VOCODER_NONE); }, ""},
          {"vocoder without type", json(R"("vocoder": {})"), true,
           [](const Header &h) { EXPECT_EQ(h.vocoder, QNDSP_VOCODER_NONE); }, ""},
          {"mistyped member keeps the default", json(R"("sptvolume": "loud", "energynorm": "no")"), true,
           [](const Header &h) {
             // Text is not converted: "loud" leaves the volume at 0.9, and "no" leaves energynorm
             // at its default of true rather than turning it off.
             EXPECT_EQ(h.sptvolume, 0.9);
             EXPECT_TRUE(h.energynorm);
           }, ""},
          {"varscaling without global variance", json("", R"([{"name": "mcep", "varscaling": 1}])"), true,
           [](const Header &h) { EXPECT_FALSE(h.varscaling("mcep")); }, ""},
          {"a name twice", json("", R"([{"name": "mcep"}, {"name": "lf0"}, {"name": "mcep"}])"), false, nullptr, ""},
          {"element without a name", json("", R"([{"mlpg": 1}, {"name": "lf0"}])"), false,
           [](const Header &h) { EXPECT_TRUE(h.has_speech_feature("lf0")); }, ""},
          {"speech features not an array", json("", R"({"name": "mcep"})"), false, nullptr, ""},
          {"no speech features", R"({"srate": 16000, "fshift": 0.005})", false, nullptr, ""},
          {"empty speech features", json("", "[]"), false, nullptr, ""},
          {"global variance not numbers", json("", R"([{"name": "mcep", "global_variance": [1, "x"]}])"), false,
           nullptr, ""},
          {"global variance not an array", json("", R"([{"name": "mcep", "global_variance": 2}])"), false, nullptr,
           ""},
          {"sample rate 0", json(R"("srate": 0)"), false, nullptr, ""},
          {"frame shift below 1 ms", json(R"("fshift": 0.0009)"), false, nullptr, ""},
          {"energy window below 1 ms", json(R"("energywinlength": 0)"), false, nullptr, ""},
          {"position resolution 0", json(R"("pos_resolution": 0)"), false, nullptr, ""},
          {"position resolution above 1", json(R"("pos_resolution": 1.5)"), false, nullptr, ""},
          {"position resolution 1", json(R"("pos_resolution": 1)"), true, nullptr, ""},
          {"MLSA without bndap", json(R"("vocoder": {"type": "MLSA", "fftlen": 512})", R"([{"name": "mcep"}, {"name": "lf0"}])"),
           false, nullptr, ""},
          {"MLSA without FFT length", json(R"("vocoder": {"type": "MLSA"})", kMlsaFeatures), false, nullptr, ""},
          {"LPCVOC without pvoice", json(R"("vocoder": {"type": "lpcvoc"})",
                                         R"([{"name": "cep"}, {"name": "energy"}, {"name": "lf0"}])"),
           false, nullptr, ""},
          {"SRLPCVOC with all four", json(R"("vocoder": {"type": "srlpcvoc", "fftlen": 1, "alpha": 3})",
                                          R"([{"name": "cep"}, {"name": "energy"}, {"name": "pvoice"}, {"name": "lf0"}])"),
           true, [](const Header &h) {
             EXPECT_EQ(h.vocoder, QNDSP_VOCODER_SRLPCVOC);
             // The payload gives fftlen 1 and alpha 3, which would be out of range for MLSA. The
             // header is still valid because neither is looked at for this vocoder, and both
             // fields keep their defaults.
             EXPECT_EQ(h.fftlen, 0);  // MLSA settings are read for MLSA only
             EXPECT_EQ(h.alpha, 0.0);
           }, ""},
          {"midpoint not a number",
           json(R"("vocoder": {"type": "MLSA", "fftlen": 512, "bndap_midpoints": [1, null]})", kMlsaFeatures), false,
           [](const Header &h) { EXPECT_EQ(ints(h.bndap_midpoints), std::vector<int32_t>{1}); }, ""},
          // Sizes the vocoders cannot run are refused with a message.
          {"negative sample rate", json(R"("srate": -16000)"), false, nullptr, kRange},
          {"sample rate too high", json(R"("srate": 500000)"), false, nullptr, kRange},
          {"frame shift of 2 s", json(R"("fshift": 2)"), false, nullptr, kRange},
          {"infinite frame shift", json(R"("fshift": 1e999)"), false, nullptr, kRange},
          {"frame without a sample", json(R"("srate": 100, "fshift": 0.001)"), false, nullptr, kRange},
          {"infinite energy bias", json(R"("energytgtbias": -1e999)"), false, nullptr, kRange},
          {"MLSA FFT shorter than two periods",
           json(R"("vocoder": {"type": "MLSA", "fftlen": 256})", kMlsaFeatures), false, nullptr, kRange},
          {"MLSA FFT of odd length", json(R"("vocoder": {"type": "MLSA", "fftlen": 513})", kMlsaFeatures), false,
           nullptr, kRange},
          {"MLSA FFT negative", json(R"("vocoder": {"type": "MLSA", "fftlen": -512})", kMlsaFeatures), false, nullptr,
           kRange},
          {"MLSA FFT too long", json(R"("vocoder": {"type": "MLSA", "fftlen": 131072})", kMlsaFeatures), false,
           nullptr, kRange},
          {"MLSA midpoint past the half spectrum",
           json(R"("vocoder": {"type": "MLSA", "fftlen": 512, "bndap_midpoints": [64, 257]})", kMlsaFeatures), false,
           nullptr, kRange},
          {"MLSA midpoint at the half spectrum",
           json(R"("vocoder": {"type": "MLSA", "fftlen": 512, "bndap_midpoints": [64, 256]})", kMlsaFeatures), true,
           nullptr, ""},
          {"MLSA all-pass constant 1", json(R"("vocoder": {"type": "MLSA", "fftlen": 512, "alpha": 1})", kMlsaFeatures),
           false, nullptr, kRange},
          {"MLSA at 48 kHz needs 2048", at48k(1024), false, nullptr, kRange},
          {"MLSA at 48 kHz with 2048", at48k(2048), true, nullptr, ""},
      },
      false);
}

// Supplies what a legacy header needs, with lines appended after it. It lists neither energy nor
// bndap: rows about the frame energy target rely on the first, and an MLSA row has to add a second
// speechfeatures line for the other.
std::string legacy(const std::string &lines) { return "srate:16000\nfshift:0.005\nspeechfeatures:mcep,lf0\n" + lines; }

TEST(VoiceHeader, LegacyDefaultsAndRefusals) {
  // Malformed or unknown lines make the whole header invalid, except that a line without a colon
  // is passed over. Flags are looser than in JSON: only false and 0 are shown to turn smoothing
  // off, so mlpg:mcep:no turns it on. The MLSA row expects a range message rather than a silent
  // refusal, which it gets only if the later speechfeatures line with bndap takes effect.
  run({
          {"smoothing off by false", legacy("mlpg:mcep:false\n"), true,
           [](const Header &h) { EXPECT_FALSE(h.mlpg("mcep")); }, ""},
          {"smoothing off by 0", legacy("mlpg:mcep:0\n"), true, [](const Header &h) { EXPECT_FALSE(h.mlpg("mcep")); },
           ""},
          {"smoothing on by any other text", legacy("mlpg:mcep:no\n"), true,
           [](const Header &h) { EXPECT_TRUE(h.mlpg("mcep")); }, ""},
          {"mlpg without its third part", legacy("mlpg:mcep\n"), false, nullptr, ""},
          {"varscaling without its third part", legacy("varscaling:mcep\n"), false, nullptr, ""},
          {"global variance without its third part", legacy("global_variance:mcep\n"), false, nullptr, ""},
          {"a later global variance replaces one", legacy("global_variance:mcep:1,2\nglobal_variance:mcep:3\n"), true,
           [](const Header &h) { EXPECT_EQ(gv(h, "mcep"), std::vector<double>{3.0}); }, ""},
          {"varscalingbias of a feature", legacy("varscalingbias:lf0:0.125\n"), true,
           [](const Header &h) { EXPECT_EQ(h.varscalingbias("lf0"), 0.125f); }, ""},
          {"version line ignored", legacy("version:12\n"), true, nullptr, ""},
          {"unknown key", legacy("loudness:3\n"), false, nullptr, ""},
          {"keys ignore case", legacy("SRATE:22050\n"), true, [](const Header &h) { EXPECT_EQ(h.srate, 22050); }, ""},
          {"line without a colon is skipped", legacy("just words\n\n"), true, nullptr, ""},
          {"frame energy target needs energy", legacy("frameenergytgt:true\n"), true,
           [](const Header &h) { EXPECT_FALSE(h.frameenergytgt); }, ""},
          {"frame energy target with energy", "srate:16000\nfshift:0.005\nspeechfeatures:lf0,energy\n", true,
           [](const Header &h) { EXPECT_TRUE(h.frameenergytgt); }, ""},
          {"band LSFs flag", legacy("bandlsfs:1\n"), true, [](const Header &h) { EXPECT_TRUE(h.bandlsfs); }, ""},
          {"cep and energy without lf0 and no vocoder", "srate:16000\nfshift:0.005\nspeechfeatures:cep,energy\n", true,
           [](const Header &h) { EXPECT_EQ(h.vocoder, -1); }, ""},
          {"unknown vocoder name", legacy("vocoder:world\n"), true,
           [](const Header &h) { EXPECT_EQ(h.vocoder, QNDSP_VOCODER_NONE); }, ""},
          // Legacy headers go through the same checks as JSON ones.
          {"empty header", "", false, nullptr, ""},
          {"sample rate 0", "srate:0\nfshift:0.005\nspeechfeatures:mcep\n", false, nullptr, ""},
          {"no sample rate", "fshift:0.005\nspeechfeatures:mcep\n", false, nullptr, ""},
          {"frame shift 0", "srate:16000\nfshift:0\nspeechfeatures:mcep\n", false, nullptr, ""},
          {"position resolution 0", legacy("pos_resolution:0\n"), false, nullptr, ""},
          {"no speech features", "srate:16000\nfshift:0.005\n", false, nullptr, ""},
          {"LPCVOC without lf0", "srate:16000\nfshift:0.005\nspeechfeatures:cep,energy,pvoice\nvocoder:lpcvoc\n", false,
           nullptr, ""},
          {"MLSA FFT too short", legacy("vocoder:mlsa\nfftlen:128\n") + "speechfeatures:mcep,lf0,bndap\n", false,
           nullptr, kRange},
      },
      true);
}

TEST(VoiceHeader, LegacyPayloadEnds) {
  // Without the NUL the last byte is part of the text; an empty payload is an empty text.
  Read bare("fshift:0.005\nspeechfeatures:mcep\nsrate:16000");
  EXPECT_TRUE(bare.h.valid());
  // Guards the final digit: if the last byte were taken for a terminator without looking at it,
  // the rate would come out as 1600.
  EXPECT_EQ(bare.h.srate, 16000);
  Header empty;
  EXPECT_FALSE(empty.read_payload("", 0));
  Header only_nul;
  // The literal's own NUL is the single byte passed, so this is an empty text that arrives with
  // its terminator, and it is refused just like the one of length 0.
  EXPECT_FALSE(only_nul.read_payload("", 1));
  Header null_bytes;
  // A null pointer has to be refused whatever the size says, before any byte is read.
  EXPECT_FALSE(null_bytes.read_payload(nullptr, 5));
  // A NUL inside the payload ends the text.
  const std::string inner("srate:16000\n\0fshift:0.005\nspeechfeatures:lf0\n", 45);
  // The length 45 is given explicitly because a std::string built from the bare literal would stop
  // at the NUL. Only the first 12 bytes count as text, so the sample rate is stored, the shift
  // stays 0 and the read is refused. A refused header keeps the settings read before the refusal.
  Header h;
  EXPECT_FALSE(h.read_payload(inner.data(), inner.size()));
  EXPECT_EQ(h.srate, 16000);
  EXPECT_EQ(h.fshift, 0.0);
  EXPECT_FALSE(h.has_speech_feature("lf0"));
}

TEST(VoiceHeader, FieldAndFeatureNames) {
  EXPECT_EQ(Header::field_idx("SRATE"), 1);
  EXPECT_EQ(Header::field_idx("Global_Variance"), 16);
  EXPECT_EQ(Header::field_idx("name"), 22);
  // The placeholder that field_name returns for a bad index is not itself a field name, so looking
  // it up gives 0, the index for unknown names.
  EXPECT_EQ(Header::field_idx("(unknown)"), 0);
  // The whole name has to match; a known name with something after it does not count.
  EXPECT_EQ(Header::field_idx("srates"), 0);
  EXPECT_EQ(Header::field_idx(nullptr), 0);
  EXPECT_STREQ(Header::field_name(1), "srate");
  EXPECT_STREQ(Header::field_name(10), "padeorder");
  EXPECT_STREQ(Header::field_name(22), "name");
  EXPECT_STREQ(Header::field_name(23), "(unknown)");
  EXPECT_STREQ(Header::field_name(0), "(unknown)");
  EXPECT_STREQ(Header::field_name(-1), "(unknown)");
  // The round trip ties both lookups to one numbering. It also fails if two fields share a name,
  // since the lookup could return only one of their indices.
  for (int32_t f = 1; f < QNDNN_VOICEHEADER_FIELD_COUNT; ++f) EXPECT_EQ(Header::field_idx(Header::field_name(f)), f);
  // This is the text "(null)", not a null pointer, so the result can be printed for an index out
  // of range.
  EXPECT_STREQ(QNDNN_feature_name(0), "(null)");
  EXPECT_STREQ(QNDNN_feature_name(5), "pos_from_phn_start");
  EXPECT_STREQ(QNDNN_feature_name(12), "lf0");
  EXPECT_STREQ(QNDNN_feature_name(16), "misc");
  EXPECT_STREQ(QNDNN_feature_name(17), "(null)");
}

TEST(VoiceHeader, FromContainer) {
  qntest::TempFile db("voiceheader");
  // The part after the colon is the name the constructor looks up. The legacy text is stored with
  // its NUL as a byte of the payload, and adding '\0' to a std::string keeps it; the JSON text is
  // stored without one.
  tpdbtest::build(db.path, {{"TPOBJ_DNNHEADER:dnnvce", kJson}, {"TPOBJ_DNNHEADER:old", std::string(kLegacy) + '\0'}});
  Header json(db.c_str(), "dnnvce");
  EXPECT_TRUE(json.valid());
  EXPECT_EQ(json.path, db.path);
  EXPECT_EQ(json.fftlen, 512);
  Header old(db.c_str(), "old");
  EXPECT_TRUE(old.valid());
  EXPECT_EQ(old.path, "");  // kept for JSON headers only
  EXPECT_EQ(old.fftlen, 512);
  // The constructor reports every failure through valid(): a name that is not there, a null
  // argument, a path that does not exist and, below, a file that is not a container.
  EXPECT_FALSE(Header(db.c_str(), "missing").valid());
  EXPECT_FALSE(Header(db.c_str(), nullptr).valid());
  EXPECT_FALSE(Header(nullptr, "dnnvce").valid());
  EXPECT_FALSE(Header("/nonexistent/voice.tpdb", "dnnvce").valid());
  qntest::TempFile junk("voiceheader");
  qntest::write_file(junk.path, "not a data base");
  EXPECT_FALSE(Header(junk.c_str(), "dnnvce").valid());
}

// ---- the check against the network ----

struct Collection {
  std::string name;
  int count;
};

// Builds one side of the interface description. The collections {mcep, 4} and {lf0, 1} give the
// shape 1,5, with indices 0 to 3 in mcep and 4 in lf0. The index runs on across collections, so
// their order decides which columns each one gets, and the total has to agree with the number of
// var elements.
std::string symbol(const char *tag, const std::vector<Collection> &collections) {
  int total = 0;
  for (const auto &c : collections) total += c.count;
  std::string s = std::string("<") + tag + " name=\"" + tag + "\" shape=\"1," + std::to_string(total) + "\">";
  int idx = 0;
  for (const auto &c : collections)
    for (int i = 0; i < c.count; ++i)
      s += "<var idx=\"" + std::to_string(idx++) + "\" collection=\"" + c.name + "\"/>";
  return s + "</" + tag + ">";
}

// Nine input columns that pass the check. The model table removes one collection at a time from a
// copy of this list.
const std::vector<Collection> kInputs = {{"input_feature", 3}, {"f0_tgt", 2}, {"dur_tgt", 1}, {"nrg_tgt", 1},
                                         {"pos_from_phn_start", 1}, {"pos_from_phn_end", 1}};

struct Network {
  // Created before the constructor body runs and released by the destructor, so each Network owns
  // one net for as long as its scope lasts.
  QNDNN_Net *net = QNDNN_Net_new();
  Network(const std::vector<Collection> &in, const std::vector<Collection> &out) {
    const std::string xml = "<DNNInterface>" + symbol("input", in) + symbol("output", out) + "</DNNInterface>";
    // A non-fatal check is used because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(QNDNN_Net_load_interfacexml(net, xml.c_str(), xml.size()), 1);
  }
  ~Network() { QNDNN_Net_delete(net); }
};

// Fits the out list of the test below: four variances for the four mcep values, three midpoints
// for the three bndap values, and smoothing on mcep and lf0, which therefore need their _d and _dd
// collections.
const char *kModelJson = R"({"srate": 16000, "fshift": 0.005,
  "speechfeatures": [
    {"name": "mcep", "mlpg": 1, "varscaling": 1, "global_variance": [1, 1, 1, 1]},
    {"name": "lf0", "mlpg": 1}, {"name": "bndap"}],
  "vocoder": {"type": "MLSA", "fftlen": 512, "bndap_midpoints": [64, 128, 256]}})";

TEST(VoiceHeader, CheckAgainstTheNetwork) {
  const std::vector<Collection> out = {{"mcep", 4}, {"mcep_d", 4}, {"mcep_dd", 4}, {"lf0", 1},
                                       {"lf0_d", 1}, {"lf0_dd", 1}, {"bndap", 3}};
  struct Model {
    const char *what;
    std::vector<Collection> in, out;
    const char *header;
    bool valid;
    const char *message;
  };
  // Takes the list by value, so the shared lists stay whole for the other rows. Collection names
  // are unique in them, so at most one element is erased.
  auto without = [](std::vector<Collection> v, const std::string &name) {
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].name == name) v.erase(v.begin() + static_cast<long>(i));
    return v;
  };
  // Also works on a copy. Calls are nested to resize a feature together with both of its deltas:
  // with mcep, mcep_d and mcep_dd all at 5 the deltas still agree, and what is left to refuse is
  // the variance vector of 4.
  auto with = [](std::vector<Collection> v, const std::string &name, int count) {
    for (auto &c : v)
      if (c.name == name) c.count = count;
    return v;
  };
  // Each row departs from the accepted model in one respect. The row with two mcep values brings
  // its own header without smoothing or variances, so that those checks cannot refuse it first and
  // the range message is the one seen. For bndap the network may give more values than there are
  // midpoints (5 for 3) but not fewer (2 for 3).
  const std::vector<Model> models = {
      {"all there", kInputs, out, kModelJson, true, ""},
      {"no duration target", without(kInputs, "dur_tgt"), out, kModelJson, false, ""},
      {"no position from the phone's end", without(kInputs, "pos_from_phn_end"), out, kModelJson, false, ""},
      {"no bndap collection", kInputs, without(out, "bndap"), kModelJson, false, ""},
      {"smoothed lf0 without its second delta", kInputs, without(out, "lf0_dd"), kModelJson, false, ""},
      {"deltas of another size", kInputs, with(out, "mcep_d", 3), kModelJson, false, ""},
      {"global variance of another size", kInputs, with(with(with(out, "mcep", 5), "mcep_d", 5), "mcep_dd", 5),
       kModelJson, false, ""},
      {"mel-cepstral order 1", kInputs, with(with(with(out, "mcep", 2), "mcep_d", 2), "mcep_dd", 2),
       R"({"srate": 16000, "fshift": 0.005, "speechfeatures": [{"name": "mcep"}, {"name": "lf0"}, {"name": "bndap"}],
           "vocoder": {"type": "MLSA", "fftlen": 512}})",
       false, kRange},
      {"fewer aperiodicities than midpoints", kInputs, with(out, "bndap", 2), kModelJson, false, kRange},
      {"more aperiodicities than midpoints", kInputs, with(out, "bndap", 5), kModelJson, true, ""},
      {"LPC vocoder with 22 cepstral values", kInputs, {{"cep", 22}, {"energy", 1}, {"pvoice", 1}, {"lf0", 1}},
       R"({"srate": 16000, "fshift": 0.01, "vocoder": {"type": "LPCVOC"},
           "speechfeatures": [{"name": "cep"}, {"name": "energy"}, {"name": "pvoice"}, {"name": "lf0"}]})",
       false, kRange},
      {"LPC vocoder with 18 cepstral values", kInputs, {{"cep", 18}, {"energy", 1}, {"pvoice", 1}, {"lf0", 1}},
       R"({"srate": 16000, "fshift": 0.01, "vocoder": {"type": "LPCVOC"},
           "speechfeatures": [{"name": "cep"}, {"name": "energy"}, {"name": "pvoice"}, {"name": "lf0"}]})",
       true, ""},
  };
  for (const Model &m : models) {
    Network n(m.in, m.out);
    // A new header for each model, because a failed check leaves the header invalid and would
    // spoil the following rows.
    Read r(m.header);
    // The header has to be acceptable on its own; otherwise a refusal below would say nothing
    // about the comparison with the network.
    ASSERT_TRUE(r.h.valid()) << m.what;
    bool ok = false;
    // stderr_of returns the printed text, so the result of the check comes out through the
    // captured variable.
    const std::string err = stderr_of([&] { ok = r.h.chk_model(n.net); });
    EXPECT_EQ(ok, m.valid) << m.what;
    // The check also records its outcome in the header, so callers may look at either the return
    // value or valid().
    EXPECT_EQ(r.h.valid(), m.valid) << m.what;
    if (*m.message)
      EXPECT_EQ(err.rfind(m.message, 0), 0u) << m.what << ": " << err;
    else
      EXPECT_EQ(err, "") << m.what;
  }
  Read r(kModelJson);
  EXPECT_FALSE(r.h.chk_model(nullptr));
  Network n(kInputs, out);
  // An empty JSON object lacks a sample rate and speech features, so reading already refuses it,
  // and the check must not accept it again even for a network that fits.
  Read invalid("{}");
  EXPECT_FALSE(invalid.h.chk_model(n.net));
  Network none({}, {});
  EXPECT_FALSE(r.h.chk_model(none.net));
  EXPECT_FALSE(r.h.valid());
}

}  // namespace
