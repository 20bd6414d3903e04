"""The life-science, neuroscience, physics and social-science sources from the command line: each
new row answers one search through the fake network with an answer shaped like its service's."""

import json

import pytest

GEO_SEARCH = {"header": {"type": "esearch"},
              "esearchresult": {"count": "1", "retmax": "1", "idlist": ["200012345"]}}
GEO_SUMMARY = {"header": {"type": "esummary"}, "result": {
    "uids": ["200012345"],
    "200012345": {"uid": "200012345", "accession": "GDS1234", "title": "Liver hypoxia response",
                  "summary": "Livers under low oxygen.", "gse": "12345", "pdat": "2024/01/15"}}}

OMICSDI = {"count": 1, "datasets": [
    {"id": "PXD000001", "source": "pride", "title": "Liver proteome atlas", "publicationDate": "20190312"}]}

CELLXGENE = [{"collection_id": "c1", "collection_url": "https://cellxgene.cziscience.com/collections/c1",
              "name": "Liver cell atlas", "description": "Single-cell RNA-seq of livers.",
              "revised_at": "2023-07-20T08:30:00Z"}]

SYNAPSE = {"found": 1, "hits": [{"id": "syn123", "name": "Liver organoid screen",
                                 "description": "**Organoids** of liver.", "modified_on": 1700000000000}]}

OPENNEURO = {"data": {"datasets": {"pageInfo": {"hasNextPage": False, "endCursor": None}, "edges": [
    {"node": {"id": "ds000117", "analytics": {"downloads": 12},
              "latestSnapshot": {"created": "2024-05-02T10:11:12Z", "size": 1000, "readme": "Face processing",
                                 "description": {"Name": "Visual cortex faces", "License": "CC0"}}}}]}}}

DANDI = {"count": 1, "results": [
    {"identifier": "000003", "star_count": 4, "modified": "2020-03-16T00:00:00Z",
     "most_recent_published_version": {"version": "0.230629.1955", "name": "Visual cortex recordings",
                                       "size": 100, "modified": "2023-06-29T19:55:32Z"}}]}

PHYSIONET = [{"slug": "cortex-eeg", "version": "1.0.0", "title": "Visual cortex EEG",
              "abstract": "EEG of the visual cortex.", "core_doi": "10.13026/abcd-1234",
              "version_doi": None, "is_latest_version": True, "publish_date": "2022-02-02",
              "resource_type": "Database"}]

CERN = {"hits": {"hits": [{"id": "1", "metadata": {"recid": "15005", "title": "Higgs boson candidates",
                                                   "experiment": ["CMS"], "date_published": "2017"}}],
                 "total": 1}, "links": {}}

MPCONTRIBS = {"data": [{"name": "boson_phonons", "title": "Boson phonons", "long_title": "Higgs boson phonons",
                        "description": "Phonon spectra.", "license": "CCA4"}]}

NOMAD = {"pagination": {"page_size": 1000}, "data": [
    {"dataset_id": "ds1", "dataset_name": "Higgs boson lattice runs", "dataset_create_time": "2024-01-02T03:04:05Z"}]}

CESSDA = {"ResultsCount": {"available": 1}, "Results": [
    {"id": "abc", "titleStudy": "Trust in police survey", "publisher": {"publisher": "Sikt"},
     "pidStudies": [{"agency": "DOI", "pid": "10.21338/ess10"}], "lastModified": "2023-05-04"}]}

# id, query, routes, the title that must come back
CASES = [
    ("geo", "liver", [
        {"host": "eutils.ncbi.nlm.nih.gov", "path": "/entrez/eutils/esearch.fcgi", "responses": [{"json": GEO_SEARCH}]},
        {"host": "eutils.ncbi.nlm.nih.gov", "path": "/entrez/eutils/esummary.fcgi",
         "responses": [{"json": GEO_SUMMARY}]}], "Liver hypoxia response"),
    ("omicsdi", "liver", [{"host": "www.omicsdi.org", "path": "/ws/dataset/search", "responses": [{"json": OMICSDI}]}],
     "Liver proteome atlas"),
    ("cellxgene", "liver", [{"host": "api.cellxgene.cziscience.com", "path": "/curation/v1/collections",
                             "responses": [{"json": CELLXGENE}]}], "Liver cell atlas"),
    ("synapse", "liver", [{"host": "repo-prod.prod.sagebase.org", "method": "POST", "path": "/repo/v1/search",
                           "responses": [{"json": SYNAPSE}]}], "Liver organoid screen"),
    ("openneuro", "visual cortex", [{"host": "openneuro.org", "method": "POST", "path": "/crn/graphql",
                                     "responses": [{"json": OPENNEURO}]}], "Visual cortex faces"),
    ("dandi", "visual cortex", [{"host": "api.dandiarchive.org", "path": "/api/dandisets/",
                                 "responses": [{"json": DANDI}]}], "Visual cortex recordings"),
    ("physionet", "visual cortex", [{"host": "physionet.org", "path": "/api/v1/projects/published/",
                                     "responses": [{"json": PHYSIONET}]}], "Visual cortex EEG"),
    ("cern", "higgs boson", [{"host": "opendata.cern.ch", "path": "/api/records/", "responses": [{"json": CERN}]}],
     "Higgs boson candidates"),
    ("materials-project", "higgs boson", [{"host": "contribs-api.materialsproject.org", "path": "/projects/",
                                           "responses": [{"json": MPCONTRIBS}]}], "Higgs boson phonons"),
    ("nomad", "higgs boson", [{"host": "nomad-lab.eu", "path": "/prod/v1/api/v1/datasets/",
                               "responses": [{"json": NOMAD}]}], "Higgs boson lattice runs"),
    ("cessda", "trust police", [{"host": "datacatalogue.cessda.eu", "path": "/api/DataSets/v2/search",
                                 "responses": [{"json": CESSDA}]}], "Trust in police survey"),
]


@pytest.mark.parametrize("source, query, routes, title", CASES, ids=[c[0] for c in CASES])
def test_each_new_row_answers_a_search(run, fakenet, source, query, routes, title):
    fakenet.script({"routes": routes})
    result = run("--json", "search", *query.split(), "-s", source, env=fakenet.env)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert [r["title"] for r in document["results"]] == [title]
    assert document["results"][0]["sources"] == [source]
    asked = {r["host"] for r in fakenet.requests(tunnels=False)}
    assert asked == {route["host"] for route in routes}


def test_ncbi_key_rides_in_the_query_and_stays_out_of_the_output(run, fakenet):
    routes = CASES[0][2]
    fakenet.script({"routes": routes})
    key = "k3y-ncbi-0123456789"
    result = run("--json", "search", "liver", "-s", "geo", "-v", env={**fakenet.env, "NCBI_API_KEY": key})
    assert result.returncode == 0, result.stderr
    sent = fakenet.requests(tunnels=False)
    assert len(sent) == 2
    assert all(f"&api_key={key}&db=gds&" in r["query"] for r in sent)
    assert key not in result.stdout and key not in result.stderr

    fakenet.script({"routes": routes})
    keyless = run("--json", "search", "liver", "-s", "geo", "--refresh", env=fakenet.env)
    assert keyless.returncode == 0, keyless.stderr
    assert "api_key" not in fakenet.requests(tunnels=False)[-1]["query"]


def test_a_geo_error_quoting_the_key_does_not_print_it(run, fakenet):
    key = "k3y-ncbi-0123456789"
    fakenet.script({"routes": [CASES[0][2][0], {"host": "eutils.ncbi.nlm.nih.gov", "responses": [
        {"json": {"error": "Invalid uid " + key}}]}]})
    result = run("search", "liver", "-s", "geo", env={**fakenet.env, "NCBI_API_KEY": key})
    assert result.returncode == 1
    assert "Invalid uid" in result.stderr
    assert key not in result.stderr and key not in result.stdout
