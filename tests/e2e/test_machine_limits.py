"""The whole program under the limits that shared machines and batch schedulers set: address space and
open descriptors. Every source of the registry answers; under each limit every source must end as it
does without one, and none may be rested for want of a resource of this machine."""

import json
import os
import pathlib
import re
import resource
import shutil
import socket
import subprocess
import tempfile
import time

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


def every_host_answering(hosts, delay=0.0):
    response = {"json": universal_answer()}
    if delay:
        response["delay"] = delay
    return {"routes": [{"host": h, "responses": [response]} for h in hosts]}


def answer_every_host(binary, home, fakenet, scratch):
    """Scripts the fake network to answer every host the registry asks; returns those hosts."""
    fakenet.script({"routes": []})
    run_under(binary, home, fakenet.env, ["--cache-dir", str(scratch / "probe"), "search", *QUERY, "--timeout", "0"])
    hosts = sorted({r["host"] for r in fakenet.tunnels()})
    assert len(hosts) > 50, hosts
    fakenet.script(every_host_answering(hosts))
    # The fake network makes each host's certificate at its first visit, which may outlast a request.
    for attempt in range(3):
        warm_up = run_under(binary, home, fakenet.env, ["--json", "-v", "--cache-dir", str(scratch / f"warm{attempt}"),
                                                        "search", *QUERY, "--timeout", "0"])
        if "timed out" not in warm_up.stderr:
            break
    return hosts


@pytest.fixture
def every_source(binary, tmp_path, fakenet):
    """The fake network answering every host the registry asks; returns the home folder."""
    home = tmp_path / "home"
    home.mkdir()
    answer_every_host(binary, home, fakenet, tmp_path)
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
def another_user():
    """Runs the program as nobody, whom the limit on processes holds (root is not held to it), in a folder
    that user can pass through and write (pytest's own are private to root); returns the runner and that
    folder."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        pytest.skip("needs root and setpriv to run as a user whose threads the limit holds")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-threads-"))
    folder.chmod(0o777)
    home = folder / "home"
    home.mkdir(mode=0o777)

    def run(binary, env, args, rlimits, timeout=120):
        roots = folder / "ca.pem"
        shutil.copy(env["SSL_CERT_FILE"], roots)
        roots.chmod(0o644)
        return subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", str(binary), *args],
                              env={"PATH": "/usr/bin:/bin", "HOME": str(home), **env, "SSL_CERT_FILE": str(roots)},
                              capture_output=True, text=True, timeout=timeout, preexec_fn=limits_of(rlimits))

    yield run, folder
    shutil.rmtree(folder)


@pytest.mark.parametrize("threads", [30, 8])
def test_a_user_allowed_few_threads_still_gets_every_source_asked(binary, tmp_path, fakenet, every_source,
                                                                  another_user, threads):
    as_nobody, folder = another_user
    free = search(binary, every_source, fakenet.env, tmp_path / "free")
    expected = statuses(free.stderr)

    cache = folder / "cache"
    limited = as_nobody(binary, fakenet.env, ["--json", "-v", "--cache-dir", str(cache), "search", *QUERY,
                                              "--timeout", "0"], [(resource.RLIMIT_NPROC, (threads, threads))])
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


# Each answer's delay: far within the deadline for sources asked at once, far past it for sources asked
# one after another.
DELAY = 0.6
SEARCH = ["search", *QUERY]


class LateSources:
    """Every host the registry asks answering after DELAY, on one fake network for the tests below; what
    a search ends with without a limit is run once for each command line and proxy."""

    def __init__(self, binary, folder, net):
        self.binary, self.folder, self.net = binary, folder, net
        self.home = folder / "home"
        self.home.mkdir()
        self.hosts = answer_every_host(binary, self.home, net, folder)
        self.delay = None
        self.answering(DELAY)
        self._caches = 0
        self._free = {}

    def answering(self, delay):
        self.delay = delay
        self.net.script(every_host_answering(self.hosts, delay))

    def env(self, proxy_host="127.0.0.1"):
        url = f"http://{proxy_host}:{self.net.port}"
        return {**self.net.env, "HTTPS_PROXY": url, "HTTP_PROXY": url}

    def cache(self):
        self._caches += 1
        return self.folder / f"cache{self._caches}"

    def run(self, env, args, rlimits=(), timeout=120):
        """The run and its cache folder, a fresh one."""
        cache = self.cache()
        return run_under(self.binary, self.home, env, ["--json", "-v", "--cache-dir", str(cache), *args], rlimits,
                         timeout), cache

    def free(self, env, args):
        key = (self.delay, tuple(sorted(env.items())), tuple(args))
        if key not in self._free:
            self._free[key] = self.run(env, args)[0]
        return self._free[key]


@pytest.fixture(scope="module")
def late_sources(binary, tmp_path_factory, module_fakenet):
    return LateSources(binary, tmp_path_factory.mktemp("late"), module_fakenet)


@pytest.fixture
def answers_after(late_sources):
    """Sets every answer's delay for one test; the next test finds DELAY again."""
    yield late_sources.answering
    late_sources.answering(DELAY)


def loopback_host_name():
    """This machine's own name when it is looked up to a loopback address, else None. `localhost` does not
    serve: curl answers that name itself, without a lookup."""
    name = socket.gethostname()
    try:
        address = socket.gethostbyname(name)
    except OSError:
        return None
    return name if name != "localhost" and address.startswith("127.") else None


def assert_ends_as_without_the_limit(free, limited, cache):
    expected = statuses(free.stderr)
    assert len(expected) > 60 and free.returncode == 0, free.stderr
    assert not [s for s in expected.values() if s[1].startswith("still running")], free.stderr
    got = statuses(limited.stderr)
    assert {s: got.get(s) for s in expected if got.get(s) != expected[s]} == {}
    assert limited.returncode == free.returncode, limited.stderr[-3000:]
    assert json.loads(limited.stdout)["results"] == json.loads(free.stdout)["results"]
    assert markers(cache) == []


KB = 1 << 10
# Through a proxy named by a host name every request looks that name up, and curl does so on a thread of
# its own: a thread that the limit on processes or the address space may refuse once the workers took
# what it allows. The search keeps its ordinary deadline, so a program that loses a source fails on its
# status rather than hanging. Whether the lookups or the workers take the room first is a race at start,
# so the runs under a limit on threads are repeated.
LATE_LIMITS = [
    ("named proxy, ulimit -u 12", "name", [(resource.RLIMIT_NPROC, (12, 12))], True, 2),
    ("named proxy, ulimit -u 25", "name", [(resource.RLIMIT_NPROC, (25, 25))], True, 2),
    ("named proxy, ulimit -v 300000", "name", [(resource.RLIMIT_AS, (300_000 * KB, 300_000 * KB))], False, 2),
    ("ulimit -n 64", "address", nofile(64, 64), False, 1),
]


@pytest.mark.parametrize("proxy, rlimits, as_nobody, runs", [c[1:] for c in LATE_LIMITS],
                         ids=[c[0] for c in LATE_LIMITS])
def test_sources_answering_late_end_as_without_the_limit_within_the_deadline(late_sources, request, proxy, rlimits,
                                                                             as_nobody, runs):
    if proxy == "name":
        proxy = loopback_host_name()
        if proxy is None:
            pytest.skip(f"this machine's name {socket.gethostname()!r} is not looked up to a loopback address")
    else:
        proxy = "127.0.0.1"
    # Skips before the run without the limit when there is no other user to run as.
    nobody = request.getfixturevalue("another_user") if as_nobody else None
    env = late_sources.env(proxy)
    free = late_sources.free(env, SEARCH)
    for attempt in range(runs):
        if nobody:
            run, folder = nobody
            cache = folder / f"cache{attempt}"
            limited = run(late_sources.binary, env, ["--json", "-v", "--cache-dir", str(cache), *SEARCH], rlimits)
        else:
            limited, cache = late_sources.run(env, SEARCH, rlimits)
        assert_ends_as_without_the_limit(free, limited, cache)


# Six descriptors leave room for one worker and hardly a connection: whatever each source ends with, the
# command ends in its time, rests none of them for this machine's want, and says no source it never
# started is still running.
FEW_DESCRIPTORS = [
    ("search", SEARCH, DELAY, 26),
    ("cache warm", ["cache", "warm"], 0, 90),
]


@pytest.mark.parametrize("args, delay, seconds", [c[1:] for c in FEW_DESCRIPTORS], ids=[c[0] for c in FEW_DESCRIPTORS])
def test_a_command_with_six_descriptors_ends_in_its_time_and_rests_no_source(late_sources, answers_after, args, delay,
                                                                             seconds):
    answers_after(delay)
    cache = late_sources.cache()
    before = len(late_sources.net.requests())
    started = time.monotonic()
    try:
        done = run_under(late_sources.binary, late_sources.home, late_sources.env(),
                         ["--json", "-v", "--cache-dir", str(cache), *args], nofile(6, 6), timeout=seconds)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{' '.join(args)} still running after {seconds} s")
    assert time.monotonic() - started < seconds
    assert markers(cache) == []
    # A source that was started has asked its host, or is the one the worker holds while it waits for a
    # descriptor.
    asked = {r["host"] for r in late_sources.net.requests()[before:]}
    running = sorted(s for s, (_, text) in statuses(done.stderr).items() if text.startswith("still running"))
    assert len(running) <= len(asked) + 1, (sorted(asked), running)


def test_a_source_still_queued_at_the_deadline_is_not_said_to_be_running(late_sources, answers_after):
    # Twelve descriptors leave room for one worker: datacite, asked first, answers past the deadline, so
    # worldbank (a catalogue) waits for the worker all along.
    answers_after(2.5)
    args = ["search", "-s", "datacite", "-s", "fred", "-s", "worldbank", "--timeout", "1", *QUERY]
    free = late_sources.free(late_sources.env(), args)
    before = len(late_sources.net.requests())
    limited, _ = late_sources.run(late_sources.env(), args, nofile(12, 12), timeout=60)
    asked = {r["host"] for r in late_sources.net.requests()[before:]}
    assert "api.worldbank.org" not in asked, "worldbank was started: the test needs it queued"

    got = statuses(limited.stderr)
    assert got.get("fred") == statuses(free.stderr)["fred"]
    queued = got.get("worldbank", (0, ""))[1]
    assert queued.startswith("not asked") and "ulimit -n" in queued, got
    warnings = [e["message"] for e in map(json.loads, limited.stderr.splitlines()) if e.get("event") == "warning"]
    assert not [w for w in warnings if "still downloading" in w and "worldbank" in w], warnings
