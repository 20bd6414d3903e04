"""The fake network itself, driven with Debian's curl: what a scenario says is what a client gets."""

import base64
import gzip
import os
import subprocess
import time

import pytest

HOST = "api.example.org"


def curl(net, *args, timeout=20):
    """Runs curl through the fake network; returns (exit status, stdout bytes, stderr text)."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HTTPS_PROXY": net.proxy_url,
        # curl reads only the lower-case form for plain http.
        "http_proxy": net.proxy_url,
        # Debian's curl tool ignores SSL_CERT_FILE; the program under test reads it itself.
        "CURL_CA_BUNDLE": net.ca_file,
    }
    done = subprocess.run(["curl", "-sS", "--suppress-connect-headers", *args], env=env, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def header_value(headers, name):
    return [v for k, v in headers if k.lower() == name.lower()]


def test_scripted_https_get_is_answered_and_recorded(fakenet):
    fakenet.script({"routes": [{"host": HOST, "method": "GET", "path": "/search",
                                "query": {"q": "ocean temp"},
                                "responses": [{"status": 200, "headers": {"X-Served": "yes"},
                                               "json": {"hits": [1, 2]}}]}]})
    rc, out, err = curl(fakenet, "-i", "-H", "X-Api-Key: k1", f"https://{HOST}/search?q=ocean%20temp&page=2")
    assert rc == 0, err
    head, _, body = out.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK")
    assert b"X-Served: yes" in head and b"Content-Type: application/json" in head
    assert body == b'{"hits": [1, 2]}'

    connect, get = fakenet.requests()
    assert connect["tunnel"] is True and connect["method"] == "CONNECT"
    assert connect["url"] == f"{HOST}:443" and connect["host"] == HOST
    assert "tunnel" not in get
    assert get["method"] == "GET"
    assert get["url"] == f"https://{HOST}/search?q=ocean%20temp&page=2"
    assert (get["host"], get["path"], get["query"]) == (HOST, "/search", "q=ocean%20temp&page=2")
    assert header_value(get["headers"], "X-Api-Key") == ["k1"]
    assert header_value(get["headers"], "Host") == [HOST]
    assert get["body"] == ""
    assert get["connection"] == connect["connection"]


def test_unscripted_https_host_is_refused_at_connect(fakenet):
    fakenet.script({"routes": [{"host": HOST, "responses": [{"body": "x"}]}]})
    rc, out, err = curl(fakenet, "-v", "https://elsewhere.example.net/data")
    assert rc == 56, err
    assert "502 Bad Gateway" in err
    assert out == b""
    assert [(r["method"], r["url"]) for r in fakenet.requests()] == [("CONNECT", "elsewhere.example.net:443")]
    assert "fakenet: no script for host elsewhere.example.net" in fakenet.log()


@pytest.mark.parametrize("url, status, text", [
    ("http://elsewhere.example.net/data", 502, "fakenet: no script for host elsewhere.example.net"),
    (f"http://{HOST}/other?x=1", 404, f"fakenet: no route for GET http://{HOST}/other?x=1"),
    (f"https://{HOST}/other?x=1", 404, f"fakenet: no route for GET https://{HOST}/other?x=1"),
])
def test_unscripted_requests_fail_clearly(fakenet, url, status, text):
    fakenet.script({"routes": [{"host": HOST, "path": "/known", "responses": [{"body": "x"}]}]})
    rc, out, err = curl(fakenet, "-w", "\n%{http_code}", url)
    assert rc == 0, err
    assert out.decode() == f"{text}\n{status}"


GZIPPED = base64.b64encode(gzip.compress(b"already packed")).decode()
CORRUPT_GZIP = base64.b64encode(b"\x1f\x8b\x08\x00not really gzip at all").decode()


# (response, extra curl arguments, curl's exit status, status code, body, headers that must be present)
RESPONSE_CASES = {
    "text": ({"body": "plain words"}, [], 0, 200, b"plain words", ["Content-Length: 11"]),
    "json": ({"json": {"a": "é"}}, [], 0, 200, '{"a": "é"}'.encode(), ["Content-Type: application/json"]),
    "base64": ({"body_base64": base64.b64encode(b"\x00\xff\x10").decode()}, [], 0, 200, b"\x00\xff\x10", []),
    "status and header list": ({"status": 503, "headers": [["Set-Cookie", "a=1"], ["Set-Cookie", "b=2"]],
                                "body": "busy"}, [], 0, 503, b"busy", ["Set-Cookie: a=1", "Set-Cookie: b=2"]),
    "gzip decoded": ({"body": "squeezed", "gzip": True}, ["--compressed"], 0, 200, b"squeezed",
                     ["Content-Encoding: gzip"]),
    "gzip on the wire": ({"body": "squeezed", "gzip": True}, [], 0, 200, gzip.compress(b"squeezed", mtime=0),
                         ["Content-Encoding: gzip"]),
    "raw gzip": ({"raw_gzip_base64": GZIPPED}, ["--compressed"], 0, 200, b"already packed", []),
    "corrupt gzip": ({"raw_gzip_base64": CORRUPT_GZIP}, ["--compressed"], 61, None, None, []),
    "chunked": ({"body": "in pieces", "chunked": True}, [], 0, 200, b"in pieces", ["Transfer-Encoding: chunked"]),
    "chunked gzip": ({"body": "in pieces", "chunked": True, "gzip": True}, ["--compressed"], 0, 200,
                     b"in pieces", ["Transfer-Encoding: chunked"]),
    "redirect not followed": ({"redirect": "https://other.example.org/next"}, [], 0, 302, b"",
                              ["Location: https://other.example.org/next"]),
    "redirect with status": ({"redirect": "/next", "status": 301}, [], 0, 301, b"", ["Location: /next"]),
    "delay past the deadline": ({"body": "late", "delay": 1.0}, ["--max-time", "0.2"], 28, None, None, []),
    "delay within the deadline": ({"body": "late", "delay": 0.1}, [], 0, 200, b"late", []),
    "body delay past the deadline": ({"body": "abcdef", "body_delay": 1.0}, ["--max-time", "0.2"], 28, 200,
                                     b"abc", []),
    "body delay within the deadline": ({"body": "abcdef", "body_delay": 0.1}, [], 0, 200, b"abcdef", []),
    "drop before headers": ({"body": "never", "drop": "before_headers"}, [], 52, None, None, []),
    "drop mid body": ({"body": "abcdef", "drop": "mid_body"}, [], 18, 200, b"abc", []),
    "repeat": ({"body": "ab", "repeat": 3}, [], 0, 200, b"ababab", ["Content-Length: 6"]),
    "head": ({"body": "abcdef"}, ["--head"], 0, 200, b"", ["Content-Length: 6"]),
    "no content": ({"status": 204, "body": "ignored"}, [], 0, 204, b"", []),
}


# Plain http shares the answering code with https: a few cases show that path works end to end.
PLAIN_HTTP_CASES = ["text", "gzip on the wire", "chunked", "redirect not followed", "body delay past the deadline",
                    "drop before headers", "drop mid body"]


@pytest.mark.parametrize("scheme, name", [("https", name) for name in RESPONSE_CASES]
                         + [("http", name) for name in PLAIN_HTTP_CASES])
def test_scripted_responses(fakenet, scheme, name):
    response, args, want_rc, want_status, want_body, want_headers = RESPONSE_CASES[name]
    fakenet.script({"routes": [{"host": HOST, "path": "/r", "responses": [response]}]})
    rc, out, err = curl(fakenet, "-i", *args, f"{scheme}://{HOST}/r")
    assert rc == want_rc, err
    if want_status is None:
        return
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    assert lines[0].split(" ")[1] == str(want_status)
    for header in want_headers:
        assert header in lines
    assert body == want_body


def test_redirect_followed_to_another_route(fakenet):
    fakenet.script({"routes": [
        {"host": HOST, "path": "/old", "responses": [{"redirect": f"https://files.example.org/new?id=7"}]},
        {"host": "files.example.org", "path": "/new", "query": {"id": "7"}, "responses": [{"body": "moved here"}]},
    ]})
    rc, out, err = curl(fakenet, "-L", f"https://{HOST}/old")
    assert rc == 0, err
    assert out == b"moved here"
    assert [r["url"] for r in fakenet.requests(tunnels=False)] == [
        f"https://{HOST}/old", "https://files.example.org/new?id=7"]


def test_routes_match_on_method_path_and_query(fakenet):
    fakenet.script({"routes": [
        {"host": HOST, "method": "POST", "path": "/q", "responses": [{"body": "post"}]},
        {"host": HOST, "path": "/q", "query": {"q": "ocean", "n": 5}, "responses": [{"body": "ocean five"}]},
        {"host": HOST, "path": "/q", "query": {"q": "ocean"}, "responses": [{"body": "ocean"}]},
        {"host": HOST, "path": "/q", "responses": [{"body": "any"}]},
        {"host": HOST, "responses": [{"body": "fallback"}]},
    ]})
    cases = [
        (["-X", "POST", f"https://{HOST}/q?q=ocean"], b"post"),
        ([f"https://{HOST}/q?n=5&q=ocean"], b"ocean five"),
        ([f"https://{HOST}/q?q=oce%61n&n=6"], b"ocean"),
        ([f"https://{HOST}/q?q=forest"], b"any"),
        ([f"https://{HOST}/q/deeper?q=ocean"], b"fallback"),
    ]
    for args, want in cases:
        rc, out, err = curl(fakenet, *args)
        assert (rc, out) == (0, want), (args, err)


def test_responses_come_in_sequence_and_the_last_repeats(fakenet):
    scenario = {"routes": [{"host": HOST, "path": "/n", "responses": [
        {"status": 503, "body": "one"}, {"status": 429, "body": "two"}, {"body": "three"}]}]}
    fakenet.script(scenario)
    urls = [f"https://{HOST}/n"] * 4
    rc, out, err = curl(fakenet, "-w", " %{http_code}\n", *urls)
    assert rc == 0, err
    assert out.decode().splitlines() == ["one 503", "two 429", "three 200", "three 200"]

    fakenet.script(scenario)  # a rewritten scenario starts counting again
    rc, out, err = curl(fakenet, f"https://{HOST}/n")
    assert (rc, out) == (0, b"one")


def test_post_bodies_are_recorded(fakenet):
    fakenet.script({"routes": [{"host": HOST, "method": "POST", "responses": [{"status": 201}]}]})
    rc, _, err = curl(fakenet, "-H", "Content-Type: application/json", "--data-binary", '{"query": "ocean"}',
                      f"https://{HOST}/graphql")
    assert rc == 0, err
    rc, _, err = curl(fakenet, "--data-binary", "@-", f"http://{HOST}/upload")
    assert rc == 0, err
    text, empty = fakenet.requests(tunnels=False)
    assert text["method"] == "POST" and text["body"] == '{"query": "ocean"}'
    assert header_value(text["headers"], "Content-Type") == ["application/json"]
    assert empty["body"] == "" and empty["url"] == f"http://{HOST}/upload"


def test_binary_bodies_are_recorded_as_base64(fakenet, tmp_path):
    fakenet.script({"routes": [{"host": HOST, "responses": [{}]}]})
    payload = tmp_path / "payload"
    payload.write_bytes(b"\xff\xfe\x00binary")
    rc, _, err = curl(fakenet, "--data-binary", f"@{payload}", f"https://{HOST}/bin")
    assert rc == 0, err
    (seen,) = fakenet.requests(tunnels=False)
    assert "body" not in seen
    assert base64.b64decode(seen["body_base64"]) == b"\xff\xfe\x00binary"


def test_plain_http_goes_through_the_proxy_without_a_tunnel(fakenet):
    fakenet.script({"routes": [{"host": HOST, "path": "/p", "responses": [{"body": "plain"}]}]})
    rc, out, err = curl(fakenet, f"http://{HOST}/p?x=1")
    assert (rc, out) == (0, b"plain"), err
    (seen,) = fakenet.requests()
    assert seen["url"] == f"http://{HOST}/p?x=1" and seen["query"] == "x=1"
    assert "tunnel" not in seen


def test_one_curl_run_reuses_one_tunnel(fakenet):
    fakenet.script({"routes": [{"host": HOST, "responses": [{"body": "a"}]}]})
    rc, out, err = curl(fakenet, f"https://{HOST}/1", f"https://{HOST}/2")
    assert (rc, out) == (0, b"aa"), err
    (tunnel,) = fakenet.tunnels()
    requests = fakenet.requests(tunnels=False)
    assert [r["path"] for r in requests] == ["/1", "/2"]
    assert {r["connection"] for r in requests} == {tunnel["connection"]}


def test_client_that_asks_to_close_gets_a_new_tunnel(fakenet):
    fakenet.script({"routes": [{"host": HOST, "responses": [{"body": "a"}]}]})
    rc, out, err = curl(fakenet, "-H", "Connection: close", f"https://{HOST}/1", f"https://{HOST}/2")
    assert (rc, out) == (0, b"aa"), err
    assert len(fakenet.tunnels()) == 2


@pytest.mark.parametrize("hosts, args, want_rc, want_text", [
    ({HOST: {"cert": "wrong_host"}}, [], 60, "subject name"),
    ({HOST: {"cert": "unknown_ca"}}, [], 60, "local issuer certificate"),
    ({HOST: {"cert": "ok"}}, [], 0, ""),
    ({HOST: {"connect_status": 403}}, [], 56, "CONNECT tunnel failed, response 403"),
    ({HOST: {"connect_delay": 1.0}}, ["--max-time", "0.2"], 28, "timed out"),
], ids=["wrong_host", "unknown_ca", "ok", "connect_status", "connect_delay"])
def test_host_behaviour(fakenet, hosts, args, want_rc, want_text):
    fakenet.script({"routes": [{"host": HOST, "responses": [{"body": "fine"}]}], "hosts": hosts})
    rc, out, err = curl(fakenet, *args, f"https://{HOST}/")
    assert rc == want_rc, err
    assert want_text in err
    assert out == (b"fine" if want_rc == 0 else b"")


def test_a_host_named_only_under_hosts_is_scripted(fakenet):
    fakenet.script({"hosts": {"quiet.example.org": {}}})
    rc, out, err = curl(fakenet, "https://quiet.example.org/x")
    assert (rc, out) == (0, b"fakenet: no route for GET https://quiet.example.org/x"), err


@pytest.mark.parametrize("version, args", [("1.2", ["--tlsv1.2", "--tls-max", "1.2"]), ("1.3", ["--tlsv1.3"])])
def test_tls_versions(fakenet, version, args):
    fakenet.script({"routes": [{"host": HOST, "responses": [{"body": "ok"}]}]})
    rc, out, err = curl(fakenet, "-v", *args, f"https://{HOST}/")
    assert (rc, out) == (0, b"ok"), err
    assert f"SSL connection using TLSv{version}" in err


def test_address_hosts_get_a_certificate_for_the_address(fakenet):
    # No server name is sent for an address: the certificate follows the CONNECT target.
    fakenet.script({"routes": [{"host": "10.20.30.40", "responses": [{"body": "by address"}]}]})
    rc, out, err = curl(fakenet, "https://10.20.30.40:8443/")
    assert (rc, out) == (0, b"by address"), err
    assert fakenet.requests(tunnels=False)[0]["url"] == "https://10.20.30.40:8443/"


def test_the_certificate_follows_the_server_name_the_client_asks_for(fakenet):
    # curl tunnels to the mirror but asks, in the handshake, for api.example.org: that name's certificate
    # is what it checks, while the answer comes from the tunnel's host.
    fakenet.script({"routes": [{"host": "mirror.example.org", "responses": [{"body": "mirror"}]}],
                    "hosts": {HOST: {}}})
    rc, out, err = curl(fakenet, "--connect-to", f"{HOST}:443:mirror.example.org:443", f"https://{HOST}/x")
    assert (rc, out) == (0, b"mirror"), err
    assert fakenet.tunnels()[0]["url"] == "mirror.example.org:443"


def test_large_answers_arrive_whole(fakenet):
    fakenet.script({"routes": [{"host": HOST, "responses": [{"body": "0123456789abcdef", "repeat": 1 << 20}]}]})
    rc, out, err = curl(fakenet, "-o", "/dev/null", "-w", "%{size_download}", f"https://{HOST}/big")
    assert (rc, out) == (0, str(16 << 20).encode()), err


def test_a_slow_answer_does_not_hold_up_others(fakenet):
    fakenet.script({"routes": [{"host": HOST, "path": "/slow", "responses": [{"body": "slow", "delay": 2}]},
                               {"host": HOST, "path": "/fast", "responses": [{"body": "fast"}]}]})
    env = {"PATH": os.environ.get("PATH", ""), "HTTPS_PROXY": fakenet.proxy_url, "CURL_CA_BUNDLE": fakenet.ca_file}
    slow = subprocess.Popen(["curl", "-sS", f"https://{HOST}/slow"], env=env, stdout=subprocess.PIPE)
    try:
        started = time.monotonic()
        rc, out, err = curl(fakenet, f"https://{HOST}/fast")
        assert (rc, out) == (0, b"fast"), err
        assert time.monotonic() - started < 1.5
        assert slow.poll() is None
    finally:
        slow.kill()
        slow.wait()


def test_a_bad_scenario_is_reported(fakenet):
    (fakenet.dir / "script.json").write_text("{not json")
    rc, out, err = curl(fakenet, f"http://{HOST}/")
    assert rc == 0, err
    assert out.startswith(b"fakenet: bad script")
    rc, out, err = curl(fakenet, f"https://{HOST}/")
    assert rc == 56 and "502" in err
    assert "bad script" in fakenet.log()


def test_requests_carry_their_time(fakenet):
    fakenet.script({"routes": [{"host": HOST, "path": "/a", "responses": [{"delay": 0.2}]},
                               {"host": HOST, "responses": [{}]}]})
    before = time.time()
    rc, _, err = curl(fakenet, f"https://{HOST}/a", f"https://{HOST}/b")
    assert rc == 0, err
    connect, a, b = fakenet.requests()
    assert before <= connect["time"] <= a["time"]
    assert b["time"] - a["time"] >= 0.2
