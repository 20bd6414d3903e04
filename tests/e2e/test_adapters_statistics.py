"""Statistics and economics sources from the command line: each new row answers one search through
the fake network with an answer shaped like its service's, the keyed rows ask nothing without their
keys, and a keyed request that fails shows its key nowhere."""

import json

import pytest

QUERY = "unemployment"

DBNOMICS = {"_meta": {"version": "22.1.0"}, "results": {"docs": [
    {"code": "une_rt_m", "name": "Unemployment by sex and age - monthly data", "nb_series": 2720,
     "provider_code": "Eurostat", "provider_name": "Eurostat", "updated_at": "2024-04-02T23:10:04Z",
     "indexed_at": "2024-04-03T01:00:00Z", "json_data_commit_ref": "a1b2c3"},
    {"code": "WEO", "provider_code": "IMF", "provider_name": "International Monetary Fund",
     "nb_series": 8000, "name": "World Economic Outlook"},
], "num_found": 2, "start": 0}}

WORLDBANK = [
    {"page": 1, "pages": 1, "per_page": "40000", "total": 2, "sourceid": None, "lastupdated": "2024-03-28"},
    [{"id": "SL.UEM.TOTL.ZS", "name": "Unemployment, total (% of total labor force) (modeled ILO estimate)",
      "unit": "", "source": {"id": "2", "value": "World Development Indicators"},
      "sourceNote": "Unemployment refers to the share of the labor force that is without work.",
      "sourceOrganization": "International Labour Organization.", "topics": [{"id": "10", "value": "Social Protection & Labor"}]},
     {"id": "NY.GDP.MKTP.CD", "name": "GDP (current US$)", "unit": "",
      "source": {"id": "2", "value": "World Development Indicators"}, "sourceNote": "GDP at purchaser's prices.",
      "sourceOrganization": "World Bank.", "topics": []}],
]

EUROSTAT_TOC = (
    '"title"\t"code"\t"type"\t"last update of data"\t"last table structure change"\t"data start"\t"data end"\t"values"\n'
    '"Database by themes"\t"data"\t"folder"\t" "\t" "\t" "\t" "\t" "\n'
    '"    Population and social conditions"\t"popul"\t"folder"\t" "\t" "\t" "\t" "\t" "\n'
    '"        Labour market"\t"labour"\t"folder"\t" "\t" "\t" "\t" "\t" "\n'
    '"            Unemployment by sex and age - monthly data"\t"une_rt_m"\t"dataset"\t"2.4.2024"\t"02.04.2024"\t"1983M01"\t"2024M02"\t"152,280"\n'
    '"            Unemployment again, filed twice"\t"une_rt_m"\t"dataset"\t"02.04.2024"\t" "\t" "\t" "\t" "\n'
    '"        Births"\t"demo_fbirth"\t"table"\t"01.03.2024"\t" "\t" "\t" "\t" "\n'
)

DATACOMMONS = {"entities": [{"node": QUERY, "candidates": [
    {"dcid": "Place/geoId/06", "typeOf": ["Place"], "dominantType": "State"},
    {"dcid": "UnemploymentRate_Person", "name": "Unemployment Rate", "typeOf": ["StatisticalVariable"],
     "dominantType": "StatisticalVariable", "metadata": {"score": "0.91"}},
]}]}

OWID = {"query": QUERY, "nbHits": 2, "results": [
    {"type": "article", "title": "Unemployment explained", "slug": "unemployment"},
    {"type": "chart", "title": "Unemployment rate", "slug": "unemployment-rate",
     "subtitle": "Share of the labor force without work.", "variantName": "Male",
     "updatedAt": "2024-02-01T00:00:00.000Z"},
]}

FRED = {"realtime_start": "2024-04-01", "realtime_end": "2024-04-01", "order_by": "search_rank",
        "sort_order": "desc", "count": 1, "offset": 0, "limit": 10, "seriess": [
            {"id": "UNRATE", "title": "Unemployment Rate", "frequency": "Monthly", "units": "Percent",
             "last_updated": "2024-04-05 07:48:02-05", "popularity": 95,
             "notes": "The unemployment rate represents the number of unemployed as a percentage of the labor force."}]}

FISCAL_DATA = [
    {"dataset_id": "015-BFS-2014Q1-13", "title": "Unemployment Trust Fund: Quarterly Yields",
     "dataset_path": "unemployment-trust-fund-quarterly-yields", "publisher": "Bureau of the Fiscal Service",
     "short_description": "Yields of the unemployment trust fund.",
     "apis": [{"endpoint_txt": "v2/accounting/od/utf_qtr_yields", "last_updated": "2024-01-16"},
              {"endpoint_txt": "v2/accounting/od/utf_qtr_yields_b", "last_updated": "2024-02-01"}]},
    {"dataset_id": "015-BFS-2014Q3-xx", "title": "Debt to the Penny", "dataset_path": "debt-to-the-penny",
     "publisher": "Bureau of the Fiscal Service", "apis": []},
]

CENSUS = {"@context": "https://project-open-data.cio.gov/v1.1/schema/catalog.jsonld", "@type": "dcat:Catalog",
          "dataset": [
              {"c_vintage": 2019, "c_dataset": ["cps", "basic", "jan"], "@type": "dcat:Dataset",
               "title": "Current Population Survey: Unemployment Basic Monthly",
               "description": "Labor force, employment and unemployment of the population.",
               "distribution": [{"@type": "dcat:Distribution", "accessURL": "http://api.census.gov/data/2019/cps/basic/jan",
                                 "format": "API", "mediaType": "application/json"}],
               "license": "https://creativecommons.org/publicdomain/zero/1.0/", "modified": "2019-02-20 00:00:00.0"},
              {"c_vintage": 2020, "@type": "dcat:Dataset", "title": "Decennial Census",
               "distribution": [{"accessURL": "http://api.census.gov/data/2020/dec/pl"}]},
          ]}

WHO = {"@odata.context": "https://ghoapi.azureedge.net/api/$metadata#Indicator", "value": [
    {"IndicatorCode": "SDGUNEMP", "IndicatorName": "Unemployment rate among persons with disabilities", "Language": "EN"},
    {"IndicatorCode": "OLD_UNEMP", "IndicatorName": "Archived, see unemployment rate", "Language": "EN"},
]}


def json_route(host, path, answer):
    return {"host": host, "path": path, "responses": [{"json": answer}]}


# id, route, the title and link the search must show, the key the row needs.
ROWS = [
    ("dbnomics", json_route("api.db.nomics.world", "/v22/search", DBNOMICS),
     "Unemployment by sex and age - monthly data", "https://db.nomics.world/Eurostat/une_rt_m", None),
    ("worldbank", json_route("api.worldbank.org", "/v2/indicator", WORLDBANK),
     "Unemployment, total (% of total labor force) (modeled ILO estimate)",
     "https://data.worldbank.org/indicator/SL.UEM.TOTL.ZS", None),
    ("eurostat", {"host": "ec.europa.eu", "path": "/eurostat/api/dissemination/catalogue/toc/txt",
                  "responses": [{"body": EUROSTAT_TOC, "headers": {"Content-Type": "text/plain"}}]},
     "Unemployment by sex and age - monthly data",
     "https://ec.europa.eu/eurostat/databrowser/view/une_rt_m/default/table", None),
    ("datacommons", json_route("api.datacommons.org", "/v2/resolve", DATACOMMONS),
     "Unemployment Rate", "https://datacommons.org/browser/UnemploymentRate_Person", "DATACOMMONS_API_KEY"),
    ("owid", json_route("ourworldindata.org", "/api/search", OWID),
     "Unemployment rate (Male)", "https://ourworldindata.org/grapher/unemployment-rate", None),
    ("fred", json_route("api.stlouisfed.org", "/fred/series/search", FRED),
     "Unemployment Rate (UNRATE)", "https://fred.stlouisfed.org/series/UNRATE", "FRED_API_KEY"),
    ("fiscal-data", json_route("api.fiscaldata.treasury.gov", "/services/dtg/metadata/", FISCAL_DATA),
     "Unemployment Trust Fund: Quarterly Yields",
     "https://fiscaldata.treasury.gov/datasets/unemployment-trust-fund-quarterly-yields/", None),
    ("census", json_route("api.census.gov", "/data.json", CENSUS),
     "Current Population Survey: Unemployment Basic Monthly (2019)",
     "https://api.census.gov/data/2019/cps/basic/jan.html", None),
    ("who", json_route("ghoapi.azureedge.net", "/api/Indicator", WHO),
     "Unemployment rate among persons with disabilities", "https://ghoapi.azureedge.net/api/SDGUNEMP", None),
]

SECRET = "e2e0secret0key0abcdef0123456789"


def search(run, fakenet, source, *extra, env=None):
    full_env = dict(fakenet.env)
    full_env.update(env or {})
    return run("--json", "search", QUERY, "-s", source, *extra, env=full_env)


@pytest.mark.parametrize("source,route,title,url,key", ROWS, ids=[row[0] for row in ROWS])
def test_each_row_answers_one_search(run, fakenet, source, route, title, url, key):
    fakenet.script({"routes": [route]})
    result = search(run, fakenet, source, env={key: SECRET} if key else None)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert [s["id"] for s in document["sources"]] == [source]
    assert document["sources"][0]["status"] == "ok", document["sources"]
    found = [r for r in document["results"] if r["url"] == url]
    assert len(found) == 1, document["results"]
    assert found[0]["title"] == title
    assert found[0]["sources"] == [source]

    asked = fakenet.requests(tunnels=False)
    assert [(r["host"], r["path"]) for r in asked] == [(route["host"], route["path"])]
    if key:
        assert SECRET in asked[0]["url"] or any(SECRET == v for _, v in asked[0]["headers"])


def test_eurostat_keeps_a_dataset_filed_twice_once_with_its_padded_date(run, fakenet):
    fakenet.script({"routes": [ROWS[2][1]]})
    result = search(run, fakenet, "eurostat")
    assert result.returncode == 0, result.stderr
    records = [r for r in json.loads(result.stdout)["results"] if "une_rt_m" in r["url"]]
    assert len(records) == 1
    assert records[0]["updated"] == "2024-04-02"
    assert records[0]["description"] == "une_rt_m: Population and social conditions > Labour market"


def test_a_catalogue_is_downloaded_once_and_searched_locally_again(run, fakenet):
    fakenet.script({"routes": [ROWS[1][1]]})
    first = search(run, fakenet, "worldbank")
    assert first.returncode == 0, first.stderr
    again = run("--json", "search", "gdp", "-s", "worldbank", env=fakenet.env)
    assert again.returncode == 0, again.stderr
    titles = [r["title"] for r in json.loads(again.stdout)["results"]]
    assert titles == ["GDP (current US$)"]
    assert len(fakenet.requests(tunnels=False)) == 1


@pytest.mark.parametrize("source,key", [("fred", "FRED_API_KEY"), ("datacommons", "DATACOMMONS_API_KEY")])
def test_a_missing_key_asks_nothing(run, fakenet, source, key):
    fakenet.script({"routes": [row[1] for row in ROWS]})
    result = run("--json", "search", QUERY, "-s", f"{source},owid", env=fakenet.env)
    assert result.returncode == 0, result.stderr
    statuses = {s["id"]: s["status"] for s in json.loads(result.stdout)["sources"]}
    assert statuses == {source: f"needs ${key}", "owid": "ok"}
    assert {r["host"] for r in fakenet.requests()} == {"ourworldindata.org"}


FAILURES = {
    "rejected": [{"status": 400, "json": {"error_code": 400, "error_message": "Bad Request. api_key " + SECRET}}],
    "server error": [{"status": 500, "body": "api_key=" + SECRET}],
    "an answer echoing the request": [
        {"body": '"https://api.stlouisfed.org/fred/series/search?api_key=' + SECRET + '&file_type=json'}],
    "dropped": [{"drop": "before_headers"}],
}


@pytest.mark.parametrize("failure", list(FAILURES), ids=list(FAILURES))
@pytest.mark.parametrize("form", [("--json",), (), ("--plain",)], ids=["json", "text", "plain"])
def test_a_failing_fred_request_shows_its_key_nowhere(run, fakenet, failure, form):
    fakenet.script({"routes": [{"host": "api.stlouisfed.org", "responses": FAILURES[failure]}]})
    env = dict(fakenet.env)
    env["FRED_API_KEY"] = SECRET
    result = run(*form, "search", QUERY, "-s", "fred", "-v", env=env)
    assert result.returncode == 1, result.stdout + result.stderr
    assert SECRET not in result.stdout
    assert SECRET not in result.stderr
    assert any(SECRET in r["url"] for r in fakenet.requests(tunnels=False))

