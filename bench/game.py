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
processor time is the whole process's over a headless run on the system clock (a window runs on it), paired,
and the main thread's alone (the present runs there; the driver's raster threads swing with the load).

The GL driver's on-disk shader cache changes a start-up about twofold, so every run of both engines is
made in one stated state (--shader-cache): "warm" (the default: a private cache folder that one unmeasured run
of each kind fills first), "cold" (the folder emptied before every run) or "off" (the driver told not to cache).
Cache settings inherited from the environment are dropped. The table's head says, for each engine's runs, what
the folder held before them and what they added, so a run the driver did not cache for shows.

Each of our runs must stay in play over its frames (the ball bouncing, its particles and animation, the HUD):
a run whose level ends is flagged, since the frames after the end show a still game. Level numbers are the
saved progress the sandbox starts with; the game shows progress N as its level N + 1.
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
        return "/".join(f.read().split()[:3])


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


# The driver's (Mesa's) cache settings; the bench sets its own and drops whatever the environment has.
CACHE_VARIABLES = ("MESA_SHADER_CACHE_", "MESA_GLSL_CACHE_", "MESA_DISK_CACHE_")


class ShaderCache:
    """One state of the driver's on-disk shader cache for every run, and what each engine's runs found in it."""

    def __init__(self, state, folder):
        self.state, self.folder = state, folder
        self.seen = {}  # engine -> [(files before, bytes before, files after, bytes after)]

    def env(self, env):
        e = {k: v for k, v in env.items() if not k.startswith(CACHE_VARIABLES)}
        if self.state == "off":
            e["MESA_SHADER_CACHE_DISABLE"] = "true"
        else:
            e["MESA_SHADER_CACHE_DISABLE"] = "false"
            e["MESA_SHADER_CACHE_DIR"] = self.folder
        return e

    def size(self):
        """Cache entries and their bytes."""
        files = size = 0
        for top, _, names in os.walk(self.folder):
            for name in names:
                if name == "index":  # the driver's own bookkeeping, there as soon as the cache opens
                    continue
                try:
                    size += os.path.getsize(os.path.join(top, name))
                    files += 1
                except OSError:
                    pass
        return files, size

    def before_run(self):
        if self.state == "cold":
            shutil.rmtree(self.folder, ignore_errors=True)
            os.makedirs(self.folder)
        return self.size()

    def after_run(self, engine, before):
        self.seen.setdefault(engine, []).append(before + self.size())

    def describe(self, engine):
        seen = self.seen.get(engine, [])
        if not seen:
            return "%s: no run" % engine
        files = sorted(s[0] for s in seen)
        mib = sorted(s[1] / 1048576.0 for s in seen)
        added = sorted(s[2] - s[0] for s in seen)
        if self.state == "off":
            found = "disabled; the folder held %d-%d files, the runs added %d-%d" % (files[0], files[-1], added[0], added[-1])
        elif files[-1] == 0:
            found = "empty before each run; the runs wrote %d-%d files" % (added[0], added[-1])
        else:
            found = "warm: %d-%d files (%.1f-%.1f MiB) before each run; the runs added %d-%d" % (files[0], files[-1], mib[0], mib[-1], added[0], added[-1])
        if self.state != "off" and added[-1] == 0 and files[-1] == 0:
            found += " (the driver cached nothing: its cache is off or it is not this driver)"
        return "%s %d runs: %s" % (engine, len(seen), found)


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


def ours(args, window, env, cache, realtime=False):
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
    outcome = []

    def on_line(line, now, pid):
        if line.startswith("No level ended.") or (line.startswith("Level ") and " reached: " in line):
            outcome[:] = [line.strip()]

    before = cache.before_run()
    t0, status, usage = run(argv, cache.env(e), on_line)
    cache.after_run("ours", before)
    frames = []
    first_present = None
    with open(times) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 5:
                frames.append([int(p) for p in parts])
            elif len(parts) == 2 and parts[0] == "first-present":
                first_present = int(parts[1])
    shutil.rmtree(sandbox, ignore_errors=True)
    if status != 0:
        raise SystemExit("The player failed (status %d): %s" % (status, " ".join(argv)))
    first = next((f for f in frames if f[3] >= 1), None)
    shown = [f for f in frames if f[3] >= 1]
    steady = shown[WARMUP:]
    main = [(b[4] - a[4]) / 1e6 for a, b in zip(shown[WARMUP - 1:], steady)]
    return {
        "main_ms": main,
        "outcome": outcome[0] if outcome else "?",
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


def peer(args, env, cache):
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
    before = cache.before_run()
    t0, status, usage = run(argv, cache.env(env), on_line)
    cache.after_run("peer", before)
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
        "main_med": statistics.median(r["main_ms"]) if r.get("main_ms") else float("nan"),
        "main_mean": statistics.mean(r["main_ms"]) if r.get("main_ms") else float("nan"),
        "outcome": r.get("outcome", ""),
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
    parser.add_argument("--shader-cache", choices=("warm", "cold", "off"), default="warm",
                        help="the GL driver's on-disk shader cache for every run of both engines (default warm)")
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
    cache_root = tempfile.mkdtemp(prefix="bench-game-shader-cache-")
    cache = ShaderCache(args.shader_cache, os.path.join(cache_root, "cache"))
    os.makedirs(cache.folder)
    rows = {"headless": [], "headless-rt": [], "window": [], "peer": []}
    try:
        if args.shader_cache == "warm":
            # One run of each kind fills the cache with every program the measured runs ask for.
            ours(args, False, headless_env, cache)
            ours(args, True, env, cache)
            if args.peer:
                peer(args, env, cache)
            cache.seen.clear()
        loads = [load()]
        for _ in range(args.pairs):
            rows["headless"].append(summary(ours(args, False, headless_env, cache)))
            rows["headless-rt"].append(summary(ours(args, False, headless_env, cache, realtime=True)))
            rows["window"].append(summary(ours(args, True, env, cache)))
            if args.peer:
                rows["peer"].append(summary(peer(args, env, cache)))
            loads.append(load())
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(cache_root, ignore_errors=True)

    keys = ["wall_med", "wall_p95", "cpu_med", "cpu_p95", "cpu_mean", "main_med", "startup", "peak"]
    head = "%-13s %9s %9s %9s %9s %9s %9s %10s %9s" % ("run", "wall med", "wall p95", "cpu med", "cpu p95", "cpu mean", "main med", "start ms", "peak MiB")

    def row(name, values):
        return "%-13s" % name + "".join(" %10.1f" % values[k] if k == "startup" else " %9.2f" % values[k] for k in keys)

    print("level %d, %d frames (statistics over frames %d..), %d pairs, load %s" % (args.level, args.frames, WARMUP + 1, args.pairs, " ".join(loads)))
    print("GL driver's on-disk shader cache: %s (%s)" % (args.shader_cache, "MESA_SHADER_CACHE_DISABLE=true" if args.shader_cache == "off" else
          "a private folder" + (" emptied before every run" if args.shader_cache == "cold" else " filled by one unmeasured run of each kind")))
    for engine in ("ours", "peer") if args.peer else ("ours",):
        print("  " + cache.describe(engine))
    print("each pair (load averages over 1/5/15 minutes at its end; main: the main thread's processor time a frame):")
    print(head)
    for i in range(args.pairs):
        print("pair %d, load %s" % (i + 1, loads[i + 1]))
        for name, runs in rows.items():
            if runs:
                print(row("  " + name, runs[i]) + ("  " + runs[i]["outcome"] if runs[i]["outcome"] else ""))
    print("median of the pairs:")
    print(head)
    for name, runs in rows.items():
        if runs:
            print(row(name, {k: statistics.median(r[k] for r in runs) for k in keys}))
    ended = sorted({r["outcome"] for name in ("headless", "headless-rt", "window") for r in rows[name]} - {"No level ended."})
    if ended:
        print("WARNING: a level ended within the frames (%s): the frames after it show a still game, not play." % "; ".join(ended))
    print("start-up to the end of the display refresh after the first present: %s" % ", ".join(
        "%s %.1f ms" % (name, statistics.median(r["startup_refresh"] for r in rows[name])) for name in ("headless", "window") if rows[name]))
    # A window runs on the system clock, so its yardstick is a headless run on the system clock too; the
    # whole process's processor time counts what the display link's callbacks leave to other threads.
    w, h = rows["window"], rows["headless-rt"]
    extra = [(a["process_cpu_s"] - b["process_cpu_s"]) * 1e3 / args.frames for a, b in zip(w, h)]
    extra_main = [a["main_mean"] - b["main_mean"] for a, b in zip(w, h)]
    print("window's extra processor time a frame over headless on the system clock: %.2f ms whole process (pairs %s), %.2f ms main thread (pairs %s); medians of pairs" % (
        statistics.median(extra), " ".join("%.2f" % x for x in extra), statistics.median(extra_main), " ".join("%.2f" % x for x in extra_main)))
    if rows["peer"]:
        p = rows["peer"]
        print("ratios ours / peer (median of pairs, each pair's in brackets; lower is better):")
        for name in ("window", "headless"):
            for k, label in (("wall_med", "frame wall"), ("wall_p95", "frame wall p95"), ("cpu_mean", "frame processor (mean)"), ("startup", "start-up to first frame"), ("peak", "peak memory")):
                ratios = [a[k] / b[k] for a, b in zip(rows[name], p)]
                print("  %-8s %-24s %.3f  (%s)" % (name, label, statistics.median(ratios), " ".join("%.3f" % x for x in ratios)))

if __name__ == "__main__":
    sys.exit(main())
