#!/usr/bin/env python3
"""The game against the peer engine on the same scene (run by hand: `make bench-game`).

Plays the game's tower at a fixed level for a fixed number of frames, headless and in an X window under a
private Xvfb display, and the peer's copy of the scene (bench/peer, when godot3 is installed) in a window on
the same display. Runs go in pairs (ours, then the peer's), and every ratio is taken within a pair so that a
machine whose load drifts still gives a steady figure; the table prints the median over the pairs.

Per frame: wall and processor time, median and 95th percentile over the frames after the first 30 (ours
from the player's --frame-times record of each display refresh; the peer prints one line a frame, and its
processor time is its whole process's over the same frames, so only its mean is known). Start-up: from the
process's start to its first presented frame (ours: when the player shows it; the peer: its first frame line
after its first draw). Peak: the resident set's high-water mark. The window's extra
processor time is the whole process's over a headless run on the system clock (a window runs on it), paired.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WARMUP = 30


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = min(len(v) - 1, max(0, int(round(p / 100.0 * (len(v) - 1)))))
    return v[k]


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def start_xvfb():
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "800x1400x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start.")
        number += chunk
    os.close(read)
    return proc, ":" + number.decode().strip()


def run(argv, env, on_line=None):
    """Runs to the end; gives (spawn time, exit status, resource usage). on_line gets (line, time read)."""
    t0 = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for line in proc.stdout:
        if on_line:
            on_line(line.decode(errors="replace"), time.monotonic_ns(), proc.pid)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    return t0, status, usage


def ours(args, window, env, realtime=False):
    sandbox = tempfile.mkdtemp(prefix="bench-game-")
    prefs = os.path.join(sandbox, "Library", "Preferences")
    os.makedirs(prefs)
    with open(os.path.join(prefs, "com.merrow.skivdorn.prefs.json"), "w") as f:
        json.dump({"version": 1, "values": {"Level": {"t": "q", "v": args.level}}}, f)
    times = os.path.join(sandbox, "frame-times.txt")
    argv = [args.player, "--data", args.data, "--frames", str(args.frames), "--frame-times", times]
    if window:
        argv.append("--window")
    elif realtime:
        argv.append("--realtime")
    e = dict(env, ORVIX_SANDBOX=sandbox)
    t0, status, usage = run(argv, e)
    frames = []
    first_present = None
    with open(times) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 4:
                frames.append([int(p) for p in parts])
            elif len(parts) == 2 and parts[0] == "first-present":
                first_present = int(parts[1])
    shutil.rmtree(sandbox, ignore_errors=True)
    if status != 0:
        raise SystemExit("The player failed (status %d): %s" % (status, " ".join(argv)))
    first = next((f for f in frames if f[3] >= 1), None)
    steady = [f for f in frames if f[3] >= 1][WARMUP:]
    return {
        "wall_ms": [f[0] / 1e6 for f in steady],
        "cpu_ms": [f[1] / 1e6 for f in steady],
        "cpu_mean_ms": sum(f[1] for f in steady) / 1e6 / max(1, len(steady)),
        # The first frame is presented before the first display refresh ends; the refresh's own end is
        # the fallback.
        "startup_ms": ((first_present if first_present else first[2]) - t0) / 1e6 if first else float("nan"),
        "startup_refresh_ms": (first[2] - t0) / 1e6 if first else float("nan"),
        "peak_mib": usage.ru_maxrss / 1024.0,
        "process_cpu_s": usage.ru_utime + usage.ru_stime,
    }


def process_cpu_ns(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")


def peer(args, env):
    ticks, arrivals, cpu_at = [], [], {}

    def on_line(line, now, pid):
        if not line.startswith("frame "):
            return
        n, usec = line.split()[1:3]
        ticks.append(int(usec))
        arrivals.append(now)
        if int(n) == WARMUP + 1:
            cpu_at["warm"] = process_cpu_ns(pid)

    argv = [args.peer, "--path", os.path.join(HERE, "peer"), "--audio-driver", "Dummy", "frames=%d" % args.frames]
    t0, status, usage = run(argv, env, on_line)
    if status != 0 or len(ticks) < WARMUP + 2:
        raise SystemExit("The peer failed (status %d, %d frames)." % (status, len(ticks)))
    wall = [(b - a) / 1e3 for a, b in zip(ticks[WARMUP:], ticks[WARMUP + 1:])]
    total = (usage.ru_utime + usage.ru_stime) * 1e9
    cpu_mean = (total - cpu_at.get("warm", 0)) / 1e6 / max(1, len(wall))
    # Its first frame line comes before the first draw; the second one after it.
    return {
        "wall_ms": wall,
        "cpu_ms": [],
        "cpu_mean_ms": cpu_mean,
        "startup_ms": (arrivals[1] - t0) / 1e6,
        "peak_mib": usage.ru_maxrss / 1024.0,
        "process_cpu_s": usage.ru_utime + usage.ru_stime,
    }


def summary(r):
    return {
        "wall_med": statistics.median(r["wall_ms"]),
        "wall_p95": percentile(r["wall_ms"], 95),
        "cpu_med": statistics.median(r["cpu_ms"]) if r["cpu_ms"] else float("nan"),
        "cpu_p95": percentile(r["cpu_ms"], 95) if r["cpu_ms"] else float("nan"),
        "cpu_mean": r["cpu_mean_ms"],
        "startup": r["startup_ms"],
        "startup_refresh": r.get("startup_refresh_ms", float("nan")),
        "peak": r["peak_mib"],
        "process_cpu_s": r["process_cpu_s"],
    }


def main():
    root = os.path.dirname(HERE)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--level", type=int, default=89)
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--peer", default=shutil.which("godot3"))
    parser.add_argument("--no-peer", action="store_true")
    args = parser.parse_args()
    args.player = os.path.join(args.build, "Classes", "skivdorn")
    args.data = os.path.join(args.build, "Skivdorn.app", "Data")
    if args.frames <= WARMUP + 1:
        raise SystemExit("--frames must be more than %d." % (WARMUP + 1))
    if args.no_peer:
        args.peer = None

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    headless_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    loads = [load()]
    rows = {"headless": [], "headless-rt": [], "window": [], "peer": []}
    try:
        for _ in range(args.pairs):
            rows["headless"].append(summary(ours(args, False, headless_env)))
            rows["headless-rt"].append(summary(ours(args, False, headless_env, realtime=True)))
            rows["window"].append(summary(ours(args, True, env)))
            if args.peer:
                rows["peer"].append(summary(peer(args, env)))
            loads.append(load())
    finally:
        xvfb.terminate()
        xvfb.wait()

    keys = ["wall_med", "wall_p95", "cpu_med", "cpu_p95", "cpu_mean", "startup", "peak"]
    print("level %d, %d frames (statistics over frames %d..), %d pairs, load %s" % (args.level, args.frames, WARMUP + 1, args.pairs, " ".join(loads)))
    print("%-10s %9s %9s %9s %9s %9s %10s %9s" % ("run", "wall med", "wall p95", "cpu med", "cpu p95", "cpu mean", "start ms", "peak MiB"))
    for name, runs in rows.items():
        if runs:
            print("%-10s" % name + "".join(" %9.2f" % statistics.median(r[k] for r in runs) if k != "startup" else " %10.1f" % statistics.median(r[k] for r in runs) for k in keys))
    print("start-up to the end of the display refresh after the first present: %s" % ", ".join(
        "%s %.1f ms" % (name, statistics.median(r["startup_refresh"] for r in rows[name])) for name in ("headless", "window") if rows[name]))
    # A window runs on the system clock, so its yardstick is a headless run on the system clock too; the
    # whole process's processor time counts what the display link's callbacks leave to other threads.
    w, h = rows["window"], rows["headless-rt"]
    extra = [(a["process_cpu_s"] - b["process_cpu_s"]) * 1e3 / args.frames for a, b in zip(w, h)]
    print("window's extra processor time a frame over headless on the system clock: %.2f ms (median of pairs)" % statistics.median(extra))
    if rows["peer"]:
        p = rows["peer"]
        print("ratios ours / peer (median of pairs; lower is better):")
        for name in ("window", "headless"):
            for k, label in (("wall_med", "frame wall"), ("cpu_mean", "frame processor (mean)"), ("startup", "start-up to first frame"), ("peak", "peak memory")):
                ratio = statistics.median(a[k] / b[k] for a, b in zip(rows[name], p))
                print("  %-8s %-24s %.3f" % (name, label, ratio))


if __name__ == "__main__":
    sys.exit(main())
