"""What the reference scripts share: SPTK 3 on the PATH of the commands they run, commands from
and to files, raw float32 arrays, and checks that print their verdict and are counted."""

import os
import subprocess

import numpy as np

# Debian's sptk keeps its commands out of the PATH.
SPTK_BIN = '/usr/libexec/sptk/bin'
ENV = dict(os.environ, PATH=SPTK_BIN + os.pathsep + os.environ.get('PATH', ''))

failures = []


def check(ok, what):
    print(('ok    ' if ok else 'FAIL  ') + what)
    if not ok:
        failures.append(what)


def finish():
    """The exit status of a script: 1 when a check failed."""
    if failures:
        print(f'{len(failures)} check(s) failed')
        return 1
    return 0


def run(args, stdin=None, stdout=None):
    """Runs a command; stdin and stdout are file paths or None."""
    fin = open(stdin, 'rb') if stdin else None
    fout = open(stdout, 'wb') if stdout else None
    try:
        subprocess.run(args, stdin=fin, stdout=fout, check=True, env=ENV)
    finally:
        if fin:
            fin.close()
        if fout:
            fout.close()


def f32(path):
    return np.fromfile(path, dtype='<f4').astype(np.float64)


def put(path, values):
    np.asarray(values, dtype='<f4').tofile(path)
