#!/usr/bin/env python3
"""Plays a short session on the system clock through a private sound server whose null sink records what
it receives, and compares that recording with the session's own WAV capture by energy per 100 ms window.
The player must report the server's output within 50 ms of latency, having missed at most two of its
blocks' deadlines (a machine loaded far past its cores may delay a real-time thread that much), having
corrected its fill no more often than a drifting server clock needs, and every window must have arrived as
it was mixed: where the recording moved against the session, the windows after it match where they are
found again, and every such move is one of the corrections the player reports.

usage: sound_output.py --player EXE --data DATA_FOLDER --work DIR [--frames N]
Prints "No sound server can be started here" and ends with status 0 when the server cannot start on this
machine (the test is then reported as skipped).
"""
import argparse
import array
import math
import operator
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading

RATE = 48000
CHANNELS = 2
FRAME_BYTES = 4
# The sink is idle before the recording starts, and an idle null sink renders two seconds at a time: the
# player connects only once the recording has come through at the sink's short latency.
PRIMED_BYTES = RATE * FRAME_BYTES // 2
WINDOW = RATE // 10
# Both sides carry the same samples; what the comparison allows is the alignment's leftover of under a
# millisecond at a sound's edge.
ENERGY_TOLERANCE = 0.003
MISSED_BLOCKS = 2
# A server's clock apart from the system's by up to 200 ppm moves the fill out of its band (2 ms wide at the
# default buffer) once in this many seconds at the most.
DRIFT_SECONDS = 10
# Where the session may start in the recording, and how much of it places it there.
STARTUP_SECONDS = 30
ALIGN_SECONDS = 4
# How far one correction of the output's fill may move the recording against the session, and how many
# windows after it must match where it moved to.
MOVE_FRAMES = RATE // 20
# The samples that place the session to the frame.
EXACT_FRAMES = RATE // 10
SETTLE_WINDOWS = 3
REPORT = re.compile(r'Sound played through "([^"]*)": (\d+) underruns, (\d+) blocks dropped, (\d+) blocks repeated, '
                    r'latency ([\d.]+) ms on average and ([\d.]+) ms at most \(buffer ([\d.]+) ms\)\.')


def realtime_prefix():
    # The private server and its recorder take real-time scheduling as a desktop's sound server does, when
    # this machine allows it; a starved server loses data that the player sent on time.
    chrt = shutil.which("chrt")
    if chrt and subprocess.run([chrt, "-f", "8", "true"], capture_output=True).returncode == 0:
        return [chrt, "-f", "8"]
    return []


class Server:
    def __init__(self, work):
        self.socket = os.path.join(work, "native")
        config = os.path.join(work, "server.pa")
        with open(config, "w") as f:
            f.write(f"load-module module-null-sink sink_name=capture rate={RATE} channels={CHANNELS} format=s16le\n"
                    f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n"
                    "set-default-sink capture\n")
        self.env = dict(os.environ)
        for name in ("PULSE_SERVER", "DISPLAY"):
            self.env.pop(name, None)
        self.env.update(HOME=work, XDG_RUNTIME_DIR=work, PULSE_RUNTIME_PATH=os.path.join(work, "runtime"),
                        PULSE_STATE_PATH=os.path.join(work, "state"), PULSE_COOKIE=os.path.join(work, "cookie"))
        # Root is accepted as a user of its own (a warning, not a refusal) outside system mode.
        self.process = subprocess.Popen(
            realtime_prefix() + ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--high-priority=yes", "--realtime=yes", "--log-target=stderr", "--log-level=info",
                                 "-F", config],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.log = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.log.append(line.rstrip())
            if "Daemon startup complete." in line:
                self.ready.set()
        self.ready.set()

    def started(self):
        self.ready.wait(60)
        return self.process.poll() is None and any("Daemon startup complete." in line for line in self.log)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()


class Recorder:
    def __init__(self, server):
        self.data = bytearray()
        self.primed = threading.Event()
        self.process = subprocess.Popen(
            realtime_prefix() + ["parec", f"--server=unix:{server.socket}", "--device=capture.monitor",
                                 "--format=s16le", f"--rate={RATE}", f"--channels={CHANNELS}", "--raw",
                                 "--latency-msec=10"],
            env=server.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.process.stdout.read1(65536)
            if not chunk:
                break
            self.data += chunk
            if len(self.data) >= PRIMED_BYTES:
                self.primed.set()
        self.primed.set()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        return self.process.stderr.read().decode(errors="replace")


def samples(data):
    values = array.array("h")
    values.frombytes(bytes(data[:len(data) // FRAME_BYTES * FRAME_BYTES]))
    if sys.byteorder != "little":
        values.byteswap()
    return values


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    channels, rate, bits = struct.unpack_from("<H", data, 22)[0], struct.unpack_from("<I", data, 24)[0], struct.unpack_from("<H", data, 34)[0]
    if (channels, rate, bits) != (CHANNELS, RATE, 16):
        raise ValueError(f"{path} holds {channels} channels at {rate} Hz in {bits} bits")
    return samples(data[44:])


def envelope(values, frames):
    """Root-mean-square level of each run of this many frames, as a share of full scale."""
    step = frames * CHANNELS
    out = []
    for start in range(0, len(values) - step + 1, step):
        seg = values[start:start + step]
        out.append(math.sqrt(sum(map(operator.mul, seg, seg)) / step) / 32768.0)
    return out


def best_lag(reference, recorded, lags):
    best, best_score = None, -1.0
    n = len(reference)
    for lag in lags:
        if lag < 0 or lag + n > len(recorded):
            continue
        score = sum(a * b for a, b in zip(reference, recorded[lag:lag + n]))
        if score > best_score:
            best, best_score = lag, score
    return best


def locate(part, recorded, first, last):
    """The frame of the recording, from first to last, at which part begins: 10 ms steps, then 0.25 ms steps
    around the best of them."""
    coarse, fine = 480, 12
    first = max(0, first)
    span = len(part) // CHANNELS
    near = recorded[first * CHANNELS:(last + span + coarse) * CHANNELS]
    lag = best_lag(envelope(part, coarse), envelope(near, coarse), range(0, max(0, last - first) // coarse + 1))
    if lag is None:
        return None
    low = max(0, lag * coarse - coarse)
    lag = best_lag(envelope(part, fine), envelope(near[low * CHANNELS:(low + 2 * coarse + span) * CHANNELS], fine),
                   range(0, 2 * coarse // fine + 1))
    if lag is None:
        return None
    # To the frame: both sides carry the same samples, so their product peaks where they line up.
    at = first + low + lag * fine
    levels = envelope(part, EXACT_FRAMES)
    if not levels or max(levels) == 0.0:
        return at
    loudest = levels.index(max(levels)) * EXACT_FRAMES
    exact = part[loudest * CHANNELS:(loudest + EXACT_FRAMES) * CHANNELS]
    best, best_score = at, None
    for frame in range(max(0, at - fine), at + fine + 1):
        heard = recorded[(frame + loudest) * CHANNELS:(frame + loudest) * CHANNELS + len(exact)]
        if len(heard) < len(exact):
            break
        score = sum(map(operator.mul, exact, heard))
        if best_score is None or score > best_score:
            best, best_score = frame, score
    return best


def compare(wav, recorded):
    """The frame offset of the session in the recording, the windows whose energies differ, and the windows
    at which the recording moved against the session (a part of a block left out or repeated)."""
    # The searches look at a few seconds each, so a long session costs little more than a short one: the
    # start-up before the session fits in the recording's first STARTUP_SECONDS.
    offset = locate(wav[:ALIGN_SECONDS * RATE * CHANNELS], recorded, 0, STARTUP_SECONDS * RATE)
    if offset is None:
        return None, [], []
    start = offset
    reference = envelope(wav, WINDOW)
    differing, moves = [], []

    def heard(i, at):
        frame = at + i * WINDOW
        window = envelope(recorded[frame * CHANNELS:(frame + WINDOW) * CHANNELS], WINDOW)
        return window[0] if window else None

    def matches(i, at):
        return all(j >= len(reference) or (heard(j, at) is not None and abs(heard(j, at) - reference[j]) <= ENERGY_TOLERANCE)
                   for j in range(i, i + SETTLE_WINDOWS))

    seam = -1
    for i, mixed in enumerate(reference):
        if i == seam:
            continue
        arrived = heard(i, offset)
        if arrived is None:
            differing.append((i, mixed, 0.0))
            break
        if abs(arrived - mixed) <= ENERGY_TOLERANCE:
            continue
        # A window that differs where the stream was moved: the windows after it match where they are found
        # again, within what one correction moves. The move may lie in the next window, so the search
        # starts after it; the two windows around the seam go unjudged.
        after = (i + 2) * WINDOW
        found = locate(wav[after * CHANNELS:(after + ALIGN_SECONDS * RATE) * CHANNELS], recorded,
                       offset + after - MOVE_FRAMES, offset + after + MOVE_FRAMES)
        if found is not None and found - after != offset and matches(i + 2, found - after):
            moves.append((i, found - after - offset))
            offset = found - after
            seam = i + 1
            continue
        differing.append((i, mixed, arrived))
    return start, differing, moves


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--frames", type=int, default=120)
    args = parser.parse_args()
    for tool in ("pulseaudio", "parec"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (scripts/packages.txt lists the packages this test needs)")
            return 1
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    work = os.path.abspath(args.work)
    server = Server(work)
    recorder = None
    try:
        if not server.started():
            print("No sound server can be started here:\n" + "\n".join(server.log[-15:]))
            return 0
        recorder = Recorder(server)
        recorder.primed.wait(60)
        if len(recorder.data) < PRIMED_BYTES:
            print("FAIL: the sound server's sink records nothing:\n" + recorder.stop())
            return 1
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(PULSE_SERVER=f"unix:{server.socket}", PULSE_COOKIE=os.path.join(work, "cookie"),
                   ORVIX_SANDBOX=os.path.join(work, "Sandbox"))
        wav_path = os.path.join(work, "session.wav")
        player = subprocess.run([args.player, "--data", args.data, "--realtime", "--seed", "7", "--frames", str(args.frames),
                                 "-audioCapture", wav_path],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)
        output = player.stdout + player.stderr
        open(os.path.join(work, "player.log"), "w").write(output)
        recorder_log = recorder.stop()
        recorded = samples(recorder.data)
    finally:
        if recorder:
            recorder.stop()
        server.stop()
    tail = "\n".join(output.splitlines()[-20:])
    if player.returncode != 0:
        print(f"FAIL: the player ended with status {player.returncode}\n{tail}")
        return 1
    report = REPORT.search(output)
    if not report:
        print(f"FAIL: the player reports no sound played through the server\n{tail}\n{recorder_log}")
        return 1
    driver, underruns, dropped, repeated = report.group(1), int(report.group(2)), int(report.group(3)), int(report.group(4))
    mean, peak, buffer = float(report.group(5)), float(report.group(6)), float(report.group(7))
    print(f'Played through "{driver}": {underruns} underruns, {dropped} blocks dropped, {repeated} blocks repeated, '
          f'latency {mean:.1f} ms on average, '
          f"{peak:.1f} ms at most, buffer {buffer:.1f} ms")
    wav = read_wav(wav_path)
    loudest = max(envelope(wav, WINDOW), default=0.0)
    if loudest < 0.01:
        print(f"FAIL: the session made no sound to compare (loudest window {loudest:.4f})")
        return 1
    offset, differing, moves = compare(wav, recorded)
    failed = False
    if offset is None:
        print(f"FAIL: the recording ({len(recorded) // CHANNELS} frames) is shorter than the session ({len(wav) // CHANNELS} frames)")
        failed = True
    else:
        print(f"The session's {len(wav) // CHANNELS / RATE:.2f} s start {offset / RATE:.3f} s into the recording")
        for i, frames in moves:
            print(f"Window {i} ({i / 10:.1f} s): the recording moved by {frames} frames")
        for i, a, b in differing[:10]:
            print(f"FAIL: window {i} ({i / 10:.1f} s): energy {b:.4f} arrived, {a:.4f} mixed")
        failed = bool(differing)
        # Each move must be one the player reports; an unexplained one is lost or doubled sound.
        if len(moves) > underruns + dropped + repeated:
            print(f"FAIL: the recording moved {len(moves)} times, more than the {underruns + dropped + repeated} corrections reported")
            failed = True
    if underruns > MISSED_BLOCKS:
        print(f"FAIL: the output missed more than {MISSED_BLOCKS} blocks")
        failed = True
    seconds = len(wav) // CHANNELS / RATE
    if dropped + repeated > 1 + seconds / DRIFT_SECONDS:
        print(f"FAIL: the output corrected its fill {dropped + repeated} times in {seconds:.1f} s, more than a drifting clock needs")
        failed = True
    if buffer > 50.0 or mean > 50.0 or peak > 50.0:
        print("FAIL: the output's latency is above 50 ms")
        failed = True
    print("FAILED" if failed else "PASSED")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
