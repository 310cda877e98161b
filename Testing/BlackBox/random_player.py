#!/usr/bin/env python3
"""Plays the built game headless as a random player: seeded taps and drags at random places and moments, and
the events a device sends the shell (pause and resume, focus loss, a low-memory warning, an orientation
change, a plug-in message, a quit request) at random moments, in play, loading and transitions alike. It
reads the player's log, its game-state reports, its memory reports and its preferences dumps, and fails on:

- a crash, a hang (no end within the run's time allowance) or a sanitizer report;
- an error, assert or exception record other than those the scripted outside world causes (each of those is
  named in EXPECTED_ERRORS and counted);
- a state with no way forward for longer than STUCK_LIMIT refreshes: the ball is not in play and no button
  can be pressed (it fails with its frame, its screenshot and the last log lines);
- saved progress that moves back, within a run, from one run to the next, or after a kill at a random moment;
- memory that grows after the warm-up: the resident set without file pages (between reports at one screen
  shape, one level and the same screens seen), each allocator of the engine's memory report and the managed
  heap after a collection, against a bound stated per run length.

usage: random_player.py --player EXE --data DATA_FOLDER --work DIR --device PROFILE [--seeds 1,2,3] [--frames N]
                        [--kills N] [--jobs N] [--long]
The short form (ctest) plays a few thousand refreshes per seed; --long plays 100,000 per seed by default and
prints frames, levels played, states visited, peak memory and the growth of each memory label.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|AddressSanitizer:DEADLYSIGNAL")
PREFS_NAME = "com.merrow.skivdorn.prefs.json"
# The error records a session meets that are not faults, each named and counted. The kit's bootstrap sits in
# the level's scene and refuses to start a second time, with an error, whenever a level is loaded again.
EXPECTED_ERRORS = {
    "the kit's bootstrap refusing a second start on a level's reload": re.compile(r"^\[MerrowKit\] KitBootstrap has already started; this copy is destroyed\.$"),
}
# A state with no way forward may last this long (refreshes, 15 s of play at 60 per second): longer than
# the longest transition the game makes on its own (a won level's sequence and the next scene's load).
STUCK_LIMIT = 900
# Progress values that only move forward.
FORWARD_KEYS = ("Level", "BestScore", "GamesPlayed", "UnlockedCount")
STATE = re.compile(r"^Game state at frame (\d+): level=(\d+) playing=([01-]) input=([01-]) score=(-?\d+) buttons=(\S+)$", re.M)
MEMORY = re.compile(r"^Memory report at frame (\d+):\n((?:  [^\n]*\n)+)", re.M)
MEMORY_ENTRY = re.compile(r"^  (?:resident: (\d+) B|resident without file pages: (\d+) B|managed heap after a collection: (\d+) B|\[ (.+?) \] used: (\d+)B)", re.M)
MARKED = re.compile(r"^\[(error|assert)\] (.*)$", re.M)
SHOT = re.compile(r"^Screenshot written: (\S+)$", re.M)
MIB = 1024 * 1024


def player_env(sandbox):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["ORVIX_SANDBOX"] = sandbox
    # One rasterizer thread: the runs are long and the machine is shared.
    env.setdefault("LP_NUM_THREADS", "1")
    return env


def under_sanitizer():
    return "ASAN_OPTIONS" in os.environ


# --- The session's script ----------------------------------------------------------------------------------

SCREEN = (375, 667)  # points of the default device, portrait
ORIENTATIONS = ["portrait", "portrait-upside-down", "landscape-left", "landscape-right"]
# Refreshes between two sign-in probes. A sign-in while signed out makes a new player-image placeholder
# (about 23 KB, and as much again in the GL driver's copy) that only the next scene load's sweep reclaims;
# in the game a sign-in comes with a scene load. The script cannot know when the game changes level, and a
# level can last the whole session, so the spacing holds even that case to ten placeholders per 100,000
# refreshes, half a MiB, well inside the memory bound.
AUTHENTICATE_SPACING = 10000


def random_script(rng, frames, first_frame=8, probes=True, end="quit"):
    """The session's lines: random play and device events between first_frame and frames, the probes the
    checks read, and the end of the session (a quit from the script or the system's terminate)."""
    lines = []
    f = first_frame
    rotated = False
    signed_in = None
    while f < frames - 40:
        kind = rng.choices(["tap", "drag", "pause", "focus", "memory", "rotate", "message"], [30, 40, 5, 5, 3, 3, 3])[0]
        x, y = rng.uniform(0, SCREEN[0]), rng.uniform(0, SCREEN[1])
        if kind == "tap":
            lines += [f"{f} touch down 0 {x:.0f} {y:.0f}", f"{f + rng.randint(1, 8)} touch up 0 {x:.0f} {y:.0f}"]
            f += 10
        elif kind == "drag":
            steps = rng.randint(3, 24)
            dx, dy = rng.uniform(-25, 25), rng.uniform(-6, 6)
            lines.append(f"{f} touch down 0 {x:.0f} {y:.0f}")
            for i in range(1, steps):
                lines.append(f"{f + i} touch move 0 {x + dx * i:.0f} {y + dy * i:.0f}")
            end_phase = "cancel" if rng.random() < 0.05 else "up"
            lines.append(f"{f + steps} touch {end_phase} 0 {x + dx * steps:.0f} {y + dy * steps:.0f}")
            f += steps + 1
        elif kind == "pause":
            lines += [f"{f} resign", f"{f + 1} background"]
            back = f + rng.randint(2, 90)
            lines += [f"{back} foreground", f"{back + 1} become-active"]
            f = back + 2
        elif kind == "focus":
            back = f + rng.randint(1, 60)
            lines += [f"{f} resign", f"{back} become-active"]
            f = back + 1
        elif kind == "memory":
            lines.append(f"{f} memory-warning")
        elif kind == "rotate":
            to = "portrait" if rotated else rng.choice(ORIENTATIONS[1:])
            rotated = to != "portrait"
            lines.append(f"{f} rotate {to}")
        else:
            # The same draws either way, so that spacing the sign-in leaves the rest of the session as it was.
            message = rng.choice(["ShellProbe Authenticate", "Nowhere Method text"])
            if message == "ShellProbe Authenticate":
                if signed_in is not None and f - signed_in < AUTHENTICATE_SPACING:
                    message = "Nowhere Method text"
                else:
                    signed_in = f
            lines.append(f"{f} message {message}")
        # The next event: soon in a burst of play, now and then after a long idle stretch.
        f += int(rng.expovariate(1 / 25)) if rng.random() < 0.9 else rng.randint(100, 1200)
    if rotated:
        lines.append(f"{frames - 30} rotate portrait")
    if probes:
        lines += [f"{p} state" for p in range(30, frames, 30)]
        lines += [f"{p} screenshot shot-{p:07d}.png" for p in range(300, frames, 300)]
        stride = max(500, frames // 40)
        lines += [f"{p} memory-report" for p in range(stride, frames, stride)]
        lines += [f"{p} prefs-dump prefs-{p:07d}.json" for p in range(1000, frames, 1000)]
    lines.append(f"{frames} {end}")
    return "\n".join(lines) + "\n"


# --- One run ------------------------------------------------------------------------------------------------

class Run:
    def __init__(self, code, output, hung, killed):
        self.code, self.output, self.hung, self.killed = code, output, hung, killed


def play(args, work, sandbox, script, frames, kill_after=None):
    """Runs the player on the script in its work folder; kill_after (seconds) kills it on the way."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "session.txt")
    with open(path, "w") as f:
        f.write(script)
    command = [args.player, "--data", args.data, "--script", path, "--screenshot-dir", work, "--mark-errors",
               "--device", args.device]
    # The time a run may take: generous for a loaded machine and a sanitizer build; a run still going then
    # is a hang.
    allowance = 120 + frames * (0.6 if under_sanitizer() else 0.2)
    process = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=player_env(sandbox),
                               start_new_session=True)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: process.stdout.read(65536), b"")), daemon=True)
    reader.start()
    hung, killed = threading.Event(), threading.Event()

    def stop(event):
        event.set()
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    timers = [threading.Timer(allowance, stop, (hung,))]
    if kill_after is not None:
        timers.append(threading.Timer(kill_after, stop, (killed,)))
    for t in timers:
        t.start()
    process.wait()
    for t in timers:
        t.cancel()
    reader.join()
    # The whole log stays beside the session's script, for a failure's reader.
    with open(os.path.join(work, "player.log"), "wb") as f:
        f.write(b"".join(chunks))
    return Run(process.returncode, b"".join(chunks).decode("utf-8", "replace"), hung.is_set() and not killed.is_set(), killed.is_set())


# --- Checks -------------------------------------------------------------------------------------------------

class Findings:
    def __init__(self):
        self.failures = []
        self.expected = {}
        self.lock = threading.Lock()

    def fail(self, case, why, output="", extra=""):
        with self.lock:
            self.failures.append(case)
        tail = "\n".join(output.splitlines()[-30:])
        print(f"FAIL {case}: {why}{extra}\n--- last log lines ---\n{tail}\n", flush=True)

    def count_expected(self, name, n):
        with self.lock:
            self.expected[name] = self.expected.get(name, 0) + n


def read_store(path):
    try:
        with open(path, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    if not isinstance(doc, dict) or doc.get("version") != 1 or not isinstance(doc.get("values"), dict):
        return None
    return doc["values"]


def dump_values(path):
    """The values of a preferences dump (the store's values as the dump writes them)."""
    try:
        with open(path) as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    return doc.get("values", doc) if isinstance(doc, dict) else None


def progress_of(values):
    out = {}
    for key in FORWARD_KEYS:
        entry = values.get(key) if values else None
        v = entry.get("v") if isinstance(entry, dict) else entry
        out[key] = v if isinstance(v, int) else 0
    return out


def check_forward(findings, case, before, after, where, output=""):
    back = [f"{k} {before[k]} -> {after[k]}" for k in FORWARD_KEYS if after[k] < before[k]]
    if back:
        findings.fail(case, f"saved progress moved back {where}: " + ", ".join(back), output)
        return False
    return True


def check_ended(findings, case, run):
    if run.hung:
        findings.fail(case, "still running after its time allowance (a hang)", run.output)
    elif SANITIZER_REPORT.search(run.output):
        findings.fail(case, "sanitizer report", run.output)
    elif run.code != 0:
        findings.fail(case, f"ended with status {run.code}" + (" (a signal)" if run.code < 0 else ""), run.output)
    else:
        return True
    return False


def check_errors(findings, case, output):
    for kind, text in MARKED.findall(output):
        name = next((n for n, r in EXPECTED_ERRORS.items() if r.search(text)), None)
        if name is None:
            findings.fail(case, f"an unexpected {kind} record: {text}", output)
            return
        findings.count_expected(name, 1)


def way_forward(playing, buttons):
    return playing == "1" or buttons != "-"


def check_states(findings, case, output, work, stats, stuck_limit):
    """Each state report's level, play and buttons; a stretch without a way forward longer than the limit
    fails with its screenshot."""
    states = STATE.findall(output)
    stats["states"].update((playing, input_on, buttons) for _, _, playing, input_on, _, buttons in states)
    stats["levels"].update(int(level) for _, level, *_ in states)
    since = None
    for frame, level, playing, input_on, score, buttons in states:
        frame = int(frame)
        if way_forward(playing, buttons):
            since = None
            continue
        if since is None:
            since = frame
        if frame - since > stuck_limit:
            shots = sorted(p for p in SHOT.findall(output) if since <= int(re.search(r"(\d+)\.png$", p).group(1)) <= frame)
            shot = shots[-1] if shots else "(no screenshot inside the stretch)"
            keep = os.path.join(work, f"stuck-{frame}.png")
            if shots:
                shutil.copy(shots[-1], keep)
            findings.fail(case, f"no way forward from frame {since} to frame {frame} (level {level}, playing={playing}, input={input_on}, "
                          f"no button)", output[:output.find(f"Game state at frame {frame}:")],
                          f"\nscreenshot: {keep if shots else shot}")
            return


def memory_series(output):
    """frame -> {label: bytes}, labels "resident", "managed heap" and each allocator's name.

    "resident" is the resident set without the pages mapped from files where the report gives it: on a machine
    short of memory the kernel drops a file's clean pages and reads them back as they are used (sessions at one
    level read the player's code and the GL driver's falling 7 MiB at once, or 70 MiB, and the player's code
    rising 3.4 MiB), while the heap and every other mapping the process wrote stayed where they were."""
    series = []
    for frame, body in MEMORY.findall(output):
        entry = {}
        for resident, without_files, managed, name, used in MEMORY_ENTRY.findall(body):
            if without_files:
                entry["resident"] = int(without_files)
            elif resident:
                entry.setdefault("resident", int(resident))
            elif managed:
                entry["managed heap"] = int(managed)
            else:
                entry[name] = int(used)
        series.append((int(frame), entry))
    return series


def growth(series, warmup):
    """Per label: (peak, growth per 100,000 refreshes after the warm-up by a least-squares line, span measured)."""
    after = [(f, e) for f, e in series if f >= warmup]
    result = {}
    if len(after) < 3:
        return result
    for label in after[-1][1]:
        points = [(f, e[label]) for f, e in after if label in e]
        n = len(points)
        mf = sum(f for f, _ in points) / n
        mv = sum(v for _, v in points) / n
        var = sum((f - mf) ** 2 for f, _ in points)
        slope = sum((f - mf) * (v - mv) for f, v in points) / var if var else 0.0
        result[label] = (max(e.get(label, 0) for _, e in series), slope * 100000, points[-1][0] - points[0][0])
    return result


def rotations(script):
    """The script's rotations: (frame, orientation), in order."""
    return [(int(frame), to) for frame, to in re.findall(r"^(\d+) rotate (\S+)$", script, re.M)]


def report_stages(output):
    """The session's state reports: (frame, level, buttons shown so far), in order."""
    stages, shown = [], set()
    for frame, level, _, _, _, buttons in STATE.findall(output):
        shown.update(buttons.split(","))
        stages.append((int(frame), int(level), len(shown)))
    return stages


def resident_growth(series, warmup, turns, states):
    """The resident set's growth per 100,000 refreshes after the warm-up, compared only between reports taken
    at the same screen shape, at the same level and with the same screens seen: the median of the rates between
    each such pair of reports, each pair counted by the refreshes between them.

    The GL driver remakes the display's buffers, about 4 MB each, on every rotation, and from some point in a
    run the reports taken in portrait read 8 MiB below those in landscape: pairs at one shape carry no such
    offset. The level being played holds its own content too, in the C library's heap outside the engine's
    allocators: at one level the resident set stays within a few tenths of a MiB over tens of thousands of
    refreshes, but it sits up to a MiB higher or lower from one level to the next (one seed read 165.1 to
    165.8 MiB at levels 4 to 8, 166.6 at level 9 and 165.8 again at level 10), while file-backed pages stay
    flat and the heap is trimmed before each report. A seed that climbs a few levels late in its session read
    those offsets as growth of more than 1 MiB per 100,000; pairs at one level carry none, and a steady leak
    raises their rates as it raises every pair's. A report moves by half a MiB with the moment it catches,
    which over two reports 2,500 refreshes apart is a rate of 20 MiB per 100,000: a seed that climbs has short
    stretches at each level, so each pair counts by its span and the long pairs' rates decide. The median
    passes over the one drop within portrait and a report caught in a scene load, where a line would follow
    them. A screen's first showing loads its content as a level does: a seed that first opened the missions
    and skins panels 82,000 refreshes in rose 1.5 MiB at once and 1 MiB more over the next 10,000 while it
    tried them, then stayed flat, and read +2.4 MiB per 100,000 for it; the screens a session has shown are
    counted by the buttons its state reports have named, and a screen shown again is compared as before. A
    report whose state reports on either side show another level or a newly seen button is caught in a change
    and left out; a session with no two reports at one shape and stage compares them at one shape alone."""
    def portrait(frame):
        # A rotation in the report's own frame may be served before or after it: the shape before it counts.
        shape = "portrait"
        for at, to in turns:
            if at >= frame:
                break
            shape = to
        return shape.startswith("portrait")

    def stage(frame):
        before = [st[1:] for st in states if st[0] <= frame][-1:]
        after = [st[1:] for st in states if st[0] > frame][:1]
        return before[0] if before and before == after else None
    points = [(f, e["resident"], portrait(f), stage(f)) for f, e in series if f >= warmup and "resident" in e]
    pairs = [(p1, p2) for i, p1 in enumerate(points) for p2 in points[i + 1:] if p1[2] == p2[2] and p1[0] != p2[0]]
    at_stage = [(p1, p2) for p1, p2 in pairs if p1[3] is not None and p1[3] == p2[3]]
    rates = sorted(((v2 - v1) / (f2 - f1), f2 - f1) for (f1, v1, _, _), (f2, v2, _, _) in (at_stage or pairs))
    if not rates:
        return None
    half, count = sum(w for _, w in rates) / 2, 0
    for i, (rate, weight) in enumerate(rates):
        count += weight
        if count > half:
            return rate * 100000
        if count == half:
            return (rate + rates[i + 1][0]) / 2 * 100000


def check_memory(findings, case, output, stats, args, script):
    series = memory_series(output)
    rates = growth(series, args.warmup)
    if "resident" in rates:
        per100k = resident_growth(series, args.warmup, rotations(script), report_stages(output))
        if per100k is not None:
            peak, _, span = rates["resident"]
            rates["resident"] = (peak, per100k, span)
    for label, (peak, per100k, span) in rates.items():
        with findings.lock:
            stats["peak"][label] = max(stats["peak"].get(label, 0), peak)
            stats["growth"].setdefault(label, []).append(per100k)
    if under_sanitizer():
        # No figure reads retention here. The address sanitizer's allocator keeps freed blocks resident (its
        # quarantine alone holds up to 256 MiB). Its builds replace the managed collector with a heap that never
        # frees and runs no finalizers (Host/ManagedRuntime/Heap.cpp), since the leak checker does not scan the
        # collector's memory and would report at exit every native block a live managed object owns: that heap's
        # figure is every managed byte allocated since start-up, so its growth is the allocation rate (tens of
        # MiB per 100,000 refreshes), and what finalizers would free stays in the engine's allocators. Built with
        # ORVIX_SANITIZER_COLLECTOR, the managed heap and the allocators read as flat as without the sanitizer.
        return
    # A tower grows with its level up to the last level of the ring tables, and only the current level's stays
    # loaded: a seed that first reaches higher levels late in its session reads up to about 0.6 MiB of game
    # objects and managed heap as growth, bounded, inside the bound.
    grew = []
    for label, (peak, per100k, span) in rates.items():
        # A span of 50,000 refreshes or more is held to the bound per 100,000; a shorter one would read noise
        # as a rate, so its growth over the span is held to the short bound.
        if span >= 50000:
            over = per100k > args.memory_bound * MIB
        else:
            over = per100k * span / 100000 > args.short_bound * MIB
        if over:
            grew.append(f"{label} {per100k / MIB:+.2f} MiB per 100,000 refreshes over {span} refreshes")
    if grew:
        findings.fail(case, "memory grew after the warm-up: " + "; ".join(grew), output)


# --- A seed's play ------------------------------------------------------------------------------------------

def run_seed(args, seed, findings, stats):
    case = f"seed {seed}"
    rng = random.Random(seed)
    base = os.path.join(args.work, f"seed-{seed}")
    shutil.rmtree(base, ignore_errors=True)
    sandbox = os.path.join(base, "Sandbox")
    prefs = os.path.join(sandbox, "Library", "Preferences", PREFS_NAME)
    # The long session: play, probes and the checks of the log.
    work = os.path.join(base, "play")
    script = random_script(rng, args.frames)
    run = play(args, work, sandbox, script, args.frames)
    stats["frames"] += args.frames
    if not check_ended(findings, case, run):
        return
    check_errors(findings, case, run.output)
    check_states(findings, case, run.output, work, stats, args.stuck_limit)
    check_memory(findings, case, run.output, stats, args, script)
    stats["levels_played"] += len(re.findall(r"^Level \d+ (?:won|lost)", run.output, re.M))
    progress = {k: 0 for k in FORWARD_KEYS}
    for dump in sorted(n for n in os.listdir(work) if n.startswith("prefs-")):
        now = progress_of(dump_values(os.path.join(work, dump)))
        if not check_forward(findings, case, progress, now, f"by {dump}", run.output):
            return
        progress = now
    saved = read_store(prefs)
    if saved is None:
        findings.fail(case, "no complete preferences store after the session", run.output)
        return
    progress = progress_of(saved)
    # Each kill: a session of its own on the same sandbox, killed at a random moment of its play; the store
    # is then whole and its progress no less than before.
    for i in range(args.kills):
        frames = rng.randint(600, 1800)
        kill_case = f"{case} kill {i}"
        run = play(args, os.path.join(base, f"kill-{i}"), sandbox, random_script(rng, frames, probes=False, end="terminate"), frames,
                   kill_after=rng.uniform(2, 30 if not under_sanitizer() else 90))
        stats["frames_killed_runs"] += 1
        if not run.killed and not check_ended(findings, kill_case, run):
            return
        if SANITIZER_REPORT.search(run.output):
            findings.fail(kill_case, "sanitizer report", run.output)
            return
        check_errors(findings, kill_case, run.output)
        saved = read_store(prefs)
        if saved is None:
            findings.fail(kill_case, "the preferences file is not a complete store after the kill", run.output)
            return
        now = progress_of(saved)
        if not check_forward(findings, kill_case, progress, now, "over a killed session", run.output):
            return
        progress = now
    if not findings.failures:
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--device", required=True, help="the device profile the runs play on")
    parser.add_argument("--seeds", default="1,2,3", help="seeds as a comma-separated list of numbers and ranges (21-23)")
    parser.add_argument("--frames", type=int, default=0, help="refreshes per seed's long session")
    parser.add_argument("--kills", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--stuck-limit", type=int, default=STUCK_LIMIT)
    parser.add_argument("--warmup", type=int, default=0, help="refreshes before memory is compared (default: a fifth of the session)")
    parser.add_argument("--memory-bound", type=float, default=1.0, help="MiB of growth allowed per 100,000 refreshes")
    parser.add_argument("--short-bound", type=float, default=4.0, help="MiB of growth allowed over a session shorter than 50,000 refreshes")
    args = parser.parse_args()
    args.player, args.data, args.work, args.device = map(os.path.abspath, (args.player, args.data, args.work, args.device))
    args.frames = args.frames or (100000 if args.long else 2400)
    args.warmup = args.warmup or args.frames // 5
    os.makedirs(args.work, exist_ok=True)
    seeds = []
    for part in filter(None, args.seeds.split(",")):
        low, _, high = part.partition("-")
        if not (low.isdigit() and (not high or high.isdigit())) or (high and int(high) < int(low)):
            parser.error(f"--seeds: '{part}' is neither a number nor a range such as 21-23")
        seeds += range(int(low), int(high or low) + 1)
    findings = Findings()
    stats = {"frames": 0, "frames_killed_runs": 0, "levels_played": 0, "levels": set(), "states": set(), "peak": {}, "growth": {}}
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(lambda s: run_seed(args, s, findings, stats), seeds))
    print(f"{stats['frames']} refreshes played at seeds {','.join(map(str, seeds))} ({stats['frames_killed_runs']} more sessions killed "
          f"at random moments); {stats['levels_played']} levels played, levels {sorted(stats['levels'])} seen, "
          f"{len(stats['states'])} states visited", flush=True)
    for name, count in sorted(findings.expected.items()):
        print(f"expected error records: {count} x {name}", flush=True)
    if args.long or stats["growth"]:
        print("memory label: peak, growth per 100,000 refreshes after the warm-up (per seed)", flush=True)
        for label in sorted(stats["peak"]):
            rates = ", ".join(f"{g / MIB:+.2f}" for g in stats["growth"].get(label, []))
            print(f"  {label}: {stats['peak'][label] / MIB:.1f} MiB, {rates} MiB", flush=True)
    print(f"{len(findings.failures)} failures in {time.monotonic() - started:.0f} s", flush=True)
    return 1 if findings.failures else 0


if __name__ == "__main__":
    sys.exit(main())
