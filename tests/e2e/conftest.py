import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def binary():
    path = pathlib.Path(os.environ.get("QUORVANE_BIN", ROOT / "build" / "quorvane"))
    if not path.exists():
        pytest.fail(f"built program not found at {path}; run scripts/test")
    return path


@pytest.fixture
def run(binary, tmp_path):
    """Runs the built program in a scratch home with a clean environment."""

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
