#!/usr/bin/python3
"""numpy judges the matrix library: the arithmetic our program computes, the NPY files it
writes, and how it reads the NPY files and text tables numpy writes.

usage: doublematrix_numpy.py REF_PROGRAM WORK_DIR

Sums that the library fixes to the bit (products, sums, means, variances, running sums) are
checked twice: against numpy within a tolerance, and bit for bit against the same sum written
out in Python, one term at a time from 0.0 in index order, which is what the library promises.
"""
import math
import os
import shutil
import subprocess
import sys

import numpy as np

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def load(name):
    return np.load(os.path.join(work, name + ".npy"))


def seq_sum(terms):
    s = 0.0
    for t in terms:
        s += t
    return s


def valid(x):
    return -1e9 < x < 1e9


def seq_mean(values):
    vs = [x for x in values if valid(x)]
    return seq_sum(vs) / len(vs) if vs else 1e9


def seq_var(values, mean):
    if not valid(mean):
        return 1e9
    vs = [x for x in values if valid(x)]
    if len(vs) < 2:
        return 1e9
    return seq_sum((x - mean) * (x - mean) for x in vs) / (len(vs) - 1)


def bits_equal(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and a.tobytes() == b.tobytes()


def seq_matmul(a, b):
    m, k = a.shape
    n = b.shape[1]
    al, bl = a.tolist(), b.tolist()
    out = np.empty((m, n))
    for i in range(m):
        for j in range(n):
            out[i, j] = seq_sum(al[i][l] * bl[l][j] for l in range(k))
    return out


def scalar(name):
    m = load(name)
    check(m.shape == (1, 1), name + " is 1 x 1")
    return float(m[0, 0])


def arithmetic():
    A, B, F = load("A"), load("B"), load("F")
    for name in ("A", "B", "F", "S"):
        m = load(name)
        check(m.dtype == np.float64 and m.flags["C_CONTIGUOUS"], name + " loads as C-order <f8")

    # Products: numpy within rounding, the sequential sum to the bit.
    for a, b, c in (("A", "B", "A_B"), ("A", "B", "A_B_naive"), ("A2", "B2", "A2_B2"), ("P", "Q", "P_Q")):
        x, y, z = load(a), load(b), load(c)
        check(np.allclose(z, x @ y, rtol=1e-12, atol=1e-12), c + " close to numpy's matmul")
        check(bits_equal(z, seq_matmul(x, y)), c + " equals the sequential sum bit for bit")
    u, v, w = load("u"), load("v"), load("w")
    d = scalar("u_dot_v")
    check(math.isclose(d, float(np.dot(u.ravel(), v.ravel())), rel_tol=1e-12, abs_tol=1e-12), "dot close")
    check(d == seq_sum(p * q for p, q in zip(u.ravel().tolist(), v.ravel().tolist())), "dot to the bit")
    check(bits_equal(load("u_outer_w"), np.outer(u.ravel(), w.ravel()) + 0.0), "outer product")
    check(np.allclose(load("c1_cross_c2").ravel(), np.cross(load("c1").ravel(), load("c2").ravel()),
                      rtol=1e-14, atol=1e-14), "cross product")
    fr = scalar("A_frob_F")
    check(math.isclose(fr, float(np.sum(A * F)), rel_tol=1e-12, abs_tol=1e-12), "Frobenius close")
    check(fr == seq_sum((A * F).ravel().tolist()), "Frobenius to the bit")

    # Statistics with missing-value markers at or beyond 1e9.
    S = load("S")
    items = S.ravel().tolist()
    mask = (S > -1e9) & (S < 1e9)
    mean = scalar("S_mean")
    check(math.isclose(mean, float(S[mask].mean()), rel_tol=1e-12, abs_tol=1e-14), "mean close")
    check(mean == seq_mean(items), "mean to the bit")
    var = scalar("S_var")
    check(math.isclose(var, float(np.var(S[mask], ddof=1)), rel_tol=1e-10), "variance close")
    check(var == seq_var(items, mean), "variance to the bit")
    check(scalar("S_sum") == seq_sum(items), "sum to the bit")
    check(math.isclose(scalar("S_sum"), float(np.sum(S)), rel_tol=1e-12), "sum close")
    check(scalar("S_max") == float(S.max()) and scalar("S_min") == float(S.min()), "extremes")
    check(scalar("S_maxabs") == float(np.abs(S).max()), "largest magnitude")
    block = S[5:30, 1:6]
    pmean = scalar("S_pmean")
    check(pmean == seq_mean(block.ravel().tolist()), "block mean to the bit")
    check(math.isclose(pmean, float(block[(block > -1e9) & (block < 1e9)].mean()), rel_tol=1e-12), "block mean close")
    check(scalar("S_pvar") == seq_var(block.ravel().tolist(), pmean), "block variance to the bit")
    cm, cv = load("S_colmean"), load("S_colvar")
    rm, rv = load("S_rowmean"), load("S_rowvar")
    check(cm.shape == (1, 11) and rm.shape == (40, 1), "statistics shapes")
    for j in range(S.shape[1]):
        col = S[:, j].tolist()
        check(cm[0, j] == seq_mean(col), "column %d mean" % j)
        want = 1e9 if cm[0, j] == 1e9 else seq_var(col, float(cm[0, j]))
        check(cv[0, j] == want, "column %d variance" % j)
        sel = S[:, j][mask[:, j]]
        if sel.size >= 2:
            check(math.isclose(cv[0, j], float(np.var(sel, ddof=1)), rel_tol=1e-10), "column %d variance close" % j)
    check(cv[0, 5] == 1e9, "a column with one valid item has no variance")
    for i in range(40):
        row = S[i, :].tolist()
        check(rm[i, 0] == seq_mean(row), "row %d mean" % i)
        want = 1e9 if rm[i, 0] == 1e9 else seq_var(row, float(rm[i, 0]))
        check(rv[i, 0] == want, "row %d variance" % i)
    T = load("T")
    check(scalar("T_trace") == seq_sum(np.diag(T).tolist()), "trace to the bit")
    check(math.isclose(scalar("T_trace"), float(np.trace(T)), rel_tol=1e-12), "trace close")

    # Running sums: numpy's accumulate is sequential too, so it must agree exactly.
    check(bits_equal(load("L_cumsum"), np.cumsum(load("L"), axis=1)), "cumulative sum")
    check(np.allclose(load("linspace"), np.linspace(-2.0, 3.0, 11), rtol=0, atol=1e-14), "linspace")

    # Position-wise arithmetic is exactly rounded in both.
    check(bits_equal(load("A_T"), A.T), "transpose")
    check(bits_equal(load("A_add_F"), A + F), "elementwise add")
    check(bits_equal(load("A_sub_F"), A - F), "elementwise subtract")
    check(bits_equal(load("A_mul_F"), A * F), "elementwise multiply")
    check(bits_equal(load("A_div_F"), A / F), "elementwise divide")
    check(bits_equal(load("A_sub_rowv"), A - load("rowv")), "row vector broadcast")
    check(bits_equal(load("A_div_colv"), A / load("colv")), "column vector broadcast")
    check(bits_equal(load("A_div_0.3"), A / 0.3), "scalar division")
    check(bits_equal(load("A_abs"), np.abs(A)), "abs")
    with np.errstate(all="ignore"):
        check(np.allclose(load("A_sqrt"), np.where(A < 0, -1e9, np.sqrt(A)), rtol=1e-15, atol=0), "sqrt")
        check(np.allclose(load("A_log"), np.where(A < 0, 1e9, np.log(A)), rtol=1e-15, atol=1e-300), "log")
        check(np.allclose(load("A_log10"), np.where(A < 0, 1e9, np.log10(A)), rtol=1e-15, atol=1e-300), "log10")
        check(np.allclose(load("A_exp"), np.exp(A), rtol=1e-15, atol=0), "exp")
        check(np.allclose(load("A_pow3"), np.power(A, 3.0), rtol=1e-15, atol=0), "pow")

    # Our text table, read by numpy's own reader.
    check(bits_equal(np.loadtxt(os.path.join(work, "A.txt"), ndmin=2), A), "text table read by numpy")
    dump = np.fromfile(os.path.join(work, "A.f32"), dtype="<f4")
    check(dump.tobytes() == A.astype(np.float32).tobytes(), "float dump is the values narrowed, in order")


def files_from_numpy():
    rng = np.random.default_rng(5)
    base = rng.standard_normal((4, 6)) * 10.0 ** rng.integers(-3, 4, (4, 6))
    accepted = {
        "np_c": base,
        "np_fortran": np.asfortranarray(base),
        "np_fortran_tall": np.asfortranarray(rng.standard_normal((9, 2))),
        "np_row": base[:1, :],
        "np_empty": np.zeros((0, 3)),
    }
    for name, arr in accepted.items():
        np.save(os.path.join(work, name + ".npy"), arr)
    refused = {
        "np_f4": base.astype("<f4"),
        "np_big_endian": base.astype(">f8"),
        "np_int": np.arange(6, dtype="<i8").reshape(2, 3),
        "np_1d": base.ravel(),
        "np_3d": base.reshape(2, 3, 4),
        "np_complex": base.astype(np.complex128),
    }
    for name, arr in refused.items():
        np.save(os.path.join(work, name + ".npy"), arr)
    with open(os.path.join(work, "np_v2.npy"), "wb") as f:
        np.lib.format.write_array(f, base, version=(2, 0))
    refused["np_v2"] = base
    # Text tables in numpy's writer's two usual layouts.
    np.savetxt(os.path.join(work, "np_space.txt"), base, fmt="%.17g")
    np.savetxt(os.path.join(work, "np_comma.txt"), base, fmt="%.17g", delimiter=",")
    texts = ["np_space.txt", "np_comma.txt"]

    names = list(accepted) + list(refused) + texts
    run = subprocess.run([prog, "readback", work] + names, capture_output=True, text=True, check=True)
    said = set(line.split(" ", 1)[1] for line in run.stdout.splitlines() if line.startswith("REFUSED "))
    check(said == set(refused), "refused exactly %s, got %s" % (sorted(refused), sorted(said)))
    for name, arr in accepted.items():
        back = os.path.join(work, name + ".back.npy")
        check(os.path.exists(back) and bits_equal(np.load(back), arr), name + " read unchanged")
    # Our number reader scales an integer mantissa by a power of ten: within an ulp or two.
    for name in texts:
        back = np.load(os.path.join(work, name[:-4] + ".back.npy"))
        check(back.shape == base.shape and np.allclose(back, base, rtol=4e-16, atol=0), name + " read")


def main():
    global prog, work
    prog, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([prog, "compute", work], check=True)
    arithmetic()
    files_from_numpy()
    print("%d checks failed" % len(failures) if failures else "all numpy checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
