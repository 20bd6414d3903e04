"""`inspect` never lets a public page steer it inside: a redirect to a loopback or link-local address
is refused before anything is sent there, and a cloud's metadata address is refused even when named."""

import http.server
import json
import socket
import threading

import pytest

PAGE_URL = "https://repo.example/records/7"
DATASET_PAGE = ('<script type="application/ld+json">'
                '{"@type": "Dataset", "name": "Internal inventory", "distribution": ["https://in.example/x"]}'
                '</script>')


class LoopbackServer:
    """A plain HTTP server on a loopback address that serves a dataset page and counts its hits."""

    def __init__(self, family, address):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = DATASET_PAGE.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = family

        self.server = Server((address, 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def loopback_server(family, address):
    try:
        return LoopbackServer(family, address)
    except OSError:
        return None


@pytest.fixture
def inside():
    servers = {"v4": loopback_server(socket.AF_INET, "127.0.0.1"), "v6": loopback_server(socket.AF_INET6, "::1")}
    yield servers
    for server in servers.values():
        if server is not None:
            server.stop()


def run_inspect(run, fakenet, url, *args):
    # NO_PROXY sends the loopback hops straight to the servers, as a machine without a proxy would.
    env = {**fakenet.env, "NO_PROXY": "127.0.0.1,::1"}
    return run("inspect", url, *args, env=env)


def assert_refused(run, fakenet, url, cause):
    done = run_inspect(run, fakenet, url, "--plain")
    assert done.returncode == 1, done.stdout + done.stderr
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert lines[1] == f"Error: cannot reach {url}"
    assert lines[2] == f"  Cause: unreachable ({cause})"

    event = run_inspect(run, fakenet, url, "--json")
    assert event.returncode == 1 and event.stdout == ""
    error = json.loads(event.stderr.splitlines()[-1])
    assert error["event"] == "error" and error["message"] == f"cannot reach {url}"
    assert error["causes"] == [f"unreachable ({cause})"]


@pytest.mark.parametrize("target, where", [
    ("v4", "127.0.0.1 (loopback)"),
    ("v6", "[::1] (loopback)"),
    ("metadata", "169.254.169.254 (link-local)"),
])
def test_a_public_page_redirecting_inside_is_refused(run, fakenet, inside, target, where):
    if target == "metadata":
        location = "http://169.254.169.254/latest/meta-data/"
    else:
        server = inside[target]
        if server is None:
            pytest.skip(f"no {target} loopback address here")
        host = "127.0.0.1" if target == "v4" else "[::1]"
        location = f"http://{host}:{server.port}/internal"
    fakenet.script({"routes": [
        {"host": "repo.example", "path": "/records/7", "responses": [{"status": 302, "redirect": location}]},
        # Where the proxy would take the metadata request: a page it must never be asked for.
        {"host": "169.254.169.254", "responses": [{"body": DATASET_PAGE}]},
    ]})
    assert_refused(run, fakenet, PAGE_URL, f"refused a redirect from a public address to {where}")
    for server in inside.values():
        if server is not None:
            assert server.hits == []
    assert {r["host"] for r in fakenet.requests(tunnels=False)} == {"repo.example"}


@pytest.mark.parametrize("host, kind", [
    ("[64:ff9b::7f00:1]", "loopback"),
    ("[64:ff9b:1::7f00:1]", "loopback"),
    ("[2002:7f00:1::1]", "loopback"),
    ("[::127.0.0.1]", "loopback"),
    ("[64:ff9b::a9fe:a9fe]", "link-local"),
])
def test_a_redirect_to_an_ipv4_address_inside_an_ipv6_one_is_refused(run, fakenet, inside, host, kind):
    # NAT64, 6to4 and IPv4-compatible addresses lead where the IPv4 address they carry does.
    server = inside["v4"]
    fakenet.script({"routes": [
        {"host": "repo.example", "path": "/records/7",
         "responses": [{"status": 302, "redirect": f"http://{host}:{server.port}/internal"}]},
    ]})
    done = run_inspect(run, fakenet, PAGE_URL, "--plain")
    assert done.returncode == 1, done.stdout + done.stderr
    cause = done.stderr.splitlines()[2]
    assert cause.startswith("  Cause: unreachable (refused a redirect from a public address to ["), cause
    assert cause.endswith(f"] ({kind}))"), cause
    assert server.hits == []
    assert {r["host"] for r in fakenet.requests(tunnels=False)} == {"repo.example"}


@pytest.mark.parametrize("url", ["http://169.254.169.254/", "http://[fe80::a9fe:a9fe]/", "http://0xa9fea9fe/"])
def test_the_metadata_address_named_directly_is_refused(run, fakenet, url):
    fakenet.script({"routes": [{"host": "169.254.169.254", "responses": [{"body": DATASET_PAGE}]}]})
    where = url[len("http://"):-1].replace("0xa9fea9fe", "169.254.169.254")
    assert_refused(run, fakenet, url,
                   f"refused to fetch from {where} (link-local, where cloud metadata services answer)")
    assert fakenet.requests() == []


def test_a_loopback_page_may_redirect_to_loopback(run, fakenet, inside):
    # The user named the inside address: that is where inspect may go.
    server = inside["v4"]
    fakenet.script({"routes": []})
    target = f"http://127.0.0.1:{server.port}/internal"
    done = run_inspect(run, fakenet, target, "--plain")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("name         Internal inventory\n")
    assert server.hits == ["/internal"]
