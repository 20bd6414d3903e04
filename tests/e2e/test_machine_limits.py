"""The whole program under the limits that shared machines and batch schedulers set: address space and
open descriptors. Every source of the registry answers; under each limit every source must end as it
does without one, and none may be rested for want of a resource of this machine."""

import json
import os
import pathlib
import re
import resource
import shutil
import subprocess
import tempfile

import pytest

ADDRESS_SPACE = 1_000_000 << 10  # ulimit -v 1000000
QUERY = ["ocean", "temperature"]
NOTE = re.compile(r"(\S+)\s+\d+ ms\s+(\d+) results?\s+(.*)")


def universal_answer():
    """One body in which the family readers (CKAN, Dataverse, Socrata, NADA), the STAC catalogues and
    OpenML find records of their own; the other sources find a shape they do not expect, and say so."""
    records = range(3)
    return {"success": True,
            "result": {"results": [{"name": f"ocean-heat-{i}", "title": f"Ocean temperature {i}"} for i in records],
                       "rows": [{"id": i, "title": f"Ocean temperature {i}"} for i in records]},
            "data": {"items": [{"name": f"Ocean temperature {i}", "url": f"https://example.org/dv/{i}"}
                               for i in records],
                     "dataset": [{"did": i, "name": f"ocean-temperature-{i}"} for i in records]},
            "results": [{"resource": {"name": f"Ocean temperature {i}"}, "link": f"https://example.org/soc/{i}"}
                        for i in records],
            "collections": [{"id": f"ocean-temperature-{i}", "title": f"Ocean temperature {i}"} for i in records],
            "links": []}


def limits_of(rlimits):
    def apply():
        for which, value in rlimits:
            resource.setrlimit(which, value)
    return apply


def run_under(binary, home, env, args, rlimits=(), timeout=120):
    return subprocess.run([str(binary), *args], env={"PATH": "/usr/bin:/bin", "HOME": str(home), **env},
                          capture_output=True, text=True, timeout=timeout, preexec_fn=limits_of(rlimits))


def statuses(stderr):
    """Each source's count of results and status text, from the -v notes of a --json run."""
    seen = {}
    for line in stderr.splitlines():
        event = json.loads(line)
        if event.get("event") == "note":
            match = NOTE.fullmatch(event["message"])
            if match:
                seen[match.group(1)] = (int(match.group(2)), match.group(3))
    return seen


def markers(cache):
    outages = cache / "outages"
    return sorted(p.name for p in outages.iterdir()) if outages.exists() else []


@pytest.fixture
def every_source(binary, tmp_path, fakenet):
    """The fake network answering every host the registry asks; returns the home folder."""
    home = tmp_path / "home"
    home.mkdir()
    fakenet.script({"routes": []})
    run_under(binary, home, fakenet.env, ["--cache-dir", str(tmp_path / "probe"), "search", *QUERY, "--timeout", "0"])
    hosts = sorted({r["host"] for r in fakenet.tunnels()})
    assert len(hosts) > 50, hosts
    fakenet.script({"routes": [{"host": h, "responses": [{"json": universal_answer()}]} for h in hosts]})
    # The fake network makes each host's certificate at its first visit, which may outlast a request.
    for attempt in range(3):
        warm_up = run_under(binary, home, fakenet.env, ["--json", "-v", "--cache-dir", str(tmp_path / f"warm{attempt}"),
                                                        "search", *QUERY, "--timeout", "0"])
        if "timed out" not in warm_up.stderr:
            break
    return home


def search(binary, home, env, cache, rlimits=()):
    return run_under(binary, home, env, ["--json", "-v", "--cache-dir", str(cache), "search", *QUERY, "--timeout", "0"],
                     rlimits)


def nofile(soft, hard=None):
    current_hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    return [(resource.RLIMIT_NOFILE, (soft, current_hard if hard is None else hard))]


LIMITS = [
    ("address space 1000000 KB", [(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))]),
    ("64 descriptors", nofile(64, 64)),
    ("a soft limit of 64 descriptors", nofile(64)),
    ("32 descriptors", nofile(32, 32)),
]


@pytest.mark.parametrize("rlimits", [c[1] for c in LIMITS], ids=[c[0] for c in LIMITS])
def test_every_source_ends_as_it_does_without_the_limit_and_none_rests(binary, tmp_path, fakenet, every_source,
                                                                       rlimits):
    free = search(binary, every_source, fakenet.env, tmp_path / "free")
    expected = statuses(free.stderr)
    assert len(expected) > 60 and free.returncode == 0, free.stderr
    assert sum(results for results, _ in expected.values()) > 0

    limited = search(binary, every_source, fakenet.env, tmp_path / "limited", rlimits)
    assert limited.returncode == free.returncode, limited.stderr
    got = statuses(limited.stderr)
    assert {s: got.get(s) for s in expected if got.get(s) != expected[s]} == {}
    assert json.loads(limited.stdout)["results"] == json.loads(free.stdout)["results"]
    assert markers(tmp_path / "limited") == []


@pytest.fixture
def shared_folder():
    """A folder every user can pass through and write (pytest's own are private to root)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-threads-"))
    folder.chmod(0o777)
    yield folder
    shutil.rmtree(folder)


@pytest.mark.parametrize("threads", [30, 8])
def test_a_user_allowed_few_threads_still_gets_every_source_asked(binary, tmp_path, fakenet, every_source,
                                                                  shared_folder, threads):
    # The limit on processes counts every thread of the user; root is not held to it, so the search
    # runs as another user.
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        pytest.skip("needs root and setpriv to run as a user whose threads the limit holds")
    free = search(binary, every_source, fakenet.env, tmp_path / "free")
    expected = statuses(free.stderr)

    roots = shared_folder / "ca.pem"
    shutil.copy(fakenet.ca_file, roots)
    roots.chmod(0o644)
    home, cache = shared_folder / "home", shared_folder / "cache"
    home.mkdir(mode=0o777)
    limited = subprocess.run(
        [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", str(binary), "--json", "-v",
         "--cache-dir", str(cache), "search", *QUERY, "--timeout", "0"],
        env={"PATH": "/usr/bin:/bin", "HOME": str(home), **fakenet.env, "SSL_CERT_FILE": str(roots)},
        capture_output=True, text=True, timeout=120,
        preexec_fn=limits_of([(resource.RLIMIT_NPROC, (threads, threads))]))
    assert limited.returncode == free.returncode, limited.stderr
    got = statuses(limited.stderr)
    assert {s: got.get(s) for s in expected if got.get(s) != expected[s]} == {}
    assert markers(cache) == []


def test_cache_warm_downloads_every_catalogue_in_a_small_address_space(binary, tmp_path, fakenet, every_source):
    def warm(cache, rlimits=()):
        done = run_under(binary, every_source, fakenet.env, ["--json", "--cache-dir", str(cache), "cache", "warm"],
                         rlimits)
        return done.returncode, json.loads(done.stdout)["catalogs"]

    free = warm(tmp_path / "free")
    assert len(free[1]) > 20 and any("entries" in c for c in free[1]), free
    assert warm(tmp_path / "limited", [(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))]) == free


def test_mcp_search_calls_in_a_small_address_space_answer_as_without_it(binary, tmp_path, fakenet, every_source):
    request = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                          "params": {"name": "search", "arguments": {"query": " ".join(QUERY), "timeout": 100}}})

    def call(name, rlimits=()):
        # The input stays open until the answer came: at its end the server stops its running calls.
        server = subprocess.Popen([str(binary), "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, preexec_fn=limits_of(rlimits),
                                  env={"PATH": "/usr/bin:/bin", "HOME": str(every_source),
                                       "XDG_CACHE_HOME": str(tmp_path / name), **fakenet.env})
        try:
            server.stdin.write(request + "\n")
            server.stdin.flush()
            reply = json.loads(server.stdout.readline())["result"]
        finally:
            server.stdin.close()
            server.wait(timeout=120)
        assert not reply["isError"], reply
        document = reply["structuredContent"]
        return [(s["id"], s["status"]) for s in document["sources"]], document["results"]

    free = call("free")
    assert len(free[0]) > 60 and free[1]
    assert call("limited", [(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))]) == free
