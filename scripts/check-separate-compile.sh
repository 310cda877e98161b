#!/usr/bin/env bash
# Checks that every source still compiles on its own, as it must for the build without jumbo batches
# (-DORVIX_JUMBO=OFF), and without the tests' precompiled header, which would hide a missing include:
# configures such a build folder and syntax-checks each of its compile commands, JOBS at a time. Usage: scripts/check-separate-compile.sh [build folder, default build-separate]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-separate}
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIX_JUMBO=OFF -DORVIX_PCH=OFF >/dev/null
exec python3 - "$dir" "${JOBS:-$(nproc)}" <<'PY'
import json, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
build, jobs = sys.argv[1], int(sys.argv[2])
entries = json.load(open(f'{build}/compile_commands.json'))
def check(entry):
    # The compiler alone (no cache launcher), checking without writing an object.
    command = re.sub(r'^.*?ccache\s+', '', entry['command'])
    command = re.sub(r'\s-o\s+\S+', ' ', command).replace(' -c ', ' -fsyntax-only ')
    done = subprocess.run(command, shell=True, cwd=entry['directory'], capture_output=True, text=True)
    return entry['file'], done.returncode, done.stderr
failed = 0
with ThreadPoolExecutor(jobs) as pool:
    for source, code, errors in pool.map(check, entries):
        if code != 0 or 'warning:' in errors:
            failed += 1
            print(f'{source} does not compile cleanly on its own:\n{errors}')
print(f'{len(entries)} sources checked on their own, {failed} failed')
sys.exit(1 if failed else 0)
PY
