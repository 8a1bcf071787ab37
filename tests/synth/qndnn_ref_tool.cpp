// Runs the DNN synthesis code on files for tests/ref/dnn_voice.py, which builds the voices and
// judges the results with numpy and scipy:
//   forward TPDB MODEL INPUT.f64 COLUMNS OUTPUT.f32    the network stepped over the input rows
//   speak TPDB SPEC OUTDIR                              the driver over one utterance (below)
//   mlpg INPUT.f64 OUTPUT.f64                           parameter generation of T x D means
//   load TPDB                                          exit 0 when the DNN voice loads
//   uselvoice BASE_TPDB OUT                             the unit-selection voice of the DNN test
//                                                       voices: BASE's phones, the features the
//                                                       DNN set-ups read, raw prosody; saved
//
// The speak SPEC is text: "n pause_start pause_end pipe_length", then n lines "f0a f0b dur nrg",
// then optional override lines ("durvoc p factor", "forcedur row seconds", "contour row v ...",
// "f0voc p a b", "nrgvoc p f", "hold none"); PHONES.f64 beside it holds the (n + 2) x input size
// phone input. OUTDIR receives frame_input, network_output, params_<code>, vocoder_f0, samples
// (little-endian doubles) and info.json.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dnn/qndnn_executor.h"
#include "dnn/qndnn_net.h"
#include "synth/qndnn_dnnspurt.h"
#include "synth/qndnn_dnnvoice.h"
#include "synth/qndsp_mlpg.h"
#include "tests/synth/dnn_usel_voice.h"
#include "textdata/qntp_tpdb.h"
#include "voiceimage/qndr_voice_file.h"

namespace {

// Reads the whole file and copies the bytes as they are, so the host's byte order has to match the
// file's. The division drops an incomplete last value: 20 bytes give 2 doubles. A file that cannot
// be opened gives an empty vector.
std::vector<double> read_f64(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<double> v(bytes.size() / 8);
  std::memcpy(v.data(), bytes.data(), v.size() * 8);
  return v;
}

// Ends the whole program with status 1 when the file cannot be opened, so callers need no error
// path of their own.
void write_bytes(const std::string &path, const void *data, size_t n) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  std::fwrite(data, 1, n, f);
  std::fclose(f);
}

// Writes the bare values without their shape, which the reader has to know from elsewhere. A null
// matrix leaves no file at all, so a missing file means that there was no such result.
void write_matrix(const std::string &path, const QNTP_doublematrix *m) {
  if (!m) return;
  write_bytes(path, QNTP_doublematrix_getptr(m), sizeof(double) * QNTP_doublematrix_numel(m));
}

int forward(const char *tpdb, const char *model, const char *input, int columns, const char *output) {
  QNDNN_Net *net = QNDNN_Net_new();
  if (!QNDNN_Net_load_tpdb(net, tpdb, model)) {
    std::fprintf(stderr, "model %s does not load\n", model);
    return 1;
  }
  QNDNN_NetExecutor *e = QNDNN_Net_new_executor(net);
  const std::vector<double> in = read_f64(input);
  // The file has no header, so the row count follows from the column count on the command line: 30
  // values in 15 columns make 2 rows.
  const int rows = static_cast<int>(in.size() / columns);
  // The output starts as 0 x 0 and gets its size from the forward call, so its element count is
  // read only afterwards.
  QNTP_doublematrix *x = QNTP_doublematrix_new(rows, columns), *y = QNTP_doublematrix_new(0, 0);
  std::memcpy(QNTP_doublematrix_getptr(x), in.data(), in.size() * sizeof(double));
  if (!QNDNN_NetExecutor_forward(e, x, y)) {
    std::fprintf(stderr, "forward failed\n");
    return 1;
  }
  // The matrix holds doubles while the output file is single precision, hence the narrowing copy.
  std::vector<float> out(QNTP_doublematrix_numel(y));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(QNTP_doublematrix_getptr(y)[i]);
  write_bytes(output, out.data(), out.size() * sizeof(float));
  QNTP_doublematrix_delete(x);
  QNTP_doublematrix_delete(y);
  QNDNN_NetExecutor_delete(e);
  QNDNN_Net_delete(net);
  return 0;
}

// A snapshot taken at one vocoder callback; info.json lists the four numbers in this order.
struct Event {
  int32_t ready, samples, scaled, hold;
};

// State shared by the two callbacks, which receive it as their user pointer. It lives on the stack
// of speak and so must outlast the audio generation.
struct Run {
  QNDNN_dnnspurt *d;
  std::vector<Event> events;
  int32_t acf_calls = 0;
  bool hold_none = false;
};

// Records how far things have come at this call: the phone index reported as ready, the size of
// the sample array so far, the predicted frame index and the hold in force.
void on_vocoder(QNDNN_dnnspurt *d, void *user) {
  auto *run = static_cast<Run *>(user);
  run->events.push_back({QNDNN_dnnspurt_ready_pidx(d), static_cast<int32_t>(QNTP_doublearray_sz(QNDNN_dnnspurt_output_samples(d))),
                         QNDNN_dnnspurt_predicted_fidx(d), d->hold_fidx});
}

// The engine's hold: every frame released so far may be vocoded (unless told to hold all).
void on_frame(QNDNN_dnnspurt *d, void *user) {
  auto *run = static_cast<Run *>(user);
  ++run->acf_calls;
  // With hold_none set the hold is never moved from here, though the call is still counted.
  if (!run->hold_none) QNDNN_dnnspurt_set_hold_fidx(d, QNDNN_dnnspurt_predicted_fidx(d));
}

// Formats a JSON array, for example [4,5,6]; an empty array gives [].
std::string ints(const QNTP_intarray *a) {
  std::string s = "[";
  for (uint32_t i = 0; i < QNTP_intarray_sz(a); ++i) s += (i ? "," : "") + std::to_string(QNTP_intarray_idx(a, i));
  return s + "]";
}

// Like ints, for floats. Nine significant digits are enough to read back exactly the same
// single-precision value, and 40 characters hold the longest such number with its comma.
std::string floats(const QNTP_floatarray *a) {
  std::string s = "[";
  char b[40];
  for (uint32_t i = 0; i < QNTP_floatarray_sz(a); ++i) {
    std::snprintf(b, sizeof b, "%s%.9g", i ? "," : "", QNTP_floatarray_idx(a, i));
    s += b;
  }
  return s + "]";
}

// Loads the voice, fills one utterance from the spec, applies the overrides, generates the audio
// and writes every intermediate result. The order matters: the utterance is sized before its
// inputs are copied, and the prosody is in place before the overrides change it.
int speak(const char *tpdb, const std::string &spec, const std::string &outdir) {
  QNDNN_dnnvoice *voice = QNDNN_dnnvoice_new(tpdb);
  if (!voice) {
    std::fprintf(stderr, "DNN voice does not load\n");
    return 1;
  }
  QNDNN_dnnspurt *d = QNDNN_dnnspurt_new(voice);
  Run run{d, {}, 0, false};
  QNDNN_dnnspurt_set_vocoder_callback(d, on_vocoder, &run);
  QNDNN_dnnspurt_set_acf_callback(d, on_frame, &run);
  std::ifstream in(spec);
  int n = 0, pipe = 0;
  double ps = 0, pe = 0;
  in >> n >> ps >> pe >> pipe;
  std::vector<std::vector<float>> prosody(n, std::vector<float>(4));
  for (auto &p : prosody) in >> p[0] >> p[1] >> p[2] >> p[3];
  std::vector<std::string> overrides;
  std::string line;
  // The first getline returns what is left of the line that the number extraction stopped on,
  // normally empty, so the blank-line test also removes that remainder.
  while (std::getline(in, line))
    if (!line.empty()) overrides.push_back(line);

  QNDNN_dnnspurt_reset(d);
  QNDNN_dnnspurt_set_pipe_length(d, pipe);
  QNDNN_dnnspurt_set_no_phones(d, n);
  QNDNN_dnnspurt_set_features_in(d, nullptr);
  // The phone input is named after the spec: for a spec "u.txt" it is "u.txt.f64".
  const std::vector<double> phones = read_f64(spec + ".f64");
  // The matrix has its size from the phone count set above, n + 2 rows by the input size. For 3
  // phones and 15 inputs the file must hold 75 values; any other number is refused before the
  // copy.
  if (phones.size() != static_cast<size_t>(QNTP_doublematrix_numel(d->phone_input))) {
    std::fprintf(stderr, "phone input of %zu values for %d\n", phones.size(), QNTP_doublematrix_numel(d->phone_input));
    return 1;
  }
  std::memcpy(QNTP_doublematrix_getptr(d->phone_input), phones.data(), phones.size() * sizeof(double));
  for (int p = 0; p < n; ++p)
    QNDNN_dnnspurt_set_prosody(d, p, prosody[p][0], prosody[p][1], prosody[p][2], prosody[p][3]);
  QNDNN_dnnspurt_set_pau_dur(d, ps, pe);
  // Both calls come after prosody and pauses have been set and before any override is applied.
  QNDNN_dnnspurt_features_to_acfin(d);
  QNDNN_dnnspurt_update_phone_dur(d);
  QNTP_floatarray *forced = QNTP_floatarray_new();
  QNTP_voidparray *contours = QNTP_voidparray_new();
  // The overrides are applied in two passes. This one takes durations, contours and the hold, the
  // second the F0 and energy factors, so an f0voc line is applied after the contours even if it
  // stands before them in the spec. A keyword known to neither pass is ignored.
  for (const std::string &o : overrides) {
    std::istringstream s(o);
    std::string kind;
    s >> kind;
    if (kind == "durvoc") {
      int p;
      float f;
      s >> p >> f;
      QNDNN_dnnspurt_set_phone_dur_voc(d, p, f);
    } else if (kind == "forcedur") {
      // The array grows with zeros up to the row named: "forcedur 2 0.1" as the only such line
      // gives 0, 0, 0.1. Rows may therefore come in any order.
      int r;
      float v;
      s >> r >> v;
      while (QNTP_floatarray_sz(forced) <= static_cast<uint32_t>(r)) QNTP_floatarray_add(forced, 0.0f);
      QNTP_floatarray_replace(forced, r, v);
    } else if (kind == "contour") {
      // Each row up to the one named gets its own array, left empty if no line fills it. The rest
      // of the line is the contour, and a second line for the same row appends to it.
      int r;
      s >> r;
      while (QNTP_voidparray_sz(contours) <= static_cast<uint32_t>(r)) QNTP_voidparray_add(contours, QNTP_floatarray_new());
      float v;
      while (s >> v) QNTP_floatarray_add(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(contours, r)), v);
    } else if (kind == "hold") {
      // The keyword alone decides; the word after it is not read.
      run.hold_none = true;
    }
  }
  QNDNN_dnnspurt_set_forced_phone_durations(d, forced);
  QNDNN_dnnspurt_set_forced_phone_f0s(d, contours);
  for (const std::string &o : overrides) {
    std::istringstream s(o);
    std::string kind;
    s >> kind;
    if (kind == "f0voc") {
      int p;
      float a, b;
      s >> p >> a >> b;
      QNDNN_dnnspurt_set_phone_f0_voc(d, p, a, b);
    } else if (kind == "nrgvoc") {
      int p;
      float f;
      s >> p >> f;
      QNDNN_dnnspurt_set_phone_nrg_voc(d, p, f);
    }
  }
  // What prediction must leave unchanged: the map and the frame counts of the overrides.
  const std::string map_before = ints(d->resampling);
  QNDNN_dnnspurt_gen_audio(d);

  write_matrix(outdir + "/frame_input.f64", d->frame_input);
  write_matrix(outdir + "/network_output.f64", d->network_output);
  write_matrix(outdir + "/vocoder_f0.f64", d->vocoder_f0);
  // Every code in the range is asked for, and one without generated parameters simply leaves no
  // file.
  for (int code = 7; code <= 16; ++code)
    write_matrix(outdir + "/params_" + std::to_string(code) + ".f64", QNDNN_dnnspurt_generated_parameters(d, code));
  // The array is obtained from the utterance, so it is written out before the utterance is
  // deleted.
  const QNTP_doublearray *samples = QNDNN_dnnspurt_output_samples(d);
  write_bytes(outdir + "/samples.f64", QNTP_doublearray_idxptr(samples, 0), sizeof(double) * QNTP_doublearray_sz(samples));
  std::ofstream info(outdir + "/info.json");
  info << "{\"n\":" << n << ",\"expected\":" << QNDNN_dnnspurt_expected_samples(d)
       << ",\"frames\":" << QNDNN_dnnspurt_no_frames(d) << ",\"network_frames\":" << d->network_frames
       << ",\"frame_samples\":" << d->frame_samples << ",\"progress\":" << QNDNN_dnnspurt_progress(d)
       << ",\"ready\":" << QNDNN_dnnspurt_ready_pidx(d) << ",\"counts\":" << ints(d->counts)
       << ",\"start\":" << ints(d->start) << ",\"net_start\":" << ints(d->net_start)
       << ",\"resampling\":" << map_before << ",\"durations\":" << floats(d->durations)
       << ",\"syndur\":" << floats(d->syndur) << ",\"p1f0\":" << floats(d->p1f0) << ",\"lognrg\":" << floats(d->lognrg)
       << ",\"acf_calls\":" << run.acf_calls << ",\"first_sample\":[";
  // This list and the next both have n + 2 entries but count differently: first_sample runs from 0
  // to n + 1, pred_no_frames from -1 to n. For 3 phones that is 0 to 4 and -1 to 3, which is why
  // the comma test below compares with -1.
  for (int p = 0; p <= n + 1; ++p) info << (p ? "," : "") << QNDNN_dnnspurt_first_sample(d, p);
  info << "],\"pred_no_frames\":[";
  for (int p = -1; p <= n; ++p) info << (p > -1 ? "," : "") << QNDNN_dnnspurt_pred_no_frames(d, p);
  info << "],\"events\":[";
  for (size_t i = 0; i < run.events.size(); ++i)
    info << (i ? "," : "") << "[" << run.events[i].ready << "," << run.events[i].samples << "," << run.events[i].scaled
         << "," << run.events[i].hold << "]";
  info << "]}\n";
  info.close();
  // The outer array holds untyped pointers, so the contours are deleted one by one before it.
  for (uint32_t i = 0; i < QNTP_voidparray_sz(contours); ++i)
    QNTP_floatarray_delete(static_cast<QNTP_floatarray *>(QNTP_voidparray_idx(contours, i)));
  QNTP_voidparray_delete(contours);
  QNTP_floatarray_delete(forced);
  QNDNN_dnnspurt_delete(d);
  QNDNN_dnnvoice_delete(voice);
  return 0;
}

// The input starts with T and D stored as doubles, followed by six T x D matrices in the order
// QNDSP_mlpg takes them. The output is the T x D result without that header.
int mlpg(const char *input, const char *output) {
  const std::vector<double> v = read_f64(input);
  const int T = static_cast<int>(v[0]), D = static_cast<int>(v[1]);
  QNTP_doublematrix *m[6];
  for (int k = 0; k < 6; ++k) {
    m[k] = QNTP_doublematrix_new(T, D);
    // Matrix k starts at 2 + k * T * D: with T = 100 and D = 1, matrix 3 starts at value 302. The
    // cast makes the offset a size_t product.
    std::memcpy(QNTP_doublematrix_getptr(m[k]), v.data() + 2 + static_cast<size_t>(k) * T * D, sizeof(double) * T * D);
  }
  QNTP_doublematrix *out = QNTP_doublematrix_new(T, D);
  if (!QNDSP_mlpg(m[0], m[1], m[2], m[3], m[4], m[5], nullptr, out)) {
    std::fprintf(stderr, "mlpg refused\n");
    return 1;
  }
  write_matrix(output, out);
  for (auto *x : m) QNTP_doublematrix_delete(x);
  QNTP_doublematrix_delete(out);
  return 0;
}

// The unit-selection voice of the DNN test voices (tests/synth/dnn_usel_voice.h), saved.
int uselvoice(const char *base, const char *out) {
  QNTP_tpdb *db = QNTP_tpdb_new(nullptr);
  // The phone set stays null when the database cannot be created, does not load or has none, so
  // one test below covers all three. It is released separately and remains usable after the
  // database is deleted.
  QNTP_phoneset *ipa = db && QNTP_tpdb_load(db, base) ? QNTP_tpdb_get_ipa(db) : nullptr;
  QNTP_tpdb_delete(db);
  if (!ipa) {
    std::fprintf(stderr, "%s has no phone set\n", base);
    return 1;
  }
  QNDR_voice *v = dnnvoices::usel_voice(ipa);
  // The phone set is needed only while the voice is built, and is released before saving.
  QNTP_phoneset_delete(ipa);
  const int ok = QNDR_save_voice(v, out);
  QNDR_voice_delete(v);
  return ok ? 0 : 1;
}

}  // namespace

// Each mode requires its exact argument count, which includes the program name and the mode, so
// forward with its five arguments needs 7. Anything else falls through to the usage line and
// status 2, which keeps a wrong call apart from a failed run, status 1.
int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "forward" && argc == 7) return forward(argv[2], argv[3], argv[4], std::atoi(argv[5]), argv[6]);
  if (mode == "speak" && argc == 5) return speak(argv[2], argv[3], argv[4]);
  if (mode == "mlpg" && argc == 4) return mlpg(argv[2], argv[3]);
  if (mode == "uselvoice" && argc == 4) return uselvoice(argv[2], argv[3]);
  if (mode == "load" && argc == 3) {
    QNDNN_dnnvoice *v = QNDNN_dnnvoice_new(argv[2]);
    // Deleting accepts null, so a voice that failed to load needs no branch here.
    QNDNN_dnnvoice_delete(v);
    return v ? 0 : 1;
  }
  std::fprintf(stderr, "usage: see the head of qndnn_ref_tool.cpp\n");
  return 2;
}
