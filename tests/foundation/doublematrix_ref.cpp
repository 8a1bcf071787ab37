// Writes matrices and the results our matrix library computes from them as NPY files, and
// reads back files that another program wrote, so that numpy can judge both the arithmetic and
// the file format.
//
//   doublematrix_ref compute DIR      inputs and results into DIR/<name>.npy
//   doublematrix_ref readback DIR N.. DIR/N.npy (or DIR/N.txt) read and written again as
//                                     DIR/N.back.npy; a file the readers refuse prints
//                                     "REFUSED N"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/qntp_doublematrix.h"
#include "foundation/qntp_doublevector.h"

namespace {

// Set by main before either mode runs, since every file path below is built from it.
std::string g_dir;

// The fixed start value makes each run produce the same matrices. It must not be zero, because the
// shifts and xors would then yield zero forever. All draws share this state, so adding, removing
// or moving a random matrix changes the values of every one created after it.
uint64_t g_state = 0x2545F4914F6CDD1Dull;

// Values of mixed sign and magnitude, so that a change of summation order shows in the bits.
double next_value() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 7;
  g_state ^= g_state << 17;
  // The top 53 bits divided by 2 to the power 53 convert exactly to a double.
  const double unit = static_cast<double>(g_state >> 11) / 9007199254740992.0;  // [0, 1)
  // The remainder 0 to 4 becomes an exponent from -2 to 2, so no value exceeds 100 in magnitude.
  // With unit 0.75 and exponent 1 the result is 0.5 * 10 = 5.
  const int scale = static_cast<int>((g_state >> 3) % 5) - 2;
  return (unit * 2.0 - 1.0) * std::pow(10.0, scale);
}

// Uses up rows * cols draws in storage order; the caller deletes the matrix.
QNTP_doublematrix *random_matrix(int rows, int cols) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(rows, cols);
  double *d = QNTP_doublematrix_getptr(m);
  for (int i = 0; i < rows * cols; ++i) d[i] = next_value();
  return m;
}

void save(const char *name, const QNTP_doublematrix *m) {
  QNTP_doublematrix_tonpyfile(m, (g_dir + "/" + name + ".npy").c_str());
}

// Wraps the number in a 1 by 1 matrix so that scalars reach the checker through the same file
// format as everything else.
void save_scalar(const char *name, double x) {
  QNTP_doublematrix *m = QNTP_doublematrix_new(1, 1);
  QNTP_doublematrix_set(m, 0, 0, x);
  save(name, m);
  QNTP_doublematrix_delete(m);
}

// Returns 1 so that a caller can report the step and pass on the exit status in one statement.
int fail(const char *what) {
  std::fprintf(stderr, "doublematrix_ref: %s failed\n", what);
  return 1;
}

int compute() {
  // Products.
  QNTP_doublematrix *A = random_matrix(17, 23), *B = random_matrix(23, 19);
  // Both routines multiply the same operands into separate 17 by 19 results, which lets the two be
  // judged against each other as well as against numpy.
  QNTP_doublematrix *C = QNTP_doublematrix_new(17, 19), *N = QNTP_doublematrix_new(17, 19);
  if (!QNTP_doublematrix_multiply(A, B, C)) return fail("multiply");
  if (!QNTP_doublematrix_multiply_naive(A, B, N)) return fail("multiply_naive");
  save("A", A);
  save("B", B);
  save("A_B", C);
  save("A_B_naive", N);
  QNTP_doublematrix *A2 = random_matrix(64, 100), *B2 = random_matrix(100, 80);
  QNTP_doublematrix *C2 = QNTP_doublematrix_new(64, 80);
  if (!QNTP_doublematrix_multiply(A2, B2, C2)) return fail("multiply large");
  save("A2", A2);
  save("B2", B2);
  save("A2_B2", C2);
  QNTP_doublematrix *P = random_matrix(2, 2), *Q = random_matrix(2, 2), *PQ = QNTP_doublematrix_new(2, 2);
  if (!QNTP_doublematrix_multiply(P, Q, PQ)) return fail("multiply 2x2");
  save("P", P);
  save("Q", Q);
  save("P_Q", PQ);

  // Rows and columns are mixed on purpose of shape: the dot product pairs a 1 by 31 with a 31 by
  // 1, and the outer product takes its 31 rows from u and its 13 columns from w.
  QNTP_doublematrix *u = random_matrix(1, 31), *v = random_matrix(31, 1), *w = random_matrix(13, 1);
  QNTP_doublematrix *outer = QNTP_doublematrix_new(31, 13);
  save("u", u);
  save("v", v);
  save("w", w);
  save_scalar("u_dot_v", QNTP_doublevector_dot(u, v));
  if (!QNTP_doublevector_outer(u, w, outer)) return fail("outer");
  save("u_outer_w", outer);
  QNTP_doublematrix *c1 = random_matrix(1, 3), *c2 = random_matrix(3, 1), *c3 = QNTP_doublematrix_new(1, 3);
  if (!QNTP_doublevector_cross(c1, c2, c3)) return fail("cross");
  save("c1", c1);
  save("c2", c2);
  save("c1_cross_c2", c3);
  // Has the shape of A because the Frobenius product here and the elementwise operations further
  // down pair their items by position.
  QNTP_doublematrix *F = random_matrix(17, 23);
  save("F", F);
  save_scalar("A_frob_F", QNTP_doublematrix_frobenius_product(A, F));

  // Statistics over data with missing-value markers.
  QNTP_doublematrix *S = random_matrix(40, 11);
  // The markers are written before S is saved, so the file holds them too and whoever recomputes
  // the statistics must leave out the same items. Ordinary values stay within 100, far from the
  // smallest marker magnitude of 1e9.
  const int markers[][2] = {{0, 0}, {3, 2}, {3, 3}, {17, 6}, {39, 1}, {20, 9}};
  const double marks[] = {1e9, -1e9, 2e9, 1e9, -5e9, 1e9};
  for (int i = 0; i < 6; ++i) QNTP_doublematrix_set(S, markers[i][0], markers[i][1], marks[i]);
  // Column 5 keeps only the 0.5 in row 11, so its mean and variance rest on a single item.
  for (int r = 0; r < 40; ++r) QNTP_doublematrix_set(S, r, 5, r == 11 ? 0.5 : 1e9);  // one valid item
  save("S", S);
  // The variance takes the mean as an argument, so the mean has to come first; the partial pair
  // below works the same way and must be given identical bounds.
  const double mean = QNTP_doublematrix_mean(S);
  save_scalar("S_mean", mean);
  save_scalar("S_var", QNTP_doublematrix_var(S, mean));
  save_scalar("S_sum", QNTP_doublematrix_sum_elements(S));
  save_scalar("S_max", QNTP_doublematrix_max_value(S));
  save_scalar("S_min", QNTP_doublematrix_min_value(S));
  save_scalar("S_maxabs", QNTP_doublematrix_max_absvalue(S));
  const double pmean = QNTP_doublematrix_partial_mean(S, 5, 30, 1, 6);
  save_scalar("S_pmean", pmean);
  save_scalar("S_pvar", QNTP_doublematrix_partial_var(S, 5, 30, 1, 6, pmean));
  QNTP_doublematrix *cm = QNTP_doublematrix_new(1, 11), *cv = QNTP_doublematrix_new(1, 11);
  QNTP_doublematrix *rm = QNTP_doublematrix_new(40, 1), *rv = QNTP_doublematrix_new(40, 1);
  // The order matters: || evaluates left to right, so cm and rm are filled before the variance
  // calls read them.
  if (!QNTP_doublematrix_column_mean(S, cm) || !QNTP_doublematrix_column_var(S, cm, cv) ||
      !QNTP_doublematrix_row_mean(S, rm) || !QNTP_doublematrix_row_var(S, rm, rv))
    return fail("row and column statistics");
  save("S_colmean", cm);
  save("S_colvar", cv);
  save("S_rowmean", rm);
  save("S_rowvar", rv);
  QNTP_doublematrix *T = random_matrix(12, 12);
  save("T", T);
  save_scalar("T_trace", QNTP_doublematrix_trace(T));

  QNTP_doublematrix *L = random_matrix(1, 500), *Lc = QNTP_doublematrix_new(1, 500);
  if (!QNTP_doublevector_cumsum(L, Lc)) return fail("cumsum");
  save("L", L);
  save("L_cumsum", Lc);
  QNTP_doublematrix *lin = QNTP_doublematrix_new(1, 11);
  if (!QNTP_doublevector_linspace(lin, -2.0, 3.0)) return fail("linspace");
  save("linspace", lin);

  // Position-wise arithmetic and transposition.
  QNTP_doublematrix *At = QNTP_doublematrix_new(23, 17);
  if (!QNTP_doublematrix_transpose(A, At)) return fail("transpose");
  save("A_T", At);
  // One 17 by 23 result buffer serves all the operations below. Each overwrites it, so it must be
  // saved before the next call.
  QNTP_doublematrix *E = QNTP_doublematrix_new(17, 23);
  struct Op {
    const char *name;
    int (*fn)(const QNTP_doublematrix *, const QNTP_doublematrix *, QNTP_doublematrix *);
  };
  // The name serves both as the output file's stem and as the label in a failure message.
  const Op ops[] = {{"A_add_F", QNTP_doublematrix_elementwise_add},
                    {"A_sub_F", QNTP_doublematrix_elementwise_subtract},
                    {"A_mul_F", QNTP_doublematrix_elementwise_multiply},
                    {"A_div_F", QNTP_doublematrix_elementwise_divide}};
  for (const Op &op : ops) {
    if (!op.fn(A, F, E)) return fail(op.name);
    save(op.name, E);
  }
  // The 23 items of rowv match the columns of A and the 17 of colv match its rows, so the two
  // calls cover repetition in both directions.
  QNTP_doublematrix *rowv = random_matrix(1, 23), *colv = random_matrix(17, 1);
  save("rowv", rowv);
  save("colv", colv);
  if (!QNTP_doublematrix_repeated_vector_subtract(A, rowv, E)) return fail("repeated row");
  save("A_sub_rowv", E);
  if (!QNTP_doublematrix_repeated_vector_divide(A, colv, E)) return fail("repeated column");
  save("A_div_colv", E);
  if (!QNTP_doublematrix_scalar_divide(A, E, 0.3)) return fail("scalar divide");
  save("A_div_0.3", E);
  struct Fn {
    const char *name;
    int (*fn)(const QNTP_doublematrix *, QNTP_doublematrix *);
  };
  // A holds values of both signs, so the square root and the logarithms also receive negative
  // arguments. The exponential cannot overflow, as its argument stays within 100.
  const Fn fns[] = {{"A_abs", QNTP_doublematrix_abs}, {"A_sqrt", QNTP_doublematrix_sqrt},
                    {"A_log", QNTP_doublematrix_log}, {"A_log10", QNTP_doublematrix_log10},
                    {"A_exp", QNTP_doublematrix_exp}};
  for (const Fn &fn : fns) {
    if (!fn.fn(A, E)) return fail(fn.name);
    save(fn.name, E);
  }
  if (!QNTP_doublematrix_pow(A, E, 3.0)) return fail("pow");
  save("A_pow3", E);
  // A text table in our writer's format, full precision, for numpy's text reader.
  QNTP_doublematrix_tofile(A, (g_dir + "/A.txt").c_str(), "%.17g");
  QNTP_doublematrix_tobinfile(A, (g_dir + "/A.f32").c_str());

  // Lists every matrix created directly in this function; one added above needs an entry here. The
  // matrices of save_scalar are already deleted there.
  for (QNTP_doublematrix *m : {A, B, C, N, A2, B2, C2, P, Q, PQ, u, v, w, outer, c1, c2, c3, F, S,
                               cm, cv, rm, rv, T, L, Lc, lin, At, E, rowv, colv})
    QNTP_doublematrix_delete(m);
  return 0;
}

int readback(int argc, char **argv) {
  // The names start after the program, the mode and the directory.
  for (int i = 3; i < argc; ++i) {
    const std::string name = argv[i];
    // A name ending in .txt is opened as it stands and read as text, while others get .npy
    // appended. Both m and m.txt are written back as m.back.npy, so one run should not be given
    // both.
    const bool text = name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
    const std::string base = text ? name.substr(0, name.size() - 4) : name;
    QNTP_doublematrix *m = text ? QNTP_doublematrix_new_fromfile((g_dir + "/" + name).c_str())
                                : QNTP_doublematrix_new_fromnpy((g_dir + "/" + name + ".npy").c_str());
    if (!m) {
      // A refusal goes to standard output and the loop carries on. The exit status stays 0, so the
      // caller has to read the output to learn of it.
      std::printf("REFUSED %s\n", name.c_str());
      continue;
    }
    QNTP_doublematrix_tonpyfile(m, (g_dir + "/" + base + ".back.npy").c_str());
    QNTP_doublematrix_delete(m);
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s compute|readback DIR [NAME...]\n", argv[0]);
    return 2;
  }
  g_dir = argv[2];
  if (std::strcmp(argv[1], "compute") == 0) return compute();
  if (std::strcmp(argv[1], "readback") == 0) return readback(argc, argv);
  return 2;
}
