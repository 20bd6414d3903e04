"""The cache folder's edges from the command line: a sub-folder that is a planted link or a plain
file is never followed, nor is an entry that is no entry file, and the search still answers,
uncached, with `-v` saying why."""

import json
import os
import threading
import time

import pytest

from test_cache_doctor import catalog_route
from test_search import OVERLAP, OVERLAP_SOURCES, search


def foreign_files(victim):
    return {p.name: p.read_bytes() for p in victim.iterdir()}


@pytest.mark.parametrize("planted", ["queries", "outages"])
def test_a_linked_sub_folder_is_never_followed(run, fakenet, tmp_path, planted):
    cache = tmp_path / "home" / ".cache" / "quorvane"
    (cache / "catalogs").mkdir(parents=True)
    victim = tmp_path / "victim"
    victim.mkdir()
    for i in range(40):
        # Old and large: the first files any budget would take.
        (victim / f"foreign-{i}.json").write_bytes(b"x" * 50_000)
        os.utime(victim / f"foreign-{i}.json", (i, i))
    own = cache / "catalogs" / "own.json"
    own.write_bytes(b"y" * 1_200_000)
    os.utime(own, (1000, 1000))
    os.symlink(victim, cache / planted)
    before = foreign_files(victim)

    fakenet.script(OVERLAP)
    args = ("ocean", "heat", "-s", OVERLAP_SOURCES, "--json", "-v")
    first = search(run, fakenet, *args)
    assert first.returncode == 0, first.stderr
    notes = [json.loads(line)["message"] for line in first.stderr.splitlines()]
    assert f"cache not used: {cache / planted} is a symbolic link; searching without it" in notes

    # A forced budget of 1 MB: the cache's own file goes, the older foreign ones stay.
    second = search(run, fakenet, *args, env={"QUORVANE_CACHE_MAX_MB": "1"})
    assert second.returncode == 0, second.stderr
    assert foreign_files(victim) == before
    assert not own.exists()
    if planted == "queries":
        # Nothing was stored, so nothing was read back either: every source was asked again.
        statuses = [s["status"] for s in json.loads(second.stdout)["sources"]]
        assert statuses == ["ok"] * 3
        assert json.loads(second.stdout)["results"] == json.loads(first.stdout)["results"]


def test_a_file_in_place_of_a_sub_folder_leaves_the_search_uncached(run, fakenet, tmp_path):
    cache = tmp_path / "home" / ".cache" / "quorvane"
    cache.mkdir(parents=True)
    (cache / "queries").write_text("not a folder")
    fakenet.script(OVERLAP)
    result = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "-v")
    assert result.returncode == 0, result.stderr
    assert f"cache not used: {cache / 'queries'} is not a directory; searching without it" in result.stderr
    assert (cache / "queries").read_text() == "not a folder"


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


# What may stand where a catalogue entry belongs, and why the search passes it over.
NOT_ENTRY_FILES = {
    "link to /dev/zero": (lambda path: os.symlink("/dev/zero", path), "is a symbolic link"),
    "fifo": (os.mkfifo, "is not a regular file"),
    "directory": (lambda path: path.mkdir(), "is a directory"),
    "2 GB sparse file": (lambda path: sparse_file(path, 2 << 30), "is larger than 128 MiB"),
}


@pytest.mark.parametrize("planted", NOT_ENTRY_FILES)
def test_what_is_no_entry_file_is_a_missing_entry(run, fakenet, tmp_path, planted):
    plant, reason = NOT_ENTRY_FILES[planted]
    entry = tmp_path / "home" / ".cache" / "quorvane" / "catalogs" / "ecb.json"
    entry.parent.mkdir(parents=True)
    plant(entry)
    fakenet.script({"routes": [catalog_route("ecb", 2)]})

    started = time.monotonic()
    result = search(run, fakenet, "glacier", "mass", "-s", "ecb", "--timeout", "20", "--plain", "-v")
    took = time.monotonic() - started
    assert result.returncode == 0, result.stderr
    # Neither waited on nor read to the deadline: the catalogue came from the network at once.
    assert took < 5, took
    assert f"cache not used: {entry} {reason}; searching without it" in result.stderr.splitlines()
    assert "Glacier mass ecb 0" in result.stdout and "Glacier mass ecb 1" in result.stdout
    assert [r["host"] for r in fakenet.requests(tunnels=False)] == ["data-api.ecb.europa.eu"]


def test_an_entry_rewritten_in_place_while_it_is_read_is_refused_not_fatal(run, tmp_path):
    """Another program copying onto an entry (cp, rsync --inplace, a restore) cuts the file short
    under the search that reads it: the search answers from it or goes on without it, and is never
    ended by a signal."""
    catalogs = tmp_path / "home" / ".cache" / "quorvane" / "catalogs"
    catalogs.mkdir(parents=True)
    version = run("--version").stdout.split()[-1]
    records = [{"title": f"Ocean indicator {i}", "url": f"https://data.worldbank.org/indicator/OC.{i}",
                "description": "Ocean heat content and sea surface temperature, yearly, by country " * 2}
               for i in range(100_000)]
    body = json.dumps({"stored": int(time.time()), "version": version, "value": records}).encode()
    assert len(body) > 20_000_000
    entry = catalogs / "worldbank.json"
    entry.write_bytes(body)

    stop = threading.Event()

    def rewrite_in_place():
        while not stop.is_set():
            with open(entry, "r+b") as f:
                f.truncate(0)
                f.write(body)

    writer = threading.Thread(target=rewrite_in_place)
    writer.start()
    try:
        runs = [run("search", "ocean", "--offline", "-s", "worldbank", "-v", "--plain") for _ in range(20)]
    finally:
        stop.set()
        writer.join()
    for done in runs:
        assert done.returncode >= 0, f"ended by signal {-done.returncode}: {done.stderr}"
        if done.returncode == 0:
            assert done.stdout.startswith("Ocean indicator"), done.stdout[:200]
        else:
            # Refused as changed (said with -v), or caught cut short: an unreadable entry, as absent.
            assert "Error: nothing cached answers this query" in done.stderr, done.stderr
