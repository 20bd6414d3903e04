#!/usr/bin/python3
"""How the search fan-out scales: every source answering after the same delay D.

    /usr/bin/python3 bench/search_fanout.py [--bin build/quorvane] [--delay 0.3] [--sources 40] [--runs 5]

Runs the built program against the fake network of the end-to-end tests (tests/fakenet), with every
source of the registry that reads one small universal JSON answer (the family sources; up to
--sources of them) answering after D seconds. Under two certificate settings (a small bundle holding
only the fake network's root, and the machine's ordinary ones: the system bundle, with that root
added, in SSL_CERT_FILE and the system certificate folder in SSL_CERT_DIR) it prints, each figure
the median of --runs runs:
  - the cold search's wall time and that time divided by D (one worker per source: 1.0 is ideal),
  - `curl --parallel` fetching the same URLs through the same proxy, and quorvane / curl,
  - the cold search's CPU time (user + system) and peak resident memory,
  - the same search answered from the warm query cache, in milliseconds.
A benchmark, not a test: it prints figures and checks only that the searches succeeded.
"""

import argparse
import json
import shutil
import statistics
import pathlib
import sys

from bench_net import ROOT, run, scratch_network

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


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "quorvane"))
    parser.add_argument("--delay", type=float, default=0.3, help="seconds every source waits before answering")
    parser.add_argument("--sources", type=int, default=40, help="at most this many sources")
    parser.add_argument("--records", type=int, default=10, help="records in every answer")
    parser.add_argument("--runs", type=int, default=5, help="runs behind every median")
    options = parser.parse_args()

    scratch, net, env = scratch_network("quorvane-bench-")
    try:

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
        system_bundle = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
        ordinary = scratch / "ordinary-bundle.pem"
        ordinary.write_bytes((system_bundle.read_bytes() if system_bundle.exists() else b"")
                             + pathlib.Path(net.env["SSL_CERT_FILE"]).read_bytes())
        settings = [("small bundle", env, ["--cacert", net.env["SSL_CERT_FILE"]]),
                    ("ordinary certificates", {**env, "SSL_CERT_FILE": str(ordinary), "SSL_CERT_DIR": "/etc/ssl/certs"},
                     ["--cacert", str(ordinary), "--capath", "/etc/ssl/certs"])]
        median = statistics.median
        print(f"sources {len(ids)} (those that read the universal answer), delay D {options.delay * 1000:.0f} ms, "
              f"median of {options.runs} runs")
        print(f"{'setting':<24}{'cold ms':>9}{'cold/D':>8}{'curl ms':>9}{'qvn/curl':>10}{'CPU ms':>8}{'MiB':>7}{'warm ms':>9}")
        for name, setting_env, curl_roots in settings:
            colds, warms, curls = [], [], []
            urls = None
            for _ in range(options.runs):
                cache = scratch / f"cache-{len(colds)}-{name.split()[0]}"
                args = ["--json", "--cache-dir", str(cache), "search", QUERY, "-s", ",".join(ids), "--timeout", "0"]
                seen = len(net.requests())
                cold = run(options.bin, args, setting_env)
                if cold[0] != 0:
                    sys.exit(f"the cold search failed ({cold[0]}): {cold[5]}")
                if urls is None:
                    urls = [r["url"] for r in net.requests()[seen:]]
                    for source in json.loads(cold[4])["sources"]:
                        if source["status"] != "ok":
                            print(f"note: {source['id']}: {source['status']}")
                warm = run(options.bin, args, setting_env)
                if warm[0] != 0:
                    sys.exit(f"the warm search failed ({warm[0]}): {warm[5]}")
                colds.append(cold)
                warms.append(warm)
                shutil.rmtree(cache, ignore_errors=True)
                curl = ["curl", "--parallel", "--parallel-max", str(max(1, len(urls))), "--silent", "--fail",
                        "--compressed", *curl_roots]
                for url in urls:
                    curl += ["-o", "/dev/null", url]
                curls.append(run("curl", curl[1:], setting_env)[1])
            cold_wall = median(c[1] for c in colds)
            curl_wall = median(curls)
            print(f"{name:<24}{cold_wall * 1000:>9.0f}{cold_wall / options.delay:>8.2f}{curl_wall * 1000:>9.0f}"
                  f"{cold_wall / curl_wall:>10.2f}{median(c[2] for c in colds) * 1000:>8.0f}"
                  f"{median(c[3] for c in colds) / 1024:>7.1f}{median(w[1] for w in warms) * 1000:>9.0f}")
    finally:
        net.stop()


if __name__ == "__main__":
    main()
