"""The first live adapters from the command line: DataCite, Zenodo and the Hugging Face Hub answer
through the fake network, and one dataset that all three know by its DOI comes out once."""

import json

SHARED_DOI = "10.5281/zenodo.4711"

DATACITE = {"data": [
    {"id": SHARED_DOI, "type": "dois", "attributes": {
        "doi": SHARED_DOI.upper(),
        "titles": [{"title": "Coral reef survey"}],
        "url": "https://zenodo.org/records/4711",
        "publisher": "Zenodo",
        "types": {"resourceTypeGeneral": "Dataset"},
    }},
    {"id": "10.5061/dryad.x1", "type": "dois", "attributes": {
        "doi": "10.5061/dryad.x1",
        "titles": [{"title": "Seagrass cover transects"}],
        "url": "https://datadryad.org/x1",
        "publisher": "Dryad",
    }},
], "links": {}}

ZENODO = {"hits": {"hits": [
    {"id": 4711, "doi": SHARED_DOI, "links": {"self_html": "https://zenodo.org/records/4711"},
     "metadata": {"title": "Coral reef survey", "description": "Transects 2010-2020"}},
    {"id": 4800, "links": {"self_html": "https://zenodo.org/records/4800"},
     "metadata": {"title": "Coral spawning times"}},
]}, "links": {}}

HUB = [{"id": "reefs/coral-survey", "author": "reefs", "downloads": 12,
        "tags": ["license:cc-by-4.0", "doi:" + SHARED_DOI.upper()]}]

SCRIPT = {"routes": [
    {"host": "api.datacite.org", "path": "/dois", "responses": [{"json": DATACITE}]},
    {"host": "zenodo.org", "path": "/api/records", "responses": [{"json": ZENODO}]},
    {"host": "huggingface.co", "path": "/api/datasets", "responses": [{"json": HUB}]},
]}


def test_three_live_sources_merge_a_shared_doi(run, fakenet):
    fakenet.script(SCRIPT)
    result = run("--json", "search", "coral", "-s", "datacite,zenodo,huggingface", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert document["schema"] == "quorvane-search/1"

    shared = [r for r in document["results"] if r.get("doi") == SHARED_DOI]
    assert len(shared) == 1, document["results"]
    assert sorted(shared[0]["sources"]) == ["datacite", "huggingface", "zenodo"]
    titles = sorted(r["title"] for r in document["results"])
    assert titles == ["Coral reef survey", "Coral spawning times", "Seagrass cover transects"]

    asked = {r["host"] for r in fakenet.requests(tunnels=False)}
    assert asked == {"api.datacite.org", "zenodo.org", "huggingface.co"}
