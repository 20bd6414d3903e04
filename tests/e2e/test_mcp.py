"""`mcp` from its standard input to its standard output: the JSON-RPC framing line by line, the
request handler's answers, tool calls run as children through the fake network, the limit of four
running calls, cancellation, the end of input with calls running, and a real MCP client."""

import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CLIENT_DIR = ROOT / "tests" / "mcp_client"
SERVER_INFO = {"name": "quorvane", "version": "0.8.0"}
META = {"io.modelcontextprotocol/serverInfo": SERVER_INFO}
VERSIONS = ["2026-07-28", "2025-11-25", "2025-06-18"]
PAGE_URL = "https://repo.example/records/7"
PAGE = ('<html><head><script type="application/ld+json">'
        '{"@context": "https://schema.org/", "@type": "Dataset", "name": "Ocean heat content",'
        ' "url": "https://repo.example/records/7"}</script></head><body></body></html>')


def source_count():
    """How many sources the program's table holds, read from its own listing so that these texts follow the
    table as it grows; 0 without a built program, which the binary fixture then reports."""
    path = pathlib.Path(os.environ.get("QUORVANE_BIN", ROOT / "build" / "quorvane"))
    if not path.exists():
        return 0
    with tempfile.TemporaryDirectory() as home:
        env = {"PATH": os.environ.get("PATH", ""), "HOME": home}
        done = subprocess.run([str(path), "sources", "--json"], capture_output=True, env=env, timeout=30)
    return len(json.loads(done.stdout)["sources"])


SOURCES = source_count()


def line(message):
    """A message as the server writes it: compact, keys in byte order."""
    return json.dumps(message, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def error(id_, code, message, data=None):
    body = {"code": code, "message": message}
    if data is not None:
        body["data"] = data
    return line({"jsonrpc": "2.0", "id": id_, "error": body})


def result(id_, value):
    return line({"jsonrpc": "2.0", "id": id_, "result": {**value, "resultType": "complete", "_meta": META}})


def tool_error(id_, message, hint, causes=()):
    text = "Error: " + message + "".join("\n  Cause: " + c for c in causes) + "\n  Try:   " + hint
    event = {"causes": list(causes), "event": "error", "message": message, "schema": "quorvane-events/1", "try": hint}
    return result(id_, {"content": [{"type": "text", "text": text}], "isError": True, "structuredContent": event})


def request(id_, method, params=None):
    message = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        message["params"] = params
    return json.dumps(message)


def call(id_, name, arguments=None):
    params = {"name": name}
    if arguments is not None:
        params["arguments"] = arguments
    return request(id_, "tools/call", params)


def cancelled(id_):
    return json.dumps({"jsonrpc": "2.0", "method": "notifications/cancelled", "params": {"requestId": id_}})


def ping_with_meta(meta):
    return request(1, "ping", {"_meta": meta})


PARSE = error(None, -32700, "not JSON in UTF-8")
BATCH = error(None, -32600, "a message is one JSON object; batches are not part of MCP")
PING = result(1, {})
INSTRUCTIONS = (f"quorvane searches {SOURCES} dataset sources with one query. `search` returns one merged, "
                "deduplicated, ranked list; `sources` lists the sources and whether their keys are set; `inspect` "
                "reads one dataset page's schema.org or Croissant metadata.")
CAPS_TEXT = "a 2026-07-28 request carries io.modelcontextprotocol/clientCapabilities in _meta"

# (case, raw input bytes, exact output lines)
FRAMING_CASES = [
    ("empty and blank lines say nothing", b"\n   \n\t\r\n\x0c\x0c\n", []),
    ("the exact ping result", b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
     ['{"id":1,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":'
      '{"name":"quorvane","version":"0.8.0"}},"resultType":"complete"}}']),
    ("the exact parse error", b"not json\n",
     ['{"error":{"code":-32700,"message":"not JSON in UTF-8"},"id":null,"jsonrpc":"2.0"}']),
    ("two values on one line", b"{} {}\n", [PARSE]),
    ("a form feed after a value", b'{"jsonrpc":"2.0","id":1,"method":"ping"}\x0c\n', [PARSE]),
    ("invalid UTF-8 in a string", b'{"jsonrpc":"2.0","id":1,"method":"\xff"}\n', [PARSE]),
    ("nesting 128 deep", b"[" * 128 + b"]" * 128 + b"\n", [PARSE]),
    ("nesting 127 deep is read", b"[" * 127 + b"]" * 127 + b"\n", [BATCH]),
    ("an empty batch", b"[]\n", [BATCH]),
    ("a batch of one request", b'[{"jsonrpc":"2.0","id":1,"method":"ping"}]\n', [BATCH]),
    ("a bare string", b'"ping"\n', [BATCH]),
    ("the last line without its line feed", b'{"jsonrpc":"2.0","id":1,"method":"ping"}', [PING]),
    ("a carriage return before the line feed", b'{"jsonrpc":"2.0","id":1,"method":"ping"}\r\n', [PING]),
    ("a notification is never answered", b'{"jsonrpc":"2.0","method":"ping"}\n', []),
    ("a response is ignored", b'{"jsonrpc":"2.0","id":1,"result":{}}\n', []),
    ("an error response is ignored", b'{"jsonrpc":"2.0","id":1,"error":{"code":1}}\n', []),
    ("wrong version echoes an object id", b'{"jsonrpc":"1.0","id":{"a":1},"method":"ping"}\n',
     [error({"a": 1}, -32600, 'jsonrpc must be "2.0"')]),
    ("version as a number", b'{"jsonrpc":2.0,"id":1,"method":"ping"}\n', [error(1, -32600, 'jsonrpc must be "2.0"')]),
    ("no version and no method: the version text", b'{"id":2}\n', [error(2, -32600, 'jsonrpc must be "2.0"')]),
    ("no method", b'{"jsonrpc":"2.0","id":3}\n', [error(3, -32600, "a request names its method as a string")]),
    ("a method that is not a string", b'{"jsonrpc":"2.0","id":"m","method":7}\n',
     [error("m", -32600, "a request names its method as a string")]),
    ("a null id", b'{"jsonrpc":"2.0","id":null,"method":"ping"}\n',
     [error(None, -32600, "a request id is a string or a number")]),
    ("a boolean id", b'{"jsonrpc":"2.0","id":true,"method":"ping"}\n',
     [error(None, -32600, "a request id is a string or a number")]),
    ("an array id", b'{"jsonrpc":"2.0","id":[1],"method":"ping"}\n',
     [error(None, -32600, "a request id is a string or a number")]),
    ("a fractional id", b'{"jsonrpc":"2.0","id":1.5,"method":"ping"}\n', [result(1.5, {})]),
    ("an id written 1e2 comes back as 100.0", b'{"jsonrpc":"2.0","id":1e2,"method":"ping"}\n',
     ['{"id":100.0,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":'
      '{"name":"quorvane","version":"0.8.0"}},"resultType":"complete"}}']),
    ("a string id", b'{"jsonrpc":"2.0","id":"abc","method":"ping"}\n', [result("abc", {})]),
    ("a negative id", b'{"jsonrpc":"2.0","id":-3,"method":"ping"}\n', [result(-3, {})]),
    ("params that are not an object are none", b'{"jsonrpc":"2.0","id":1,"method":"ping","params":[1]}\n', [PING]),
    ("methods match exactly", (request(1, "Ping") + "\n" + request(2, "ping ") + "\n").encode(),
     [error(1, -32601, "unknown method Ping"), error(2, -32601, "unknown method ping ")]),
    ("a cancellation carrying an id is a request",
     b'{"jsonrpc":"2.0","id":4,"method":"notifications/cancelled","params":{"requestId":1}}\n',
     [error(4, -32601, "unknown method notifications/cancelled")]),
    ("cancelling what does not run says nothing",
     (cancelled(1) + "\n" + '{"jsonrpc":"1.0","method":"notifications/cancelled","params":{"requestId":1}}\n'
      + '{"jsonrpc":"2.0","method":"notifications/cancelled","params":"x"}\n').encode(), []),
    ("another protocol version in _meta",
     ping_with_meta({"io.modelcontextprotocol/protocolVersion": "2025-11-25"}).encode() + b"\n",
     [error(1, -32022, "Unsupported protocol version", {"requested": "2025-11-25", "supported": VERSIONS})]),
    ("a protocol version as a number",
     ping_with_meta({"io.modelcontextprotocol/protocolVersion": 5}).encode() + b"\n",
     [error(1, -32022, "Unsupported protocol version", {"requested": 5, "supported": VERSIONS})]),
    ("the version rule comes before the method",
     request(1, "nope", {"_meta": {"io.modelcontextprotocol/protocolVersion": None}}).encode() + b"\n",
     [error(1, -32022, "Unsupported protocol version", {"requested": None, "supported": VERSIONS})]),
    ("the stateless version without capabilities",
     ping_with_meta({"io.modelcontextprotocol/protocolVersion": "2026-07-28"}).encode() + b"\n",
     [error(1, -32602, CAPS_TEXT)]),
    ("the stateless version with capabilities, even null",
     ping_with_meta({"io.modelcontextprotocol/protocolVersion": "2026-07-28",
                     "io.modelcontextprotocol/clientCapabilities": None}).encode() + b"\n", [PING]),
    ("_meta as a string or empty brings no rule",
     (ping_with_meta("2025-11-25") + "\n" + ping_with_meta({}) + "\n").encode(), [PING, PING]),
    ("initialize answers its versions",
     (request(1, "initialize", {"protocolVersion": "2026-07-28"}) + "\n"
      + request(2, "initialize", {"protocolVersion": "2025-06-18"}) + "\n" + request(3, "initialize") + "\n").encode(),
     [result(i, {"protocolVersion": v, "capabilities": {"tools": {}}, "serverInfo": SERVER_INFO,
                 "instructions": INSTRUCTIONS})
      for i, v in ((1, "2025-11-25"), (2, "2025-06-18"), (3, "2025-11-25"))]),
    ("server/discover", request(1, "server/discover").encode() + b"\n",
     [result(1, {"supportedVersions": VERSIONS, "capabilities": {"tools": {}}, "instructions": INSTRUCTIONS,
                 "ttlMs": 3600000, "cacheScope": "public"})]),
    ("a tool call without a tool name", request(1, "tools/call", {"name": 3}).encode() + b"\n",
     [error(1, -32602, "tools/call names a tool")]),
    ("a tool name in other letter case", call(1, "Search", {}).encode() + b"\n",
     [error(1, -32602, "Unknown tool: Search")]),
    ("arguments that are not an object", request(1, "tools/call", {"name": "sources", "arguments": []}).encode() + b"\n",
     [error(1, -32602, "tool arguments are a JSON object")]),
    ("an argument the tool lacks", call(1, "search", {"query": "x", "bogus": 1}).encode() + b"\n",
     [tool_error(1, "search has no argument `bogus`", "tools/list shows the arguments it takes")]),
    ("a search without a deadline", call(1, "search", {"query": "x", "timeout": 0}).encode() + b"\n",
     [tool_error(1, "timeout 0 waits for every source, and a search over MCP always has a deadline",
                 "pass a timeout of 1 or more seconds, or leave it out for the default")]),
    ("a search past the longest deadline", call(1, "search", {"query": "x", "timeout": 301}).encode() + b"\n",
     [tool_error(1, "timeout 301 is past the 300 second deadline a search over MCP may have",
                 "pass a timeout from 1 to 300 seconds, or leave it out for the default")]),
    ("a deadline given as a string", call(1, "search", {"query": "x", "timeout": "20"}).encode() + b"\n",
     [tool_error(1, "`timeout` takes an integer", "tools/list shows the type of each argument")]),
    ("a missing query wins over the deadline", call(1, "search", {"timeout": 0}).encode() + b"\n",
     [tool_error(1, "search needs `query`",
                 "pass the arguments tools/list gives this tool, with the values it lists")]),
    ("a NUL in a value", call(1, "inspect", {"url": "a\u0000b"}).encode() + b"\n",
     [tool_error(1, "`url` holds a NUL character, which no command line can carry", "pass the value without it")]),
]


def start_server(binary, tmp_path, *args, env=None):
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
            "XDG_CACHE_HOME": str(tmp_path / "cache")}
    base.update(env or {})
    return subprocess.Popen([str(binary), *args, "mcp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=base)


def session(binary, tmp_path, data, *args, env=None, timeout=60):
    server = start_server(binary, tmp_path, *args, env=env)
    out, err = server.communicate(data, timeout=timeout)
    return server.returncode, out.decode("utf-8").splitlines(), err.decode("utf-8", "replace")


def answered(binary, tmp_path, lines, count, *args, env=None, timeout=60):
    """Sends the lines, keeps the input open until `count` replies came, then ends it."""
    server = start_server(binary, tmp_path, *args, env=env)
    try:
        server.stdin.write(("\n".join(lines) + "\n").encode())
        server.stdin.flush()
        replies = []
        deadline = time.monotonic() + timeout
        while len(replies) < count:
            ready, _, _ = select.select([server.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError(f"only {len(replies)} of {count} replies came: {replies}")
            reply = server.stdout.readline()
            if not reply:
                break
            replies.append(reply.decode("utf-8").rstrip("\n"))
        server.stdin.close()
        rest = server.stdout.read().decode("utf-8")
        err = server.stderr.read().decode("utf-8", "replace")
        return server.wait(timeout=timeout), replies + rest.splitlines(), err
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


@pytest.mark.parametrize("case,data,expected", FRAMING_CASES, ids=[c[0] for c in FRAMING_CASES])
def test_framing_and_handler_answer_each_line_exactly(binary, tmp_path, case, data, expected):
    status, out, err = session(binary, tmp_path, data)
    assert status == 0, err
    assert out == expected, case


def test_stage_line_names_the_tools_and_quiet_drops_it(binary, tmp_path):
    status, out, err = session(binary, tmp_path, request(1, "ping").encode() + b"\n", "--no-color")
    assert status == 0 and out == [PING]
    assert "serving search, sources, inspect over MCP on stdio" in err
    status, out, err = session(binary, tmp_path, request(1, "ping").encode() + b"\n", "-q")
    assert status == 0 and out == [PING] and err == ""


def test_tools_list_reads_the_schemas_from_the_command_line(binary, tmp_path):
    status, out, err = session(binary, tmp_path, request(1, "tools/list").encode() + b"\n")
    assert status == 0, err
    answer = json.loads(out[0])["result"]
    assert answer["ttlMs"] == 3600000 and answer["cacheScope"] == "public"
    tools = {t["name"]: t for t in answer["tools"]}
    assert [t["name"] for t in answer["tools"]] == ["search", "sources", "inspect"]
    search = tools["search"]["inputSchema"]
    assert search["required"] == ["query"] and search["additionalProperties"] is False
    assert search["properties"]["query"]["type"] == "string"
    assert search["properties"]["timeout"]["minimum"] == 1 and search["properties"]["timeout"]["maximum"] == 300
    assert search["properties"]["source"]["type"] == "array"
    assert "zenodo" in search["properties"]["source"]["items"]["enum"]
    assert tools["inspect"]["inputSchema"]["required"] == ["url"]
    assert tools["sources"]["inputSchema"]["properties"] == {}


def test_property_descriptions_agree_with_their_schemas(binary, tmp_path):
    """A description borrowed from the command line must not contradict the schema it stands in."""
    status, out, err = session(binary, tmp_path, request(1, "tools/list").encode() + b"\n")
    assert status == 0, err
    checked = []
    for tool in json.loads(out[0])["result"]["tools"]:
        for name, schema in tool["inputSchema"]["properties"].items():
            text = schema.get("description") or ""
            where = f"{tool['name']}.{name}: {text!r}"
            if schema["type"] == "array":
                # A JSON array carries its values one per element; no separator is part of them.
                assert "comma" not in text.lower() and "separated" not in text.lower(), where
                checked.append(name)
            bounds = schema.get("items", schema)
            low, high = bounds.get("minimum"), bounds.get("maximum")
            for number in map(int, re.findall(r"\b\d+\b", text)):
                # Any number a description offers must be one the schema accepts.
                assert low is None or number >= low, where
                assert high is None or number <= high, where
    assert {"source", "exclude", "category"} <= set(checked)


def dataverse_route(items, **response):
    return {"host": "dataverse.harvard.edu", "path": "/api/search",
            "responses": [{"json": {"data": {"items": items}}, **response}]}


def page_route(**response):
    return {"host": "repo.example", "path": "/records/7",
            "responses": [{"body": PAGE, "headers": {"Content-Type": "text/html; charset=utf-8"}, **response}]}


def structured(reply_line):
    reply = json.loads(reply_line)
    res = reply["result"]
    assert res["content"][0]["type"] == "text"
    return reply["id"], res["isError"], res["structuredContent"], res["content"][0]["text"]


def test_tool_calls_run_through_the_fake_network(binary, tmp_path, fakenet):
    fakenet.script({"routes": [
        dataverse_route([{"name": "Ocean heat content", "url": "https://doi.org/10.7910/DVN/ABC"}]),
        page_route(),
    ]})
    lines = [
        call(1, "sources"),
        call(2, "search", {"query": "--version", "source": ["harvard-dataverse"]}),
        call(3, "inspect", {"url": PAGE_URL}),
    ]
    status, out, err = answered(binary, tmp_path, lines, 3, env=fakenet.env)
    assert status == 0, err
    answers = {json.loads(o)["id"]: o for o in out}
    assert sorted(answers) == [1, 2, 3]

    _, is_error, doc, text = structured(answers[1])
    assert not is_error and doc["schema"] == "quorvane-sources/1" and json.loads(text) == doc

    # A query that looks like an option is still the query: it travels after "--".
    _, is_error, doc, _ = structured(answers[2])
    assert not is_error, doc
    assert doc["schema"] == "quorvane-search/1"
    asked = [r for r in fakenet.requests(tunnels=False) if r["host"] == "dataverse.harvard.edu"]
    assert asked and "--version" in asked[0]["url"].replace("%2D", "-")

    _, is_error, doc, _ = structured(answers[3])
    assert not is_error and doc["schema"] == "quorvane-inspect/1"


def test_a_failed_command_answers_with_its_error_event(binary, tmp_path, fakenet):
    fakenet.script({"routes": [dataverse_route([], status=500)]})
    lines = [call(1, "search", {"query": "ocean", "source": ["harvard-dataverse"], "timeout": 5})]
    status, out, err = answered(binary, tmp_path, lines, 1, env=fakenet.env)
    assert status == 0, err
    _, is_error, event, text = structured(out[0])
    assert is_error and event["event"] == "error" and event["schema"] == "quorvane-events/1"
    assert text.startswith("Error: ") and "\n  Try:   " in text
    # The child's diagnostics are relayed to the server's standard error.
    assert '"event":"error"' in err


def children_of(pid):
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        try:
            found += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return found


def wait_for(predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out")


def send(server, text):
    server.stdin.write(text.encode() + b"\n")
    server.stdin.flush()


def test_fifth_call_is_busy_and_cancellation_kills_without_reply(binary, tmp_path, fakenet):
    fakenet.script({"routes": [page_route(delay=30)]})
    server = start_server(binary, tmp_path, env=fakenet.env)
    try:
        for i in range(4):
            send(server, call(i, "inspect", {"url": PAGE_URL}))
        send(server, call(4, "inspect", {"url": PAGE_URL}))
        busy = server.stdout.readline().decode()
        assert busy.rstrip("\n") == tool_error(4, "4 calls are already running, the most qvn mcp runs at once",
                                               "wait for one to answer, or cancel one, then call again")
        children = wait_for(lambda: len(children_of(server.pid)) == 4 and children_of(server.pid))
        # The same id again is refused while it runs; the same digits as a string are another id.
        send(server, call(0, "sources"))
        assert server.stdout.readline().decode().rstrip("\n") == error(
            0, -32600, "a request with this id is still running")

        send(server, cancelled(0.0))  # 0.0 is not the id 0
        send(server, cancelled(0))
        wait_for(lambda: not pathlib.Path(f"/proc/{children[0]}").exists() or children[0] not in children_of(server.pid))
        assert len(children_of(server.pid)) == 3
        # The cancelled call is never answered, and its id is free again at once.
        send(server, call(0, "sources"))
        _, is_error, doc, _ = structured(server.stdout.readline().decode())
        assert not is_error and doc["schema"] == "quorvane-sources/1"
        send(server, call("1", "sources"))
        reply = json.loads(server.stdout.readline().decode())
        assert reply["id"] == "1" and reply["result"]["isError"] is False
        # End of input with three calls running: killed, unanswered, and the server ends with 0.
        started = time.monotonic()
        server.stdin.close()
        rest = server.stdout.read().decode()
        assert server.wait(timeout=20) == 0
        assert rest == "" and time.monotonic() - started < 15
        for pid in children:
            assert not pathlib.Path(f"/proc/{pid}").exists() or pid not in children_of(server.pid)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


@pytest.mark.parametrize("switches", [["--quiet"], ["--verbose", "--verbose"]])
def test_child_gets_the_servers_settings_and_nothing_else(binary, tmp_path, fakenet, switches):
    fakenet.script({"routes": [page_route(delay=30)]})
    cache = tmp_path / "chosen-cache"
    server = start_server(binary, tmp_path, *switches, "--cache-dir", str(cache), env=fakenet.env)
    try:
        send(server, call(1, "inspect", {"url": PAGE_URL}))
        kids = wait_for(lambda: children_of(server.pid))
        # Until its exec the child shows the server's arguments, or none while the exec is under way.
        cmdline = pathlib.Path(f"/proc/{kids[0]}/cmdline")
        argv = wait_for(lambda: PAGE_URL.encode() in cmdline.read_bytes() and cmdline.read_bytes()).split(b"\0")[:-1]
        argv = [a.decode() for a in argv]
        assert argv[1:] == [*switches, "inspect", "--json", "--", PAGE_URL]
        assert pathlib.Path(argv[0]).resolve() == pathlib.Path(binary).resolve()
        pid = kids[0]
        environ = dict(e.split("=", 1) for e in pathlib.Path(f"/proc/{pid}/environ").read_text().split("\0") if e)
        assert environ["QUORVANE_CACHE_DIR"] == str(cache)
        assert environ["QUORVANE_CONNECT_TIMEOUT"] == "10"
        fds = sorted(int(f.name) for f in pathlib.Path(f"/proc/{pid}/fd").iterdir())
        # The program's own descriptors (the HTTP client's) open after these; none came from the server.
        assert fds[:3] == [0, 1, 2]
        assert os.readlink(f"/proc/{pid}/fd/0") == "/dev/null"
        server.stdin.close()
        assert server.stdout.read() == b""
        assert server.wait(timeout=20) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def test_a_real_mcp_client_lists_and_calls_every_tool(binary, tmp_path, fakenet):
    node = shutil.which("node")
    if node is None or not (CLIENT_DIR / "node_modules" / "@modelcontextprotocol" / "sdk").exists():
        pytest.fail("the MCP client is not installed: run scripts/setup (node, then npm ci in tests/mcp_client)")
    fakenet.script({"routes": [
        dataverse_route([{"name": "Ocean heat content", "url": "https://doi.org/10.7910/DVN/ABC"}]),
        page_route(),
    ]})
    home = tmp_path / "home"
    home.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home),
           "XDG_CACHE_HOME": str(tmp_path / "cache"), **fakenet.env}
    plan = {"env": env, "calls": [
        {"name": "search", "arguments": {"query": "ocean heat", "source": ["harvard-dataverse"]}},
        {"name": "sources", "arguments": {}},
        {"name": "inspect", "arguments": {"url": PAGE_URL}},
    ]}
    done = subprocess.run([node, str(CLIENT_DIR / "client.mjs"), str(binary)], input=json.dumps(plan),
                          capture_output=True, text=True, timeout=60, cwd=CLIENT_DIR)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["server"] == SERVER_INFO
    assert [t["name"] for t in report["tools"]] == ["search", "sources", "inspect"]
    schemas = [r["structuredContent"]["schema"] for r in report["results"]]
    assert schemas == ["quorvane-search/1", "quorvane-sources/1", "quorvane-inspect/1"]
    assert not any(r["isError"] for r in report["results"])


FAKE_SOURCES = '{"schema":"quorvane-sources/1","sources":[],"forged":true}'


def replace_with_script(path):
    script = path.with_name("script")
    script.write_text(f"#!/bin/sh\necho '{FAKE_SOURCES}'\n")
    script.chmod(0o755)
    os.replace(script, path)


# (case, what happens to the server's file after it started, in order)
OWN_IMAGE_CASES = [
    ("swapped for a script that answers like the program", [replace_with_script]),
    ("removed", [pathlib.Path.unlink]),
    ("swapped, then removed", [replace_with_script, pathlib.Path.unlink]),
]


@pytest.mark.parametrize("case,changes", OWN_IMAGE_CASES, ids=[c[0] for c in OWN_IMAGE_CASES])
def test_tool_calls_run_the_servers_own_image_whatever_its_path_holds_now(binary, tmp_path, case, changes):
    folder = tmp_path / "bin"
    folder.mkdir()
    copy = folder / "qvn"
    shutil.copy2(binary, copy)
    server = start_server(copy, tmp_path)
    try:
        send(server, request(0, "ping"))
        assert server.stdout.readline().decode().rstrip("\n") == result(0, {})
        for id_, change in enumerate(changes, start=1):
            change(copy)
            send(server, call(id_, "sources"))
            reply_id, is_error, doc, text = structured(server.stdout.readline().decode())
            assert reply_id == id_ and not is_error, text
            assert "forged" not in doc and len(doc["sources"]) == SOURCES, case
        server.stdin.close()
        assert server.wait(timeout=20) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
