#!/usr/bin/env python3
"""The driver of bench/round2.sh: runs each row's anchor and the program in
interleaved rounds and prints one table of medians and ratios, then peak
memory. Run it through round2.sh, which builds, starts bench_server and
writes the bodies."""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, env=None, stdout=subprocess.DEVNULL):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=stdout, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{shlex.join(argv)} failed (status {status})")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(argv, env):
    """Maximum resident set size of a run, by /usr/bin/time: the rusage of a
    child of this script would count the script's own pages it started with."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def interleaved(rounds, commands, env):
    """Median wall and CPU time of each command over rounds run in turn."""
    argvs = [shlex.split(c) for c in commands]
    for argv in argvs:  # warm-up
        run(argv, env)
    walls = [[] for _ in argvs]
    cpus = [[] for _ in argvs]
    for _ in range(rounds):
        for i, argv in enumerate(argvs):
            w, c = run(argv, env)
            walls[i].append(w)
            cpus[i].append(c)
    return [(statistics.median(w), min(w), max(w), statistics.median(c))
            for w, c in zip(walls, cpus)]


def startup(alternate, rounds, commands, env):
    """Process start-up is too short for a spawn from Python: bench/alternate
    starts the commands in turn, run by run (40 runs of each per round), and
    reports each one's median, minimum and maximum."""
    out = subprocess.run([alternate, str(rounds * 40), *commands], check=True, env=env,
                         capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        f = line.split()
        # ... median M ms  min N ms  max X ms  ratio R
        median, lo, hi = (float(f[f.index(k) + 1]) / 1000 for k in ("median", "min", "max"))
        rows.append((median, lo, hi, None))
    return rows


def main():
    ap = argparse.ArgumentParser()
    for opt in ("bin", "print-file", "alternate", "probe", "url", "list", "object", "tmp"):
        ap.add_argument("--" + opt, required=True)
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--startup-rounds", type=int, default=10)
    a = ap.parse_args()
    env = dict(os.environ, APPDATA=a.tmp, HOME=a.tmp, XDG_CONFIG_HOME=a.tmp)
    key = "bench-key"
    urls = os.path.join(a.tmp, "urls.txt")
    with open(urls, "w") as f:
        # Every full page, then the empty one that ends the walk.
        for offset in range(0, a.pages * 100 + 1, 100):
            f.write(f'url = "{a.url}/v1/posts?limit=100&offset={offset}"\n')

    rows = []  # (work, anchor, anchor figures, program figures, target)

    walk = f"{a.bin} posts list --all --raw --base-url {a.url} --api-key {key}"
    curl = f"curl -s -K {urls} -H 'Authorization: Bearer {key}'"
    # The probe's fixed work, timed in every round too, tells how fast the
    # machine ran meanwhile (bench/cpu_probe.cc).
    probes = []
    r = interleaved(a.rounds * 2, [curl, walk, a.probe], env)
    rows.append((f"posts list --all --raw, {a.pages} pages", "curl -s -K", r[0], r[1], "<= 1.1x"))
    probes.append(("the walk's rounds", r[2]))

    pf = a.print_file
    jq_list, jq_object = f"jq . {a.list}", f"jq . {a.object}"
    r = interleaved(a.rounds, [jq_list, f"{pf} json {a.list}", f"{pf} table {a.list}",
                               jq_object, f"{pf} json {a.object}", a.probe], env)
    probes.append(("the json and table rounds", r[5]))
    rows.append(("--json, list body", "jq .", r[0], r[1], ">= 20x faster"))
    rows.append(("--json, object body", "jq .", r[3], r[4], ">= 20x faster"))
    rows.append(("table, list body", "jq .", r[0], r[2], ">= 20x faster"))

    r = startup(a.alternate, a.startup_rounds,
                ["/bin/true", f"{a.bin} version", f"{a.bin} --help",
                 f"{a.bin} __complete posts list --pl", f"{a.bin} __complete ''"], env)
    for name, fig in zip(("version", "--help", "__complete posts list --pl", '__complete ""'), r[1:]):
        rows.append((name, "/bin/true", r[0], fig, "<= 1.15x"))

    print(f"\n| Work | Anchor | anchor median (min-max) | quillforge median (min-max) | ratio "
          "| ratio of minimums | target |")
    print("|---|---|---|---|---|---|---|")
    def ms(f):
        s = f"{f[0]*1000:.2f} ms ({f[1]*1000:.2f}-{f[2]*1000:.2f})"
        return s + (f", CPU {f[3]*1000:.1f} ms" if f[3] is not None else "")
    for work, anchor, x, y, target in rows:
        if target.startswith(">="):
            ratio, best = f"{x[0]/y[0]:.1f}x faster", f"{x[1]/y[1]:.1f}x faster"
        else:
            ratio, best = f"{y[0]/x[0]:.2f}x", f"{y[1]/x[1]:.2f}x"
        print(f"| {work} | {anchor} | {ms(x)} | {ms(y)} | {ratio} | {best} | {target} |")
    for when, f in probes:
        print(f"\nbench/cpu_probe (fixed work, no memory) during {when}: {ms(f)}, "
              f"slowest run {f[2]/f[1]:.2f}x the fastest")

    print("\n| Peak memory (maximum resident set size, counting the mapped body) | KiB | body bytes | ratio | target |")
    print("|---|---|---|---|---|")
    mem = [("table, object body", "table", a.object, 2.5)]
    for form in ("json", "raw"):
        mem.append((f"{form}, object body", form, a.object, 2))
    for form in ("table", "json", "raw"):
        mem.append((f"{form}, list body", form, a.list, 2))
    for name, form, body, target in mem:
        rss = max(peak_kib([pf, form, body], env) for _ in range(2))
        size = os.path.getsize(body)
        print(f"| {name} | {rss:,} | {size:,} | {rss*1024/size:.2f}x | <= {target}x |")
    received = len(subprocess.run(shlex.split(curl), capture_output=True, env=env).stdout)
    rss = peak_kib(shlex.split(walk), env)
    print(f"| posts list --all --raw (bytes received) | {rss:,} | {received:,} | "
          f"{rss*1024/received:.2f}x | |")


if __name__ == "__main__":
    main()
