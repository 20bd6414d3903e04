#!/usr/bin/python3
"""Peak memory of `inspect` on a landing page that lists more files than any real one.

    /usr/bin/python3 bench/inspect_memory.py [--bin build/quorvane] [--files 1500000] [--limit-mib 300]

Runs the built program against the fake network of the end-to-end tests (tests/fakenet). The page
is one JSON-LD Dataset whose `distribution` array holds --files objects of the form
`{"contentUrl":"https://a.b/N"}` (1.5 million of them make a page of about 54 MB). It inspects the
page as text and with --json, prints each run's peak resident memory and outcome, and checks that
the peak stays under --limit-mib and that each run either lists every file or ends with the error
that names the bound the page passed. Exit status 0 when all of that holds.
"""

import argparse
import json
import sys

from bench_net import ROOT, gzip_base64, run, scratch_network

PAGE_URL = "https://repo.example/records/crowded"


def crowded_page(files):
    """The page's HTML, its one block listing `files` distributions."""
    items = ",".join(f'{{"contentUrl":"https://a.b/{n}"}}' for n in range(files))
    return ('<html><head><script type="application/ld+json">{"@type":"Dataset","name":"Crowded",'
            f'"distribution":[{items}]}}</script></head><body></body></html>')


def outcome(done, files, as_json):
    """'listed' when every file came out, 'refused' for the bound's error, else what went wrong."""
    status, stdout, stderr = done[0], done[4], done[5]
    if status == 0:
        if as_json:
            listed = len(json.loads(stdout)["files"])
        else:
            listed = sum(1 for line in stdout.splitlines() if "https://a.b/" in line)
        return "listed" if listed == files else f"listed {listed} of {files} files"
    if status == 1 and "is too large to read" in stderr and ("MiB of memory" in stderr or "JSON values" in stderr):
        return "refused"
    return f"failed ({status}): {stderr.strip()[:300]}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=str(ROOT / "build" / "quorvane"))
    parser.add_argument("--files", type=int, default=1_500_000, help="distribution objects on the page")
    parser.add_argument("--limit-mib", type=float, default=300, help="the peak memory that must not be reached")
    options = parser.parse_args()

    scratch, net, env = scratch_network("quorvane-inspect-")
    try:
        page = crowded_page(options.files)
        # Sent gzip-compressed, so that the fake network serves it at once (it reads and encodes
        # a plain body of this size too slowly for the page's deadline on a busy machine); the
        # program inflates it into the same page.
        packed = gzip_base64(page.encode(), 1)
        net.script({"routes": [{"host": "repo.example", "path": "/records/crowded",
                                "responses": [{"raw_gzip_base64": packed, "headers": {"Content-Type": "text/html"}}]}]})
        print(f"page                  {len(page) / 1e6:.1f} MB, {options.files} files")
        failed = False
        for label, extra in (("text", []), ("json", ["--json"])):
            done = run(options.bin, ["--quiet", "inspect", PAGE_URL, *extra], env)
            result = outcome(done, options.files, bool(extra))
            peak_mib = done[3] / 1024
            print(f"{label:<5} peak memory      {peak_mib:.1f} MiB (limit {options.limit_mib:.0f} MiB), "
                  f"{done[1]:.1f} s, {result}")
            if result == "refused":
                print("      " + " | ".join(done[5].strip().splitlines()))
            failed |= peak_mib >= options.limit_mib or result not in ("listed", "refused")
        if failed:
            sys.exit(1)
    finally:
        net.stop()


if __name__ == "__main__":
    main()
