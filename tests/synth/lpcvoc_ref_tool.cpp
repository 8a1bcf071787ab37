// The vocoders' side of the numpy reference (tests/ref/lpcvoc_numpy.py): runs the LPC vocoder and
// the second-stage vocoder of a data base container that the script wrote, on frames that it
// wrote, and writes what they made.
//
//   lpcvoc_ref lpc DB FRAMES OUT    FRAMES: f64 rows of pitch, correlation, energy and the
//                                   cepstrum; OUT/matrix.f64 (a whole utterance at once),
//                                   OUT/frames.f64 (frame by frame, then a flush), OUT/lpc.f32
//                                   (each frame's LPC coefficients), OUT/counts.txt
//   lpcvoc_ref sr DB FRAMES FIRST OUT   the same for the second stage, FIRST: f64 rows of
//                                   first-stage samples, one frame each
//   lpcvoc_ref ulaw OUT             OUT/ulaw.f32: QNDSP_approx_ulaw2lin of the 256 codes
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/qntp_doublearray.h"
#include "foundation/qntp_doublematrix.h"
#include "synth/qndsp_lpcvoc.h"
#include "synth/qndsp_srlpcvoc.h"
#include "synth/qndsp_util.h"

namespace {

// A file that cannot be opened yields no bytes and so an empty vector, with no error raised here.
// The division rounds down, so trailing bytes short of a whole double are dropped: 20 bytes give 2
// values.
std::vector<double> read_f64(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> v(bytes.size() / sizeof(double));
  // An empty vector may hand out a null data pointer, which memcpy must not be given even for a
  // length of 0.
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(double));
  return v;
}

// Writes the values in the machine's own byte order with no header, so the reader must know the
// element type and work out the count from the file size. The folder in the path has to exist
// already, because ofstream does not create it.
template <class T>
void write_raw(const std::string &path, const std::vector<T> &v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Copies the library array into a vector, the form that write_raw takes.
std::vector<double> values(const QNTP_doublearray *a) {
  std::vector<double> v(QNTP_doublearray_sz(a));
  for (size_t i = 0; i < v.size(); ++i) v[i] = QNTP_doublearray_idx(a, static_cast<int64_t>(i));
  return v;
}

// Cuts cols neighbouring columns, starting at column first, out of a row-major table. The table's
// width is not passed but follows from its size, so rows must be positive and first + cols must
// not exceed the width. With 2700 values and 100 rows the width is 27, and first 3 with cols 24
// takes v[r * 27 + 3] to v[r * 27 + 26]. The caller deletes the result.
QNTP_doublematrix *matrix(const std::vector<double> &v, int32_t rows, int32_t cols, int32_t first) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  const int32_t width = static_cast<int32_t>(v.size() / static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      QNTP_doublearray_replace(m->elements, static_cast<int64_t>(r) * cols + c, v[static_cast<size_t>(r) * width + first + c]);
  return m;
}

// Returns 1 so that a caller can report and leave in one statement; main passes it on as the exit
// code, distinct from the 2 of a usage error.
int fail(const char *what) {
  std::fprintf(stderr, "lpcvoc_ref: %s\n", what);
  return 1;
}

// Sends the same frames through one state twice, first as matrices and then singly, so that the
// two outputs can be compared.
int run_lpc(const std::string &db, const std::string &frames_path, const std::string &out) {
  QNDSP_lpcvoc *v = QNDSP_lpcvoc_new();
  if (!QNDSP_lpcvoc_load_tpdb(v, db.c_str())) return fail("cannot load the LPC vocoder");
  // One less than the vocoder's order, because the zeroth coefficient is not among the cepstrum
  // columns: the energy column supplies it, as c[0] below shows.
  const int32_t nc = static_cast<int32_t>(QNDSP_lpcvoc_cep_order(v)) - 1;
  const int32_t order = static_cast<int32_t>(QNDSP_lpcvoc_lpc_order(v));
  const int32_t fft = static_cast<int32_t>(QNDSP_lpcvoc_frame_size(v) + QNDSP_lpcvoc_overlap_size(v));
  const std::vector<double> f = read_f64(frames_path);
  const int32_t width = 3 + nc;
  // An incomplete last row is left out by the integer division.
  const int32_t rows = static_cast<int32_t>(f.size() / static_cast<size_t>(width));
  QNTP_doublematrix *pitch = matrix(f, rows, 1, 0), *corr = matrix(f, rows, 1, 1), *energy = matrix(f, rows, 1, 2);
  QNTP_doublematrix *cep = matrix(f, rows, nc, 3);
  QNDSP_lpcvoc_state *s = QNDSP_lpcvoc_new_state(v);
  if (!s) return fail("cannot make a state");
  QNTP_doublearray *whole = QNTP_doublearray_new(), *one = QNTP_doublearray_new(), *row = QNTP_doublearray_new();
  const uint64_t n_whole = QNDSP_lpcvoc_state_vocode_matrix(s, pitch, corr, energy, cep, whole);
  // Without the reset the second pass would start from what the first one left in the state, and
  // the two outputs could not be compared.
  QNDSP_lpcvoc_state_reset(s);
  uint64_t n_one = 0;
  std::vector<float> lpcs;
  for (int32_t t = 0; t < rows; ++t) {
    const double *r = &f[static_cast<size_t>(t) * width];
    QNTP_doublearray_copy_doubles(r + 3, nc, row);
    n_one += QNDSP_lpcvoc_state_vocode_frame(s, row, one, r[0], r[1], r[2]);
    // Rebuilds the full cepstrum of nc + 1 values, energy first, since this function takes the
    // coefficients in one piece while the vocoder takes the energy apart.
    std::vector<float> c(static_cast<size_t>(nc) + 1), a(static_cast<size_t>(order));
    c[0] = static_cast<float>(r[2]);
    for (int32_t k = 0; k < nc; ++k) c[static_cast<size_t>(k) + 1] = static_cast<float>(r[3 + k]);
    QNDSP_lpc_from_cepstrum(a.data(), order, c.data(), nc + 1, fft);
    // Rows are laid end to end, so lpc.f32 holds rows * order floats.
    lpcs.insert(lpcs.end(), a.begin(), a.end());
  }
  // The flush comes after the last frame, and its samples count towards the frame-by-frame total.
  n_one += QNDSP_lpcvoc_state_flush(s, one);
  write_raw(out + "/matrix.f64", values(whole));
  write_raw(out + "/frames.f64", values(one));
  write_raw(out + "/lpc.f32", lpcs);
  std::ofstream(out + "/counts.txt") << n_whole << " " << n_one << "\n";
  QNTP_doublearray_delete(whole);
  QNTP_doublearray_delete(one);
  QNTP_doublearray_delete(row);
  QNTP_doublematrix_delete(pitch);
  QNTP_doublematrix_delete(corr);
  QNTP_doublematrix_delete(energy);
  QNTP_doublematrix_delete(cep);
  QNDSP_lpcvoc_state_delete(s);
  QNDSP_lpcvoc_delete(v);
  return 0;
}

// The same two passes as run_lpc, with the first-stage samples as a further input.
int run_sr(const std::string &db, const std::string &frames_path, const std::string &first_path,
           const std::string &out) {
  QNDSP_srlpcvoc *v = QNDSP_srlpcvoc_new();
  if (!QNDSP_srlpcvoc_load_tpdb(v, db.c_str())) return fail("cannot load the second-stage vocoder");
  const int32_t fs = static_cast<int32_t>(QNDSP_srlpcvoc_frame_size(v));
  const std::vector<double> f = read_f64(frames_path), first = read_f64(first_path);
  // The row count comes from the first-stage samples, and the width of the frame table then
  // follows from it. With 80 samples a frame, 8000 samples make 100 rows; 2700 frame values then
  // give width 27 and nc 24.
  const int32_t rows = static_cast<int32_t>(first.size() / static_cast<size_t>(fs));
  const int32_t width = static_cast<int32_t>(f.size() / static_cast<size_t>(rows));
  const int32_t nc = width - 3;
  QNTP_doublematrix *pitch = matrix(f, rows, 1, 0), *corr = matrix(f, rows, 1, 1), *energy = matrix(f, rows, 1, 2);
  QNTP_doublematrix *cep = matrix(f, rows, nc, 3), *fm = matrix(first, rows, fs, 0);
  QNDSP_srlpcvoc_state *s = QNDSP_srlpcvoc_new_state(v);
  if (!s) return fail("cannot make a second-stage state");
  QNTP_doublearray *whole = QNTP_doublearray_new(), *one = QNTP_doublearray_new(), *row = QNTP_doublearray_new();
  QNTP_doublearray *pending = QNTP_doublearray_new();
  const uint64_t n_whole = QNDSP_srlpcvoc_state_vocode_matrix(s, pitch, corr, energy, cep, fm, whole);
  QNDSP_srlpcvoc_state_reset(s);
  uint64_t n_one = 0;
  // Frame by frame, as the synthesis driver does it: one frame of first-stage samples per call.
  size_t given = 0;
  for (int32_t t = 0; t < rows; ++t) {
    const double *r = &f[static_cast<size_t>(t) * width];
    QNTP_doublearray_copy_doubles(r + 3, nc, row);
    const size_t want = static_cast<size_t>(fs);
    // given runs on across the frames, so the samples go in once and in order, at most fs for one
    // call.
    for (size_t k = 0; k < want && given < first.size(); ++k) QNTP_doublearray_add(pending, first[given++]);
    n_one += QNDSP_srlpcvoc_state_vocode_frame(s, row, pending, one, r[0], r[1], r[2]);
  }
  while (given < first.size()) QNTP_doublearray_add(pending, first[given++]);
  // By now pending has also received any samples beyond the last full row: 8030 samples at 80 a
  // frame make 100 rows and leave 30.
  n_one += QNDSP_srlpcvoc_state_flush(s, one, pending);
  write_raw(out + "/matrix.f64", values(whole));
  write_raw(out + "/frames.f64", values(one));
  std::ofstream(out + "/counts.txt") << n_whole << " " << n_one << "\n";
  QNTP_doublearray_delete(whole);
  QNTP_doublearray_delete(one);
  QNTP_doublearray_delete(row);
  QNTP_doublearray_delete(pending);
  for (QNTP_doublematrix *m : {pitch, corr, energy, cep, fm}) QNTP_doublematrix_delete(m);
  QNDSP_srlpcvoc_state_delete(s);
  QNDSP_srlpcvoc_delete(v);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // argc counts the program name and the mode too, so three operands make 5. A known mode with the
  // wrong number of operands falls through to the usage text.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lpc" && argc == 5) return run_lpc(argv[2], argv[3], argv[4]);
  if (mode == "sr" && argc == 6) return run_sr(argv[2], argv[3], argv[4], argv[5]);
  if (mode == "ulaw" && argc == 3) {
    std::vector<float> t(256);
    // The index is the code itself, so entry u of the file is the value for code u.
    for (int u = 0; u < 256; ++u) t[static_cast<size_t>(u)] = QNDSP_approx_ulaw2lin(static_cast<float>(u));
    write_raw(std::string(argv[2]) + "/ulaw.f32", t);
    return 0;
  }
  std::fprintf(stderr, "usage: lpcvoc_ref lpc DB FRAMES OUT | sr DB FRAMES FIRST OUT | ulaw OUT\n");
  return 2;
}
