#!/usr/bin/env python3
"""Times commands in interleaved rounds (each round runs every command once,
in turn), so that a machine whose speed drifts during the run slows all of
them alike. Prints, per command, the median and the spread of the wall
times and the median user + system CPU time, and each command's median
ratio to the first one.

usage: interleave.py ROUNDS 'cmd one' 'cmd two' ...   (output goes to /dev/null)
"""
import os
import shlex
import statistics
import subprocess
import sys
import time


def run(argv):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{argv[0]} failed (status {status})")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    rounds = int(sys.argv[1])
    cmds = sys.argv[2:]
    argvs = [shlex.split(c) for c in cmds]
    for argv in argvs:  # warm-up
        run(argv)
    walls = [[] for _ in cmds]
    cpus = [[] for _ in cmds]
    for _ in range(rounds):
        for i, argv in enumerate(argvs):
            w, c = run(argv)
            walls[i].append(w)
            cpus[i].append(c)
    base_wall = statistics.median(walls[0])
    base_cpu = statistics.median(cpus[0])
    print(f"{rounds} interleaved rounds")
    for i, cmd in enumerate(cmds):
        mw, mc = statistics.median(walls[i]), statistics.median(cpus[i])
        line = (f"{cmd}\n  wall median {mw * 1000:.1f} ms (min {min(walls[i]) * 1000:.1f}, "
                f"max {max(walls[i]) * 1000:.1f}), CPU median {mc * 1000:.1f} ms")
        if i > 0:
            line += f"\n  {base_wall / mw:.1f}x faster than the first by wall time, " \
                    f"{base_cpu / mc:.1f}x by CPU time"
        print(line)


if __name__ == "__main__":
    main()
