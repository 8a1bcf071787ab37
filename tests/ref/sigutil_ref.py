#!/usr/bin/env python3
"""Outside judges of the signal utilities of audio/ (run by tests/audio/sigutil_ref.cmake).

    sigutil_ref.py cepstrum TOOL DIR   LPC to cepstrum and mel-cepstrum against SPTK's lpc2c and
                                       freqt, frequency warping against freqt
    sigutil_ref.py lsp TOOL DIR        LPC to LSP and back against SPTK's lpc2lsp and lsp2lpc
    sigutil_ref.py mgc TOOL DIR        mel-generalised cepstra against SPTK's mgc2mgc
    sigutil_ref.py numpy TOOL DIR      windows, autocorrelation, the direct-form filter and the
                                       pitch-synchronous window against numpy and scipy

TOOL is build/tests/audio_sigutil_ref_tool. Inputs are tables of random stable filters (LPC
polynomials built from reflection coefficients below 0.95 in magnitude, 0.8 for the LSP tables),
seeded. Each mode prints
its figures and exits 1 when a check fails. SPTK 3 runs from /usr/libexec/sptk/bin.
"""

import os
import sys

import numpy as np
import scipy.signal

from ref_common import check, f32, finish, put, run


def rel_error(ours, ref):
    """The largest error of each row against the row's largest magnitude, over all rows."""
    scale = np.maximum(np.abs(ref).max(axis=1, keepdims=True), 1e-6)
    return float(np.max(np.abs(ours - ref) / scale))


def stable_lpc(rng, rows, p, reach=0.95):
    """Rows of gain and a1 .. ap of stable all-pole filters, by the step-up recursion from
    reflection coefficients below reach in magnitude."""
    out = np.zeros((rows, p + 1))
    for r in range(rows):
        k = rng.uniform(-reach, reach, size=p)
        a = np.zeros(0)
        for m in range(p):
            a = np.concatenate([a + k[m] * a[::-1], [k[m]]])
        out[r, 0] = rng.uniform(0.1, 100.0)
        out[r, 1:] = a
    return out


def mode_cepstrum(tool, d):
    rng = np.random.default_rng(5)
    worst_c, worst_mc, worst_f = 0.0, 0.0, 0.0
    for p in (2, 10, 16, 24):
        lpc = stable_lpc(rng, 40, p)
        put(os.path.join(d, 'lpc'), lpc)
        # The cepstrum of the LPC order: warping by alpha 0 only truncates.
        run([tool, 'lpc2mcep', '0', str(p), os.path.join(d, 'lpc'), os.path.join(d, 'ours_c')])
        run(['lpc2c', '-m', str(p), '-M', str(p), os.path.join(d, 'lpc')], stdout=os.path.join(d, 'sptk_c'))
        worst_c = max(worst_c, rel_error(f32(os.path.join(d, 'ours_c')).reshape(-1, p + 1),
                                         f32(os.path.join(d, 'sptk_c')).reshape(-1, p + 1)))
        # The mel-cepstrum: 256 terms, warped to alpha.
        for alpha in (0.42, 0.55):
            run([tool, 'lpc2mcep', repr(alpha), str(p), os.path.join(d, 'lpc'), os.path.join(d, 'ours_mc')])
            run(['lpc2c', '-m', str(p), '-M', '255', os.path.join(d, 'lpc')], stdout=os.path.join(d, 'sptk_c255'))
            run(['freqt', '-m', '255', '-M', str(p), '-a', '0', '-A', repr(alpha), os.path.join(d, 'sptk_c255')],
                stdout=os.path.join(d, 'sptk_mc'))
            worst_mc = max(worst_mc, rel_error(f32(os.path.join(d, 'ours_mc')).reshape(-1, p + 1),
                                               f32(os.path.join(d, 'sptk_mc')).reshape(-1, p + 1)))
    for m1, m2, a1, a2 in ((24, 24, 0.0, 0.42), (24, 40, 0.42, 0.0), (30, 12, 0.35, 0.55), (12, 0, 0.2, -0.3),
                           (5, 1, 0.1, 0.4)):
        c = rng.normal(size=(30, m1 + 1)) / (1.0 + np.arange(m1 + 1))
        put(os.path.join(d, 'fin'), c)
        run([tool, 'freqt', str(m1), str(m2), repr(a1), repr(a2), os.path.join(d, 'fin'), os.path.join(d, 'ours_f')])
        run(['freqt', '-m', str(m1), '-M', str(m2), '-a', repr(a1), '-A', repr(a2), os.path.join(d, 'fin')],
            stdout=os.path.join(d, 'sptk_f'))
        worst_f = max(worst_f, rel_error(f32(os.path.join(d, 'ours_f')).reshape(-1, m2 + 1),
                                         f32(os.path.join(d, 'sptk_f')).reshape(-1, m2 + 1)))
    print(f'LPC to cepstrum against lpc2c: {worst_c:.2e}; to mel-cepstrum against lpc2c | freqt: {worst_mc:.2e}; '
          f'frequency warping against freqt: {worst_f:.2e} (largest error / row maximum)')
    check(worst_c < 1e-5, 'cepstra equal lpc2c\'s to float precision')
    check(worst_mc < 1e-5, 'mel-cepstra equal lpc2c | freqt\'s to float precision')
    check(worst_f < 1e-5, 'warped cepstra equal freqt\'s to float precision')


def mode_lsp(tool, d):
    rng = np.random.default_rng(9)
    worst_w, worst_a, worst_rt = 0.0, 0.0, 0.0
    # Reflection coefficients up to 0.8: poles nearer the unit circle put line spectral pairs so
    # close together that lpc2lsp's own search (128 steps round the circle) loses some of them.
    for p in (2, 4, 10, 16, 24):
        lpc = stable_lpc(rng, 60, p, 0.8)
        put(os.path.join(d, 'lpc'), lpc)
        put(os.path.join(d, 'coef'), lpc[:, 1:])
        run([tool, 'lpc2lsp', str(p), os.path.join(d, 'coef'), os.path.join(d, 'ours_lsp')])
        run(['lpc2lsp', '-m', str(p), '-n', '1024', os.path.join(d, 'lpc')], stdout=os.path.join(d, 'sptk_lsp'))
        ours = f32(os.path.join(d, 'ours_lsp')).reshape(-1, p)
        sptk = f32(os.path.join(d, 'sptk_lsp')).reshape(-1, p + 1)  # gain first
        worst_w = max(worst_w, float(np.max(np.abs(ours - sptk[:, 1:]))))
        # (A pair of near double roots may round to one float.)
        check(bool(np.all(np.diff(ours, axis=1) >= 0) and np.all(ours > 0) and np.all(ours < np.pi)),
              f'order {p}: frequencies ascending inside (0, pi)')
        # Back, with the gain first (mode 1), against lsp2lpc on SPTK's own frequencies.
        put(os.path.join(d, 'glsp'), sptk)
        run([tool, 'lsp2lpc', '1', str(p + 1), os.path.join(d, 'glsp'), os.path.join(d, 'ours_lpc')])
        run(['lsp2lpc', '-m', str(p), os.path.join(d, 'glsp')], stdout=os.path.join(d, 'sptk_lpc'))
        back = f32(os.path.join(d, 'ours_lpc')).reshape(-1, p + 1)
        worst_a = max(worst_a, rel_error(back, f32(os.path.join(d, 'sptk_lpc')).reshape(-1, p + 1)))
        worst_rt = max(worst_rt, rel_error(back, lpc))
    print(f'LPC to LSP against lpc2lsp: largest difference {worst_w:.2e} rad; LSP to LPC against lsp2lpc: '
          f'{worst_a:.2e}; round trip to the original LPC: {worst_rt:.2e} (of the row maximum)')
    check(worst_w < 1e-4, 'line spectral frequencies within 1e-4 rad of lpc2lsp\'s')
    check(worst_a < 1e-5, 'LPC from LSP equal lsp2lpc\'s to float precision')
    check(worst_rt < 1e-4, 'LPC to LSP and back gives the LPC again')


def mode_mgc(tool, d):
    rng = np.random.default_rng(13)
    worst = {}
    m1 = 24
    c = rng.normal(size=(30, m1 + 1)) * (0.5 / (1.0 + np.arange(m1 + 1)))
    c[:, 0] = rng.uniform(-1.0, 2.0, size=30)
    put(os.path.join(d, 'c0'), c)
    # Inputs of other gammas and forms, made by SPTK from the gamma-0 table. SPTK 3.9's -U without
    # -N multiplies c[1..] by gamma but leaves c[0] as it was, which its own -u does not read
    # back; the multiplied form, c[0] = 1 + gamma c[0], is made here from the plain one instead.
    def sptk_mgc(src, dst, a1, g1, m2, a2, g2, opts):
        run(['mgc2mgc', '-m', str(m1), '-a', repr(a1), '-g', repr(g1), '-M', str(m2), '-A', repr(a2), '-G', repr(g2)] +
            opts + [os.path.join(d, src)], stdout=os.path.join(d, dst))
        return f32(os.path.join(d, dst)).reshape(-1, m2 + 1)

    forms = {}
    for g, flags in ((-0.5, ''), (-0.5, 'N'), (-0.5, 'NU'), (-1.0, 'U'), (-1.0 / 3, 'N')):
        name = f'in_{g:.3f}_{flags}'
        opts = ['-N'] if 'N' in flags else []
        opts += ['-U'] if 'U' in flags else []
        if flags == 'U':
            plain = sptk_mgc('c0', name, 0.42, 0.0, m1, 0.42, g, [])
            put(os.path.join(d, name), np.concatenate([1.0 + g * plain[:, :1], g * plain[:, 1:]], axis=1))
        else:
            sptk_mgc('c0', name, 0.42, 0.0, m1, 0.42, g, opts)
        forms[(g, flags)] = name
    cases = [
        # (input file, input gamma, input flags, alpha1, m2, alpha2, gamma2, output flags)
        ('c0', 0.0, '', 0.42, 24, 0.42, -0.5, ''),
        ('c0', 0.0, '', 0.42, 24, 0.0, 0.0, ''),
        ('c0', 0.0, '', 0.0, 30, 0.0, -1.0, ''),
        ('c0', 0.0, '', 0.42, 12, 0.55, -1.0 / 3, 'N'),
        ('c0', 0.0, '', 0.42, 24, 0.42, -0.5, 'NU'),
        ('c0', 0.0, '', 0.42, 24, 0.31, -1.0, 'U'),
        ('c0', 0.0, '', 0.42, 20, 0.42, 0.5, ''),
        (forms[(-0.5, '')], -0.5, '', 0.42, 24, 0.35, 0.0, ''),
        (forms[(-0.5, 'N')], -0.5, 'n', 0.42, 24, 0.42, -1.0, ''),
        (forms[(-0.5, 'NU')], -0.5, 'nu', 0.42, 30, 0.0, 0.0, ''),
        (forms[(-1.0, 'U')], -1.0, 'u', 0.42, 24, 0.42, -0.5, 'NU'),
        (forms[(-1.0, 'U')], -1.0, 'u', 0.42, 18, 0.2, 0.0, ''),
        (forms[(-1.0 / 3, 'N')], -1.0 / 3, 'n', 0.42, 24, 0.5, -0.25, 'N'),
    ]
    for src, g1, fin, a1, m2, a2, g2, fout in cases:
        flags = ''.join('1' if f in s else '0' for f, s in (('n', fin), ('u', fin), ('N', fout), ('U', fout)))
        run([tool, 'mgc2mgc', str(m1), str(m2), repr(a1), repr(g1), repr(a2), repr(g2), flags, os.path.join(d, src),
             os.path.join(d, 'ours')])
        opts = (['-n'] if 'n' in fin else []) + (['-u'] if 'u' in fin else [])
        opts += (['-N'] if 'N' in fout else []) + (['-U'] if 'U' in fout else [])
        ours = f32(os.path.join(d, 'ours')).reshape(-1, m2 + 1)
        sptk = sptk_mgc(src, 'sptk', a1, g1, m2, a2, g2, opts)
        if fout == 'U':
            # c[1..] as SPTK gives them; c[0] in the multiplied form of SPTK's plain c[0].
            plain = sptk_mgc(src, 'sptk_plain', a1, g1, m2, a2, g2, [o for o in opts if o != '-U'])
            sptk[:, 0] = 1.0 + g2 * plain[:, 0]
        key = f'{src[:12]} g{g1:+.2f}{fin} a{a1}->{a2} g{g2:+.2f}{fout} m{m2}'
        worst[key] = rel_error(ours, sptk)
    for k, v in worst.items():
        print(f'mgc2mgc {k}: {v:.2e}')
    check(max(worst.values()) < 1e-5, 'mel-generalised conversions equal mgc2mgc\'s to float precision')


def mode_numpy(tool, d):
    # Windows: numpy's Hann and Blackman, scipy's periodic Hann and general cosine windows.
    run([tool, 'windows', os.path.join(d, 'win')])
    v = f32(os.path.join(d, 'win'))
    at, worst = 0, 0.0
    for n in range(1, 41):
        hann, zp, bl84, bl70 = (v[at + k * n: at + (k + 1) * n] for k in range(4))
        at += 4 * n
        ref_zp = np.ones(1) if n == 1 else 1.0 - scipy.signal.get_window('hann', n, fftbins=True)
        ref_70 = np.ones(1) if n == 1 else scipy.signal.windows.general_cosine(n, [0.35, 0.5, 0.15], sym=True)
        for ours, ref in ((hann, np.hanning(n)), (zp, ref_zp), (bl84, np.blackman(n)), (bl70, ref_70)):
            worst = max(worst, float(np.max(np.abs(ours - ref))))
    print(f'windows of lengths 1 .. 40 against numpy and scipy: largest difference {worst:.2e}')
    check(worst < 1e-6, 'Hann, zero-phase Hann and Blackman windows equal numpy\'s and scipy\'s')

    rng = np.random.default_rng(17)
    # Autocorrelation against numpy's correlate, lags beyond the signal included.
    x = rng.normal(size=300)
    put(os.path.join(d, 'x'), x)
    run([tool, 'autocorr', '320', os.path.join(d, 'x'), os.path.join(d, 'r')])
    xf = x.astype(np.float32).astype(np.float64)
    ref = np.concatenate([np.correlate(xf, xf, 'full')[299:], np.zeros(20)])
    err = float(np.max(np.abs(f32(os.path.join(d, 'r')) - ref)) / ref[0])
    print(f'autocorrelation against numpy.correlate: {err:.2e} of r[0]')
    check(err < 1e-6, 'autocorrelation equals numpy\'s')

    # The direct-form filter against scipy's lfilter: a[0] multiplies, so scipy gets b a[0] and
    # [1, a[0] a[1..]]; the histories become lfiltic's initial state.
    worst = 0.0
    for nb, na, nxh, nyh in ((3, 3, 0, 0), (5, 4, 4, 3), (1, 6, 0, 5), (6, 1, 2, 0), (4, 4, 1, 1)):
        n = 400
        x = rng.normal(size=n)
        b = rng.normal(size=nb)
        a = np.concatenate([[rng.uniform(0.5, 2.0)], 0.3 * rng.uniform(-1, 1, size=na - 1) / na])
        xh, yh = rng.normal(size=nxh), rng.normal(size=nyh)
        put(os.path.join(d, 'lf'), np.concatenate([x, b, a, xh, yh]))
        run([tool, 'lfilter', str(n), str(nb), str(na), str(nxh), str(nyh), '0', os.path.join(d, 'lf'),
             os.path.join(d, 'y')])
        q = lambda z: z.astype(np.float32).astype(np.float64)
        xq, bq, aq, xhq, yhq = q(x), q(b), q(a), q(xh), q(yh)
        b2, a2 = bq * aq[0], np.concatenate([[1.0], aq[1:] * aq[0]])
        zi = scipy.signal.lfiltic(b2, a2, yhq[::-1], xhq[::-1]) if (nxh or nyh) else None
        ref = scipy.signal.lfilter(b2, a2, xq, zi=zi)[0] if zi is not None else scipy.signal.lfilter(b2, a2, xq)
        worst = max(worst, float(np.max(np.abs(f32(os.path.join(d, 'y')) - ref)) / np.max(np.abs(ref))))
    # One coefficient set per sample: numpy evaluates the difference equation sample by sample.
    n, nb, na = 300, 3, 3
    x = rng.normal(size=n)
    b = rng.normal(size=(n, nb))
    a = np.concatenate([np.ones((n, 1)), 0.2 * rng.uniform(-1, 1, size=(n, na - 1))], axis=1)
    put(os.path.join(d, 'lf'), np.concatenate([x, b.ravel(), a.ravel()]))
    run([tool, 'lfilter', str(n), str(nb), str(na), '0', '0', '1', os.path.join(d, 'lf'), os.path.join(d, 'y')])
    xq, bq, aq = (z.astype(np.float32).astype(np.float64) for z in (x, b, a))
    ref = np.zeros(n)
    for t in range(n):
        acc = sum(bq[t, k] * xq[t - k] for k in range(nb) if t - k >= 0)
        acc -= sum(aq[t, k] * ref[t - k] for k in range(1, na) if t - k >= 0)
        ref[t] = aq[t, 0] * acc
    worst_i = float(np.max(np.abs(f32(os.path.join(d, 'y')) - ref)) / np.max(np.abs(ref)))
    print(f'direct-form filter against scipy.signal.lfilter: {worst:.2e}; time-varying against numpy: {worst_i:.2e}')
    check(worst < 1e-5, 'the filter with histories equals lfilter with lfiltic\'s state')
    check(worst_i < 1e-5, 'the time-varying filter equals the difference equation')

    # Pitch-synchronous window: scipy's periodic Hann windows of twice each half's length.
    x = rng.normal(size=500) * 1000.0
    put(os.path.join(d, 'pw'), x)
    worst = 0.0
    for a_, c_, b_ in ((10, 90, 200), (0, 0, 50), (100, 180, 180), (3, 250, 499)):
        run([tool, 'varwin', str(a_), str(c_), str(b_), os.path.join(d, 'pw'), os.path.join(d, 'pwo')])
        out = f32(os.path.join(d, 'pwo'))
        xq = x.astype(np.float32).astype(np.float64)
        rise = scipy.signal.get_window('hann', 2 * (c_ - a_), fftbins=True)[:c_ - a_] if c_ > a_ else np.zeros(0)
        fall = scipy.signal.get_window('hann', 2 * (b_ - c_), fftbins=True)[b_ - c_:] if b_ > c_ else np.zeros(0)
        ref = np.concatenate([xq[a_:c_] * rise, xq[c_:b_] * fall])
        worst = max(worst, float(np.max(np.abs(out[:-1] - ref)) / 1000.0))
        worst = max(worst, abs(out[-1] - np.mean(np.abs(ref))) / np.mean(np.abs(ref)))
    print(f'pitch-synchronous windows against scipy\'s Hann windows: {worst:.2e}')
    check(worst < 1e-5, 'pitch-synchronous windows and their mean magnitude equal scipy\'s')


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ''
    modes = {'cepstrum': mode_cepstrum, 'lsp': mode_lsp, 'mgc': mode_mgc, 'numpy': mode_numpy}
    if mode not in modes or len(sys.argv) != 4:
        raise SystemExit(__doc__)
    os.makedirs(sys.argv[3], exist_ok=True)
    modes[mode](sys.argv[2], sys.argv[3])
    return finish()


if __name__ == '__main__':
    sys.exit(main())
