"""The earth-science and ecology sources from the command line: NASA's CMR, the Earth Engine
catalogue, NCEI, PANGAEA, GBIF and DataONE each answer one search through the fake network, with an
answer shaped like their service's own."""

import json
import pathlib

import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "sources"

CMR = {"hits": 1, "took": 31, "items": [{
    "meta": {"concept-id": "C1996881146-POCLOUD", "revision-id": 12, "provider-id": "POCLOUD",
             "revision-date": "2023-08-17T10:11:12.345Z"},
    "umm": {"ShortName": "MODIS_AQUA_L3_SST", "EntryTitle": "MODIS Aqua Level 3 Sea Surface Temperature",
            "Abstract": "Daily sea surface temperature.", "DOI": {"DOI": "10.5067/MODAM-1D4N9"},
            "DataCenters": [{"Roles": ["DISTRIBUTOR"], "ShortName": "DIST"},
                            {"Roles": ["ARCHIVER"], "ShortName": "NASA/JPL/PODAAC"}],
            "DataDates": [{"Date": "2019-12-01T00:00:00Z", "Type": "CREATE"},
                          {"Date": "2022-03-04T05:06:07Z", "Type": "UPDATE"}]},
}]}

NCEI = {"searchTime": 12, "totalCount": 1, "results": [{
    "id": "gov.noaa.nodc:0077073", "name": "Sea surface temperature from drifting buoys",
    "description": "Drifting buoy temperature records.", "fileId": "gov.noaa.nodc:0077073",
    "organization": {"name": "NOAA National Centers for Environmental Information"},
    "links": {"download": [{"url": "https://www.ncei.noaa.gov/data/oceans/", "name": "HTTPS"}]},
}]}

PANGAEA = {"totalCount": 1, "offset": 0, "results": [{
    "URI": "doi:10.1594/PANGAEA.940123", "score": 3.7,
    "html": '<div class="citation"><a class="dataset-link" href="https://doi.pangaea.de/10.1594/PANGAEA.940123">'
            '<strong>Smith, Jane (2022):</strong> Sea surface temperature, <i>Fram</i> Strait</a></div>'
            '<table><tr><td class="title">Abstract:</td><td class="content">CTD casts &amp; moorings.</td></tr></table>',
}]}

GBIF = {"offset": 0, "limit": 10, "endOfRecords": True, "count": 1, "results": [{
    "key": "50c9509d-22c7-4a22-a47d-8c48425ef4a7", "title": "Sea surface temperature and seabird sightings",
    "type": "OCCURRENCE", "publishingOrganizationTitle": "Seabird Watch",
    "license": "HTTP://CREATIVECOMMONS.ORG/LICENSES/BY/4.0/LEGALCODE", "doi": "10.15468/ab3s5x",
    "modified": "2024-05-06T07:08:09.000+0000",
}]}

DATAONE = {"responseHeader": {"status": 0, "QTime": 3}, "response": {"numFound": 1, "start": 0, "docs": [{
    "id": "urn:uuid:7f4c2b6e-1a2b", "seriesId": "doi:10.5063/F1Z60M87",
    "title": "Sea surface temperature at kelp forest sites", "abstract": "Loggers at 10 m depth.",
    "dateUploaded": "2021-06-15T18:22:04Z", "datasource": "urn:node:KNB",
}]}}


def json_route(host, path, answer):
    return {"host": host, "path": path, "responses": [{"json": answer}]}


EARTH_ENGINE_ROUTE = {"host": "developers.google.com", "path": "/earth-engine/datasets/catalog",
                      "responses": [{"headers": {"Content-Type": "text/html; charset=utf-8"},
                                     "body": (DATA / "earth_engine_catalog.html").read_text(encoding="utf-8")}]}

# Source, its route, the query, what the service must have been sent, and the one result expected.
CASES = [
    ("cmr", json_route("cmr.earthdata.nasa.gov", "/search/collections.umm_json", CMR), "sea surface temperature",
     "keyword=sea%20surface%20temperature&page_size=10",
     {"title": "MODIS Aqua Level 3 Sea Surface Temperature",
      "url": "https://cmr.earthdata.nasa.gov/search/concepts/C1996881146-POCLOUD.html",
      "publisher": "NASA/JPL/PODAAC", "doi": "10.5067/modam-1d4n9", "updated": "2022-03-04"}),
    ("earth-engine", EARTH_ENGINE_ROUTE, "land surface temperature", "",
     {"title": "MOD11A1.061 Terra Land Surface Temperature and Emissivity Daily Global 1km",
      "url": "https://developers.google.com/earth-engine/datasets/catalog/MODIS_061_MOD11A1"}),
    ("ncei", json_route("www.ncei.noaa.gov", "/access/services/search/v1/datasets", NCEI), "sea surface temperature",
     "text=sea%20surface%20temperature&limit=10",
     {"title": "Sea surface temperature from drifting buoys",
      "url": "https://www.ncei.noaa.gov/access/metadata/landing-page/bin/iso?id=gov.noaa.nodc:0077073",
      "publisher": "NOAA National Centers for Environmental Information"}),
    ("pangaea", json_route("www.pangaea.de", "/advanced/search.php", PANGAEA), "sea surface temperature",
     "q=sea%20surface%20temperature&count=10",
     {"title": "Sea surface temperature, Fram Strait", "url": "https://doi.org/10.1594/pangaea.940123",
      "publisher": "PANGAEA", "doi": "10.1594/pangaea.940123", "description": "CTD casts & moorings."}),
    ("gbif", json_route("api.gbif.org", "/v1/dataset/search", GBIF), "sea surface temperature",
     "q=sea%20surface%20temperature&limit=10",
     {"title": "Sea surface temperature and seabird sightings",
      "url": "https://www.gbif.org/dataset/50c9509d-22c7-4a22-a47d-8c48425ef4a7",
      "license": "CC-BY-4.0", "publisher": "Seabird Watch"}),
    ("dataone", json_route("search.dataone.org", "/cn/v2/query/solr/", DATAONE), "sea surface temperature",
     "q=sea%20AND%20surface%20AND%20temperature&fq=formatType%3AMETADATA%20AND%20-obsoletedBy%3A*"
     "&fl=id%2CseriesId%2Ctitle%2Cabstract%2CdateUploaded%2Cdatasource%2Corigin%2CcontactOrganization"
     "&rows=10&wt=json",
     {"title": "Sea surface temperature at kelp forest sites",
      "url": "https://search.dataone.org/view/urn:uuid:7f4c2b6e-1a2b", "publisher": "KNB",
      "doi": "10.5063/f1z60m87", "updated": "2021-06-15"}),
]


@pytest.mark.parametrize("source, route, query, sent_query, expected", CASES, ids=[c[0] for c in CASES])
def test_each_source_answers_one_search(run, fakenet, source, route, query, sent_query, expected):
    fakenet.script({"routes": [route]})
    result = run("--json", "search", *query.split(), "-s", source, env=fakenet.env)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert [s["id"] for s in document["sources"]] == [source]
    assert len(document["results"]) == 1, document["results"]
    found = document["results"][0]
    assert {key: found.get(key) for key in expected} == expected
    assert found["sources"] == [source]

    sent = fakenet.requests(tunnels=False)
    assert len(sent) == 1
    assert (sent[0]["host"], sent[0]["path"], sent[0]["query"]) == (route["host"], route["path"], sent_query)


def test_retries_from_the_command_line(run, fakenet):
    """NCEI asks again with a plain query after a 400, PANGAEA with its words after a 500."""
    fakenet.script({"routes": [
        {"host": "www.ncei.noaa.gov", "path": "/access/services/search/v1/datasets",
         "responses": [{"status": 400, "json": {"message": "bad text"}}, {"json": NCEI}]},
        {"host": "www.pangaea.de", "path": "/advanced/search.php",
         "responses": [{"status": 500, "body": "Internal Server Error"}, {"json": PANGAEA}]},
    ]})
    result = run("--json", "search", "sea-surface", "(temperature)", "-s", "ncei,pangaea", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    titles = sorted(r["title"] for r in json.loads(result.stdout)["results"])
    assert titles == ["Sea surface temperature from drifting buoys", "Sea surface temperature, Fram Strait"]

    sent = {}
    for request in fakenet.requests(tunnels=False):
        sent.setdefault(request["host"], []).append(request["query"])
    assert sent["www.ncei.noaa.gov"] == ["text=sea-surface%20(temperature)&limit=10",
                                         "text=sea%20surface%20temperature&limit=10"]
    assert sent["www.pangaea.de"] == ["q=sea-surface%20(temperature)&count=10",
                                      "q=sea-surface%20temperature&count=10"]


def test_all_together_and_by_category(run, fakenet):
    fakenet.script({"routes": [case[1] for case in CASES]})
    named = run("--json", "search", "surface", "temperature",
                "-s", ",".join(case[0] for case in CASES), env=fakenet.env)
    assert named.returncode == 0, named.stderr
    document = json.loads(named.stdout)
    assert [(s["id"], s["status"], s["results"]) for s in document["sources"]] == \
        [(case[0], "ok", 1) for case in CASES]
    assert len(document["results"]) == len(CASES)

    # A category asks exactly its own sources, in the table's order.
    listed = json.loads(run("sources", "--json").stdout)["sources"]
    ecology_ids = [s["id"] for s in listed if s["category"] == "ecology"]
    assert {"gbif", "dataone"} <= set(ecology_ids)
    ecology = run("--json", "search", "sea", "surface", "temperature", "-c", "ecology", env=fakenet.env)
    assert ecology.returncode == 0, ecology.stderr
    assert [s["id"] for s in json.loads(ecology.stdout)["sources"]] == ecology_ids
