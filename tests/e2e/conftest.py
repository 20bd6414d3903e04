import json
import os
import pathlib
import signal
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FAKENET = ROOT / "tests" / "fakenet" / "fakenet.py"
# Debian's interpreter, whatever python3 comes first on PATH: fakenet needs only its standard library.
PYTHON = "/usr/bin/python3"


@pytest.fixture(scope="session")
def binary():
    path = pathlib.Path(os.environ.get("QUORVANE_BIN", ROOT / "build" / "quorvane"))
    if not path.exists():
        pytest.fail(f"built program not found at {path}; run scripts/test")
    return path


@pytest.fixture
def run(binary, tmp_path):
    """Runs the built program in a scratch home with a clean environment.

    Pass `env=fakenet.env` (plus anything else) to send its requests through the fake network.
    """

    def _run(*args, env=None, name=None, stdin=None, timeout=60):
        home = tmp_path / "home"
        home.mkdir(exist_ok=True)
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)}
        if env:
            base.update(env)
        exe = binary if name is None else binary.parent / name
        return subprocess.run([str(exe), *args], env=base, input=stdin, capture_output=True,
                              text=True, timeout=timeout)

    return _run


class FakeNetwork:
    """A running tests/fakenet/fakenet.py: script it, point a client at `env`, read what it saw."""

    def __init__(self, directory, cert_cache):
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.ca_file = str(self.dir / "ca.pem")
        self._log = open(self.dir / "fakenet.log", "wb")
        self._process = subprocess.Popen(
            [PYTHON, str(FAKENET), "--dir", str(self.dir), "--cert-cache", str(cert_cache)],
            stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT)
        self.port = self._wait_for_port()
        self.proxy_url = f"http://127.0.0.1:{self.port}"
        self.env = {"HTTPS_PROXY": self.proxy_url, "HTTP_PROXY": self.proxy_url,
                    "SSL_CERT_FILE": self.ca_file}

    def _wait_for_port(self, timeout=15.0):
        port_file = self.dir / "port"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if port_file.exists():
                return int(port_file.read_text().strip())
            if self._process.poll() is not None:
                break
            time.sleep(0.002)
        self.stop()
        pytest.fail(f"fakenet did not start (exit status {self._process.returncode}): {self.log()}")

    def script(self, scenario):
        """Replaces the scenario; the next request already sees it, with fresh response counters."""
        fd, tmp = tempfile.mkstemp(prefix=".script-", dir=self.dir)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        os.replace(tmp, self.dir / "script.json")

    def requests(self, tunnels=True):
        """Every request seen, in order; with tunnels=False, without the CONNECT lines."""
        path = self.dir / "requests.jsonl"
        if not path.exists():
            return []
        # A line without its newline is still being written.
        lines = path.read_text(encoding="utf-8").split("\n")[:-1]
        seen = [json.loads(line) for line in lines if line]
        return seen if tunnels else [r for r in seen if not r.get("tunnel")]

    def tunnels(self):
        """The CONNECT lines alone: one per tunnel the client opened."""
        return [r for r in self.requests() if r.get("tunnel")]

    def log(self):
        try:
            return (self.dir / "fakenet.log").read_text(encoding="utf-8", errors="replace")
        except OSError:
            return ""

    def stop(self):
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._log.close()


@pytest.fixture(scope="session")
def fakenet_cert_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("fakenet-certs")


@pytest.fixture
def fakenet(tmp_path, fakenet_cert_cache):
    """A fresh fake network for one test; the authorities and host certificates last the session."""
    net = FakeNetwork(tmp_path / "fakenet", fakenet_cert_cache)
    yield net
    net.stop()


@pytest.fixture(scope="module")
def module_fakenet(tmp_path_factory, fakenet_cert_cache):
    """One fake network for all the tests of a module whose scenario is costly to set up."""
    net = FakeNetwork(tmp_path_factory.mktemp("fakenet"), fakenet_cert_cache)
    yield net
    net.stop()
