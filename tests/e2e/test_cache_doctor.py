"""`cache info`, `cache warm`, `cache clear` and `doctor` from the command line: catalogues downloaded
through the fake network and searched offline afterwards, a clear that deletes only the program's
own files, and doctor's verdicts over a table of environments."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

from test_adapters_life import CELLXGENE, NOMAD, OPENNEURO, PHYSIONET, MPCONTRIBS
from test_adapters_ml import json_fixture
from test_adapters_statistics import CENSUS, EUROSTAT_TOC, FISCAL_DATA, WHO, WORLDBANK
from terminal import run_on_terminal

# Where each catalogue is downloaded from: (host, path, kind). A catalogue row added to the registry
# needs its route here, or warming it through the fake network fails. Each download is one request:
# the paged catalogues get a single last page.
CATALOGS = {
    "openml": ("www.openml.org", "/api/v1/json/data/list/limit/20000/status/active", "openml"),
    "uci": ("archive.ics.uci.edu", "/api/datasets/list", "uci"),
    "aws": ("registry.opendata.aws", "/", "aws"),
    "tfds": ("www.tensorflow.org", "/datasets/catalog/overview", "tfds"),
    "worldbank": ("api.worldbank.org", "/v2/indicator", "worldbank"),
    "imf": ("api.imf.org", "/external/sdmx/2.1/dataflow", "sdmx"),
    "oecd": ("sdmx.oecd.org", "/public/rest/dataflow/all", "sdmx"),
    "eurostat": ("ec.europa.eu", "/eurostat/api/dissemination/catalogue/toc/txt", "eurostat"),
    "ecb": ("data-api.ecb.europa.eu", "/service/dataflow", "sdmx"),
    "bis": ("stats.bis.org", "/api/v2/structure/dataflow", "sdmx"),
    "ilo": ("sdmx.ilo.org", "/rest/dataflow", "sdmx"),
    "undata": ("data.un.org", "/ws/rest/dataflow", "sdmx"),
    "bundesbank": ("api.statistiken.bundesbank.de", "/rest/metadata/dataflow/BBK", "sdmx"),
    "fiscal-data": ("api.fiscaldata.treasury.gov", "/services/dtg/metadata/", "fiscal-data"),
    "census": ("api.census.gov", "/data.json", "census"),
    "who": ("ghoapi.azureedge.net", "/api/Indicator", "who"),
    "planetary-computer": ("planetarycomputer.microsoft.com", "/api/stac/v1/collections", "stac"),
    "earth-search": ("earth-search.aws.element84.com", "/v1/collections", "stac"),
    "copernicus-dataspace": ("stac.dataspace.copernicus.eu", "/v1/collections", "stac"),
    "copernicus-cds": ("cds.climate.copernicus.eu", "/api/catalogue/v1/collections", "stac"),
    "earth-engine": ("developers.google.com", "/earth-engine/datasets/catalog", "earth-engine"),
    "cellxgene": ("api.cellxgene.cziscience.com", "/curation/v1/collections", "cellxgene"),
    "openneuro": ("openneuro.org", "/crn/graphql", "openneuro"),
    "physionet": ("physionet.org", "/api/v1/projects/published/", "physionet"),
    "materials-project": ("contribs-api.materialsproject.org", "/projects/", "materials-project"),
    "nomad": ("nomad-lab.eu", "/prod/v1/api/v1/datasets/", "nomad"),
}


def titles(source, count):
    return [f"Glacier mass {source} {n}" for n in range(count)]


def sdmx_listing(source, count):
    flows = "".join(
        f'<str:Dataflow id="FLOW{n}" agencyID="ESO" version="1.0">'
        f'<com:Name xml:lang="en">{title}</com:Name></str:Dataflow>'
        for n, title in enumerate(titles(source, count)))
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<mes:Structure xmlns:mes="urn:sdmx:message" xmlns:str="urn:sdmx:structure" xmlns:com="urn:sdmx:common">'
            f'<mes:Header><mes:ID>IREF1</mes:ID></mes:Header><mes:Structures><str:Dataflows>{flows}'
            '</str:Dataflows></mes:Structures></mes:Structure>')


def earth_engine_page(source, count):
    rows = "".join(
        f'<tr class="ee-dataset-row"><td class="ee-dataset-thumbnail">'
        f'<a href="/earth-engine/datasets/catalog/G_{n}" data-label="toc-click-to-dataset-page G_{n}">'
        f'<figure><img src="https://example.org/{n}.png" alt="" data-text="{title}">'
        f'<figcaption><!--\n G/{n}\n --></figcaption></figure></a></td>'
        f'<td class="ee-dataset-description-snippet">Ice.</td></tr>'
        for n, title in enumerate(titles(source, count)))
    return f'<!DOCTYPE html><html><body><table class="ee-datasets">{rows}</table></body></html>'


def aws_page(source, count):
    blocks = "".join(f'<div id="glacier-{n}" class="dataset"><h3><a href="/glacier-{n}/">{title}</a></h3>'
                     f'<p>Ice sheets.</p></div>' for n, title in enumerate(titles(source, count)))
    return f'<!DOCTYPE html><html><body><div id="datasets-list" class="container">{blocks}</div></body></html>'


def tfds_page(source, count):
    # Catalogue names are lower-case words joined by underscores; the words still match a search.
    links = "".join(f'<li><a href="/datasets/catalog/{title.lower().replace(" ", "_").replace("-", "_")}">'
                    f'<code>x</code></a></li>' for title in titles(source, count))
    return ('<html><body><h2 id="all_datasets" data-text="All datasets">All datasets</h2><section>'
            f'<h3 id="ice" data-text="Ice" tabindex="-1">Ice</h3><ul>{links}</ul></section></body></html>')


def eurostat_toc(source, count):
    heading, *_ = EUROSTAT_TOC.splitlines(keepends=True)
    lines = "".join(f'"{title}"\t"glacier{n}"\t"dataset"\t"02.04.2024"\t" "\t" "\t" "\t" "\n'
                    for n, title in enumerate(titles(source, count)))
    return heading + lines


def openneuro_page(source, count):
    """The last page of the GraphQL listing."""
    node = OPENNEURO["data"]["datasets"]["edges"][0]["node"]
    edges = [{"node": {**node, "id": f"ds9{n:05}", "latestSnapshot": {
        **node["latestSnapshot"], "description": {"Name": title, "License": "CC0"}}}}
             for n, title in enumerate(titles(source, count))]
    return {"data": {"datasets": {**OPENNEURO["data"]["datasets"], "edges": edges}}}


def each(template, source, count, item):
    """`count` copies of a service's own record, each changed by `item(n, title)`."""
    return [{**template, **item(n, title)} for n, title in enumerate(titles(source, count))]


def json_answer(answer):
    return {"json": answer}


# The answer each kind of download gets: the service's own shape, holding `count` records.
ANSWERS = {
    "sdmx": lambda s, c: {"headers": {"content-type": "application/vnd.sdmx.structure+xml"},
                          "body": sdmx_listing(s, c)},
    "stac": lambda s, c: json_answer({"collections": [{"id": f"c{n}", "title": t}
                                                      for n, t in enumerate(titles(s, c))], "links": []}),
    "earth-engine": lambda s, c: {"headers": {"content-type": "text/html"}, "body": earth_engine_page(s, c)},
    "aws": lambda s, c: {"headers": {"content-type": "text/html"}, "body": aws_page(s, c)},
    "tfds": lambda s, c: {"headers": {"content-type": "text/html"}, "body": tfds_page(s, c)},
    "eurostat": lambda s, c: {"headers": {"content-type": "text/plain"}, "body": eurostat_toc(s, c)},
    "openml": lambda s, c: json_answer({"data": {"dataset": each(
        json_fixture("openml_list.json")["data"]["dataset"][0], s, c,
        lambda n, t: {"did": 100 + n, "name": t})}}),
    "uci": lambda s, c: json_answer({**json_fixture("uci_list.json"), "data": each(
        json_fixture("uci_list.json")["data"][0], s, c, lambda n, t: {"id": 100 + n, "name": t})}),
    "worldbank": lambda s, c: json_answer([WORLDBANK[0], each(
        WORLDBANK[1][0], s, c, lambda n, t: {"id": f"GLACIER.{n}", "name": t})]),
    "fiscal-data": lambda s, c: json_answer(each(
        FISCAL_DATA[0], s, c, lambda n, t: {"dataset_path": f"glacier-{n}", "title": t})),
    "census": lambda s, c: json_answer({**CENSUS, "dataset": each(
        CENSUS["dataset"][0], s, c, lambda n, t: {
            "title": t, "distribution": [{"accessURL": f"http://api.census.gov/data/2019/glacier{n}"}]})}),
    "who": lambda s, c: json_answer({**WHO, "value": each(
        WHO["value"][0], s, c, lambda n, t: {"IndicatorCode": f"GLACIER{n}", "IndicatorName": t})}),
    "cellxgene": lambda s, c: json_answer(each(
        CELLXGENE[0], s, c, lambda n, t: {
            "name": t, "collection_url": f"https://cellxgene.cziscience.com/collections/g{n}"})),
    "openneuro": lambda s, c: json_answer(openneuro_page(s, c)),
    "physionet": lambda s, c: json_answer(each(
        PHYSIONET[0], s, c, lambda n, t: {"slug": f"glacier-{n}", "title": t, "core_doi": f"10.13026/glacier-{n}"})),
    "materials-project": lambda s, c: json_answer({**MPCONTRIBS, "data": each(
        MPCONTRIBS["data"][0], s, c, lambda n, t: {"name": f"glacier_{n}", "title": t, "long_title": t})}),
    "nomad": lambda s, c: json_answer({**NOMAD, "data": each(
        NOMAD["data"][0], s, c, lambda n, t: {"dataset_id": f"g{n}", "dataset_name": t})}),
}


def catalog_route(source, count, **response):
    host, path, kind = CATALOGS[source]
    return {"host": host, "path": path, "responses": [{**ANSWERS[kind](source, count), **response}]}


def catalogue_ids(run):
    """The catalogues `cache warm` downloads, in its order, from its own dry run."""
    done = run("cache", "warm", "--dry-run", "--json")
    assert done.returncode == 0, done.stderr
    ids = [c["id"] for c in json.loads(done.stdout)["catalogs"]]
    missing = [i for i in ids if i not in CATALOGS]
    assert not missing, f"add the download route of {missing} to CATALOGS"
    return ids


def cache_files(cache):
    return sorted(str(p.relative_to(cache)) for p in cache.rglob("*") if p.is_file() and not p.is_symlink())


def test_warm_downloads_every_catalogue_and_offline_search_answers_from_them(run, fakenet, tmp_path):
    ids = catalogue_ids(run)
    counts = {source: 1 + n % 3 for n, source in enumerate(ids)}
    fakenet.script({"routes": [catalog_route(s, counts[s]) for s in ids]})
    cache = tmp_path / "cache"
    env = {**fakenet.env, "QUORVANE_CACHE_DIR": str(cache)}

    warm = run("cache", "warm", "--plain", env=env)
    assert warm.returncode == 0, warm.stderr
    assert warm.stdout.splitlines() == [f"{s:<22} {counts[s]} entries" for s in ids]
    assert warm.stderr.splitlines() == [f"> downloading {len(ids)} catalogs",
                                        f"  + {len(ids)} catalogs downloaded"]
    assert sorted(r["host"] for r in fakenet.requests(tunnels=False)) == sorted(CATALOGS[s][0] for s in ids)
    assert cache_files(cache) == sorted(f"catalogs/{s}.json" for s in ids), "the write probe leaves nothing"

    asked = len(fakenet.requests())
    offline = run("search", "glacier", "mass", "-s", ",".join(ids), "--offline", "--json", "-n", "200", env=env)
    assert offline.returncode == 0, offline.stderr
    assert len(fakenet.requests()) == asked, "nothing leaves the process under --offline"
    document = json.loads(offline.stdout)
    assert all(s["answered"] for s in document["sources"]), document["sources"]
    found = {}
    for result in document["results"]:
        for source in result["sources"]:
            found[source] = found.get(source, 0) + 1
    assert found == counts


def test_warm_as_json_and_one_failed_catalogue(run, fakenet, tmp_path):
    ids = catalogue_ids(run)
    failing = ids[1]
    fakenet.script({"routes": [catalog_route(s, 2, **({"status": 404} if s == failing else {})) for s in ids]})
    env = {**fakenet.env, "QUORVANE_CACHE_DIR": str(tmp_path / "cache")}

    text = run("cache", "warm", "--plain", env=env)
    assert text.returncode == 1
    assert text.stdout.splitlines() == [f"{s:<22} 2 entries" for s in ids if s != failing]
    assert f"  ! {failing}: answered HTTP 404" in text.stderr.splitlines()
    assert text.stderr.splitlines()[-2:] == [
        f"Error: 1 of {len(ids)} catalogs failed to download: {failing}",
        "  Try:   run `quorvane cache warm` again later; searches still use what did download"]
    assert "downloaded" not in text.stderr

    as_json = run("cache", "warm", "--json", env=env)
    assert as_json.returncode == 1
    document = json.loads(as_json.stdout)
    assert document["schema"] == "quorvane-cache-warm/1" and document["dry_run"] is False
    assert document["catalogs"] == [{"id": s, "error": "answered HTTP 404"} if s == failing else {"id": s, "entries": 2}
                                    for s in ids]
    error = json.loads(as_json.stderr.splitlines()[-1])
    assert error["event"] == "error" and error["message"].startswith(f"1 of {len(ids)} catalogs failed")


def test_warm_dry_run_needs_neither_network_nor_a_writable_cache(run, tmp_path):
    blocker = tmp_path / "a-file"
    blocker.write_text("not a folder")
    env = {"QUORVANE_CACHE_DIR": str(blocker / "cache")}
    dry = run("cache", "warm", "--dry-run", env=env)
    assert dry.returncode == 0, dry.stderr
    lines = dry.stdout.splitlines()
    assert lines and all(line.endswith(" would download") for line in lines)
    assert dry.stderr == ""
    document = json.loads(run("cache", "warm", "--dry-run", "--json", env=env).stdout)
    assert document["dry_run"] is True and all(c["entries"] is None for c in document["catalogs"])


def test_warm_fails_before_downloading_when_the_cache_cannot_be_written(run, fakenet, tmp_path):
    blocker = tmp_path / "a-file"
    blocker.write_text("not a folder")
    cache = blocker / "cache"
    done = run("cache", "warm", env={**fakenet.env, "QUORVANE_CACHE_DIR": str(cache)})
    assert done.returncode == 1
    assert f"Error: cannot write the cache at {cache}" in done.stderr
    assert "  Try:   check its permissions, or pick another with --cache-dir" in done.stderr
    assert fakenet.requests() == []


@pytest.mark.parametrize("budget, env, line", [
    (None, {}, "0 files, 0 B of 30.0 MB budget (2000 files max)"),
    (5, {"QUORVANE_CACHE_MAX_MB": "5"}, "0 files, 0 B of 5.0 MB budget, set by QUORVANE_CACHE_MAX_MB (2000 files max)"),
])
def test_info_of_an_empty_cache(run, tmp_path, budget, env, line):
    cache = tmp_path / "nowhere"
    done = run("cache", "info", env={"QUORVANE_CACHE_DIR": str(cache), **env})
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{cache}\n{line}\n"
    document = json.loads(run("cache", "info", "--json", env={"QUORVANE_CACHE_DIR": str(cache), **env}).stdout)
    assert document == {"budget_bytes": (budget or 30) * 1_000_000, "budget_files": 2000, "bytes": 0, "files": 0,
                        "path": str(cache), "schema": "quorvane-cache-info/1"}


def mixed_cache(root):
    """A cache as the program leaves it, with a stranger's files, a nested folder and a link to a
    folder outside; returns (cache, outside)."""
    cache, outside = root / "cache", root / "outside"
    ours = {"queries/a.json": 500, "queries/.b.json.tmp-9": 100, "catalogs/imf.json": 1_000,
            "outages/ecb.json": 20}
    for name, size in ours.items():
        (cache / name).parent.mkdir(parents=True, exist_ok=True)
        (cache / name).write_bytes(b"x" * size)
    (cache / "queries/nested").mkdir()
    (cache / "queries/nested/keep.json").write_text("nested")
    outside.mkdir()
    (outside / "precious.json").write_text("precious")
    (cache / "catalogs/elsewhere").symlink_to(outside, target_is_directory=True)
    (cache / "README").write_text("a stranger's file")
    return cache, outside


def test_clear_deletes_only_the_programs_files(run, tmp_path):
    cache, outside = mixed_cache(tmp_path)
    env = {"QUORVANE_CACHE_DIR": str(cache)}

    info = run("cache", "info", env=env)
    assert info.stdout.splitlines()[1] == "4 files, 1.6 KB of 30.0 MB budget (2000 files max)"

    dry = run("cache", "clear", "--dry-run", "--plain", env=env)
    assert dry.returncode == 0, dry.stderr
    assert dry.stdout == ""
    assert dry.stderr == f"  + would clear {cache} (4 files, 1.6 KB)\n"
    dry_json = json.loads(run("cache", "clear", "--dry-run", "--json", env=env).stdout)
    assert dry_json == {"bytes": 1620, "dry_run": True, "files": 4, "path": str(cache),
                        "schema": "quorvane-cache-clear/1"}
    assert len(cache_files(cache)) == 6, "a dry run deletes nothing"

    done = run("cache", "clear", "--plain", env=env)
    assert done.returncode == 0, done.stderr
    assert done.stderr == f"  + cleared {cache} (4 files, 1.6 KB)\n"
    assert cache_files(cache) == ["README", "queries/nested/keep.json"]
    assert (cache / "catalogs/elsewhere").is_symlink()
    assert (outside / "precious.json").read_text() == "precious"
    assert not (cache / "outages").exists(), "an emptied folder goes"

    again = run("cache", "clear", "--json", env=env)
    assert json.loads(again.stdout)["files"] == 0 and again.stderr == ""


def test_clear_of_a_cache_holding_only_its_own_files_removes_the_folder(run, tmp_path):
    cache = tmp_path / "cache"
    (cache / "outages").mkdir(parents=True)
    (cache / "outages/imf.json").write_text("{}")
    done = run("cache", "clear", env={"QUORVANE_CACHE_DIR": str(cache)})
    assert done.returncode == 0, done.stderr
    assert not cache.exists()


def write_credentials(config, text, mode):
    config.mkdir(parents=True, exist_ok=True)
    path = config / "credentials.toml"
    path.write_text(text)
    os.chmod(path, mode)
    return path


# Each case: what the environment holds, the rows (label: detail) it must show, and the verdict.
DOCTOR_CASES = [
    ("nothing set, no folders", {}, None, False,
     {"key HF_TOKEN": "not set, get one at https://huggingface.co/settings/tokens",
      "config": "{config} (not yet created)", "cache": "{cache} (not yet created)",
      "cache use": "0 files, 0 B of 30.0 MB"}, True),
    ("key in the environment", {"GITHUB_TOKEN": "ghp_secret"}, None, True,
     {"key GITHUB_TOKEN": "set ($GITHUB_TOKEN)", "config": "{config} (exists)"}, True),
    ("key in a private file", {}, ('fred = "fred_secret"\n', 0o600), True,
     {"key FRED_API_KEY": "set ({config}/credentials.toml)"}, True),
    ("key in a file others can read", {}, ('fred = "fred_secret"\n', 0o644), True,
     {"key FRED_API_KEY": "set ({config}/credentials.toml)",
      "key file": "{config}/credentials.toml is readable by other users; run chmod 600 on it"}, False),
    ("environment wins over the file", {"FRED_API_KEY": "env_secret"}, ('fred = "fred_secret"\n', 0o600), True,
     {"key FRED_API_KEY": "set ($FRED_API_KEY)"}, True),
]


@pytest.mark.parametrize("name, env, credentials, folders, rows, ready", DOCTOR_CASES,
                         ids=[c[0] for c in DOCTOR_CASES])
def test_doctor_verdicts(run, tmp_path, name, env, credentials, folders, rows, ready):
    home = tmp_path / "home"
    config, cache = home / ".config/quorvane", home / ".cache/quorvane"
    if folders:
        config.mkdir(parents=True, exist_ok=True)
        cache.mkdir(parents=True, exist_ok=True)
    if credentials:
        write_credentials(config, *credentials)

    done = run("doctor", "--json", env=env)
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    assert list(document) == ["checks", "name", "ready", "schema", "version"]
    assert document["schema"] == "quorvane-doctor/1" and document["ready"] is ready
    shown = {c["label"]: c["detail"] for c in document["checks"]}
    for label, detail in rows.items():
        assert shown[label] == detail.format(config=config, cache=cache), label
    assert [c["label"] for c in document["checks"] if not c["ok"]] == ([] if ready else ["key file"])
    assert "secret" not in done.stdout + done.stderr

    text = run("doctor", "--plain", env=env)
    assert text.returncode == 0
    assert text.stdout.splitlines()[-1] == ("Ready." if ready else "Ready, with notes above.")
    assert ("  ! key file " in text.stdout) is not ready
    assert "secret" not in text.stdout


def test_doctor_reports_no_folder_it_did_not_find_and_makes_none(run, tmp_path):
    done = run("doctor")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("quorvane 0.8.0\n\n  ✓ version ")
    assert "  ✓ unicode                  enabled\n" in done.stdout
    assert "  ✓ color                    disabled (piped, or suppressed by the environment)\n" in done.stdout
    assert not (tmp_path / "home/.cache").exists() and not (tmp_path / "home/.config").exists()


def test_doctor_json_keeps_its_name_under_the_short_name(run):
    done = run("doctor", "--json", name="qvn")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["name"] == "quorvane"



def test_warm_shows_the_progress_bar_on_a_terminal_only(run, binary, fakenet, tmp_path):
    ids = catalogue_ids(run)
    fakenet.script({"routes": [catalog_route(s, 1, delay=0.2) for s in ids]})
    env = {**fakenet.env, "QUORVANE_CACHE_DIR": str(tmp_path / "cache")}
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    status, err, out = run_on_terminal(binary, ["cache", "warm", "--plain"], home=home, env=env, stderr_tty=True,
                                       term="xterm")
    assert status == 0, err
    assert "  catalogs [" in err and f"] 0/{len(ids)} " in err
    assert f"{len(ids)} catalogs downloaded" in err
    assert len(out.splitlines()) == len(ids)

    piped = run("cache", "warm", "--plain", env=env)
    assert piped.returncode == 0
    assert "catalogs [" not in piped.stderr


def test_a_path_json_cannot_carry_fails_before_anything_is_deleted(run, tmp_path):
    cache = os.path.join(os.fsencode(tmp_path), b"cache-\xff")
    os.makedirs(os.path.join(cache, b"queries"))
    entry = os.path.join(cache, b"queries", b"q.json")
    with open(entry, "wb") as f:
        f.write(b"{}")
    env = {"QUORVANE_CACHE_DIR": os.fsdecode(cache)}
    for action in ("info", "clear"):
        done = run("cache", action, "--json", env=env)
        assert done.returncode == 1
        assert json.loads(done.stderr)["message"] == "path contains invalid UTF-8 characters"
        assert done.stdout == ""
    assert os.path.exists(entry)


def doctor_rows(done):
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    return document, {c["label"]: (c["detail"], c["ok"]) for c in document["checks"]}


@pytest.fixture(params=["file", "link to a file", "device"])
def no_folder(request, tmp_path):
    """A cache path that names something other than a folder."""
    target = tmp_path / "a-file"
    target.write_text("not a folder")
    cache = {"file": target, "link to a file": tmp_path / "link", "device": pathlib.Path("/dev/null")}[request.param]
    if request.param == "link to a file":
        cache.symlink_to(target)
    return cache


def test_doctor_calls_a_cache_path_that_is_no_folder_unusable(run, no_folder):
    cache = no_folder
    document, rows = doctor_rows(run("doctor", "--json", "--cache-dir", str(cache)))
    assert rows["cache"] == (f"{cache} (not a folder)", False)
    assert document["ready"] is False
    assert [c["label"] for c in document["checks"] if not c["ok"]] == ["cache"]
    text = run("doctor", "--plain", "--cache-dir", str(cache))
    assert f"  ! cache                    {cache} (not a folder)\n" in text.stdout
    assert text.stdout.endswith("\nReady, with notes above.\n")


def test_cache_info_of_a_cache_path_that_is_no_folder_is_a_run_error(run, no_folder):
    cache = no_folder
    info = run("--plain", "cache", "info", "--cache-dir", str(cache))
    assert (info.returncode, info.stdout) == (1, "")
    assert info.stderr == (f"Error: the cache at {cache} is not a folder\n"
                           "  Try:   move that file away, or pick another folder with --cache-dir\n")
    as_json = run("--json", "cache", "info", "--cache-dir", str(cache))
    assert (as_json.returncode, as_json.stdout) == (1, "")
    assert json.loads(as_json.stderr)["message"] == f"the cache at {cache} is not a folder"


def as_another_user():
    """The command prefix that runs the program as a user without root's powers over folders: none
    when this is not root already."""
    if os.geteuid() != 0:
        return []
    for tool in ("/usr/bin/setpriv", "/bin/setpriv"):
        if os.path.exists(tool):
            return [tool, "--reuid=65534", "--regid=65534", "--clear-groups"]
    pytest.skip("running as root without setpriv: no user here is refused a folder")


@pytest.fixture
def shared_root():
    """A folder every user can pass through (pytest's own temporary folders are private to root)."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="quorvane-perm-"))
    root.chmod(0o755)
    yield root
    for path in root.rglob("*"):
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o700)
    shutil.rmtree(root)


@pytest.mark.parametrize("mode, fault", [(0o000, "cannot be listed: Permission denied"),
                                         (0o555, "cannot be written: Permission denied")],
                         ids=["closed", "read-only"])
def test_a_cache_folder_this_user_cannot_use(binary, shared_root, mode, fault):
    prefix = as_another_user()
    home, cache = shared_root / "home", shared_root / "cache"
    home.mkdir(mode=0o755)
    cache.mkdir()
    cache.chmod(mode)

    def qvn(*args):
        return subprocess.run([*prefix, str(binary), *args], capture_output=True, text=True, timeout=30,
                              env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
                                   "QUORVANE_CACHE_DIR": str(cache)})

    document, rows = doctor_rows(qvn("doctor", "--json"))
    assert rows["cache"] == (f"{cache} ({fault})", False)
    assert document["ready"] is False

    info = qvn("cache", "info")
    if mode == 0o000:
        assert info.returncode == 1
        assert info.stdout == ""
        assert info.stderr == (f"Error: cannot list the cache at {cache}\n"
                               "  Cause: Permission denied (os error 13)\n"
                               "  Try:   check its permissions, or pick another with --cache-dir\n")
        assert json.loads(qvn("--json", "cache", "info").stderr)["message"] == f"cannot list the cache at {cache}"
    else:
        # A folder that can be listed is reported, written to or not.
        assert info.returncode == 0, info.stderr
        assert info.stdout.splitlines()[0] == str(cache)
