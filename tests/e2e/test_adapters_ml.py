"""The machine-learning hubs and the results page of Google Dataset Search from the command line:
each row answers one search through the fake network from an answer shaped like its service's,
the catalogues are downloaded whole and searched on this side."""

import json
import pathlib
import resource
import subprocess

import pytest

DATA = pathlib.Path(__file__).resolve().parents[1] / "data" / "sources"


def text_fixture(name):
    return (DATA / name).read_text(encoding="utf-8")


def json_fixture(name):
    return json.loads(text_fixture(name))


def search(run, fakenet, *args, env=None):
    done = run("--json", "search", *args, env={**fakenet.env, **(env or {})})
    document = json.loads(done.stdout) if done.returncode == 0 else None
    return done, document


def asked(fakenet):
    return fakenet.requests(tunnels=False)


def test_google_reads_its_results_page_only_when_named(run, fakenet):
    fakenet.script({"routes": [{"host": "datasetsearch.research.google.com", "path": "/search",
                                "responses": [{"headers": {"Content-Type": "text/html; charset=utf-8"},
                                               "body": text_fixture("google_results_page.html")}]}]})
    done, document = search(run, fakenet, "ocean", "heat", "-s", "google")
    assert done.returncode == 0, done.stderr
    assert [r["title"] for r in document["results"]] == ["Global Ocean Heat Content 1955-2023",
                                                         "Ocean heat flux from Argo floats"]
    first = document["results"][0]
    assert first["updated"] == "2021-03-05"
    assert first["license"] == "CC0-1.0"
    assert first["doi"] == "10.7289/v53f4mvp"
    [request] = asked(fakenet)
    assert request["query"] == "query=ocean%20heat&hl=en"

    # Its category alone never asks it.
    run("--json", "search", "ocean", "-c", "aggregator", "--timeout", "5", env=fakenet.env)
    assert [r["host"] for r in asked(fakenet)].count("datasetsearch.research.google.com") == 1

def test_google_consent_wall_is_reported_as_a_challenge(run, fakenet):
    fakenet.script({"routes": [{"host": "datasetsearch.research.google.com", "path": "/search",
                                "responses": [{"body": "<form action=\"https://consent.google.com/save\">"}]}]})
    done = run("search", "ocean", "-s", "google", "--plain", env=fakenet.env)
    assert done.returncode == 1
    assert "google (sent a challenge page instead of results)" in done.stderr


def test_kaggle_is_asked_afresh_each_time_with_its_key(run, fakenet):
    fakenet.script({"routes": [{"host": "www.kaggle.com", "path": "/api/v1/datasets/list",
                                "responses": [{"json": json_fixture("kaggle_page.json")}]}]})
    env = {"KAGGLE_API_TOKEN": "KGAT_e2e_secret"}
    for _ in range(2):
        done, document = search(run, fakenet, "ocean", "-s", "kaggle", env=env)
        assert done.returncode == 0, done.stderr
        assert [r["url"] for r in document["results"]] == [
            "https://www.kaggle.com/datasets/noaa/global-ocean-heat",
            "https://www.kaggle.com/datasets/argo/float-profiles"]
        assert "KGAT_e2e_secret" not in done.stdout + done.stderr
    requests = asked(fakenet)
    assert len(requests) == 2, "kaggle's answers are never cached"
    assert all(dict(r["headers"]).get("Authorization") == "Bearer KGAT_e2e_secret" for r in requests)
    assert requests[0]["query"] == "search=ocean&page=1"


ROBOFLOW = {"routes": [{"host": "api.roboflow.com", "path": "/universe/search",
                        "responses": [{"json": json_fixture("roboflow_search.json")}]}]}


def test_roboflow_answers_with_its_key(run, fakenet):
    fakenet.script(ROBOFLOW)
    done, document = search(run, fakenet, "hard", "hat", "-s", "roboflow", "--per-source", "2",
                            env={"ROBOFLOW_API_KEY": "rf_e2e_secret"})
    assert done.returncode == 0, done.stderr
    # The project that matches no word of the query is dropped by the coverage weighting, not by the source.
    assert [r["title"] for r in document["results"]] == ["Hard Hat Workers"]
    assert "rf_e2e_secret" not in done.stdout + done.stderr
    [request] = asked(fakenet)
    assert request["query"] == "q=hard%20hat&page=1"
    assert dict(request["headers"]).get("Authorization") == "Bearer rf_e2e_secret"


def test_roboflow_without_its_key_asks_nothing(run, fakenet):
    fakenet.script(ROBOFLOW)
    done = run("search", "hats", "-s", "roboflow", "-v", "--plain", env=fakenet.env)
    assert done.returncode == 1
    assert "needs $ROBOFLOW_API_KEY" in done.stderr
    assert asked(fakenet) == []


def test_modelscope_answers_from_one_page(run, fakenet):
    fakenet.script({"routes": [{"host": "modelscope.cn", "path": "/api/v1/dolphin/datasets",
                                "responses": [{"json": json_fixture("modelscope_datasets.json")}]}]})
    done, document = search(run, fakenet, "coco", "caption", "-s", "modelscope")
    assert done.returncode == 0, done.stderr
    assert [r["title"] for r in document["results"]] == ["modelscope/coco_2014_caption", "damo/ocean_heat_zh"]
    result = document["results"][0]
    assert result["url"] == "https://modelscope.cn/datasets/modelscope/coco_2014_caption"
    assert result["updated"] == "2023-11-14"
    [request] = asked(fakenet)
    assert request["query"] == "Query=coco%20caption&PageSize=10&PageNumber=1"


# Catalogue rows: the answer their download gets, a query, and the records it must find.
CATALOGUES = [
    ("openml", "www.openml.org", "/api/v1/json/data/list/limit/20000/status/active",
     {"json": json_fixture("openml_list.json")}, ["iris"], ["https://www.openml.org/d/969"]),
    ("uci", "archive.ics.uci.edu", "/api/datasets/list",
     {"json": json_fixture("uci_list.json")}, ["wine", "quality"], ["https://archive.ics.uci.edu/dataset/186"]),
    ("aws", "registry.opendata.aws", "/",
     {"body": text_fixture("aws_registry_page.html")}, ["climatology"], ["https://registry.opendata.aws/noaa-ghcn/"]),
    ("tfds", "www.tensorflow.org", "/datasets/catalog/overview",
     {"body": text_fixture("tfds_overview_page.html")}, ["cifar10"],
     ["https://www.tensorflow.org/datasets/catalog/cifar10"]),
]


@pytest.mark.parametrize("source, host, path, response, query, urls", CATALOGUES,
                         ids=[row[0] for row in CATALOGUES])
def test_catalogue_is_downloaded_once_and_searched_here(run, fakenet, source, host, path, response, query, urls):
    fakenet.script({"routes": [{"host": host, "path": path, "responses": [response]}]})
    for _ in range(2):
        done, document = search(run, fakenet, *query, "-s", source)
        assert done.returncode == 0, done.stderr
        assert [r["url"] for r in document["results"]] == urls
        assert all(r["sources"] == [source] for r in document["results"])
    # The second search reads the stored catalogue.
    assert [r["path"] for r in asked(fakenet)] == [path]



def test_openml_one_dataset_among_millions_of_zeros_is_read_in_a_small_address_space(binary, tmp_path, fakenet):
    # As many elements as an answer may hold values: room for as many records would not fit.
    body = '{"data": {"dataset": [{"did": 61, "name": "iris", "version": 1}' + ",0" * 3_999_000 + "]}}"
    fakenet.script({"routes": [{"host": "www.openml.org", "path": "/api/v1/json/data/list/limit/20000/status/active",
                                "responses": [{"headers": {"Content-Type": "application/json"}, "body": body}]}]})
    home = tmp_path / "home"
    home.mkdir()
    address_space = 1_000_000 << 10  # ulimit -v 1000000

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))

    done = subprocess.run([str(binary), "--json", "search", "iris", "-s", "openml"],
                          env={"PATH": "/usr/bin:/bin", "HOME": str(home), **fakenet.env},
                          capture_output=True, text=True, timeout=60, preexec_fn=limit)
    assert done.returncode == 0, done.stderr
    assert [r["url"] for r in json.loads(done.stdout)["results"]] == ["https://www.openml.org/d/61"]
