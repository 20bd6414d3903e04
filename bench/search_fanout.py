#!/usr/bin/python3
"""How the search fan-out scales: every source answering after the same delay D.

    /usr/bin/python3 bench/search_fanout.py [--bin build/quorvane] [--delay 0.3] [--sources 40]

Runs the built program against the fake network of the end-to-end tests (tests/fakenet), with every
source of the registry that reads one small universal JSON answer (the family sources; up to
--sources of them) answering after D seconds, and prints:
  - the cold search's wall time divided by D (one worker per source: close to 1.0 is the goal),
  - its CPU time (user + system) and peak resident memory,
  - the same search answered from the warm query cache, in milliseconds.
A benchmark, not a test: it prints figures and checks only that the searches succeeded.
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

# Sources whose answer is XML (SDMX dataflow listings): the universal JSON answer does not fit them.
XML_SOURCES = {"imf", "oecd", "ecb", "bis", "ilo", "undata", "bundesbank"}
QUERY = "ocean heat"


def universal_answer(records):
    """One body that each JSON family reader finds its own records in."""
    dataverse = [{"name": f"Ocean heat {i}", "url": f"https://example.org/dv/{i}",
                  "description": "ocean heat series"} for i in range(records)]
    ckan = [{"name": f"ocean-heat-{i}", "title": f"Ocean heat {i}", "notes": "ocean heat series"}
            for i in range(records)]
    socrata = [{"resource": {"name": f"Ocean heat {i}", "description": "ocean heat series"},
                "link": f"https://example.org/soc/{i}"} for i in range(records)]
    nada = [{"id": i, "title": f"Ocean heat {i}"} for i in range(records)]
    return {"success": True, "result": {"results": ckan, "rows": nada}, "data": {"items": dataverse},
            "results": socrata, "entries": [],
            "collections": [{"id": f"ocean-heat-{i}", "title": f"Ocean heat {i}", "description": "ocean heat series"}
                            for i in range(records)],
            "links": []}


def run(binary, args, env):
    """Runs the program once; returns (status, wall seconds, cpu seconds, peak KiB, stdout, stderr)."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([str(binary), *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (process.returncode, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss,
                out.read().decode(), err.read().decode())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "quorvane"))
    parser.add_argument("--delay", type=float, default=0.3, help="seconds every source waits before answering")
    parser.add_argument("--sources", type=int, default=40, help="at most this many sources")
    parser.add_argument("--records", type=int, default=10, help="records in every answer")
    options = parser.parse_args()

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-bench-"))
    net = FakeNetwork(scratch / "fakenet", scratch / "certs")
    try:
        home = scratch / "home"
        home.mkdir()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), **net.env}

        # Which sources and hosts there are: ask everything once with nothing scripted, in a cache of
        # its own (the failures write outage markers).
        net.script({"routes": []})
        probe = run(options.bin, ["--json", "-v", "--cache-dir", str(scratch / "probe-cache"), "search", QUERY,
                                  "--timeout", "0"], env)
        ids = [json.loads(line)["message"].split()[0] for line in probe[5].splitlines()
               if json.loads(line).get("event") == "note"]
        ids = [i for i in ids if i not in XML_SOURCES]
        hosts = sorted({r["host"] for r in net.tunnels()})
        answer = universal_answer(options.records)

        # A search at full speed, into a cache of its own, keeps the sources that read the universal
        # answer (sources with an adapter of their own read other shapes), and gets the fake network
        # to make each host's certificate before anything is timed.
        net.script({"routes": [{"host": h, "responses": [{"json": answer}]} for h in hosts]})
        prime = run(options.bin, ["--json", "--cache-dir", str(scratch / "prime-cache"), "search", QUERY,
                                  "-s", ",".join(ids), "--timeout", "0"], env)
        if prime[0] != 0:
            sys.exit(f"the first search failed ({prime[0]}): {prime[5]}")
        ids = [s["id"] for s in json.loads(prime[4])["sources"] if s["status"] == "ok"][: options.sources]

        net.script({"routes": [{"host": h, "responses": [{"json": answer, "delay": options.delay}]} for h in hosts]})
        args = ["--json", "--cache-dir", str(scratch / "cache"), "search", QUERY, "-s", ",".join(ids), "--timeout", "0"]
        cold = run(options.bin, args, env)
        warm = run(options.bin, args, env)
        for name, result in (("cold", cold), ("warm", warm)):
            if result[0] != 0:
                sys.exit(f"the {name} search failed ({result[0]}): {result[5]}")
        for source in json.loads(cold[4])["sources"]:
            if source["status"] != "ok":
                print(f"note: {source['id']}: {source['status']}")

        print(f"sources               {len(ids)} of the {options.sources} asked for (those that read the universal answer)")
        print(f"delay D               {options.delay * 1000:.0f} ms")
        print(f"cold wall time        {cold[1] * 1000:.0f} ms")
        print(f"cold wall / D         {cold[1] / options.delay:.2f}")
        print(f"cold CPU time         {cold[2] * 1000:.0f} ms")
        print(f"cold peak memory      {cold[3] / 1024:.1f} MiB")
        print(f"warm-cache wall time  {warm[1] * 1000:.0f} ms")
        print(f"warm-cache CPU time   {warm[2] * 1000:.0f} ms")
    finally:
        net.stop()


if __name__ == "__main__":
    main()
