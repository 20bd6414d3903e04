"""Writes the system refuses: a cache on a file system that is full, and a file-size limit. A
catalogue that `cache warm` downloaded but could not store fails with the system's reason; a search
that cannot store its catalogue still answers; neither leaves a temporary file behind."""

import json
import os
import shutil
import subprocess

import pytest

from test_cache_doctor import catalog_route, catalogue_ids


# Stored, 10,000 worldbank indicators take about 2.3 MB: more than the small disk holds beside an
# old copy, and more than the file-size limit below. Both are kept small, not the sizes of real
# catalogues and limits, so that the fake network serves the answer quickly.
BIG_WORLDBANK = 10_000
LIMIT_KB = 1000


def warm_routes(ids):
    # The big answer comes last, so that the other catalogues are stored before it fills the disk.
    return {"routes": [catalog_route("worldbank", BIG_WORLDBANK, delay=1.0)] +
                      [catalog_route(s, 1) for s in ids if s != "worldbank"]}


def temp_files(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".tmp")) if folder.exists() else []


def assert_warm_failed_on_worldbank(ids, text, as_json, reason):
    assert text.returncode == 1, text.stderr
    assert text.stdout.splitlines() == [f"{s:<22} 1 entries" for s in ids if s != "worldbank"]
    assert f"  ! worldbank: {reason}" in text.stderr.splitlines(), text.stderr
    assert text.stderr.splitlines()[-2:] == [
        f"Error: 1 of {len(ids)} catalogs failed to download: worldbank",
        "  Try:   run `quorvane cache warm` again later; searches still use what did download"]
    assert "catalogs downloaded" not in text.stderr

    assert as_json.returncode == 1, as_json.stderr
    document = json.loads(as_json.stdout)
    assert document["catalogs"] == [{"id": s, "error": reason} if s == "worldbank" else {"id": s, "entries": 1}
                                    for s in ids]
    error = json.loads(as_json.stderr.splitlines()[-1])
    assert error["event"] == "error"
    assert error["message"] == f"1 of {len(ids)} catalogs failed to download: worldbank"


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MB file system, where this machine lets the test mount one."""
    mount = tmp_path / "small-disk"
    mount.mkdir()
    if shutil.which("mount") is None:
        pytest.skip("no mount command")
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mount)], capture_output=True,
                          text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a small file system here: {done.stderr.strip()}")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], capture_output=True)


def test_warm_reports_a_catalogue_the_full_disk_refused(run, fakenet, small_disk):
    ids = catalogue_ids(run)
    cache = small_disk / "cache"
    stored = cache / "catalogs" / "worldbank.json"
    stored.parent.mkdir(parents=True)
    old = '{"stored":1,"version":"0.8.0","value":[' + ",".join(
        f'{{"title":"Old indicator {n}","url":"https://data.worldbank.org/indicator/OLD.{n}"}}'
        for n in range(6000)) + "]}"
    stored.write_text(old)
    fakenet.script(warm_routes(ids))
    env = {**fakenet.env, "QUORVANE_CACHE_DIR": str(cache)}

    text = run("cache", "warm", "--plain", env=env)
    as_json = run("cache", "warm", "--json", env=env)

    assert_warm_failed_on_worldbank(ids, text, as_json, f"cannot write {stored}: No space left on device (os error 28)")
    assert stored.read_text() == old, "the stored copy stays as it was"
    assert temp_files(stored.parent) == []


def run_limited(binary, tmp_path, limit_kb, *args, env):
    """The program under a file-size limit of `limit_kb` KiB, as batch schedulers set one."""
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), **env}
    return subprocess.run(["bash", "-c", f'ulimit -f {limit_kb}; exec "$@"', "_", str(binary), *args], env=base,
                          capture_output=True, text=True, timeout=120)


def test_a_file_size_limit_fails_the_write_not_the_program(run, binary, fakenet, tmp_path):
    ids = catalogue_ids(run)
    cache = tmp_path / "cache"
    catalogs = cache / "catalogs"
    fakenet.script(warm_routes(ids))
    env = {**fakenet.env, "QUORVANE_CACHE_DIR": str(cache)}

    search = run_limited(binary, tmp_path, LIMIT_KB, "--json", "search", "glacier", "-s", "worldbank", env=env)
    assert search.returncode == 0, (search.returncode, search.stderr)
    document = json.loads(search.stdout)
    assert [(s["id"], s["status"]) for s in document["sources"]] == [("worldbank", "ok")]
    assert len(document["results"]) == 10
    assert not (catalogs / "worldbank.json").exists(), "the catalogue is larger than the limit"
    assert temp_files(catalogs) == []

    text = run_limited(binary, tmp_path, LIMIT_KB, "cache", "warm", "--plain", env=env)
    as_json = run_limited(binary, tmp_path, LIMIT_KB, "cache", "warm", "--json", env=env)
    reason = f"cannot write {catalogs / 'worldbank.json'}: File too large (os error 27)"
    assert_warm_failed_on_worldbank(ids, text, as_json, reason)
    assert temp_files(catalogs) == []
