"""One run of a command for the comparison benchmarks, its output discarded."""
import os
import subprocess
import sys
import time


def run_once(cmd):
    """(wall seconds, processor seconds, peak resident kilobytes) of one run; a failed run ends
    the benchmark with the command's message."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    err = p.stderr.read().decode(errors="replace")
    p.stderr.close()
    if status != 0:
        sys.stderr.write("%s failed: %s\n" % (cmd[0], err))
        sys.exit(1)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss
