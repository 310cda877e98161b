"""A player run on data built with --analytics-url: the player asks the loopback server for its
configuration and posts its first events there. The server binds 127.0.0.1 on a port of its own and
stops with the run; nothing is aimed off the machine.

usage: PlayerAnalytics.py <content builder> <player> <built data folder> <work folder>
"""
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import time

CONFIG = {
    "connect": {
        "enabled": True,
        "protocol_version": 1,
        "session": {"grouping": {"max_timeout_in_sec": 1, "max_num_in_group": 10}},
    },
    "analytics": {"enabled": True},
}


def main():
    builder, player, data, work = sys.argv[1:5]
    requests = []
    done = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            requests.append((self.path, body))
            reply = json.dumps(CONFIG).encode() if self.path == "/config" else b"{}"
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            # appStart completes its block at once; appInstall follows in the next one.
            if self.path == "/v1/events" and any("appInstall" in b for p, b in requests if p == "/v1/events"):
                done.set()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d" % server.server_address[1]

    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(data, os.path.join(work, "Data"))
    # A sandbox of the run's own: a first run, with no archived events or preferences of earlier ones.
    env = dict(os.environ, ORVIX_SANDBOX=os.path.join(work, "sandbox"))
    subprocess.run([builder, "--analytics-url", url, os.path.join(work, "Data")], check=True, timeout=120, env=env)

    run = subprocess.Popen([player, "--data", os.path.join(work, "Data"), "--frames", "4000000"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    reached = done.wait(60)
    run.kill()
    output = run.communicate()[0].decode("utf-8", "replace")
    server.shutdown()

    paths = [p for p, _ in requests]
    if not reached or not paths or paths[0] != "/config":
        print("requests:", paths)
        print(output[-4000:])
        return 1
    events = "\n".join(b for p, b in requests if p == "/v1/events")
    order = [events.find('"analytics.%s.v1"' % name) for name in ("appStart", "appInstall")]
    if -1 in order or order != sorted(order) or '"common":' not in events:
        print(events[:4000])
        return 1
    print("POST /config, then appStart and appInstall to %s" % url)
    return 0


if __name__ == "__main__":
    sys.exit(main())
