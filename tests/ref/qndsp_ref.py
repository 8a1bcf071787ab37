#!/usr/bin/env python3
"""Outside judges of the signal-processing code of synth/ (run by tests/synth/qndsp_ref.cmake).

    qndsp_ref.py mlsa TOOL WAV DIR     the MLSA vocoder against SPTK's excite | mlsadf on a
                                       natural sentence, by mel-cepstral distance and pitch
    qndsp_ref.py filter TOOL WAV DIR   the MLSA filter against mlsadf -P 5 on a fixed excitation
    qndsp_ref.py warp TOOL DIR         the post-filter's cepstrum against SPTK's freqt
    qndsp_ref.py c2ir TOOL DIR         its impulse response against SPTK's c2ir
    qndsp_ref.py lpc TOOL DIR          band cepstrum to LPC against a numpy computation
    qndsp_ref.py ulaw TOOL DIR         the fast mu-law conversions against audioop's G.711 and
                                       the exact law

TOOL is build/tests/synth_qndsp_ref_tool. Each mode prints its figures and exits 1 when a check
fails. SPTK 3 runs from /usr/libexec/sptk/bin; the random inputs are seeded.
"""

import os
import subprocess
import sys
import wave

import numpy as np

from ref_common import ENV, check, f32, finish, put, run

# The analysis and synthesis settings of a 16 kHz voice: 5 ms frames, order 24, alpha 0.42.
SRATE, SHIFT, FFTLEN, ALPHA, ORDER = 16000, 80, 512, 0.42, 24


def pipe(commands, stdin, stdout):
    """A shell-free pipeline of commands (lists) from file stdin to file stdout."""
    src, dst = open(stdin, 'rb'), open(stdout, 'wb')
    procs, prev = [], src
    for i, cmd in enumerate(commands):
        last = i == len(commands) - 1
        p = subprocess.Popen(cmd, stdin=prev, stdout=dst if last else subprocess.PIPE, env=ENV)
        if prev is not src:
            prev.close()  # the child holds its own end
        prev = p.stdout
        procs.append(p)
    src.close()
    dst.close()
    for p in procs:
        if p.wait() != 0:
            raise SystemExit('failed: ' + ' '.join(p.args))


def read_wav(path):
    with wave.open(path, 'rb') as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1 and w.getframerate() == SRATE
        return np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)


def mcep_of(signal_path, out_path):
    pipe([['frame', '-l', str(FFTLEN), '-p', str(SHIFT)],
          ['window', '-l', str(FFTLEN), '-L', str(FFTLEN), '-w', '1', '-n', '1'],
          ['mcep', '-l', str(FFTLEN), '-m', str(ORDER), '-a', str(ALPHA), '-e', '1.0']],
         signal_path, out_path)
    return f32(out_path).reshape(-1, ORDER + 1)


def f0_of(signal_path, out_path):
    run(['pitch', '-a', '0', '-s', str(SRATE // 1000), '-p', str(SHIFT), '-L', '60', '-H', '400', '-o', '1'],
        stdin=signal_path, stdout=out_path)
    return f32(out_path)


def cdist(a, b, d):
    """SPTK's mel-cepstral distance (dB) between the first common frames of a and b."""
    n = min(len(a), len(b))
    put(os.path.join(d, 'cd_a'), a[:n])
    put(os.path.join(d, 'cd_b'), b[:n])
    run(['cdist', '-m', str(ORDER), os.path.join(d, 'cd_a'), os.path.join(d, 'cd_b')],
        stdout=os.path.join(d, 'cd_out'))
    return float(f32(os.path.join(d, 'cd_out'))[0])


def snr(ref, x):
    n = min(len(ref), len(x))
    e = ref[:n] - x[:n]
    return 10.0 * np.log10(np.sum(ref[:n] ** 2) / np.sum(e ** 2))


def analyse_sentence(wav, d):
    x = read_wav(wav)
    put(os.path.join(d, 'orig.f'), x)
    mc = mcep_of(os.path.join(d, 'orig.f'), os.path.join(d, 'orig.mcep'))
    f0 = f0_of(os.path.join(d, 'orig.f'), os.path.join(d, 'orig.f0'))
    n = min(len(mc), len(f0))
    mc, f0 = mc[:n], f0[:n]
    put(os.path.join(d, 'orig.mcep'), mc)
    put(os.path.join(d, 'orig.f0'), f0)
    period = np.where(f0 > 0, SRATE / np.maximum(f0, 1e-9), 0.0)
    put(os.path.join(d, 'orig.period'), period)
    return mc, f0


def mode_mlsa(tool, wav, d):
    mc, f0 = analyse_sentence(wav, d)
    # SPTK's own resynthesis: pulse and M-sequence excitation through the MLSA filter (Pade 5).
    run(['excite', '-p', str(SHIFT), os.path.join(d, 'orig.period')], stdout=os.path.join(d, 'exc.f'))
    run(['mlsadf', '-m', str(ORDER), '-a', str(ALPHA), '-p', str(SHIFT), '-P', '5', os.path.join(d, 'orig.mcep')],
        stdin=os.path.join(d, 'exc.f'), stdout=os.path.join(d, 'sptk.f'))
    run([tool, 'resynth', str(SRATE), str(SHIFT / SRATE), str(FFTLEN), str(ALPHA), str(ORDER),
         os.path.join(d, 'orig.mcep'), os.path.join(d, 'orig.f0'), os.path.join(d, 'ours.f')])
    ours = f32(os.path.join(d, 'ours.f'))
    check(np.all(np.isfinite(ours)) and np.max(np.abs(ours)) > 1000, 'our speech is finite and audible')
    mc_sptk = mcep_of(os.path.join(d, 'sptk.f'), os.path.join(d, 'sptk.mcep'))
    mc_ours = mcep_of(os.path.join(d, 'ours.f'), os.path.join(d, 'ours.mcep'))
    n = min(len(mc_sptk), len(mc_ours))
    d_sptk = cdist(mc[:n], mc_sptk[:n], d)
    d_ours = cdist(mc[:n], mc_ours[:n], d)
    print(f'mel-cepstral distance to the original over {n} frames: SPTK {d_sptk:.3f} dB, ours {d_ours:.3f} dB')
    check(d_ours <= d_sptk + 1.0, 'ours within 1.0 dB of SPTK\'s excite | mlsadf')

    f0_ours = f0_of(os.path.join(d, 'ours.f'), os.path.join(d, 'ours.f0'))
    m = min(len(f0), len(f0_ours))
    a, b = f0[:m], f0_ours[:m]
    both = (a > 0) & (b > 0)
    agree = np.mean((a > 0) == (b > 0))
    err = np.median(np.abs(b[both] / a[both] - 1.0)) if np.any(both) else 1.0
    print(f'pitch: voicing agrees on {100 * agree:.1f}% of {m} frames, median F0 error {100 * err:.2f}%')
    check(agree >= 0.85, 'voicing of our speech agrees with the original on 85% of the frames')
    check(err <= 0.02, 'median F0 error of our speech at most 2%')


def filter_case(tool, d, mcep_path, tag):
    run([tool, 'filter', str(SRATE), str(SHIFT / SRATE), str(FFTLEN), str(ALPHA), str(ORDER), mcep_path,
         os.path.join(d, 'exc.f'), os.path.join(d, tag + '_ours.f'), os.path.join(d, tag + '_pf.mcep')])
    for pd in ('4', '5'):
        run(['mlsadf', '-m', str(ORDER), '-a', str(ALPHA), '-p', str(SHIFT), '-P', pd, os.path.join(d, tag + '_pf.mcep')],
            stdin=os.path.join(d, 'exc.f'), stdout=os.path.join(d, tag + '_p' + pd + '.f'))
    ours = f32(os.path.join(d, tag + '_ours.f'))
    p4, p5 = f32(os.path.join(d, tag + '_p4.f')), f32(os.path.join(d, tag + '_p5.f'))
    return snr(p5, ours), snr(p5, p4), min(len(ours), len(p5))


def mode_filter(tool, wav, d):
    mc, _ = analyse_sentence(wav, d)
    run(['excite', '-p', str(SHIFT), os.path.join(d, 'orig.period')], stdout=os.path.join(d, 'exc.f'))
    # The natural envelopes: our 7th-order Pade form differs from the 5th-order one by the 5th
    # order's own error, which is largest where the cepstrum is large.
    s_nat, s_nat45, n = filter_case(tool, d, os.path.join(d, 'orig.mcep'), 'nat')
    print(f'filter on {n} samples of natural envelopes: SNR against mlsadf -P 5 {s_nat:.1f} dB '
          f'(mlsadf -P 4 against -P 5: {s_nat45:.1f} dB)')
    check(s_nat >= 35.0, 'our filter within 35 dB SNR of mlsadf -P 5 on natural envelopes')
    check(s_nat > s_nat45 + 20.0, 'and far closer to it than its 4th-order form')
    # Mild envelopes (the cepstrum scaled by 1/4): both Pade forms are near exact and differ only
    # by their modified first coefficients (0.4998029 and 0.4999391 for 1/2), some 2.7e-4 of the
    # log spectrum, or about 70 dB.
    mild = mc.copy()
    mild[:, 1:] *= 0.25
    put(os.path.join(d, 'mild.mcep'), mild)
    s_mild, s_mild45, n = filter_case(tool, d, os.path.join(d, 'mild.mcep'), 'mild')
    print(f'filter on mild envelopes: SNR against mlsadf -P 5 {s_mild:.1f} dB '
          f'(mlsadf -P 4 against -P 5: {s_mild45:.1f} dB)')
    check(s_mild >= 65.0, 'our filter within 65 dB SNR of mlsadf -P 5 on mild envelopes')


def random_mceps(rows, n, seed):
    rng = np.random.default_rng(seed)
    c = rng.normal(size=(rows, n)) * (0.6 / (1.0 + np.arange(n)))
    c[:, 0] = rng.uniform(-2.0, 6.0, size=rows)
    return c


def mode_warp(tool, d):
    # The post-filter's energy measure: the order-m mel-cepstrum with a zero appended (m + 2
    # values), warped from alpha to 0 into 64 values.
    worst = 0.0
    for alpha, m in ((0.42, 24), (0.55, 39), (0.31, 2), (-0.2, 12)):
        c = random_mceps(40, m + 2, 7 + m)
        c[:, -1] = 0.0
        put(os.path.join(d, 'warp_in'), c)
        run([tool, 'warp', repr(alpha), str(m + 2), os.path.join(d, 'warp_in'), os.path.join(d, 'warp_ours')])
        run(['freqt', '-m', str(m + 1), '-M', '63', '-a', repr(alpha), '-A', '0', os.path.join(d, 'warp_in')],
            stdout=os.path.join(d, 'warp_sptk'))
        ours = f32(os.path.join(d, 'warp_ours')).reshape(-1, 64)
        ref = f32(os.path.join(d, 'warp_sptk')).reshape(-1, 64)
        err = np.max(np.abs(ours - ref) / (1e-3 + np.abs(ref).max(axis=1, keepdims=True)))
        worst = max(worst, err)
    print(f'frequency warping against freqt: largest error {worst:.2e} of the row\'s largest value')
    check(worst < 1e-5, 'our 64-value cepstra equal freqt\'s to float precision')


def mode_c2ir(tool, d):
    rng = np.random.default_rng(3)
    g = rng.normal(size=(50, 64)) * (0.8 ** np.arange(64))
    g[:, 0] = rng.uniform(-1.0, 3.0, size=50)
    put(os.path.join(d, 'ir_in'), g)
    run([tool, 'c2ir', os.path.join(d, 'ir_in'), os.path.join(d, 'ir_ours')])
    run(['c2ir', '-m', '63', '-l', '63', os.path.join(d, 'ir_in')], stdout=os.path.join(d, 'ir_sptk'))
    ours = f32(os.path.join(d, 'ir_ours')).reshape(-1, 64)
    ref = f32(os.path.join(d, 'ir_sptk')).reshape(-1, 63)
    err = np.max(np.abs(ours[:, :63] - ref) / np.abs(ref).max(axis=1, keepdims=True))
    print(f'impulse responses against c2ir: largest error {err:.2e} of the row\'s largest value')
    check(err < 1e-5, 'our impulse responses equal c2ir\'s to float precision')
    check(np.all(ours[:, 63] == 0.0), 'the 64th sample is zero')


EDGES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 34, 40, 46, 52, 60]
COMP = [0.8, 1, 1, 1, 1, 1, 1, 1, 0.666667, 0.5, 0.5, 0.5, 0.333333, 0.25, 0.25, 0.2, 0.166667, 0.173913,
        0.166667, 0.166667, 0.125]


def lpc_reference(cep, order, fft):
    """Band cepstrum to LPC in double precision with numpy's inverse real FFT."""
    n = len(cep)
    i, j = np.meshgrid(np.arange(n), np.arange(n), indexing='ij')
    table = np.cos((i + 0.5) * j * np.pi / n)
    table[:, 0] *= np.sqrt(0.5)
    c = np.array(cep, dtype=np.float64)
    c[0] += 4.0
    E = np.array(COMP[:n]) * 10.0 ** (np.sqrt(2.0 / n) * table.dot(c))
    X = np.zeros(fft // 2 + 1)
    for b in range(n - 1):
        lo, width = 4 * EDGES[b], 4 * (EDGES[b + 1] - EDGES[b])
        frac = np.arange(width) / width
        X[lo:lo + width] = (1 - frac) * E[b] + frac * E[b + 1]
    X[fft // 2] = 0.0
    ac = np.fft.irfft(X, fft)[:order + 1] * fft
    ac[0] += 1e-4 * ac[0] + 26.0 / 38.0
    ac[1:] *= 1.0 - 6e-5 * np.arange(1, order + 1) ** 2
    lpc = np.zeros(order)
    err = ac[0]
    for k in range(order):
        r = -(ac[k + 1] + np.dot(lpc[:k], ac[k:0:-1])) / err
        prev = lpc.copy()
        lpc[k] = r
        for q in range(k):
            lpc[q] = prev[q] + r * prev[k - 1 - q]
        err *= 1.0 - r * r
        if err < 0.001 * ac[0]:
            break
    return lpc, err


def mode_lpc(tool, d):
    rng = np.random.default_rng(11)
    worst_a, worst_e = 0.0, 0.0
    for count, fft, order in ((18, 320, 16), (21, 480, 16), (12, 320, 10), (21, 480, 24)):
        cep = rng.normal(size=(30, count)) * 0.8
        cep[:, 0] = rng.uniform(-8.0, 2.0, size=30)
        put(os.path.join(d, 'lpc_in'), cep)
        run([tool, 'lpc', str(order), str(count), str(fft), os.path.join(d, 'lpc_in'), os.path.join(d, 'lpc_ours')])
        ours = f32(os.path.join(d, 'lpc_ours')).reshape(-1, order + 1)
        for row in range(len(cep)):
            a, e = lpc_reference(cep[row], order, fft)
            worst_a = max(worst_a, np.max(np.abs(ours[row, :order] - a)) / (1.0 + np.max(np.abs(a))))
            worst_e = max(worst_e, abs(ours[row, order] - e) / e)
    print(f'band cepstrum to LPC against numpy: largest coefficient error {worst_a:.2e}, '
          f'largest relative error of the prediction error {worst_e:.2e}')
    # Single precision in the band energies and the recursion against double precision.
    check(worst_a < 2e-3, 'our LPC coefficients agree with numpy\'s to single-precision accuracy')
    check(worst_e < 2e-3, 'and so does the prediction error')


def mode_ulaw(tool, d):
    import warnings
    warnings.simplefilter('ignore', DeprecationWarning)
    import audioop
    run([tool, 'ulaw', os.path.join(d, 'ulaw_lin'), os.path.join(d, 'ulaw_codes')])
    lin = f32(os.path.join(d, 'ulaw_lin'))
    codes = np.fromfile(os.path.join(d, 'ulaw_codes'), dtype='<i4')
    x = np.arange(-32768, 32768, dtype=np.float64)

    # The Part's approximation: the law itself, with the exact logarithm and exponential.
    exact_lin = np.sign(np.arange(256) - 128) * (32768.0 / 255.0) * (np.exp(np.abs(np.arange(256) - 128) / 128.0 * np.log(256.0)) - 1.0)
    lin_err = np.max(np.abs(lin - exact_lin) / np.maximum(1.0, np.abs(exact_lin)))
    u = 128.0 * np.log1p(np.abs(x) * 255.0 / 32768.0) / np.log(256.0)
    exact_codes = np.floor(np.clip(np.where(x >= 0, 128.0 + u, 128.0 - u), 0, 255) + 0.5)
    code_diff = np.max(np.abs(codes - exact_codes))
    print(f'against the exact law: ulaw2lin relative error {lin_err:.2e}, lin2ulaw codes differ by at most {code_diff:.0f}')
    check(lin_err < 1e-5, 'ulaw2lin is the law to single precision')
    check(code_diff <= 1, 'lin2ulaw\'s fast logarithm moves no code by more than 1')

    # audioop's G.711 mu-law (8 segments of 16 steps) quantises the same law: our round trip
    # through the continuous 256-level form errs about as much as G.711's does.
    pcm = x.astype('<i2').tobytes()
    g711 = np.frombuffer(audioop.ulaw2lin(audioop.lin2ulaw(pcm, 2), 2), dtype='<i2').astype(np.float64)
    ours = lin[codes]
    loud = np.abs(x) >= 100
    rel_ours = np.max(np.abs(ours - x)[loud] / np.abs(x)[loud])
    rel_g711 = np.max(np.abs(g711 - x)[loud] / np.abs(x)[loud])
    rms_ours = np.sqrt(np.mean((ours - x) ** 2))
    rms_g711 = np.sqrt(np.mean((g711 - x) ** 2))
    print(f'round trip over every 16-bit value: largest relative error (|x| >= 100) ours {rel_ours:.4f}, '
          f'G.711 {rel_g711:.4f}; RMS error ours {rms_ours:.1f}, G.711 {rms_g711:.1f}')
    check(rel_ours <= rel_g711, 'our largest relative error is no larger than G.711\'s')
    check(rms_ours <= 1.25 * rms_g711, 'our RMS error within 1.25 times G.711\'s')
    # Code by code: G.711's byte is the complement of sign, segment and step; its magnitude code
    # 0 .. 127 follows our |u - 128| to within two codes.
    b = np.frombuffer(audioop.lin2ulaw(pcm, 2), dtype=np.uint8).astype(np.int64)
    g_mag = 127 - (b & 0x7f)
    g_sign = np.where(b & 0x80, 1, -1)
    diff = np.abs(g_sign * g_mag - (codes - 128))
    print(f'codes: ours and G.711\'s differ by at most {diff.max()} (mean {diff.mean():.2f})')
    check(diff.max() <= 2, 'our codes within 2 of G.711\'s segment codes')


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ''
    args = sys.argv[2:]
    modes = {'mlsa': (mode_mlsa, 3), 'filter': (mode_filter, 3), 'warp': (mode_warp, 2), 'c2ir': (mode_c2ir, 2),
             'lpc': (mode_lpc, 2), 'ulaw': (mode_ulaw, 2)}
    if mode not in modes or len(args) != modes[mode][1]:
        raise SystemExit(__doc__)
    os.makedirs(args[-1], exist_ok=True)
    modes[mode][0](*args)
    return finish()


if __name__ == '__main__':
    sys.exit(main())
