"""Research repositories and open-data portals from the command line: Figshare, OSF, Mendeley Data,
the EU portal, data.gov (with and without its key), OpenDataSoft and ArcGIS Hub each answer one
search through the fake network, and a dataset that Figshare holds and an OSF project cites by its
DOI comes out once."""

import json
import pathlib

import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "sources"


def fixture(name):
    return json.loads((DATA / name).read_text(encoding="utf-8"))


def route(host, path, name, method="GET"):
    return {"host": host, "method": method, "path": path, "responses": [{"json": fixture(name)}]}


# id, its route, the titles its fixture gives, and a query that each of them matches (a record
# with a description and none of the query's words is ranked out).
ROWS = [
    ("figshare", route("api.figshare.com", "/v2/articles/search", "figshare_articles.json", "POST"),
     ["Coral reef survey transects 2010\u20132020", "Reef fish counts"], "reef"),
    ("osf", route("share.osf.io", "/trove/index-card-search", "osf_cards.json"),
     ["Coral reef survey transects 2010\u20132020", "Preregistration: reef fish behaviour"], "reef"),
    ("mendeley", route("data.mendeley.com", "/api/research-data/search", "mendeley_records.json"),
     ["Coral bleaching events in the Red Sea", "Sea urchin densities"], "sea"),
    ("europa", route("data.europa.eu", "/api/hub/search/search", "europa_results.json"),
     ["Meerestemperatur, C\u00f4te d'Azur", "Sea surface temperature, daily, 1981 to present"], "sea temperature"),
    ("datagov", route("catalog.data.gov", "/search", "datagov_results.json"),
     ["Coastal Water Temperature Guide", "Sea Surface Temperature - Optimum Interpolation v2.1"], "temperature"),
    ("opendatasoft", route("data.opendatasoft.com", "/api/explore/v2.1/catalog/datasets",
                           "opendatasoft_datasets.json"),
     ["Sea temperature stations", "Temp\u00e9rature de surface de la mer"], "mer stations"),
    ("arcgis", route("hub.arcgis.com", "/api/search/v1/collections/dataset/items", "arcgis_features.json"),
     ["Sea Surface Temperature Stations", "Water temperature grid"], "temperature"),
]


def search(run, fakenet, *args, env=None):
    result = run("--json", "search", *args, env={**fakenet.env, **(env or {})})
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert document["schema"] == "quorvane-search/1"
    return document, result


@pytest.mark.parametrize("source,answer,titles,query", ROWS, ids=[row[0] for row in ROWS])
def test_each_row_answers_one_search(run, fakenet, source, answer, titles, query):
    fakenet.script({"routes": [answer]})
    document, _ = search(run, fakenet, *query.split(), "-s", source)
    assert sorted(r["title"] for r in document["results"]) == sorted(titles)
    assert all(r["sources"] == [source] for r in document["results"])
    asked = [(r["method"], r["host"], r["path"]) for r in fakenet.requests(tunnels=False)]
    assert asked == [(answer["method"], answer["host"], answer["path"])]


def test_datagov_key_goes_to_the_gateway_and_is_never_printed(run, fakenet):
    key = "dg-key-0123456789"
    fakenet.script({"routes": [route("api.gsa.gov", "/technology/datagov/v4/search", "datagov_results.json")]})
    document, result = search(run, fakenet, "sea", "-s", "datagov", "-v", env={"DATAGOV_API_KEY": key})
    assert len(document["results"]) == 2
    [sent] = fakenet.requests(tunnels=False)
    assert sent["host"] == "api.gsa.gov"
    assert sent["query"] == "q=sea&per_page=10"
    assert [value for name, value in sent["headers"] if name.lower() == "x-api-key"] == [key]
    assert key not in result.stdout and key not in result.stderr


def test_mendeley_is_asked_only_when_named(run, fakenet):
    fakenet.script({"routes": [row[1] for row in ROWS if row[0] in ("figshare", "osf", "mendeley")]})
    search(run, fakenet, "coral", "-c", "research", "-x", "zenodo", "--timeout", "10")
    hosts = {r["host"] for r in fakenet.requests(tunnels=False)}
    assert "data.mendeley.com" not in hosts
    assert {"api.figshare.com", "share.osf.io"} <= hosts


def test_figshare_and_osf_merge_a_shared_doi(run, fakenet):
    fakenet.script({"routes": [row[1] for row in ROWS if row[0] in ("figshare", "osf")]})
    document, _ = search(run, fakenet, "coral", "reef", "-s", "figshare,osf")
    shared = [r for r in document["results"] if r.get("doi") == "10.6084/m9.figshare.21456789.v2"]
    assert len(shared) == 1, document["results"]
    assert sorted(shared[0]["sources"]) == ["figshare", "osf"]
    assert len(document["results"]) == 3
