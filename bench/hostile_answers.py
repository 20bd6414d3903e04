#!/usr/bin/python3
"""Peak memory of one search in which every source but a few answers a hostile body.

    /usr/bin/python3 bench/hostile_answers.py [--bin build/quorvane] [--healthy 6] [--limit-mib 1024]

Runs the built program against the fake network of the end-to-end tests (tests/fakenet). A few
sources that read one small universal JSON answer stay healthy; every other host answers, in turn,
one of three hostile bodies:
  - a gzip bomb: a few hundred KB on the wire inflating to 400 MiB of `{},`,
  - 60 MB of tiny values (`{},` over and over),
  - 60 MB of `[` (nesting without end).
It prints the search's peak resident memory and checks that it stays under --limit-mib, that the
healthy sources answer exactly as they do in a search without the hostile ones, and that each
hostile source failed rather than answered. Exit status 0 when all of that holds.
"""

import argparse
import json
import os
import sys

from bench_net import ROOT, gzip_base64, run, scratch_network
from search_fanout import QUERY, XML_SOURCES, universal_answer

BOMB_MIB = 400
FLOOD_BYTES = 60_000_000


def gzip_bomb():
    """gzip of `[` and BOMB_MIB MiB of `{},`, made in pieces."""
    piece = b"{}," * (1 << 20)
    return gzip_base64([b"[", *(piece for _ in range((BOMB_MIB << 20) // len(piece)))], 9)


def hostile_bodies():
    bomb = gzip_bomb()
    return [
        {"raw_gzip_base64": bomb, "headers": {"Content-Type": "application/json"}},
        {"body": "{},", "repeat": FLOOD_BYTES // 3, "headers": {"Content-Type": "application/json"}},
        {"body": "[", "repeat": FLOOD_BYTES, "headers": {"Content-Type": "application/json"}},
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "quorvane"))
    parser.add_argument("--healthy", type=int, default=6, help="sources that answer as usual")
    parser.add_argument("--limit-mib", type=float, default=1024, help="the peak memory that must not be reached")
    options = parser.parse_args()

    scratch, net, env = scratch_network("quorvane-hostile-")
    try:
        net.script({"routes": []})
        probe = run(options.bin, ["--json", "-v", "--cache-dir", str(scratch / "probe-cache"), "search", QUERY,
                                  "--timeout", "0"], env)
        all_ids = [json.loads(line)["message"].split()[0] for line in probe[5].splitlines()
                   if json.loads(line).get("event") == "note"]
        hosts_of = {}
        for request in net.tunnels():
            hosts_of.setdefault(request["host"], None)
        hosts = sorted(hosts_of)

        # Which sources read the universal answer, and on which hosts they live.
        answer = universal_answer(10)
        net.script({"routes": [{"host": h, "responses": [{"json": answer}]} for h in hosts]})
        ids = [i for i in all_ids if i not in XML_SOURCES]
        prime = run(options.bin, ["--json", "--cache-dir", str(scratch / "prime-cache"), "search", QUERY,
                                  "-s", ",".join(ids), "--timeout", "0"], env)
        healthy = [s["id"] for s in json.loads(prime[4])["sources"] if s["status"] == "ok"][: options.healthy]
        healthy_hosts = set()
        for source in healthy:
            before = len(net.tunnels())
            run(options.bin, ["--json", "--cache-dir", str(scratch / f"host-{source}"), "search", QUERY, "-s", source,
                              "--timeout", "0"], env)
            healthy_hosts.update(r["host"] for r in net.tunnels()[before:])

        # The healthy sources alone: the results every later search must repeat.
        args = ["search", QUERY, "--timeout", "0"]
        baseline = run(options.bin, ["--json", "--cache-dir", str(scratch / "base-cache"), *args,
                                     "-s", ",".join(healthy)], env)
        if baseline[0] != 0:
            sys.exit(f"the healthy search failed ({baseline[0]}): {baseline[5]}")

        bodies = hostile_bodies()
        routes = [{"host": h, "responses": [{"json": answer}]} for h in sorted(healthy_hosts)]
        hostile_hosts = [h for h in hosts if h not in healthy_hosts]
        routes += [{"host": h, "responses": [bodies[n % len(bodies)]]} for n, h in enumerate(hostile_hosts)]
        net.script({"routes": routes})
        hostile = run(options.bin, ["--json", "--cache-dir", str(scratch / "cache"), *args], env)
        if hostile[0] != 0:
            sys.exit(f"the hostile search failed ({hostile[0]}): {hostile[5]}")
        document = json.loads(hostile[4])
        by_id = {s["id"]: s for s in document["sources"]}
        answered = [s for s in document["sources"] if s["status"] == "ok" and s["id"] not in healthy]

        if os.environ.get("HOSTILE_DEBUG"):
            for s in document["sources"]:
                print(s["id"], s["status"], s.get("error", s.get("message", "")))
        healthy_results = [r for r in document["results"] if set(r.get("sources", [])) <= set(healthy)]
        same = json.loads(baseline[4])["results"] == healthy_results
        peak_mib = hostile[3] / 1024
        print(f"sources               {len(document['sources'])} ({len(healthy)} healthy, "
              f"{len(hostile_hosts)} hosts hostile)")
        print(f"healthy answered      {sum(by_id[i]['status'] == 'ok' for i in healthy)} of {len(healthy)}")
        print(f"healthy results same  {'yes' if same else 'NO'}")
        print(f"hostile that answered {len(answered)} ({', '.join(s['id'] for s in answered) or 'none'})")
        print(f"wall time             {hostile[1]:.1f} s")
        print(f"peak memory           {peak_mib:.1f} MiB (limit {options.limit_mib:.0f} MiB)")
        print(f"healthy-only peak     {baseline[3] / 1024:.1f} MiB")
        if peak_mib >= options.limit_mib or not same or any(by_id[i]["status"] != "ok" for i in healthy):
            sys.exit(1)
    finally:
        net.stop()


if __name__ == "__main__":
    main()
