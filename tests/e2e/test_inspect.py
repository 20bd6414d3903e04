"""`inspect` from the command line: landing pages and the Hub's Croissant answer through the fake
network, the report in a pipe, on terminals of two widths and as JSON, the spinner, and each error."""

import base64
import json
import os
import re
import subprocess
import tempfile
import zlib

import pytest

from terminal import run_on_terminal

PAGE_URL = "https://repo.example/records/7"
SHA = "0123456789abcdef" * 4

# Shaped like a repository's landing page: a link tag naming the type ahead of the blocks, a site
# block first, a block that does not parse, then the dataset inside "@graph" with references.
DATASET_GRAPH = {
    "@context": {"schema": "https://schema.org/"},
    "@graph": [
        {"@id": "#lab", "@type": "Organization", "name": "Ocean Lab"},
        {"@id": "#csv", "@type": "DataDownload", "name": "ocean-heat-content.csv", "encodingFormat": "text/csv",
         "contentSize": "1.5 GB", "sha256": SHA.upper(), "contentUrl": "https://repo.example/files/heat.csv"},
        {"@id": "#ds", "@type": ["schema:Dataset", "CreativeWork"],
         "schema:name": "Ocean heat \u001b[31mcontent\u001b[0m",
         "url": "https://repo.example/records/7",
         "publisher": {"@id": "#lab"},
         "schema:license": {"@type": "CreativeWork", "url": "https://creativecommons.org/licenses/by/4.0/"},
         "keywords": ["ocean", "heat"],
         "description": "<p>Monthly ocean heat content.\r\nGridded.</p>",
         "distribution": [{"@id": "#csv"}, "https://repo.example/files/readme.txt",
                          {"name": "notes.pdf", "contentSize": 2048}]},
    ],
}
PAGE = (
    '<!DOCTYPE html><html><head>\n'
    '<link rel="alternate" type="application/ld+json" href="/records/7/export/json-ld">\n'
    '<script type="application/ld+json">{"@type": "WebSite", "name": "Repo"}</script>\n'
    '<script type="application/ld+json">{"@type": "Dataset", broken}</script>\n'
    '<script type="application/ld+json; charset=utf-8">\n' + json.dumps(DATASET_GRAPH) + '\n</script>\n'
    '</head><body><h1>Ocean heat content</h1></body></html>'
)

CROISSANT = {
    "@context": {"@language": "en", "@vocab": "https://schema.org/", "cr": "http://mlcommons.org/croissant/"},
    "@type": "sc:Dataset",
    "name": "mnist",
    "url": "https://huggingface.co/datasets/ylecun/mnist",
    "creator": {"@type": "Person", "name": "Yann LeCun"},
    "distribution": [
        {"@type": "cr:FileObject", "@id": "repo", "name": "repo", "contentUrl": "https://huggingface.co/datasets/ylecun/mnist/tree/refs%2Fconvert%2Fparquet",
         "encodingFormat": "git+https", "sha256": "https://github.com/mlcommons/croissant/issues/80"},
        {"@type": "cr:FileSet", "@id": "parquet-files", "name": "parquet-files-for-config-mnist",
         "encodingFormat": "application/x-parquet", "includes": "mnist/*/*.parquet"},
    ],
}


def page_route(body, url_path="/records/7", **response):
    return {"host": "repo.example", "path": url_path,
            "responses": [{"body": body, "headers": {"Content-Type": "text/html; charset=utf-8"}, **response}]}


def inspect(run, fakenet, *args, env=None):
    return run("inspect", *args, env={**fakenet.env, **(env or {})})


def test_a_landing_page_in_a_pipe(run, fakenet):
    fakenet.script({"routes": [page_route(PAGE)]})
    done = inspect(run, fakenet, PAGE_URL)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "name         Ocean heat  [31mcontent [0m",
        "url          https://repo.example/records/7",
        "license      https://creativecommons.org/licenses/by/4.0/",
        "publisher    Ocean Lab",
        "keywords     ocean, heat",
        "description  Monthly ocean heat content. Gridded.",
        f"files        ocean-heat-content.csv  text/csv  1.5 GB  sha256:{SHA}  https://repo.example/files/heat.csv",
        "             https://repo.example/files/readme.txt",
        "             notes.pdf  2.0 KB",
    ]
    assert "\x1b" not in done.stdout
    assert done.stderr == f"▸ reading {PAGE_URL}\n"
    [request] = fakenet.requests(tunnels=False)
    assert (request["method"], request["host"], request["path"]) == ("GET", "repo.example", "/records/7")


# Shaped like a Harvard Dataverse landing page, which gives its description as a list.
DATAVERSE_DATASET = {
    "@context": "http://schema.org", "@type": "Dataset", "@id": "https://doi.org/10.7910/DVN/ABC123",
    "identifier": "https://doi.org/10.7910/DVN/ABC123", "name": "Replication Data for: Ocean heat",
    "creator": [{"name": "Doe, Jane", "affiliation": {"@type": "Organization", "name": "Ocean Lab"}}],
    "datePublished": "2021-06-01", "dateModified": "2022-09-07", "version": "2",
    "description": ["<p>Survey of ocean heat content, 1955 &ndash; 2020.</p>"],
    "keywords": ["Earth and Environmental Sciences"],
    "license": "http://creativecommons.org/publicdomain/zero/1.0",
    "publisher": {"@type": "Organization", "name": "Harvard Dataverse"},
    "distribution": [{"@type": "DataDownload", "name": "heat.tab", "encodingFormat": "text/tab-separated-values",
                      "contentSize": 12345, "contentUrl": "https://repo.example/api/access/datafile/42"}],
}


def test_a_description_given_as_a_list(run, fakenet):
    page = f'<script type="application/ld+json">{json.dumps(DATAVERSE_DATASET)}</script>'
    fakenet.script({"routes": [page_route(page)]})
    done = inspect(run, fakenet, PAGE_URL)
    assert done.returncode == 0, done.stderr
    assert "description  Survey of ocean heat content, 1955 \u2013 2020.\n" in done.stdout
    document = json.loads(inspect(run, fakenet, PAGE_URL, "--json").stdout)
    assert document["dataset"]["description"] == DATAVERSE_DATASET["description"]


def test_json_document_and_events(run, fakenet):
    fakenet.script({"routes": [page_route(PAGE)]})
    done = inspect(run, fakenet, PAGE_URL, "--json")
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    assert list(document) == ["dataset", "files", "schema", "url"]
    assert document["schema"] == "quorvane-inspect/1" and document["url"] == PAGE_URL
    # The dataset as the page gave it, cleaned of control characters only.
    assert document["dataset"]["schema:name"] == "Ocean heat  [31mcontent [0m"
    assert document["dataset"]["description"] == "<p>Monthly ocean heat content. \nGridded.</p>"
    assert document["files"] == [
        {"checksum": f"sha256:{SHA}", "format": "text/csv", "name": "ocean-heat-content.csv", "size_bytes": 1500000000,
         "url": "https://repo.example/files/heat.csv"},
        {"url": "https://repo.example/files/readme.txt"},
        {"name": "notes.pdf", "size_bytes": 2048},
    ]
    assert [json.loads(line) for line in done.stderr.splitlines()] == [
        {"event": "stage", "message": f"reading {PAGE_URL}", "schema": "quorvane-events/1"}]


def test_a_hugging_face_dataset_reads_the_hub_croissant_answer(run, fakenet):
    fakenet.script({"routes": [{"host": "huggingface.co", "path": "/api/datasets/ylecun/mnist/croissant",
                                "responses": [{"json": CROISSANT}]}]})
    url = "https://huggingface.co/datasets/ylecun/mnist/viewer/mnist/train?row=1"
    done = inspect(run, fakenet, url, "--json")
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    assert document["url"] == url
    assert document["dataset"] == CROISSANT
    assert document["files"] == [
        {"format": "git+https", "name": "repo",
         "url": "https://huggingface.co/datasets/ylecun/mnist/tree/refs%2Fconvert%2Fparquet"},
        {"format": "application/x-parquet", "includes": "mnist/*/*.parquet", "name": "parquet-files-for-config-mnist"},
    ]
    [request] = fakenet.requests(tunnels=False)
    assert request["path"] == "/api/datasets/ylecun/mnist/croissant"
    assert ["Accept", "application/json"] in [[name.title(), value] for name, value in request["headers"]]

    text = inspect(run, fakenet, url)
    assert text.stdout.splitlines()[:3] == [
        "name         mnist", "url          https://huggingface.co/datasets/ylecun/mnist",
        "creator      Yann LeCun"]


def test_a_hub_address_outside_the_id_characters_reads_the_page(run, fakenet):
    fakenet.script({"routes": [{"host": "huggingface.co", "path": "/datasets/own%20er/x",
                                "responses": [{"body": '<script type="application/ld+json">{"@type": "Dataset", '
                                                       '"name": "page"}</script>'}]}]})
    done = inspect(run, fakenet, "https://huggingface.co/datasets/own%20er/x", "--json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["dataset"]["name"] == "page"


NO_DATASET = '<script type="application/ld+json">{"@type": "WebSite"}</script>'


@pytest.mark.parametrize("case, routes, hosts, url, args, message, cause, hint", [
    ("status", [page_route("gone", status=404)], {}, PAGE_URL, [],
     f"cannot fetch {PAGE_URL}", "answered HTTP 404", "open it in a browser to check that it is a dataset page"),
    ("no markup", [page_route(NO_DATASET)], {}, PAGE_URL, [],
     f"{PAGE_URL} carries no schema.org Dataset markup", None,
     "inspect the repository's landing page rather than a file or search page"),
    ("unreachable", [], {}, PAGE_URL, [],
     f"cannot reach {PAGE_URL}", "unreachable", "check the address and the connection, then run it again"),
    ("certificate", [page_route(PAGE)], {"repo.example": {"cert": "unknown_ca"}}, PAGE_URL, [],
     f"cannot verify the certificate of {PAGE_URL}", "could not verify the certificate",
     "install the distribution's ca-certificates package"),
    ("hub answer not JSON", [{"host": "huggingface.co", "path": "/api/datasets/a/b/croissant",
                              "responses": [{"body": "<html>busy</html>"}]}], {},
     "https://huggingface.co/datasets/a/b", [],
     "cannot fetch https://huggingface.co/datasets/a/b", "returned an unexpected shape: not JSON",
     "open it in a browser to check that it is a dataset page"),
    ("offline", [page_route(PAGE)], {}, PAGE_URL, ["--offline"],
     "inspect reads the page itself, so it needs the network", None, "run it again without --offline"),
    ("a file address", [], {}, "file:///etc/passwd", [],
     "cannot reach file:///etc/passwd", "unreachable (only http and https URLs are fetched)",
     "check the address and the connection, then run it again"),
])
def test_each_inspect_error(run, fakenet, case, routes, hosts, url, args, message, cause, hint):
    fakenet.script({"routes": routes, "hosts": hosts})
    done = inspect(run, fakenet, url, *args, "--plain")
    assert done.returncode == 1, done.stderr
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert lines[0] == f"> reading {url}"
    assert lines[1] == f"Error: {message}"
    if cause is None:
        assert len(lines) == 3
    else:
        assert lines[2].startswith(f"  Cause: {cause}")
    assert lines[-1].startswith(f"  Try:   {hint}")
    if case in ("offline", "a file address"):
        assert fakenet.requests() == []

    event = inspect(run, fakenet, url, *args, "--json")
    assert event.returncode == 1 and event.stdout == ""
    error = json.loads(event.stderr.splitlines()[-1])
    assert error["event"] == "error" and error["message"] == message
    assert error["causes"] == ([] if cause is None else [lines[2][len("  Cause: "):]])


@pytest.mark.parametrize("distribution, warning", [
    (None, "the page's metadata lists no files"),
    ([{"@type": "DataDownload"}], "the page lists 1 file quorvane could not read"),
    ([{"@type": "DataDownload"}, ""], "the page lists 2 files quorvane could not read"),
])
def test_no_readable_file_is_a_warning(run, fakenet, distribution, warning):
    dataset = {"@type": "Dataset", "name": "Only a name"}
    if distribution is not None:
        dataset["distribution"] = distribution
    fakenet.script({"routes": [page_route(f'<script type="application/ld+json">{json.dumps(dataset)}</script>')]})
    done = inspect(run, fakenet, PAGE_URL, "--plain")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "name         Only a name\n"
    assert done.stderr.splitlines() == [f"> reading {PAGE_URL}", f"  ! {warning}"]

    quiet = inspect(run, fakenet, PAGE_URL, "-q")
    assert quiet.returncode == 0 and quiet.stderr == ""

    events = inspect(run, fakenet, PAGE_URL, "--json")
    assert json.loads(events.stdout)["files"] == []
    assert [json.loads(line)["event"] for line in events.stderr.splitlines()] == ["stage", "warning"]


def link(url):
    return f"\x1b]8;;{url}\x1b\\{url}\x1b]8;;\x1b\\"


@pytest.mark.parametrize("columns", ["100", "40"])
def test_the_report_on_a_terminal(binary, fakenet, tmp_path, columns):
    fakenet.script({"routes": [page_route(PAGE)]})
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = {**fakenet.env, "TERM": "xterm", "COLUMNS": columns}
    status, out, _ = run_on_terminal(binary, ["inspect", PAGE_URL], home=home, env=env, stdout_tty=True, stderr_tty=False)
    assert status == 0
    lines = out.splitlines()
    assert lines[1] == "url          " + link("https://repo.example/records/7")
    # Only the url row and the files' addresses are links.
    assert lines[2] == "license      https://creativecommons.org/licenses/by/4.0/"
    at = lines.index("files        3 files, 1.5 GB in the 2 with a size")
    if columns == "100":
        assert lines[at + 1:] == [
            "             ocean-heat-content.csv  1.5 GB  text/csv",
            f"               {link('https://repo.example/files/heat.csv')}  sha256:{SHA}",
            "             -",
            f"               {link('https://repo.example/files/readme.txt')}",
            "             notes.pdf               2.0 KB",
        ]
    else:
        assert lines[at + 1:] == [
            "             ocean-heat-content.csv",
            "               1.5 GB  text/csv",
            f"               {link('https://repo.example/files/heat.csv')}  sha256:{SHA}",
            "             -",
            f"               {link('https://repo.example/files/readme.txt')}",
            "             notes.pdf",
            "               2.0 KB",
        ]

    status, plain, _ = run_on_terminal(binary, ["--no-color", "inspect", PAGE_URL], home=home, env=env,
                                       stdout_tty=True, stderr_tty=False)
    assert status == 0 and "\x1b" not in plain


def test_the_spinner_on_a_terminal_only(binary, run, fakenet, tmp_path):
    fakenet.script({"routes": [page_route(PAGE, delay=0.5)]})
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    env = {**fakenet.env, "TERM": "xterm"}
    status, err, out = run_on_terminal(binary, ["inspect", PAGE_URL], home=home, env=env, stdout_tty=False, stderr_tty=True)
    assert status == 0, err
    assert f"reading {PAGE_URL}" in err and "⠋" in err
    # Cleared before the report: the spinner's line is erased last.
    assert err.endswith("\r\x1b[2K"), repr(err[-40:])
    assert out.startswith("name ")

    status, err, _ = run_on_terminal(binary, ["inspect", PAGE_URL], home=home, env={**env, "TERM": "dumb"},
                                     stdout_tty=False, stderr_tty=True)
    assert status == 0
    assert "⠋" not in err and "\x1b" not in err

    piped = inspect(run, fakenet, PAGE_URL)
    assert piped.stderr == f"▸ reading {PAGE_URL}\n"


# Characters that reorder or hide text, and the separators that break lines where no JSON writer
# escapes them: none may reach either output, from any field.
HIDDEN = ["\u202e", "\u2066", "\u200b", "\u2028", "\u2029", "\ufeff", "\u00ad", "\u061c"]


@pytest.mark.parametrize("char", HIDDEN, ids=[f"U+{ord(c):04X}" for c in HIDDEN])
def test_hidden_characters_leave_every_field(run, fakenet, char):
    dataset = {
        "@type": "Dataset", "name": f"Ocean{char} heat", "description": f"Monthly{char} ocean heat.",
        "url": f"https://repo.example/records/{char}7", "publisher": {"@type": "Organization", "name": f"Lab{char}"},
        "license": f"CC-BY{char}-4.0", "creator": [f"Jane{char} Doe"], "keywords": [f"oce{char}an"],
        "identifier": f"doi:10.1234/{char}ohc", "dateModified": f"2024{char}-05-01",
        f"x{char}key": "v",
        "distribution": [{"name": f"heat{char}.csv", "encodingFormat": f"text/{char}csv",
                          "contentSize": f"12{char} MB", "contentUrl": f"https://repo.example/f/{char}heat.csv",
                          "includes": f"*{char}.csv"}],
    }
    fakenet.script({"routes": [page_route(f'<script type="application/ld+json">{json.dumps(dataset)}</script>')]})
    text = inspect(run, fakenet, PAGE_URL)
    assert text.returncode == 0, text.stderr
    assert char not in text.stdout
    assert "publisher    Lab\n" in text.stdout

    done = inspect(run, fakenet, PAGE_URL, "--json")
    assert done.returncode == 0, done.stderr
    assert char not in done.stdout and f"\\u{ord(char):04x}" not in done.stdout.lower()
    document = json.loads(done.stdout)
    assert document["dataset"]["publisher"]["name"].strip() == "Lab"
    assert [f["name"].replace(" ", "") for f in document["files"]] == ["heat.csv"]


def test_a_huge_name_is_cut_like_a_description(run, fakenet):
    name = "Ocean " * 7_000_000  # 42 MB
    dataset = {"@type": "Dataset", "name": name, "distribution": ["https://repo.example/f/a.csv"]}
    fakenet.script({"routes": [page_route(f'<script type="application/ld+json">{json.dumps(dataset)}</script>')]})
    cut = ("Ocean " * 53).strip() + "..."
    text = inspect(run, fakenet, PAGE_URL)
    assert text.returncode == 0, text.stderr
    assert text.stdout.splitlines() == [f"name         {cut}", "files        https://repo.example/f/a.csv"]
    done = inspect(run, fakenet, PAGE_URL, "--json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["dataset"]["name"] == cut and len(done.stdout) < 1000


def gzip_route(page):
    """The page sent gzip-compressed, so that the fake network serves its megabytes at once; the
    program reads the same page once it has inflated it."""
    packer = zlib.compressobj(1, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    packed = packer.compress(page.encode()) + packer.flush()
    return {"host": "repo.example", "path": "/records/7",
            "responses": [{"raw_gzip_base64": base64.b64encode(packed).decode(),
                           "headers": {"Content-Type": "text/html"}}]}


def crowded_page(files):
    items = ",".join(f'{{"contentUrl":"https://a.b/{n}"}}' for n in range(files))
    return ('<html><head><script type="application/ld+json">{"@type":"Dataset","name":"Crowded",'
            f'"distribution":[{items}]}}</script></head><body></body></html>')


def peak_run(binary, env, *args):
    """(status, peak resident KiB, stdout, stderr) of one run."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([str(binary), *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        out.seek(0)
        err.seek(0)
        return os.waitstatus_to_exitcode(status), usage.ru_maxrss, out.read().decode(), err.read().decode()


def test_a_page_of_a_million_files_stays_within_memory(binary, fakenet, tmp_path):
    # 1.5 million distributions, a page of about 54 MB: the tree it makes is refused long before it
    # costs what a search's whole pool may hold.
    page = crowded_page(1_500_000)
    assert len(page) > 50_000_000
    fakenet.script({"routes": [gzip_route(page)]})
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path), **fakenet.env}
    for args in ([], ["--json"]):
        status, peak_kib, out, err = peak_run(binary, env, "--plain", "inspect", PAGE_URL, *args)
        assert peak_kib < 300 * 1024, (args, peak_kib)
        assert status == 1 and out == "", err
        if args:
            error = json.loads(err.splitlines()[-1])
            message, cause = error["message"], error["causes"][0]
        else:
            message, cause = err.splitlines()[1][len("Error: "):], err.splitlines()[2][len("  Cause: "):]
        assert message == f"the metadata of {PAGE_URL} is too large to read"
        assert re.fullmatch(r"its metadata would take more than 1[0-9][0-9] MiB of memory", cause), cause

    # A page a tenth of that size is read whole, within the same bound.
    fakenet.script({"routes": [gzip_route(crowded_page(150_000))]})
    for args in ([], ["--json"]):
        status, peak_kib, out, err = peak_run(binary, env, "-q", "inspect", PAGE_URL, *args)
        assert status == 0, err
        assert peak_kib < 300 * 1024, (args, peak_kib)
        listed = json.loads(out)["files"] if args else out.splitlines()[1:]
        assert len(listed) == 150_000
