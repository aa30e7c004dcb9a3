#!/usr/bin/env python3
"""The driver of bench/e2e_served, which builds, serves the bodies and sets
the environment: times every row with hyperfine in rounds, pools the rounds'
runs, and prints one table with each row's anchor and ratio; then peak
memory and the md5 of every form's output."""
import argparse
import hashlib
import json
import os
import shlex
import statistics
import subprocess
import sys


def hyperfine_round(commands, runs, out):
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "1", "--runs", str(runs),
                    "--export-json", out, *commands], check=True)
    with open(out) as f:
        return json.load(f)["results"]


def peak_kib(argv):
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def md5(argv):
    out = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
    return hashlib.md5(out).hexdigest(), len(out)


def main():
    ap = argparse.ArgumentParser()
    for opt in ("bin", "url", "object", "list", "urls", "tmp"):
        ap.add_argument("--" + opt, required=True)
    ap.add_argument("--old", default="")
    ap.add_argument("--rounds", type=int, default=8)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--one-cpu", default="0")
    a = ap.parse_args()

    q, u = a.bin, a.url
    base = f"--base-url {u}"
    # (key, label, command)
    rows = [
        ("curl", "`curl -s -o /dev/null URL`", f"curl -s -o /dev/null {u}/v1/posts/x"),
        ("raw", "`posts get x --raw`", f"{q} posts get x --raw {base}"),
        ("json", "`posts get x --json`", f"{q} posts get x --json {base}"),
        ("json1", "the same pinned to one processor", f"taskset -c {a.one_cpu} {q} posts get x --json {base}"),
        ("table", "`posts get list --output table` (the list body)",
         f"{q} posts get list --output table {base}"),
        ("table1", "the same pinned to one processor",
         f"taskset -c {a.one_cpu} {q} posts get list --output table {base}"),
        ("jq", "`jq . FILE` (the object body's file)", f"jq . {a.object}"),
        ("curlK", "`curl -s -K urls.txt` (1,001 pages, one connection)",
         f"curl -s -K {a.urls} -H 'Authorization: Bearer bench-key'"),
        ("walk", "`posts list --all --raw` (1,000 pages)", f"{q} posts list --all --raw {base}"),
        ("walkt", "`posts list --all` (table)", f"{q} posts list --all {base}"),
    ]
    if a.old:
        o = a.old
        rows += [
            ("oraw", "old program: `posts get x --raw`", f"{o} posts get x --raw {base}"),
            ("ojson", "old program: `posts get x --json`", f"{o} posts get x --json {base}"),
            ("otable", "old program: `posts get list --output table`",
             f"{o} posts get list --output table {base}"),
            ("owalk", "old program: `posts list --all --raw`", f"{o} posts list --all --raw {base}"),
            ("owalkt", "old program: `posts list --all`", f"{o} posts list --all {base}"),
        ]
    commands = [c for _, _, c in rows]
    times = [[] for _ in rows]
    user = [[] for _ in rows]
    system = [[] for _ in rows]
    for r in range(a.rounds):
        got = hyperfine_round(commands, a.runs, os.path.join(a.tmp, f"round{r}.json"))
        for i, res in enumerate(got):
            times[i] += res["times"]
            user[i].append(res["user"])
            system[i].append(res["system"])
        print(f"round {r + 1} of {a.rounds} done", file=sys.stderr)

    fig = {}
    for i, (key, _, _) in enumerate(rows):
        t = times[i]
        fig[key] = dict(mean=statistics.mean(t), sd=statistics.stdev(t) if len(t) > 1 else 0.0,
                        median=statistics.median(t), min=min(t),
                        user=statistics.mean(user[i]), system=statistics.mean(system[i]))

    def vs(key):
        f = fig[key]
        slower = lambda anchor, target: (
            f"{f['mean'] / fig[anchor]['mean']:.2f}x {anchor_name[anchor]} "
            f"(min {f['min'] / fig[anchor]['min']:.2f}x){target}")
        faster = lambda target: (
            f"{fig['jq']['mean'] / f['mean']:.1f}x faster than jq "
            f"(min {fig['jq']['min'] / f['min']:.1f}x){target}")
        if key in ("curl", "jq", "curlK"):
            return "anchor"
        if key in ("raw", "oraw"):
            return slower("curl", "; target <= 1.5x")
        if key in ("json", "table", "ojson", "otable"):
            return faster("; target >= 20x")
        if key in ("json1", "table1"):
            two = fig[key[:-1]]
            return (f"{faster('')}; every processor against one: "
                    f"{two['mean'] / f['mean']:.2f}x the pinned time")
        return slower("curlK", "")

    anchor_name = {"curl": "curl", "curlK": "curl -K"}
    print(f"\n{a.rounds} rounds of hyperfine -N --runs {a.runs} over every command "
          f"({a.rounds * a.runs} runs of each)\n")
    print("| command | mean ± σ | median (min) | user, system | vs anchor |")
    print("|---|---|---|---|---|")
    for key, label, _ in rows:
        f = fig[key]
        print(f"| {label} | {f['mean'] * 1000:.1f} ± {f['sd'] * 1000:.1f} ms | "
              f"{f['median'] * 1000:.1f} ({f['min'] * 1000:.1f}) ms | "
              f"{f['user'] * 1000:.0f}, {f['system'] * 1000:.0f} ms | {vs(key)} |")

    size = os.path.getsize(a.object)
    lsize = os.path.getsize(a.list)
    print("\n| peak memory (/usr/bin/time, maximum resident set size) | KiB | body bytes | ratio |")
    print("|---|---|---|---|")
    for label, cmd, body in (
            ("`posts get x --raw`", f"{q} posts get x --raw {base}", size),
            ("`posts get x --json`", f"{q} posts get x --json {base}", size),
            ("`posts get list --output table`", f"{q} posts get list --output table {base}", lsize)):
        rss = min(peak_kib(shlex.split(cmd)) for _ in range(3))
        print(f"| {label} | {rss:,} | {body:,} | {rss * 1024 / body:.2f}x |")

    print("\n| output | md5 | bytes |")
    print("|---|---|---|")
    for key, label, cmd in rows:
        if key in ("curl", "jq", "curlK") or key.endswith("1"):
            continue
        digest, n = md5(shlex.split(cmd))
        print(f"| {label} | {digest} | {n:,} |")


if __name__ == "__main__":
    main()
