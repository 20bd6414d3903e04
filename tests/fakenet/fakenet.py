#!/usr/bin/python3
"""A loopback HTTP proxy that plays the whole internet for the tests.

    /usr/bin/python3 tests/fakenet/fakenet.py --dir DIR [--cert-cache DIR2]

It accepts CONNECT for any host name, ends TLS there with a certificate for that host signed by a
certificate authority made at start-up (DIR/ca.pem: point SSL_CERT_FILE at it), and answers every
request from the scenario in DIR/script.json, re-read whenever the file changes. Plain http requests
in absolute-URI form work as well. Every request it sees, CONNECT included, is appended as one JSON
line to DIR/requests.jsonl before it is answered. When it listens, the port number is written to
DIR/port. A host the scenario does not name gets a 502: nothing ever leaves this machine.

The program under test reaches it only through HTTPS_PROXY / HTTP_PROXY and SSL_CERT_FILE.

Scenario (DIR/script.json):
  {"routes": [{"host": "api.example.org", "method": "GET", "path": "/search", "query": {"q": "ocean"},
               "responses": [RESPONSE, ...]}],
   "hosts": {"api.example.org": {"cert": "ok" | "wrong_host" | "unknown_ca",
                                 "connect_delay": SECONDS, "connect_status": 502}}}
The first matching route answers; each match takes its route's next response, the last one repeats.
Counters restart whenever the file changes.

RESPONSE keys: status, headers (object or list of pairs), body | json | body_base64, repeat (the body
that many times over, for large answers), gzip, raw_gzip_base64, chunked, delay, body_delay,
drop ("before_headers" | "mid_body"), redirect.

Record (one line of DIR/requests.jsonl): method, url, host, path, query (raw), headers (list of
[name, value] as received), body (or body_base64 when it is not UTF-8), connection (the client
connection's number: requests in one tunnel share it), time (seconds since the epoch), and
"tunnel": true on the CONNECT line itself, whose url is "host:port".

Standard library only: it runs on Debian's /usr/bin/python3 and the openssl command.
"""

import argparse
import base64
import fcntl
import gzip
import hashlib
import http
import ipaddress
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

MAX_LINE = 64 * 1024
MAX_HEADERS = 200
IDLE_TIMEOUT = 120.0
# The name a "wrong_host" certificate is made out to: never a host any test asks for.
WRONG_HOST_NAME = "wrong-host.fakenet.invalid"
HOST_NAME_RE = re.compile(r"^[A-Za-z0-9_]([A-Za-z0-9_.-]{0,252})$")


def log(message):
    try:
        sys.stderr.write(f"fakenet: {message}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def write_atomically(path, data):
    directory = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# ---------------------------------------------------------------------------------------------
# Certificates


OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = {cn}
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = {san}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


class CertificateStore:
    """Makes the authorities and per-host leaf certificates with the openssl command, once each.

    The cache folder may be shared by several fakenet processes of one test session: a file lock
    serialises the making, and every file appears by rename, complete.
    """

    def __init__(self, cache_dir):
        self.cache_dir = cache_dir
        os.makedirs(cache_dir, exist_ok=True)
        self._lock = threading.Lock()
        self._contexts = {}
        # Every tunnel starts its handshake here; the callback swaps in the context that holds the
        # certificate for the name the client asked for.
        self.dispatcher = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.dispatcher.minimum_version = ssl.TLSVersion.TLSv1_2
        self.dispatcher.set_alpn_protocols(["http/1.1"])
        self.dispatcher.sni_callback = self._choose

    def _locked(self):
        class _FileLock:
            def __init__(self, path):
                self.path = path

            def __enter__(self):
                self.fd = os.open(self.path, os.O_CREAT | os.O_RDWR, 0o600)
                fcntl.flock(self.fd, fcntl.LOCK_EX)

            def __exit__(self, *exc):
                fcntl.flock(self.fd, fcntl.LOCK_UN)
                os.close(self.fd)

        return _FileLock(os.path.join(self.cache_dir, ".lock"))

    def _openssl(self, cn, san, extensions, cert_path, key_path, issuer=None):
        with tempfile.TemporaryDirectory(dir=self.cache_dir, prefix=".make-") as work:
            config = os.path.join(work, "openssl.cnf")
            with open(config, "w") as f:
                f.write(OPENSSL_CONFIG.format(cn=cn, san=san or "DNS:unused.invalid"))
            cert_tmp = os.path.join(work, "cert.pem")
            key_tmp = os.path.join(work, "key.pem")
            cmd = ["openssl", "req", "-x509", "-new", "-config", config, "-extensions", extensions,
                   "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", key_tmp, "-out", cert_tmp, "-days", "30"]
            if issuer:
                cmd += ["-CA", issuer[0], "-CAkey", issuer[1]]
            done = subprocess.run(cmd, capture_output=True, text=True)
            if done.returncode != 0:
                raise RuntimeError(f"openssl failed: {done.stderr.strip()}")
            os.replace(key_tmp, key_path)
            os.replace(cert_tmp, cert_path)

    def authority(self, name):
        """The (certificate, key) paths of the authority `name`: "ca" (trusted) or "other-ca"."""
        cert = os.path.join(self.cache_dir, f"{name}.pem")
        key = os.path.join(self.cache_dir, f"{name}-key.pem")
        if not (os.path.exists(cert) and os.path.exists(key)):
            with self._locked():
                if not (os.path.exists(cert) and os.path.exists(key)):
                    cn = "fakenet test CA" if name == "ca" else "fakenet untrusted CA"
                    self._openssl(cn, None, "ca_ext", cert, key)
        return cert, key

    def leaf(self, host, authority):
        safe = re.sub(r"[^a-z0-9.-]", "_", host.lower())[:60]
        digest = hashlib.sha256(f"{authority}\0{host}".encode()).hexdigest()[:12]
        cert = os.path.join(self.cache_dir, f"leaf-{safe}-{authority}-{digest}.pem")
        key = os.path.join(self.cache_dir, f"leaf-{safe}-{authority}-{digest}-key.pem")
        if not (os.path.exists(cert) and os.path.exists(key)):
            issuer = self.authority(authority)
            with self._locked():
                if not (os.path.exists(cert) and os.path.exists(key)):
                    try:
                        ipaddress.ip_address(host)
                        san = f"IP:{host}"
                    except ValueError:
                        san = f"DNS:{host}"
                    self._openssl(host[:64], san, "leaf_ext", cert, key, issuer)
        return cert, key

    @staticmethod
    def _choose(ssl_socket, server_name, _context):
        try:
            ssl_socket.context = ssl_socket.fakenet_certificate_for(server_name)
        except Exception as e:
            log(f"certificate for {server_name}: {e}")
            return ssl.ALERT_DESCRIPTION_INTERNAL_ERROR
        return None

    def context(self, host, mode):
        """A server TLS context for `host` as the scenario's "cert" mode wants it presented."""
        if mode == "wrong_host":
            name, authority = WRONG_HOST_NAME, "ca"
        elif mode == "unknown_ca":
            name, authority = host, "other-ca"
        else:
            name, authority = host, "ca"
        key = (name, authority)
        with self._lock:
            ctx = self._contexts.get(key)
            if ctx is None:
                cert, cert_key = self.leaf(name, authority)
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.minimum_version = ssl.TLSVersion.TLSv1_2
                ctx.load_cert_chain(cert, cert_key)
                ctx.set_alpn_protocols(["http/1.1"])
                self._contexts[key] = ctx
            return ctx


# ---------------------------------------------------------------------------------------------
# Scenario


class Script:
    """DIR/script.json, re-read when its file changes (a rename gives it a new inode)."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        self._signature = None
        self._data = {"routes": [], "hosts": {}}
        self._error = None
        self._counters = {}

    def _refresh(self):
        try:
            st = os.stat(self.path)
            signature = (st.st_ino, st.st_mtime_ns, st.st_size, st.st_ctime_ns)
        except FileNotFoundError:
            signature = None
        if signature == self._signature:
            return
        self._signature = signature
        self._counters = {}
        self._error = None
        self._data = {"routes": [], "hosts": {}}
        if signature is None:
            return
        try:
            with open(self.path, "rb") as f:
                data = json.loads(f.read().decode("utf-8"))
            if not isinstance(data, dict):
                raise ValueError("the scenario must be a JSON object")
            routes = data.get("routes", [])
            hosts = data.get("hosts", {})
            if not isinstance(routes, list) or not all(isinstance(r, dict) for r in routes):
                raise ValueError('"routes" must be a list of objects')
            if not isinstance(hosts, dict) or not all(isinstance(h, dict) for h in hosts.values()):
                raise ValueError('"hosts" must be an object of objects')
            self._data = {"routes": routes,
                          "hosts": {str(k).lower(): v for k, v in hosts.items()}}
        except (OSError, ValueError) as e:
            self._error = f"bad script {self.path}: {e}"
            log(self._error)

    def error(self):
        with self._lock:
            self._refresh()
            return self._error

    def host_config(self, host):
        with self._lock:
            self._refresh()
            return self._data["hosts"].get(host.lower())

    def knows_host(self, host, port):
        with self._lock:
            self._refresh()
            host = host.lower()
            if host in self._data["hosts"] or f"{host}:{port}" in self._data["hosts"]:
                return True
            return any(_host_matches(r.get("host"), host, port) for r in self._data["routes"])

    def next_response(self, method, host, port, path, query):
        """The response of the first matching route, or None when no route matches."""
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
        with self._lock:
            self._refresh()
            for index, route in enumerate(self._data["routes"]):
                if not _route_matches(route, method, host, port, path, pairs):
                    continue
                responses = route.get("responses") or [{}]
                count = self._counters.get(index, 0)
                self._counters[index] = count + 1
                return responses[min(count, len(responses) - 1)]
        return None


def _host_matches(wanted, host, port):
    if not isinstance(wanted, str):
        return False
    wanted = wanted.lower()
    return wanted == host or wanted == f"{host}:{port}"


def _route_matches(route, method, host, port, path, pairs):
    if not _host_matches(route.get("host"), host, port):
        return False
    if route.get("method") is not None and str(route["method"]).upper() != method.upper():
        return False
    if route.get("path") is not None and route["path"] != path:
        return False
    wanted = route.get("query") or {}
    if isinstance(wanted, dict):
        for name, value in wanted.items():
            text = value if isinstance(value, str) else json.dumps(value)
            if (name, text) not in pairs:
                return False
    return True


# ---------------------------------------------------------------------------------------------
# Connections


class Dropped(Exception):
    """The scenario asked for the connection to end here."""


class ClientGone(Exception):
    """The client closed the connection or sent something that ends it."""


class Recorder:
    """Appends one JSON line per request, in one write: a reader never sees half a line unless the
    write is still going on, and a test may truncate or remove the file to start afresh."""

    def __init__(self, path):
        self.path = path
        self._lock = threading.Lock()
        open(path, "ab").close()

    def record(self, entry):
        line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8", "surrogateescape")
        with self._lock:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                view = memoryview(line)
                while view:
                    view = view[os.write(fd, view):]
            finally:
                os.close(fd)


class Request:
    def __init__(self, method, target, version, headers, body):
        self.method = method
        self.target = target
        self.version = version
        self.headers = headers
        self.body = body

    def header(self, name):
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return None

    def wants_close(self):
        tokens = [t.strip().lower() for t in (self.header("Connection") or "").split(",")]
        if "close" in tokens:
            return True
        return self.version == "HTTP/1.0" and "keep-alive" not in tokens


def read_line(reader):
    line = reader.readline(MAX_LINE + 1)
    if not line:
        raise ClientGone()
    if len(line) > MAX_LINE:
        raise ClientGone()
    return line.rstrip(b"\r\n").decode("latin-1")


def read_request(reader, send_continue):
    line = read_line(reader)
    while line == "":  # tolerate stray empty lines between requests
        line = read_line(reader)
    parts = line.split(" ")
    if len(parts) != 3:
        raise ClientGone()
    method, target, version = parts
    headers = []
    while True:
        line = read_line(reader)
        if line == "":
            break
        if line[0] in " \t" and headers:
            name, value = headers[-1]
            headers[-1] = [name, value + " " + line.strip()]
            continue
        name, _, value = line.partition(":")
        headers.append([name.strip(), value.strip()])
        if len(headers) > MAX_HEADERS:
            raise ClientGone()
    request = Request(method, target, version, headers, b"")
    if method == "CONNECT":
        return request
    if (request.header("Expect") or "").lower() == "100-continue":
        send_continue()
    if "chunked" in (request.header("Transfer-Encoding") or "").lower():
        chunks = []
        while True:
            size = int(read_line(reader).split(";")[0].strip() or "0", 16)
            if size == 0:
                while read_line(reader) != "":
                    pass
                break
            chunks.append(reader.read(size))
            read_line(reader)
        request.body = b"".join(chunks)
    else:
        length = request.header("Content-Length")
        if length:
            n = int(length)
            request.body = reader.read(n) if n > 0 else b""
            if len(request.body) != n:
                raise ClientGone()
    return request


def split_host_port(authority, default_port):
    if authority.startswith("["):
        host, _, rest = authority[1:].partition("]")
        port = rest[1:] if rest.startswith(":") else ""
    elif authority.count(":") == 1:
        host, _, port = authority.partition(":")
    else:
        host, port = authority, ""
    return host.lower(), int(port) if port.isdigit() else default_port


def valid_host(host):
    if HOST_NAME_RE.match(host):
        return True
    try:
        ipaddress.ip_address(host)
        return True
    except ValueError:
        return False


def reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def header_pairs(headers):
    if isinstance(headers, dict):
        return [[str(k), str(v)] for k, v in headers.items()]
    if isinstance(headers, list):
        return [[str(p[0]), str(p[1])] for p in headers if isinstance(p, (list, tuple)) and len(p) == 2]
    return []


def has_header(pairs, name):
    return any(k.lower() == name.lower() for k, _ in pairs)


class Connection:
    """One client connection, served on its own thread: plain requests, or a CONNECT tunnel."""

    def __init__(self, server, sock, number):
        self.server = server
        self.sock = sock
        self.number = number
        self.reader = sock.makefile("rb")

    def run(self):
        try:
            self.sock.settimeout(IDLE_TIMEOUT)
            self.serve(scheme="http", tunnel=None)
        except (Dropped, ClientGone, OSError, ValueError, ssl.SSLError):
            pass
        except Exception as e:  # a fault of fakenet itself: say so, keep serving others
            log(f"connection {self.number}: {type(e).__name__}: {e}")
        finally:
            self.close()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        for closable in (self.reader, self.sock):
            try:
                closable.close()
            except OSError:
                pass

    def send(self, data):
        self.sock.sendall(data)

    def send_continue(self):
        self.send(b"HTTP/1.1 100 Continue\r\n\r\n")

    def serve(self, scheme, tunnel):
        while True:
            request = read_request(self.reader, self.send_continue)
            if request.method == "CONNECT" and tunnel is None:
                self.connect(request)
                return
            if not self.answer(request, scheme, tunnel) or request.wants_close():
                return

    def record(self, request, url, host, path, query, tunnel=False):
        entry = {"method": request.method, "url": url, "host": host, "path": path, "query": query,
                 "headers": request.headers}
        try:
            entry["body"] = request.body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_base64"] = base64.b64encode(request.body).decode("ascii")
        entry["connection"] = self.number
        entry["time"] = time.time()
        if tunnel:
            entry["tunnel"] = True
        self.server.recorder.record(entry)

    def connect(self, request):
        host, port = split_host_port(request.target, 443)
        self.record(request, request.target, host, "", "", tunnel=True)
        script = self.server.script
        error = script.error()
        if error:
            self.plain_answer(502, f"fakenet: {error}", close=True)
            return
        if not valid_host(host) or not script.knows_host(host, port):
            log(f"no script for host {host}")
            self.plain_answer(502, f"fakenet: no script for host {host}", close=True)
            return
        config = script.host_config(host) or {}
        delay = config.get("connect_delay")
        if isinstance(delay, (int, float)) and delay > 0:
            time.sleep(delay)
        status = config.get("connect_status")
        if isinstance(status, int) and status != 200:
            self.plain_answer(status, f"fakenet: CONNECT to {host} answered {status}", close=True)
            return
        self.send(b"HTTP/1.1 200 Connection established\r\n\r\n")

        def certificate_for(server_name):
            # A client that names another server than the one it tunnels to gets that name's
            # certificate, presented as the scenario wants it for that name.
            name = (server_name or host).lower()
            if not valid_host(name):
                name = host
            name_config = script.host_config(name) or config
            return self.server.certs.context(name, name_config.get("cert", "ok"))

        self.reader.close()
        tls = self.server.certs.dispatcher.wrap_socket(self.sock, server_side=True,
                                                       do_handshake_on_connect=False)
        tls.fakenet_certificate_for = certificate_for
        self.sock = tls
        tls.do_handshake()
        self.reader = tls.makefile("rb")
        self.serve(scheme="https", tunnel=(host, port))

    def plain_answer(self, status, text, close=False, head=False):
        body = text.encode("utf-8")
        head_lines = [f"HTTP/1.1 {status} {reason(status)}", "Content-Type: text/plain; charset=utf-8",
                      f"Content-Length: {len(body)}"]
        if close:
            head_lines.append("Connection: close")
        self.send(("\r\n".join(head_lines) + "\r\n\r\n").encode("latin-1") + (b"" if head else body))

    def answer(self, request, scheme, tunnel):
        """Records and answers one request; False when the connection must end after it."""
        target = request.target
        if tunnel is not None:
            host, port = tunnel
            default = 443
            if target.startswith(("http://", "https://")):
                parts = urllib.parse.urlsplit(target)
                url = target
                path, query = parts.path or "/", parts.query
            else:
                authority = host if port == default else f"{host}:{port}"
                if ":" in host:
                    authority = f"[{host}]" if port == default else f"[{host}]:{port}"
                url = f"{scheme}://{authority}{target}"
                path, _, query = target.partition("?")
        elif target.startswith(("http://", "https://")):
            parts = urllib.parse.urlsplit(target)
            default = 443 if parts.scheme == "https" else 80
            host, port = split_host_port(parts.netloc.rpartition("@")[2], default)
            url = target
            path, query = parts.path or "/", parts.query
        else:
            # A client that talks to fakenet directly rather than as its proxy.
            host, port = split_host_port(request.header("Host") or "", 80)
            url = f"http://{request.header('Host') or ''}{target}"
            path, _, query = target.partition("?")
        self.record(request, url, host, path, query)

        script = self.server.script
        head = request.method == "HEAD"
        error = script.error()
        if error:
            self.plain_answer(500, f"fakenet: {error}", head=head)
            return True
        if tunnel is None and not script.knows_host(host, port):
            log(f"no script for host {host}")
            self.plain_answer(502, f"fakenet: no script for host {host}", head=head)
            return True
        response = script.next_response(request.method, host, port, path, query)
        if response is None:
            self.plain_answer(404, f"fakenet: no route for {request.method} {url}", head=head)
            return True
        return self.respond(response if isinstance(response, dict) else {}, request, head)

    def respond(self, response, request, head):
        streamed = None
        status = response.get("status")
        headers = header_pairs(response.get("headers"))
        if response.get("redirect") is not None:
            status = status or 302
            if not has_header(headers, "Location"):
                headers.append(["Location", str(response["redirect"])])
        status = int(status or 200)

        if "raw_gzip_base64" in response:
            body = base64.b64decode(response["raw_gzip_base64"])
            if not has_header(headers, "Content-Encoding"):
                headers.append(["Content-Encoding", "gzip"])
        else:
            if "json" in response:
                body = json.dumps(response["json"], ensure_ascii=False).encode("utf-8")
                if not has_header(headers, "Content-Type"):
                    headers.append(["Content-Type", "application/json"])
            elif "body_base64" in response:
                body = base64.b64decode(response["body_base64"])
            else:
                body = str(response.get("body", "")).encode("utf-8")
            repeat = response.get("repeat")
            if isinstance(repeat, int) and repeat > 1:
                if not (response.get("gzip") or response.get("chunked") or response.get("drop")
                        or response.get("body_delay")):
                    # Sent in blocks, so that a body of many megabytes is never held whole.
                    unit, body = body, b""
                    streamed = (unit, repeat)
                else:
                    body *= repeat
            if response.get("gzip"):
                body = gzip.compress(body, mtime=0)
                if not has_header(headers, "Content-Encoding"):
                    headers.append(["Content-Encoding", "gzip"])

        bodiless_status = status < 200 or status in (204, 304)
        no_body = head or bodiless_status
        chunked = bool(response.get("chunked")) and not bodiless_status
        if chunked:
            if not has_header(headers, "Transfer-Encoding"):
                headers.append(["Transfer-Encoding", "chunked"])
        elif not bodiless_status and not has_header(headers, "Content-Length"):
            # A HEAD answer announces the length its GET would have.
            headers.append(["Content-Length", str(len(streamed[0]) * streamed[1] if streamed else len(body))])
        close = request.wants_close()
        if close and not has_header(headers, "Connection"):
            headers.append(["Connection", "close"])

        delay = response.get("delay")
        if isinstance(delay, (int, float)) and delay > 0:
            time.sleep(delay)
        drop = response.get("drop")
        if drop == "before_headers":
            raise Dropped()

        head_bytes = (f"HTTP/1.1 {status} {reason(status)}\r\n"
                      + "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n").encode("latin-1")
        if no_body:
            self.send(head_bytes)
            return not close
        if streamed:
            unit, left = streamed
            self.send(head_bytes)
            per_block = max(1, (1 << 20) // max(1, len(unit)))
            block = unit * per_block
            while left >= per_block:
                self.send(block)
                left -= per_block
            self.send(unit * left)
            return not close
        half = len(body) // 2
        first, rest = body[:half], body[half:]
        if chunked:
            def chunk(data):
                return (f"{len(data):x}\r\n".encode() + data + b"\r\n") if data else b""
            first, rest = chunk(first), chunk(rest) + b"0\r\n\r\n"
        self.send(head_bytes + first)
        if drop == "mid_body":
            raise Dropped()
        body_delay = response.get("body_delay")
        if isinstance(body_delay, (int, float)) and body_delay > 0:
            time.sleep(body_delay)
        self.send(rest)
        return not close


class Server:
    def __init__(self, directory, cert_cache):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.certs = CertificateStore(cert_cache or directory)
        ca_cert, ca_key = self.certs.authority("ca")
        ca_here = os.path.join(directory, "ca.pem")
        if os.path.abspath(ca_cert) != os.path.abspath(ca_here):
            with open(ca_cert, "rb") as f:
                write_atomically(ca_here, f.read())
        self.script = Script(os.path.join(directory, "script.json"))
        self.recorder = Recorder(os.path.join(directory, "requests.jsonl"))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self._numbers = 0

    def serve_forever(self):
        write_atomically(os.path.join(self.directory, "port"), f"{self.port}\n".encode())
        while True:
            sock, _ = self.listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._numbers += 1
            connection = Connection(self, sock, self._numbers)
            threading.Thread(target=connection.run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="Loopback proxy with scripted answers for tests.")
    parser.add_argument("--dir", required=True, help="scratch folder: ca.pem, port, script.json, requests.jsonl")
    parser.add_argument("--cert-cache", help="folder for the authorities and leaf certificates, shared across runs")
    args = parser.parse_args()

    def stop(signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server = Server(os.path.abspath(args.dir),
                        os.path.abspath(args.cert_cache) if args.cert_cache else None)
        server.serve_forever()
    except SystemExit:
        raise
    except Exception as e:
        log(f"cannot start: {e}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
