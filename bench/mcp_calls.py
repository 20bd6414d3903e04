#!/usr/bin/python3
"""A long MCP session: memory stays flat and no child is left behind.

    /usr/bin/python3 bench/mcp_calls.py [--bin build/quorvane] [--calls 1000] [--cancel-every 10]

Starts `quorvane mcp` against the fake network of the end-to-end tests (tests/fakenet) and makes
--calls tool calls in one session, up to four at a time: searches answered by one source, `sources`
listings and `inspect` reads of a landing page. Every --cancel-every-th call asks for a page that
answers slowly and is cancelled while its child runs. It prints the server's peak resident memory
(VmHWM) and current resident memory after 100 calls and after all of them, the time taken, and
checks that every call but the cancelled ones was answered, that the server has no child left
(running or unreaped) and that it ends with status 0 at the end of its input.
A benchmark, not a test: it prints figures and fails only when a check does.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import FakeNetwork  # noqa: E402  (the fixture class works outside pytest too)

PAGE = ('<html><head><script type="application/ld+json">{"@context": "https://schema.org/", '
        '"@type": "Dataset", "name": "Ocean heat content"}</script></head></html>')
MAX_RUNNING = 4


def scenario():
    html = {"Content-Type": "text/html; charset=utf-8"}
    return {"routes": [
        {"host": "dataverse.harvard.edu", "path": "/api/search",
         "responses": [{"json": {"data": {"items": [{"name": "Ocean heat", "url": "https://doi.org/10.1/x"}]}}}]},
        {"host": "repo.example", "path": "/slow", "responses": [{"body": PAGE, "headers": html, "delay": 60}]},
        {"host": "repo.example", "path": "/records/7", "responses": [{"body": PAGE, "headers": html}]},
    ]}


def memory(pid):
    fields = {}
    for row in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = row.partition(":")
        fields[name] = value.strip()
    return fields["VmHWM"], fields["VmRSS"]


def children(pid):
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            found += (task / "children").read_text().split()
        except OSError:
            pass
    return found


def request(number, cancelled):
    if cancelled:
        name, arguments = "inspect", {"url": "https://repo.example/slow"}
    elif number % 3 == 0:
        name, arguments = "search", {"query": "ocean heat", "source": ["harvard-dataverse"], "refresh": True}
    elif number % 3 == 1:
        name, arguments = "sources", {}
    else:
        name, arguments = "inspect", {"url": "https://repo.example/records/7"}
    return {"jsonrpc": "2.0", "id": number, "method": "tools/call", "params": {"name": name, "arguments": arguments}}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "quorvane"))
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--cancel-every", type=int, default=10)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="mcp-bench-") as scratch:
        scratch = pathlib.Path(scratch)
        net = FakeNetwork(scratch / "fakenet", scratch / "certs")
        net.script(scenario())
        (scratch / "home").mkdir()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(scratch / "home"),
               "XDG_CACHE_HOME": str(scratch / "cache"), **net.env}
        server = subprocess.Popen([options.bin, "-q", "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env)
        started = time.monotonic()
        answered = errors = cancelled = 0
        running = set()
        snapshots = {}

        def send(message):
            server.stdin.write((json.dumps(message) + "\n").encode())
            server.stdin.flush()

        def take_answer():
            nonlocal answered, errors
            reply = json.loads(server.stdout.readline())
            running.discard(reply["id"])
            answered += 1
            if "error" in reply or reply["result"].get("isError"):
                errors += 1

        try:
            for number in range(1, options.calls + 1):
                while len(running) >= MAX_RUNNING:
                    take_answer()
                slow = options.cancel_every > 0 and number % options.cancel_every == 0
                send(request(number, slow))
                if slow:
                    # Let the child start and reach the network, then cancel it.
                    deadline = time.monotonic() + 10
                    while not children(server.pid) and time.monotonic() < deadline:
                        time.sleep(0.005)
                    time.sleep(0.05)
                    send({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": number}})
                    cancelled += 1
                else:
                    running.add(number)
                if number in (100, options.calls):
                    while running:
                        take_answer()
                    snapshots[number] = memory(server.pid)
            while running:
                take_answer()
            deadline = time.monotonic() + 10
            while children(server.pid) and time.monotonic() < deadline:
                time.sleep(0.01)
            left = children(server.pid)
            server.stdin.close()
            rest = server.stdout.read()
            status = server.wait(timeout=30)
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
            net.stop()

    elapsed = time.monotonic() - started
    for number, (peak, now) in sorted(snapshots.items()):
        print(f"after {number:>5} calls: max RSS {peak}, RSS {now}")
    print(f"{options.calls} calls in {elapsed:.1f} s: {answered} answered ({errors} with errors), "
          f"{cancelled} cancelled")
    print(f"children left at the end: {len(left)}; exit status {status}")
    ok = (answered == options.calls - cancelled and errors == 0 and not left and status == 0 and not rest)
    if not ok:
        print("FAILED: " + ("unanswered or failed calls" if answered != options.calls - cancelled or errors
                            else "children left or unclean end"), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
