"""`bench` from the command line: every chosen source asked once per query through the fake network,
with fixed delays, stored answers bypassed, and the per-source rows in each output form."""

import json

from test_adapters_search import DATACITE, SHARED_DOI, ZENODO


def script(datacite_delay=0.2, zenodo_delay=0.4):
    return {"routes": [
        {"host": "api.datacite.org", "path": "/dois",
         "responses": [{"json": DATACITE, "delay": datacite_delay}]},
        {"host": "zenodo.org", "path": "/api/records",
         "responses": [{"json": ZENODO, "delay": zenodo_delay}]},
    ]}


def asked(fakenet, host):
    return sum(1 for r in fakenet.requests(tunnels=False) if r["host"] == host)


def test_json_rows_time_count_and_share(run, fakenet):
    fakenet.script(script())
    result = run("--json", "bench", "coral reef", "seagrass", "-s", "datacite,zenodo,fred", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    assert "benchmarking 3 sources on 2 queries (4 requests, no cache)" in result.stderr
    document = json.loads(result.stdout)
    assert document["schema"] == "quorvane-bench/1"
    assert document["queries"] == ["coral reef", "seagrass"]
    rows = {row["id"]: row for row in document["sources"]}
    assert [row["id"] for row in document["sources"]] == ["datacite", "zenodo", "fred"]

    datacite, zenodo, fred = rows["datacite"], rows["zenodo"], rows["fred"]
    assert (datacite["answered"], datacite["attempts"]) == (2, 2)
    assert 200 <= datacite["median_ms"] <= datacite["worst_ms"]
    assert zenodo["median_ms"] >= 400
    # Each query merges the DOI both sources know: once shared, the other record unique.
    assert datacite["contributed"] == 4 and datacite["unique"] == 2
    assert datacite["shared_with"] == {"zenodo": 2} and zenodo["shared_with"] == {"datacite": 2}
    assert (fred["answered"], fred["attempts"], fred["median_ms"]) == (0, 0, 0)
    assert fred["errors"] == ["needs $FRED_API_KEY"]
    assert sorted(datacite) == ["answered", "attempts", "contributed", "errors", "id", "median_ms", "results",
                                "shared_with", "unique", "worst_ms"]
    assert asked(fakenet, "api.datacite.org") == 2 and asked(fakenet, "zenodo.org") == 2


def test_stored_answers_are_not_used(run, fakenet):
    fakenet.script(script(0, 0))
    assert run("search", "coral", "-s", "datacite", env=fakenet.env).returncode == 0
    result = run("--plain", "bench", "coral", "-s", "datacite", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    assert asked(fakenet, "api.datacite.org") == 2
    fields = result.stdout.rstrip("\n").split("\t")
    assert fields[0] == "datacite" and fields[1] == "1/1" and fields[5] == "2" and fields[6] == ""


def test_table_with_the_built_in_queries(run, fakenet):
    fakenet.script(script(0, 0))
    result = run("bench", "-s", "zenodo,datacite", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].split() == ["source", "answer", "median", "worst", "results", "unique", "overlaps", "most",
                                "with"]
    assert "\x1b[" not in result.stdout
    assert lines[1].split()[1] == "6/6" and lines[1].endswith(" of 12)")
    assert lines[-1] == ("queries: climate temperature | image classification | unemployment rate | "
                         "gene expression cancer | air quality | population census. "
                         "unique = merged hits no other source found.")
    assert asked(fakenet, "zenodo.org") == 6


def test_a_failing_source_is_a_row_not_a_failure(run, fakenet):
    fakenet.script({"routes": [{"host": "zenodo.org", "path": "/api/records", "responses": [{"status": 503}]}]})
    result = run("--json", "bench", "coral", "-s", "zenodo", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    row = json.loads(result.stdout)["sources"][0]
    assert (row["answered"], row["attempts"]) == (0, 1)
    assert row["errors"] == ["answered HTTP 503"]


def test_an_empty_choice_prints_only_the_frame(run, fakenet):
    result = run("--json", "bench", "x", "-s", "zenodo", "-x", "zenodo",
                 env=fakenet.env)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["sources"] == []
    plain = run("--plain", "bench", "x", "-s", "zenodo", "-x", "zenodo",
                env=fakenet.env)
    assert plain.returncode == 0 and plain.stdout == ""
