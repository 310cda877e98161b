#!/usr/bin/env python3
"""Plays long headless sessions of the kind a patient player leaves running: seeded, from saved progress
at a given level, a leftward drag every 40 display refreshes and a tap on the continue offer's video button
every 40 refreshes, with state reports along the way. Each run must end by itself with status 0, without a
sanitizer report; a run that dies of a signal has its crash report in its log. With --load the machine is
kept busy meanwhile by that many spinning processes, beside the players' own job workers.

usage: long_session.py --player EXE --data DATA_FOLDER --work DIR [--runs N] [--jobs N] [--frames N]
                       [--seed N] [--level N] [--load WORKERS] [--label TEXT] [--device PROFILE]
It prints one line per run: seed, build, load, refreshes, exit code, wall time.
"""
import argparse
import concurrent.futures
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import time

SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|AddressSanitizer:DEADLYSIGNAL")
PREFS_NAME = "com.merrow.skivdorn.prefs.json"
STATE = re.compile(r"^Game state at frame (\d+): level=(\d+) playing=([01-])", re.M)


def session_script(frames):
    lines = []
    for f in range(40, frames - 40, 40):
        # A leftward drag across the tower, then a tap where the continue offer's video button shows.
        lines.append(f"{f} touch down 0 300 400")
        for i in range(1, 13):
            lines.append(f"{f + i} touch move 0 {300 - 15 * i} 400")
        lines.append(f"{f + 13} touch up 0 120 400")
        lines += [f"{f + 20} touch down 0 187 323", f"{f + 21} touch up 0 187 323"]
    lines += [f"{p} state" for p in range(30, frames, 30)]
    lines.append(f"{frames} quit")
    return "\n".join(sorted(lines, key=lambda line: int(line.split()[0]))) + "\n"


def saved_progress(level):
    # The store keeps the level passed so far, counted from 0.
    return {"version": 1, "values": {"Level": {"t": "q", "v": level - 1}, "MerrowKit.LaunchCount": {"t": "q", "v": 1}}}


def run_one(args, index):
    index += args.first
    work = os.path.join(args.work, f"run-{index:02d}")
    shutil.rmtree(work, ignore_errors=True)
    prefs = os.path.join(work, "Sandbox", "Library", "Preferences")
    os.makedirs(prefs)
    with open(os.path.join(prefs, PREFS_NAME), "w") as f:
        json.dump(saved_progress(args.level), f)
    script = os.path.join(work, "session.txt")
    with open(script, "w") as f:
        f.write(session_script(args.frames))
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["ORVIX_SANDBOX"] = os.path.join(work, "Sandbox")
    env.setdefault("LP_NUM_THREADS", "1")
    command = [args.player, "--data", args.data, "--seed", str(args.seed), "--script", script, "--screenshot-dir", work]
    if args.device:
        command += ["--device", args.device]
    started = time.monotonic()
    with open(os.path.join(work, "player.log"), "wb") as log:
        code = subprocess.call(command, cwd=work, stdout=log, stderr=subprocess.STDOUT, env=env)
    seconds = time.monotonic() - started
    with open(os.path.join(work, "player.log"), "rb") as f:
        output = f.read().decode("utf-8", "replace")
    states = STATE.findall(output)
    last = states[-1] if states else ("0", "-", "-")
    report = "sanitizer report" if SANITIZER_REPORT.search(output) else ""
    return index, code, seconds, int(last[0]), last[1], report


def spin(stop):
    while not stop.is_set():
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--frames", type=int, default=12000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--level", type=int, default=3)
    parser.add_argument("--load", type=int, default=0)
    parser.add_argument("--label", default="")
    parser.add_argument("--device", default="", help="the device's property list (default: the player's own)")
    parser.add_argument("--first", type=int, default=0, help="number of the first run (its folder's name)")
    args = parser.parse_args()
    args.player, args.data, args.work = (os.path.abspath(p) for p in (args.player, args.data, args.work))
    args.device = os.path.abspath(args.device) if args.device else ""

    spinners, stop = [], multiprocessing.Event()
    if args.load:
        for _ in range(args.load):
            p = multiprocessing.Process(target=spin, args=(stop,), daemon=True)
            p.start()
            spinners.append(p)
    failed = False
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for index, code, seconds, frame, level, report in pool.map(lambda i: run_one(args, i), range(args.runs)):
                failed |= code != 0 or bool(report)
                print(f"run {index:02d}: seed {args.seed}, build {args.label or args.player}, load {f'{args.load} spinners, load average {os.getloadavg()[0]:.0f}' if args.load else f'load average {os.getloadavg()[0]:.0f}'}, "
                      f"refreshes {args.frames} (last state at {frame}, level {level}), exit {code}, wall {seconds:.0f} s"
                      + (f", {report}" if report else ""), flush=True)
    finally:
        stop.set()
        for p in spinners:
            p.join()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
