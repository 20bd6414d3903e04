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


# A program started straight from this process would report this process's own peak as its peak:
# Linux carries the high-water mark of the memory a child starts with (a copy of ours, or ours
# itself under vfork) across exec into the child's ru_maxrss, and a benchmark that has just built a
# large answer holds hundreds of megabytes. GNU time starts the program from a small process of its
# own and reports the program's own figures.
GNU_TIME = "/usr/bin/time"


def run(binary, args, env):
    """Runs the program once; returns (status, wall seconds, cpu seconds, peak KiB, stdout, stderr,
    minor page faults)."""
    measured = os.access(GNU_TIME, os.X_OK)
    start = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile(mode="r") as figures:
        command = [str(binary), *args]
        if measured:
            command = [GNU_TIME, "-f", "%M %R", "-o", figures.name, *command]
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        peak, faults = usage.ru_maxrss, usage.ru_minflt
        if measured:
            # The last line: a failed program's status comes on a line before it.
            lines = figures.read().split("\n")
            last = [line for line in lines if line.strip()][-1].split()
            peak, faults = int(last[0]), int(last[1])
        out.seek(0)
        err.seek(0)
        return (process.returncode, wall, usage.ru_utime + usage.ru_stime, peak,
                out.read().decode(), err.read().decode(), faults)


def gzip_base64(pieces, level):
    """One gzip member of the bytes, or of the pieces in turn (a body too large to hold whole), in
    Base64: how the fake network takes a body sent compressed."""
    packer = zlib.compressobj(level, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    if isinstance(pieces, bytes):
        pieces = [pieces]
    return base64.b64encode(b"".join([*(packer.compress(piece) for piece in pieces), packer.flush()])).decode("ascii")
