#!/usr/bin/python3
"""Peak memory and time of a cold search that downloads one large STAC catalogue, or OpenML's.

    /usr/bin/python3 bench/stac_catalog.py [--bin build/quorvane] [--reference OTHER_BIN]
                                           [--collections 100000] [--runs 5] [--gzip]
                                           [--openml [--datasets 20000]]

Runs the built program against the fake network of the end-to-end tests (tests/fakenet): the
planetary-computer source's listing answers one page of --collections collections (about 45 MB for
100,000, stored as a 33 MB entry), shaped as a large STAC service sends them. Each run is a cold search of that one source
in a fresh cache, so the catalogue is downloaded, read, stored and searched. It prints, each the
median of --runs runs: the wall time, the minor page faults and the peak resident memory, beside
the stored entry's size and the bound the peak is held to (64 MiB + the entry's size). With
--reference, another build is run the same way and the ratios between the two are printed. With
--gzip the listing is sent gzip-compressed, as most services send large answers. With --openml
the source is openml instead, whose one answer lists --datasets datasets (the most it is asked for),
each with ten qualities, two in three being two versions of one name, as that service sends them.
A benchmark, not a test: it prints figures and checks only that the searches succeeded.
"""

import argparse
import json
import statistics
import sys

from bench_net import ROOT, gzip_base64, run, scratch_network

SOURCE = "planetary-computer"
HOST = "planetarycomputer.microsoft.com"
OPENML_HOST = "www.openml.org"
QUALITIES = ["MajorityClassSize", "MaxNominalAttDistinctValues", "MinorityClassSize", "NumberOfClasses",
             "NumberOfFeatures", "NumberOfInstances", "NumberOfInstancesWithMissingValues",
             "NumberOfMissingValues", "NumberOfNumericFeatures", "NumberOfSymbolicFeatures"]


def catalogue_page(collections):
    words = "sea surface temperature land cover imagery radar elevation climate".split()
    items = []
    for i in range(collections):
        topic = " ".join(words[(i + k) % len(words)] for k in range(4))
        items.append({
            "type": "Collection", "id": f"collection-{i}",
            "title": f"Collection {i}: {topic}",
            "description": f"A **gridded** product of {topic}, level {i % 4}, from the [archive]"
                           f"(https://example.org/{i}) with daily files.",
            "license": "CC-BY-4.0", "keywords": words[i % 5:i % 5 + 3],
            "links": [{"rel": "items", "href": f"https://{HOST}/api/stac/v1/collections/collection-{i}/items"}],
            "updated": "2024-03-05T12:00:00Z",
        })
    return json.dumps({"collections": items, "links": [{"rel": "self", "href": f"https://{HOST}/api/stac/v1"}]})


def openml_list(datasets):
    words = "sea surface temperature land cover imagery radar elevation climate".split()
    items = []
    for i in range(datasets):
        # Of each three datasets, the second is a later version of the first's name.
        name = "_".join(words[(i // 3 + k) % len(words)] for k in range(3)) + f"_{i // 3}.{i % 3 // 2}"
        items.append({
            "did": 40_000 + i, "name": name, "version": 1 + i % 3 // 2 + i % 3 % 2, "status": "active",
            "format": "ARFF", "upload_date": "2024-03-05 12:00:00", "md5_checksum": f"{i:032x}",
            "file_id": 90_000 + i,
            "quality": [{"name": q, "value": f"{(i * (k + 3)) % 100_000}.0"} for k, q in enumerate(QUALITIES)],
        })
    return json.dumps({"data": {"dataset": items}})


def measure(binary, env, scratch, runs, name, source, query):
    walls, faults, peaks, entry = [], [], [], 0
    for n in range(runs):
        cache = scratch / f"cache-{name}-{n}"
        status, wall, _, peak, _, err, minflt = run(binary, ["--json", "--cache-dir", str(cache), "search", query,
                                                      "-s", source, "--timeout", "0"], env)
        if status != 0:
            sys.exit(f"the search with {binary} failed ({status}): {err}")
        walls.append(wall)
        faults.append(minflt)
        peaks.append(peak / 1024)
        entry = max((p.stat().st_size for p in cache.rglob("*") if p.is_file()), default=0) / (1 << 20)
    return statistics.median(walls), statistics.median(faults), statistics.median(peaks), entry


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "quorvane"))
    parser.add_argument("--reference", help="another build to run the same way, for the ratios")
    parser.add_argument("--collections", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--gzip", action="store_true", help="send the listing gzip-compressed")
    parser.add_argument("--openml", action="store_true", help="download OpenML's list of datasets instead")
    parser.add_argument("--datasets", type=int, default=20_000)
    options = parser.parse_args()

    # A cache large enough to keep the catalogue: the default budget would drop it at once.
    scratch, net, env = scratch_network("quorvane-stac-", QUORVANE_CACHE_MAX_MB="500")
    try:
        if options.openml:
            source, host, query, page = "openml", OPENML_HOST, "land cover", openml_list(options.datasets)
            listed = f"OpenML's list of {options.datasets} datasets"
        else:
            source, host, query, page = SOURCE, HOST, "sea surface", catalogue_page(options.collections)
            listed = f"one STAC page of {options.collections} collections"
        answer = {"raw_gzip_base64": gzip_base64(page.encode(), 6)} if options.gzip else {"body": page}
        answer["headers"] = {"Content-Type": "application/json"}
        net.script({"routes": [{"host": host, "responses": [answer]}]})
        builds = [("this build", options.bin)]
        if options.reference:
            builds.append(("reference", options.reference))
        print(f"{listed} ({len(page) / (1 << 20):.1f} MiB"
              f"{', sent gzip-compressed' if options.gzip else ''}), cold search, median of {options.runs} runs")
        print(f"{'build':<12}{'wall ms':>9}{'minor faults':>14}{'peak MiB':>10}{'entry MiB':>11}{'bound MiB':>11}")
        figures = {}
        for name, binary in builds:
            wall, faults, peak, entry = measure(binary, env, scratch, options.runs, name.replace(" ", "-"), source, query)
            figures[name] = (wall, faults, peak)
            print(f"{name:<12}{wall * 1000:>9.0f}{faults:>14.0f}{peak:>10.1f}{entry:>11.1f}{64 + entry:>11.1f}")
        if options.reference:
            this, ref = figures["this build"], figures["reference"]
            print(f"{'this / ref':<12}{this[0] / ref[0]:>9.2f}{this[1] / ref[1]:>14.2f}{this[2] / ref[2]:>10.2f}")
    finally:
        net.stop()


if __name__ == "__main__":
    main()
