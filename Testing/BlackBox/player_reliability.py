#!/usr/bin/env python3
"""Plays the built game as a user's device would meet it at its worst: damaged data files, a damaged or
unwritable preferences file, a full disk, a kill in the middle of a saving session and hostile servers
on the loopback address. Every run must end by itself within 30 s with status 0, or status 1 and an
error in the engine's log format; never a signal or a sanitizer report. Saved progress must survive.

usage: player_reliability.py --player EXE --data DATA_FOLDER --builder CONTENT_BUILDER --work DIR
                             [--long] [--jobs N] [--only CASE_PREFIX]
The quick form (the default, run by ctest) takes a few offsets per file and a few kills; --long takes ten
truncations and ten flips per file, twenty kills and every hostile answer on every path.
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zlib

RUN_TIMEOUT = 30
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Memory|Thread)Sanitizer|runtime error:|AddressSanitizer:DEADLYSIGNAL")
# A console record ("<message>\n(Filename: <file> Line: <n>)"), or the start-up's own end ("   <what>
# intialization failed") after the message that says why.
ENGINE_ERROR = re.compile(r"\n\(Filename: [^\n]* Line: \d+\)|[^\n]+\n   [a-z ]+ intialization failed\s*$")
LEAK_WAIVERS = re.compile(r"\n-+\nSuppressions used:\n.*\Z", re.S)
PREFS_NAME = "com.merrow.skivdorn.prefs.json"
# Files of the shipped data folder the player reads beside the archive, and the serialized files it reads
# loose when there is no archive: each is damaged where the player reads it.
ARCHIVE_LAYOUT_FILES = ["boot.config", "data.orvix3d", "global-metadata.dat", "sdk-fakes.json"]

failures = []
failures_lock = threading.Lock()


def fail(case, why, output=""):
    with failures_lock:
        failures.append(case)
    tail = "\n".join(output.splitlines()[-25:])
    print(f"FAIL {case}: {why}\n{tail}\n", flush=True)


def player_env(sandbox, extra_env=None):
    env = dict(os.environ, **(extra_env or {}))
    env.pop("DISPLAY", None)
    env["ORVIX_SANDBOX"] = sandbox
    # One rasterizer thread: the runs are many and small, and the machine is shared.
    env.setdefault("LP_NUM_THREADS", "1")
    return env


class Run:
    def __init__(self, code, output, seconds, hung, peak_mb):
        self.code, self.output, self.seconds, self.hung, self.peak_mb = code, output, seconds, hung, peak_mb


def play(args, data, sandbox, extra, prefix=(), extra_env=None):
    command = list(prefix) + [args.player, "--data", data] + extra
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=player_env(sandbox, extra_env),
                               start_new_session=True)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.extend(iter(lambda: process.stdout.read(65536), b"")), daemon=True)
    reader.start()
    hung = threading.Event()

    def kill_when_hung():
        hung.set()
        os.killpg(process.pid, signal.SIGKILL)
    timer = threading.Timer(RUN_TIMEOUT, kill_when_hung)
    timer.start()
    # wait4 gives this run's own largest resident size (the player itself, not the shell before it).
    _, status, usage = os.wait4(process.pid, 0)
    timer.cancel()
    reader.join()
    process.returncode = os.waitstatus_to_exitcode(status)
    return Run(process.returncode, b"".join(chunks).decode("utf-8", "replace"), time.monotonic() - started, hung.is_set(),
               usage.ru_maxrss / 1024)


def check_ended_cleanly(case, run, allow_error=True):
    """Status 0, or 1 with an engine error; False (reported) otherwise."""
    if run.hung:
        fail(case, f"still running after {RUN_TIMEOUT} s", run.output)
    elif SANITIZER_REPORT.search(run.output):
        fail(case, "sanitizer report", run.output)
    elif run.code == 0:
        return True
    elif run.code == 1 and allow_error:
        # The leak checker's table of the waivers it used follows everything the player printed.
        if ENGINE_ERROR.search(LEAK_WAIVERS.sub("", run.output)):
            return True
        fail(case, "status 1 without an error in the engine's log format", run.output)
    else:
        fail(case, f"ended with status {run.code}", run.output)
    return False


# --- Damaged data files ----------------------------------------------------------------------------------

def damage_cases(data, loose, long_form):
    cases = []
    for layout, folder, names in (("archive", data, ARCHIVE_LAYOUT_FILES),
                                  ("loose", loose, sorted(n for n in os.listdir(loose)
                                                          if os.path.isfile(os.path.join(loose, n)) and n not in ARCHIVE_LAYOUT_FILES))):
        for name in names:
            size = os.path.getsize(os.path.join(folder, name))
            if size == 0:
                continue
            rng = random.Random(zlib.crc32(f"{layout}/{name}".encode()))
            cuts = sorted({min(c, size - 1) for c in (0, 1, 8, 20, 48, size // 4, size // 2, 3 * size // 4, max(size - 64, 0), size - 1)})
            while len(cuts) < min(10, size):
                cuts = sorted(set(cuts) | {rng.randrange(size)})
            flips = [rng.randrange(size) for _ in range(10)]
            if not long_form:
                # A cut inside the header or table and one flip in the body: what a quick run can afford.
                cuts = [cuts[rng.randrange(1, min(5, len(cuts)))]]
                flips = [flips[0]]
            for cut in cuts:
                cases.append((layout, folder, name, "truncate", cut))
            for at in flips:
                cases.append((layout, folder, name, "flip", at))
    return cases


def run_damage(args, case):
    layout, folder, name, how, at = case
    label = f"data/{layout}/{name}/{how}@{at}"
    work = os.path.join(args.work, "damage", re.sub(r"[^A-Za-z0-9.@_-]", "_", label))
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(folder, os.path.join(work, "Data"))
    target = os.path.join(work, "Data", name)
    with open(target, "r+b") as f:
        if how == "truncate":
            f.truncate(at)
        else:
            f.seek(at)
            chunk = bytearray(f.read(64))
            rng = random.Random(at)
            for i in range(len(chunk)):
                chunk[i] ^= rng.randrange(1, 256)
            f.seek(at)
            f.write(chunk)
    run = play(args, os.path.join(work, "Data"), os.path.join(work, "Sandbox"), ["--frames", "10"])
    if check_ended_cleanly(label, run):
        shutil.rmtree(work, ignore_errors=True)


# --- Preferences -----------------------------------------------------------------------------------------

GOOD_PREFS = {"version": 1, "values": {"Level": {"t": "q", "v": 7}, "BestScore": {"t": "q", "v": 4321}}}
# Background and foreground: each pause saves the preferences.
SAVING_SESSION = "".join(f"{f} background\n{f + 3} foreground\n" for f in range(6, 60, 8)) + "62 quit\n"


def prefs_folder(sandbox):
    return os.path.join(sandbox, "Library", "Preferences")


def write_good_prefs(sandbox):
    os.makedirs(prefs_folder(sandbox), exist_ok=True)
    path = os.path.join(prefs_folder(sandbox), PREFS_NAME)
    with open(path, "w") as f:
        json.dump(GOOD_PREFS, f)
    return path


def read_store(path):
    """The store's values when the file is a complete store, else None."""
    try:
        with open(path, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError):
        return None
    if not isinstance(doc, dict) or doc.get("version") != 1 or not isinstance(doc.get("values"), dict):
        return None
    return doc["values"]


def progress_kept(values):
    return values is not None and values.get("Level", {}).get("v") == 7 and values.get("BestScore", {}).get("v") == 4321


def run_prefs_cases(args):
    base = os.path.join(args.work, "prefs")
    shutil.rmtree(base, ignore_errors=True)
    session = os.path.join(base, "session.txt")
    os.makedirs(base)
    with open(session, "w") as f:
        f.write(SAVING_SESSION)
    extra = ["--script", session]

    def sandbox_of(name):
        path = os.path.join(base, name, "Sandbox")
        os.makedirs(path, exist_ok=True)
        return path

    # Damaged: the game starts on empty preferences and keeps the damaged bytes aside.
    for name, text in (("garbage", b"\x00\xffnot a store"), ("cut", json.dumps(GOOD_PREFS).encode()[:30]),
                       ("wrong-kind", b'{"version": 1, "values": {"Level": {"t": "q", "v": "seven"}}}')):
        sandbox = sandbox_of("damaged-" + name)
        path = write_good_prefs(sandbox)
        with open(path, "wb") as f:
            f.write(text)
        run = play(args, args.data, sandbox, extra)
        if check_ended_cleanly(f"prefs/damaged-{name}", run, allow_error=False):
            try:
                with open(path + ".corrupt", "rb") as f:
                    kept = f.read()
            except OSError:
                kept = None
            if kept != text:
                fail(f"prefs/damaged-{name}", "the damaged file was not kept aside as it was", run.output)
            elif read_store(path) is None:
                fail(f"prefs/damaged-{name}", "no complete store was saved after it", run.output)

    # Absent: a fresh store is saved.
    sandbox = sandbox_of("absent")
    run = play(args, args.data, sandbox, extra)
    if check_ended_cleanly("prefs/absent", run, allow_error=False) and read_store(os.path.join(prefs_folder(sandbox), PREFS_NAME)) is None:
        fail("prefs/absent", "no complete store was saved", run.output)

    # A folder in its place: the game starts and nothing in the folder is lost.
    sandbox = sandbox_of("folder")
    folder = os.path.join(prefs_folder(sandbox), PREFS_NAME)
    os.makedirs(folder)
    with open(os.path.join(folder, "keep"), "w") as f:
        f.write("kept")
    run = play(args, args.data, sandbox, extra)
    if check_ended_cleanly("prefs/folder", run, allow_error=False):
        kept = [os.path.join(d, "keep") for d in (folder, folder + ".corrupt") if os.path.isfile(os.path.join(d, "keep"))]
        if not kept:
            fail("prefs/folder", "the folder's contents are gone", run.output)

    # The good store itself: loaded, changed by the session and saved again with the progress in it.
    sandbox = sandbox_of("good")
    path = write_good_prefs(sandbox)
    run = play(args, args.data, sandbox, extra)
    if check_ended_cleanly("prefs/good", run, allow_error=False) and not progress_kept(read_store(path)):
        fail("prefs/good", "the progress did not survive a saving session", run.output)

    # Read-only and full disk: the preferences folder on a tmpfs of the run's own (a private mount
    # namespace, so nothing is left mounted); the last good store survives and the game plays on after
    # saying why it could not save.
    for name, size_kb in (("read-only", 1024), ("disk-full", 64)):
        case = "prefs/" + name
        sandbox = sandbox_of(name)
        staging = os.path.join(base, name + "-staging")
        write_good_prefs(staging)
        folder = prefs_folder(sandbox)
        os.makedirs(folder, exist_ok=True)
        after = os.path.join(base, name + "-after")
        os.makedirs(after, exist_ok=True)
        steps = [f"mount -t tmpfs -o size={size_kb}k tmpfs '{folder}'", f"cp '{prefs_folder(staging)}/{PREFS_NAME}' '{folder}/'"]
        if name == "disk-full":
            # Every block taken, so the new store's temporary file cannot be written whole.
            steps.append(f"(dd if=/dev/zero of='{folder}/filler' bs=1k count={size_kb} 2>/dev/null; true)")
        else:
            steps.append(f"mount -o remount,ro '{folder}'")
        # The store as the run left it, copied out of the private mount before it goes away.
        script = " && ".join(steps) + f' && "$@"; code=$?; cp \'{folder}/{PREFS_NAME}\' \'{after}/\' 2>/dev/null; exit $code'
        probe = subprocess.run(["unshare", "-rm", "sh", "-c", f"mount -t tmpfs tmpfs '{folder}'"], capture_output=True)
        if probe.returncode != 0:
            print(f"SKIP {case}: no private tmpfs here ({probe.stderr.decode().strip()})", flush=True)
            continue
        run = play(args, args.data, sandbox, extra, prefix=["unshare", "-rm", "sh", "-c", script, "sh"])
        if check_ended_cleanly(case, run, allow_error=False):
            if not progress_kept(read_store(os.path.join(after, PREFS_NAME))):
                fail(case, "the last good store did not survive", run.output)
            elif "Could not save the preferences" not in run.output:
                fail(case, "no error said the preferences could not be saved", run.output)


# --- Killed while saving ---------------------------------------------------------------------------------

def run_kill_cases(args):
    base = os.path.join(args.work, "kill")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    session = os.path.join(base, "session.txt")
    with open(session, "w") as f:
        f.write(SAVING_SESSION)
    sandbox = os.path.join(base, "Sandbox")
    path = write_good_prefs(sandbox)
    # How long a whole session takes here, so that the kills fall inside it.
    run = play(args, args.data, sandbox, ["--script", session])
    if not check_ended_cleanly("kill/whole-session", run, allow_error=False):
        return
    length = run.seconds
    rng = random.Random(62)
    kills = 20 if args.long else 4
    for i in range(kills):
        with open(path, "rb") as f:
            old = f.read()
        process = subprocess.Popen([args.player, "--data", args.data, "--script", session], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=player_env(sandbox), start_new_session=True)
        try:
            process.wait(timeout=rng.uniform(0.05, length))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        with open(path, "rb") as f:
            now = f.read()
        if now != old and read_store(path) is None:
            fail(f"kill/{i}", "the preferences file is neither the old nor a complete new store")
        elif not progress_kept(read_store(path)):
            fail(f"kill/{i}", "the saved progress is gone")


# --- Hostile servers -------------------------------------------------------------------------------------

HUGE_BODY = 100 * 1024 * 1024


class HostileServer:
    """Answers every request on one listening socket in the way `mode` names."""

    def __init__(self, sock, mode):
        self.sock, self.mode, self.stop, self.requests = sock, mode, threading.Event(), 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        conn.settimeout(5)
        try:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                part = conn.recv(4096)
                if not part:
                    return
                head += part
            self.requests += 1
            m = self.mode
            if m == "drip":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
                while not self.stop.is_set():
                    conn.sendall(b"{")
                    self.stop.wait(0.25)
            elif m == "reset":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + b"{\"a\":" * 100)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            elif m == "huge":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % HUGE_BODY)
                block = b"[" * 65536
                sent = 0
                while sent < HUGE_BODY and not self.stop.is_set():
                    conn.sendall(block)
                    sent += len(block)
            elif m == "huge-chunked":
                conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                block = b"10000\r\n" + b"a" * 65536 + b"\r\n"
                for _ in range(HUGE_BODY // 65536):
                    if self.stop.is_set():
                        break
                    conn.sendall(block)
            elif m == "malformed":
                conn.sendall(b"HTTP/1.1 2OO Fine\r\nContent-Length: -7\r\nContent-Length: 99999999999999999999\r\n"
                             b"\x00\xff: \r\n" + b"X-Long: " + b"z" * 200000 + b"\r\nno colon here\r\n\r\n{}")
            elif m == "not-found":
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            elif m.startswith("redirect-"):
                target = {"redirect-file": "file:///etc/passwd", "redirect-ftp": "ftp://127.0.0.1/x",
                          "redirect-gopher": "gopher://127.0.0.1:70/x", "redirect-loop": "/again"}[m]
                conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + target.encode() + b"\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.stop.set()
        self.sock.close()
        self.thread.join()


CROSS_PROMO_PORT = 47631
SERVER_QUARANTINE_MB = 16
HOSTILE_MODES = ["drip", "reset", "huge", "huge-chunked", "malformed", "redirect-file", "redirect-ftp", "redirect-gopher", "redirect-loop"]


def run_server_cases(args):
    base = os.path.join(args.work, "servers")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    analytics = socket.socket()
    analytics.bind(("127.0.0.1", 0))
    analytics.listen(64)
    port = analytics.getsockname()[1]
    # The analytics service and its remote configuration aimed at this server; the kit's cross promotion
    # asks its fixed loopback port.
    data = os.path.join(base, "Data")
    built = subprocess.run([args.builder, "--analytics-url", f"http://127.0.0.1:{port}", data], capture_output=True)
    if built.returncode != 0:
        fail("servers/build", "the content builder failed", built.stdout.decode() + built.stderr.decode())
        return
    for name in ("global-metadata.dat", "sdk-fakes.json"):
        shutil.copy(os.path.join(args.data, name), data)
    promo = socket.socket()
    promo.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        promo.bind(("127.0.0.1", CROSS_PROMO_PORT))
        promo.listen(64)
    except OSError:
        print(f"SKIP servers/cross-promotion: port {CROSS_PROMO_PORT} is taken here", flush=True)
        promo.close()
        promo = None
    # The first, a plain 404 from every server, gives the resident size the huge answers are measured by.
    modes = ["not-found"] + (HOSTILE_MODES if args.long else ["drip", "reset", "huge", "malformed", "redirect-file"])
    baseline_mb = None
    # Under the address sanitizer freed blocks stay resident in its quarantine, with their shadow (an eighth
    # more), before they are reused: a small quarantine keeps a body read whole from hiding in it.
    sanitized = "ASAN_OPTIONS" in os.environ
    asan_env = {"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"] + f":quarantine_size_mb={SERVER_QUARANTINE_MB}"} if sanitized else None
    quarantine_mb = SERVER_QUARANTINE_MB * 9 / 8 if sanitized else 0
    for mode in modes:
        case = f"servers/{mode}"
        servers = [HostileServer(analytics.dup(), mode)] + ([HostileServer(promo.dup(), mode)] if promo else [])
        sandbox = os.path.join(base, mode, "Sandbox")
        run = play(args, data, sandbox, ["--frames", "240" if args.long else "90", "--realtime"], extra_env=asan_env)
        for s in servers:
            s.close()
        if not check_ended_cleanly(case, run, allow_error=False):
            continue
        if sum(s.requests for s in servers) == 0:
            fail(case, "the game asked no server", run.output)
        if baseline_mb is None:
            baseline_mb = run.peak_mb
        elif mode.startswith("huge"):
            print(f"{case}: {run.peak_mb:.0f} MB resident at most, {baseline_mb:.0f} MB on a plain run", flush=True)
            # A body read whole would take the player 100 MB past the plain run.
            if run.peak_mb > baseline_mb + args.memory_mb + quarantine_mb:
                fail(case, f"the player grew to {run.peak_mb:.0f} MB on a 100 MB answer, {baseline_mb:.0f} MB without", run.output)
    analytics.close()
    if promo:
        promo.close()


def run_servers_privately(args):
    """The server cases in a network namespace of their own, where the kit's fixed cross-promotion port is
    free and no other test's player meets the hostile answers; in this one where that cannot be made."""
    if os.environ.get("RELIABILITY_PRIVATE_NETWORK") or not shutil.which("unshare") or not shutil.which("ip"):
        run_server_cases(args)
        return
    if subprocess.run(["unshare", "-rn", "ip", "link", "set", "lo", "up"], capture_output=True).returncode != 0:
        print("SKIP a private network: the server cases share this machine's loopback", flush=True)
        run_server_cases(args)
        return
    env = dict(os.environ, RELIABILITY_PRIVATE_NETWORK="1")
    command = [sys.executable, os.path.abspath(__file__), "--player", args.player, "--data", args.data, "--builder", args.builder,
               "--work", args.work, "--only", "servers", "--memory-mb", str(args.memory_mb)] + (["--long"] if args.long else [])
    inner = subprocess.run(["unshare", "-rn", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + command, env=env)
    if inner.returncode != 0:
        with failures_lock:
            failures.append("servers")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--builder", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--long", action="store_true")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", default="")
    parser.add_argument("--memory-mb", type=float, default=64, help="growth allowed on a huge answer")
    args = parser.parse_args()
    args.player, args.data, args.builder, args.work = map(os.path.abspath, (args.player, args.data, args.builder, args.work))
    os.makedirs(args.work, exist_ok=True)

    started = time.monotonic()
    if "data".startswith(args.only) or args.only.startswith("data"):
        loose = os.path.join(args.work, "loose-data")
        shutil.rmtree(loose, ignore_errors=True)
        shutil.copytree(args.data, loose)
        os.remove(os.path.join(loose, "data.orvix3d"))
        cases = damage_cases(args.data, loose, args.long)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            list(pool.map(lambda c: run_damage(args, c), cases))
        print(f"{len(cases)} damaged data folders played", flush=True)
    for name, step in (("prefs", run_prefs_cases), ("kill", run_kill_cases), ("servers", run_servers_privately)):
        if name.startswith(args.only) or args.only.startswith(name):
            step(args)
            print(f"{name} cases done", flush=True)
    print(f"{len(failures)} failures in {time.monotonic() - started:.1f} s", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
