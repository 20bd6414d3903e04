"""What the benchmarks that run the built program share: the fake network of the end-to-end tests
(tests/fakenet) in a scratch folder, one measured run of the program, and gzip bodies."""

import base64
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from conftest import FakeNetwork  # noqa: E402  (the fixture class works outside pytest too)


def scratch_network(prefix, **env_extra):
    """A scratch folder with the fake network started in it and an empty home: (scratch, net, env).
    The caller stops the network (net.stop())."""
    scratch = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
    net = FakeNetwork(scratch / "fakenet", scratch / "certs")
    home = scratch / "home"
    home.mkdir()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), **env_extra, **net.env}
    return scratch, net, env


def run(binary, args, env):
    """Runs the program once; returns (status, wall seconds, cpu seconds, peak KiB, stdout, stderr,
    minor page faults)."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen([str(binary), *args], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return (process.returncode, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss,
                out.read().decode(), err.read().decode(), usage.ru_minflt)


def gzip_base64(pieces, level):
    """One gzip member of the bytes, or of the pieces in turn (a body too large to hold whole), in
    Base64: how the fake network takes a body sent compressed."""
    packer = zlib.compressobj(level, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    if isinstance(pieces, bytes):
        pieces = [pieces]
    return base64.b64encode(b"".join([*(packer.compress(piece) for piece in pieces), packer.flush()])).decode("ascii")
