"""`search` from the command line to the report, with the family sources answering through the fake
network: merging, the report forms, the closing lines, every search failure, the deadline, the
cache and the progress bar."""

import json
import shutil
import subprocess
import time

import pytest

from terminal import run_on_terminal

HOSTS = {
    "harvard-dataverse": "dataverse.harvard.edu",
    "borealis": "borealisdata.ca",
    "recherche-data-gouv": "entrepot.recherche.data.gouv.fr",
    "dataverse-nl": "dataverse.nl",
    "dataverse-no": "dataverse.no",
    "data-gov-uk": "ckan.publishing.service.gov.uk",
}
RESEARCH = ["harvard-dataverse", "borealis", "recherche-data-gouv", "dataverse-nl", "dataverse-no"]


def dataverse(source, items, **response):
    return {"host": HOSTS[source], "path": "/api/search",
            "responses": [{"json": {"data": {"items": items}}, **response}]}


def ckan(source, packages, **response):
    return {"host": HOSTS[source], "path": "/api/action/package_search",
            "responses": [{"json": {"success": True, "result": {"results": packages}}, **response}]}


def failing(source, **response):
    path = "/api/action/package_search" if source == "data-gov-uk" else "/api/search"
    return {"host": HOSTS[source], "path": path, "responses": [response]}


def item(name, url, **fields):
    return {"name": name, "url": url, **fields}


# One dataset under three DOI spellings, one under one link with and without "www.", utm_ pairs
# and a trailing slash, one under one title and publisher.
OVERLAP = {"routes": [
    dataverse("harvard-dataverse", [
        item("Ocean heat content 1955-2020", "https://doi.org/10.7910/DVN/ABC", updatedAt="2021-03-04T10:00:00Z"),
        item("Ocean heat buoys", "https://www.example.org/data/buoys/?utm_source=x&utm_medium=y"),
        item("Ocean Heat Uptake Estimates", "https://harvard.example/c1", publisher="NOAA"),
    ]),
    dataverse("borealis", [
        item("Ocean heat at the buoys", "http://example.org/data/buoys", description="Ocean heat from buoys",
             updatedAt="2024-05-01"),
        item("Ocean heat content", "https://borealisdata.ca/a", global_id="doi:10.7910/dvn/abc", publisher="Borealis"),
    ]),
    ckan("data-gov-uk", [
        {"name": "ohc", "title": "Ocean heat content (UK copy)",
         "extras": [{"key": "DOI", "value": "https://dx.doi.org/10.7910/Dvn/Abc"}]},
        {"name": "uptake", "title": "Ocean heat uptake estimates!", "organization": {"title": "NOAA"}},
    ]),
]}
OVERLAP_SOURCES = "harvard-dataverse,borealis,data-gov-uk"


def search(run, fakenet, *args, env=None, **kwargs):
    return run("search", *args, env={**fakenet.env, **(env or {})}, **kwargs)


def prior(*positions):
    return sum(1.0 / (p + 61.0) for p in positions)


def test_overlapping_answers_merge_into_one_result_each(run, fakenet):
    fakenet.script(OVERLAP)
    done = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "--json")
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    assert list(document) == ["schema", "query", "results", "sources"]
    assert document["schema"] == "quorvane-search/1" and document["query"] == "ocean heat"
    results = document["results"]
    assert [(r["title"], r["sources"]) for r in results] == [
        ("Ocean heat content 1955-2020", ["harvard-dataverse", "borealis", "data-gov-uk"]),
        ("Ocean heat buoys", ["harvard-dataverse", "borealis"]),
        ("Ocean Heat Uptake Estimates", ["harvard-dataverse", "data-gov-uk"]),
    ]
    # Every result covers both query words, so the weighting keeps each prior.
    assert [r["score"] for r in results] == pytest.approx([prior(0, 1, 0), prior(1, 0), prior(2, 1)], rel=1e-12)
    # The kept record is the first seen; the others fill what it lacks.
    assert results[0]["url"] == "https://doi.org/10.7910/DVN/ABC"
    assert results[0]["publisher"] == "Borealis" and results[0]["doi"] == "10.7910/dvn/abc"
    assert results[1]["description"] == "Ocean heat from buoys" and results[1]["updated"] == "2024-05-01"
    assert [(s["id"], s["status"], s["answered"], s["results"]) for s in document["sources"]] == [
        ("harvard-dataverse", "ok", True, 3), ("borealis", "ok", True, 2), ("data-gov-uk", "ok", True, 2)]
    assert all(isinstance(s["ms"], int) for s in document["sources"])
    assert done.stderr.splitlines()[-1] == (
        '{"event":"ok","message":"3 results; 3 of 3 sources answered","schema":"quorvane-events/1"}')


def test_text_and_plain_reports(run, fakenet):
    fakenet.script(OVERLAP)
    text = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES)
    assert text.returncode == 0, text.stderr
    # In a pipe: the numbered layout, uncut, without colour or hyperlinks.
    assert text.stdout.startswith(
        "1  Ocean heat content 1955-2020\n"
        "   https://doi.org/10.7910/DVN/ABC\n"
        "   harvard-dataverse, borealis, data-gov-uk | Borealis | 2021-03-04 | doi:10.7910/dvn/abc\n"
        "\n"
        "2  Ocean heat buoys\n")
    assert "\x1b" not in text.stdout
    assert text.stderr.splitlines() == [
        '> searching 3 sources for "ocean heat"'.replace(">", "▸"),
        "  ✓ 3 results; 3 of 3 sources answered",
    ]

    plain = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "--plain")
    assert plain.stdout.splitlines() == [
        "Ocean heat content 1955-2020\thttps://doi.org/10.7910/DVN/ABC\tharvard-dataverse,borealis,data-gov-uk"
        "\t10.7910/dvn/abc\t2021-03-04",
        "Ocean heat buoys\thttps://www.example.org/data/buoys/?utm_source=x&utm_medium=y"
        "\tharvard-dataverse,borealis\t\t2024-05-01",
        "Ocean Heat Uptake Estimates\thttps://harvard.example/c1\tharvard-dataverse,data-gov-uk\t\t",
    ]
    assert plain.stderr.splitlines() == ['> searching 3 sources for "ocean heat"', "  + 3 results; 3 of 3 sources answered"]


def test_limit_sort_newest_and_the_success_line(run, fakenet):
    fakenet.script(OVERLAP)
    cut = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "--plain", "-n", "1")
    assert [line.split("\t")[0] for line in cut.stdout.splitlines()] == ["Ocean heat content 1955-2020"]
    assert cut.stderr.splitlines()[-1] == "  + 1 of 3 results; 3 of 3 sources answered; -n 3 shows all"

    newest = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "--plain", "--sort", "newest")
    assert [line.split("\t")[0] for line in newest.stdout.splitlines()] == [
        "Ocean heat buoys", "Ocean heat content 1955-2020", "Ocean Heat Uptake Estimates"]


def test_verbose_notes_and_quiet(run, fakenet):
    fakenet.script({"routes": OVERLAP["routes"][:2] + [failing("data-gov-uk", status=404, body="gone")]})
    verbose = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "-v", "--plain")
    assert verbose.returncode == 0, verbose.stderr
    lines = verbose.stderr.splitlines()
    notes = lines[1:4]
    assert [note[:23] for note in notes] == ["harvard-dataverse      ", "borealis               ",
                                             "data-gov-uk            "]
    assert [note[23:].split(" ms  ")[1] for note in notes] == [
        "  3 results  ok", "  2 results  ok", "  0 results  answered HTTP 404"]
    assert all(note[23:28].strip().isdigit() for note in notes)
    assert lines[4:] == ["  ! no answer from data-gov-uk (answered HTTP 404)",
                         "  + 3 results; 2 of 3 sources answered"]

    events = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "-v", "--json")
    kinds = [json.loads(line)["event"] for line in events.stderr.splitlines()]
    assert kinds == ["stage", "note", "note", "note", "warning", "ok"]

    quiet = search(run, fakenet, "ocean", "heat", "-s", OVERLAP_SOURCES, "-q", "--plain")
    assert quiet.returncode == 0
    assert quiet.stderr == ""
    assert len(quiet.stdout.splitlines()) == 3


def failure_lines(done):
    lines = done.stderr.splitlines()
    return lines[-2:], lines[:-2]


@pytest.mark.parametrize("case, routes, hosts, args, message, hint, notices", [
    ("all failed", [failing(s, status=404, body="no") for s in ("harvard-dataverse", "borealis")], {},
     ["-s", "harvard-dataverse,borealis"],
     "every source failed, so there is nothing to show",
     "check the connection, then `quorvane search ... -v` for each source's error",
     ["  ! no answer from harvard-dataverse (answered HTTP 404), borealis (answered HTTP 404)"]),
    ("offline", [], {}, ["-s", "harvard-dataverse,borealis"],
     "no source could be reached; this machine looks offline",
     "check the connection, or add --offline to search what is cached", None),
    ("certificate", [dataverse(s, []) for s in ("harvard-dataverse", "borealis")],
     {HOSTS[s]: {"cert": "unknown_ca"} for s in ("harvard-dataverse", "borealis")},
     ["-s", "harvard-dataverse,borealis"],
     "no source's certificate could be verified, so none answered", None, None),
    ("nothing cached", [], {}, ["-s", "harvard-dataverse,borealis", "--offline"],
     "nothing cached answers this query",
     "run it once without --offline, or `quorvane cache warm` while online",
     ["  ! 2 sources had nothing cached (--offline)"]),
    ("none selected", [], {}, ["-s", "harvard-dataverse", "-x", "harvard-dataverse"],
     "no source is left after -s, -c and -x",
     "`quorvane sources` lists the ids and categories; QUORVANE_EXCLUDE counts as -x", []),
    ("none selected by category", [], {}, ["-s", "harvard-dataverse", "-c", "economics"],
     "no source is left after -s, -c and -x",
     "`quorvane sources` lists the ids and categories; QUORVANE_EXCLUDE counts as -x", []),
])
def test_each_search_failure(run, fakenet, case, routes, hosts, args, message, hint, notices):
    fakenet.script({"routes": routes, "hosts": hosts})
    done = search(run, fakenet, "ocean", *args, "--plain")
    assert done.returncode == 1, done.stderr
    assert done.stdout == ""
    (error, tip), before = failure_lines(done)
    assert error == f"Error: {message}"
    assert tip.startswith("  Try:   ")
    if hint is not None:
        assert tip == f"  Try:   {hint}"
    if notices is not None:
        assert before[1 if before and before[0].startswith(">") else 0:] == notices
    if case.startswith("none selected"):
        assert before == [], "no stage line and no bar before anything is selected"
    if case == "offline":
        assert before[0] == '> searching 2 sources for "ocean"'
        assert before[1].startswith("  ! no answer from harvard-dataverse (unreachable (")

    event = search(run, fakenet, "ocean", *args, "--json", "-q")
    assert event.returncode == 1
    last = json.loads(event.stderr.splitlines()[-1])
    assert last["event"] == "error" and last["message"] == message
    if hint is not None:
        assert last["try"] == hint


def test_resting_sources_are_not_asked(run, fakenet):
    fakenet.script({"routes": [failing(s, status=503, body="down") for s in RESEARCH]})
    first = search(run, fakenet, "ocean", "-c", "research", "--plain")
    assert first.returncode == 1
    assert first.stderr.splitlines()[-2] == "Error: every source failed, so there is nothing to show"
    asked = len(fakenet.requests(tunnels=False))

    again = search(run, fakenet, "ocean", "-c", "research", "--plain", "-v")
    assert again.returncode == 1
    lines = again.stderr.splitlines()
    assert lines[-2:] == [
        "Error: every chosen source failed minutes ago and is resting, so none was asked",
        "  Try:   name them with -s to ask anyway, or add --offline to search what is cached"]
    # Every research source rests, whichever rows the category holds besides the scripted ones.
    notes = lines[1:-2]
    assert all("skipped, outage " in line for line in notes)
    assert set(RESEARCH) <= {line.split()[0] for line in notes}
    assert len(fakenet.requests(tunnels=False)) == asked


def test_one_source_answering_with_nothing_is_success(run, fakenet):
    fakenet.script({"routes": [dataverse("harvard-dataverse", []), failing("borealis", status=404, body="no")]})
    done = search(run, fakenet, "ocean", "heat", "-s", "harvard-dataverse,borealis", "--plain")
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert done.stderr.splitlines()[1:] == [
        "  ! no answer from borealis (answered HTTP 404)",
        '  ! no datasets matched "ocean heat"; 1 of 2 sources answered']

    document = json.loads(search(run, fakenet, "ocean", "heat", "-s", "harvard-dataverse", "--json").stdout)
    assert document["results"] == [] and [s["id"] for s in document["sources"]] == ["harvard-dataverse"]


def test_a_slow_source_past_the_deadline_is_still_running(run, fakenet):
    fakenet.script({"routes": [
        dataverse("harvard-dataverse", [item("Ocean heat quick", "https://example.org/q")]),
        dataverse("borealis", [item("Ocean heat slow", "https://example.org/s")], delay=6),
    ]})
    start = time.monotonic()
    done = search(run, fakenet, "ocean", "heat", "-s", "harvard-dataverse,borealis", "--timeout", "1",
                  "--plain", "-v")
    took = time.monotonic() - start
    assert done.returncode == 0, done.stderr
    assert took < 5, "the search ends at its deadline, not with its slowest source"
    assert [line.split("\t")[0] for line in done.stdout.splitlines()] == ["Ocean heat quick"]
    lines = done.stderr.splitlines()
    assert lines[2].startswith("borealis ") and lines[2].endswith("0 results  still running after 1 s")
    assert lines[3:] == ["  ! no answer from borealis (still running after 1 s)",
                         "  + 1 result; 1 of 2 sources answered"]


def test_offline_answers_from_the_cache_and_refresh_asks_again(run, fakenet):
    fakenet.script(OVERLAP)
    args = ("ocean", "heat", "-s", OVERLAP_SOURCES, "--json")
    online = search(run, fakenet, *args)
    assert online.returncode == 0, online.stderr
    asked = len(fakenet.requests())

    offline = search(run, fakenet, *args, "--offline")
    assert offline.returncode == 0, offline.stderr
    assert len(fakenet.requests()) == asked, "nothing leaves the process under --offline"
    document = json.loads(offline.stdout)
    assert [s["status"] for s in document["sources"]] == ["cached", "cached", "cached"]
    assert document["results"] == json.loads(online.stdout)["results"]
    assert json.loads(offline.stderr.splitlines()[0])["message"] == 'searching 3 sources for "ocean heat", offline'

    cached = search(run, fakenet, *args)
    assert [s["status"] for s in json.loads(cached.stdout)["sources"]] == ["cached"] * 3
    assert len(fakenet.requests()) == asked

    refreshed = search(run, fakenet, *args, "--refresh")
    assert [s["status"] for s in json.loads(refreshed.stdout)["sources"]] == ["ok"] * 3
    paths = [r["path"] for r in fakenet.requests(tunnels=False)[-3:]]
    assert sorted(paths) == ["/api/action/package_search", "/api/search", "/api/search"]


def test_the_network_libraries_load_with_the_first_request(run, binary, fakenet, tmp_path):
    """With another library standing in for libcurl, what sends nothing still works, a search answered
    from the cache among it; a search that must ask fails as a whole, naming the library and what to
    install, and neither blames nor rests a source for it."""
    # The loader passes over a file that is no library at all, so the stand-in is a real one: zlib.
    linked = subprocess.run(["ldd", str(binary)], capture_output=True, text=True, check=True).stdout
    zlib = next(line.split("=>")[1].split()[0] for line in linked.splitlines() if "libz.so" in line)
    broken = tmp_path / "broken-libraries"
    broken.mkdir()
    shutil.copyfile(zlib, broken / "libcurl.so.4")
    no_network = {"LD_LIBRARY_PATH": str(broken)}
    fakenet.script(OVERLAP)
    args = ("ocean", "heat", "-s", OVERLAP_SOURCES, "--json")
    online = search(run, fakenet, *args)
    assert online.returncode == 0, online.stderr

    cached = search(run, fakenet, *args, env=no_network)
    assert cached.returncode == 0, cached.stderr
    assert [s["status"] for s in json.loads(cached.stdout)["sources"]] == ["cached"] * 3
    assert json.loads(cached.stdout)["results"] == json.loads(online.stdout)["results"]
    for command in (["--version"], ["sources", "--json"], ["completion", "bash"], ["cache", "info"]):
        done = run(*command, env=no_network)
        assert done.returncode == 0, (command, done.stderr)

    asked = len(fakenet.requests())
    outages = tmp_path / "home" / ".cache" / "quorvane" / "outages"
    queries = sorted((tmp_path / "home" / ".cache" / "quorvane" / "queries").iterdir())
    for form in ((), ("--json",)):
        uncached = search(run, fakenet, "sea", "ice", "-s", OVERLAP_SOURCES, "-v", *form, env=no_network)
        assert uncached.returncode == 1, uncached.stderr
        assert uncached.stdout == ""
        assert "offline" not in uncached.stderr
        if form:
            error = json.loads(uncached.stderr.splitlines()[-1])
            assert error["event"] == "error", error
            message, hint = error["message"], error["try"]
        else:
            lines = uncached.stderr.splitlines()
            message = next(line for line in lines if line.startswith("Error: "))[len("Error: "):]
            hint = next(line for line in lines if line.startswith("  Try:   "))[len("  Try:   "):]
        assert message.startswith("the network library could not be loaded ("), message
        assert "undefined symbol: curl_easy_init" in message
        assert "libcurl4" in hint
    # The other commands that send fail the same way, asking nothing.
    for command in (["inspect", "https://repo.example/records/7"], ["bench", "sea", "-s", OVERLAP_SOURCES],
                    ["cache", "warm"]):
        done = run(*command, env={**fakenet.env, **no_network})
        assert done.returncode == 1, (command, done.stderr)
        assert "Error: the network library could not be loaded (" in done.stderr, (command, done.stderr)
        assert "libcurl4" in done.stderr and "offline" not in done.stderr, (command, done.stderr)
    catalogs = tmp_path / "home" / ".cache" / "quorvane" / "catalogs"
    assert not catalogs.exists() or list(catalogs.iterdir()) == []
    assert len(fakenet.requests()) == asked
    assert not outages.exists() or list(outages.iterdir()) == []
    assert sorted((tmp_path / "home" / ".cache" / "quorvane" / "queries").iterdir()) == queries


def test_progress_bar_on_a_terminal_only(run, binary, fakenet, tmp_path):
    routes = [dataverse(s, [item(f"Ocean {s}", f"https://example.org/{s}")], delay=0.4)
              for s in ("harvard-dataverse", "borealis")]
    fakenet.script({"routes": routes})
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    status, err, out = run_on_terminal(binary, ["search", "ocean", "-s", "harvard-dataverse,borealis", "--plain"],
                                       home=home, env=fakenet.env, stderr_tty=True, term="xterm")
    assert status == 0, err
    assert "  sources [" in err and "] 0/2 " in err
    assert "2 results; 2 of 2 sources answered" in err
    assert len(out.splitlines()) == 2

    piped = search(run, fakenet, "ocean", "-s", "harvard-dataverse,borealis", "--plain", "--refresh")
    assert piped.returncode == 0
    assert "sources [" not in piped.stderr


def test_a_catalogue_still_downloading_is_its_own_notice(run, fakenet):
    fakenet.script({"routes": [
        dataverse("harvard-dataverse", [item("Ocean heat quick", "https://example.org/q")]),
        {"host": "planetarycomputer.microsoft.com", "path": "/api/stac/v1/collections",
         "responses": [{"json": {"collections": [], "links": []}, "delay": 6}]},
    ]})
    done = search(run, fakenet, "ocean", "-s", "harvard-dataverse,planetary-computer", "--timeout", "1", "--plain")
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines()[1:] == [
        "  ! planetary-computer was still downloading its catalog; `quorvane cache warm` fetches it once",
        "  + 1 result; 1 of 2 sources answered"]


def test_numbered_rows_on_a_colour_terminal_are_cut_styled_and_linked(run, binary, fakenet, tmp_path):
    title = "Ocean heat content of the upper two thousand metres, global monthly means"
    fakenet.script({"routes": [dataverse("harvard-dataverse", [item(title, "https://example.org/ohc")])]})
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = {**fakenet.env, "TERM": "xterm", "COLUMNS": "40"}
    status, out = run_on_terminal(binary, ["search", "ocean", "-s", "harvard-dataverse"], home=home, env=env,
                                  stdout_tty=True)[:2]
    assert status == 0
    assert "\x1b]8;;https://example.org/ohc\x1b\\https://example.org/ohc\x1b]8;;\x1b\\" in out
    assert "\x1b[1m" in out
    # The title is cut to the line room: 40 columns less the 3 of the indent.
    cut = title[:36].rstrip() + "…"
    assert cut in out and title not in out

    status, plain = run_on_terminal(binary, ["--no-color", "search", "ocean", "-s", "harvard-dataverse"], home=home,
                                    env=env, stdout_tty=True)[:2]
    assert status == 0
    assert "\x1b" not in plain
    assert plain.startswith("1  " + cut + "\n   https://example.org/ohc\n")
