"""The built program run with some of its standard streams on a pseudo-terminal."""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import tty


def run_on_terminal(binary, args, *, home, env=None, stdout_tty=False, stderr_tty=False, term=None, columns=None):
    """Runs the program with the chosen streams on one pseudo-terminal (raw, so line ends arrive as the
    program wrote them; `columns` wide when given) and the others on pipes.

    Returns (status, what the terminal showed, what the piped stream carried, "" when none was piped).
    """
    full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)}
    if term is not None:
        full_env["TERM"] = term
    full_env.update(env or {})
    leader, follower = pty.openpty()
    tty.setraw(follower)
    if columns is not None:
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([str(binary), *args], env=full_env, stdin=subprocess.DEVNULL,
                               stdout=follower if stdout_tty else subprocess.PIPE,
                               stderr=follower if stderr_tty else subprocess.PIPE)
    os.close(follower)
    seen = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(leader, 65536)
        except OSError:  # the terminal closes with the program
            break
        if not chunk:
            break
        seen += chunk
    piped = b""
    for stream in (process.stdout, process.stderr):
        if stream is not None:
            piped = stream.read()
            stream.close()
    process.wait(timeout=30)
    os.close(leader)
    return process.returncode, seen.decode("utf-8", "replace"), piped.decode("utf-8", "replace")
