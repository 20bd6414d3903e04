"""Credential files that are not files: a FIFO or a link to /dev/zero in place of credentials.toml or
kaggle.json gives no key, and `doctor` and a search still finish at once, also under an address-space
limit; a link to a regular file, as dotfile managers make, still gives its key."""

import base64
import json
import os
import subprocess

import pytest

from test_adapters_ml import json_fixture

KAGGLE = {"routes": [{"host": "www.kaggle.com", "path": "/api/v1/datasets/list",
                      "responses": [{"json": json_fixture("kaggle_page.json")}]}]}

# Each file, where it lives under the home folder, what it holds when it is a regular file, the
# origin doctor shows and the Authorization header that key gives the Kaggle search.
FILES = {
    "credentials.toml": (".config/quorvane/credentials.toml", 'kaggle = "KGAT_from_toml"\n',
                         "Bearer KGAT_from_toml"),
    "kaggle.json": (".kaggle/kaggle.json", '{"username": "me", "key": "from_json"}',
                    "Basic " + base64.b64encode(b"me:from_json").decode()),
}

# Finishing within this many seconds is finishing at once; a hang or a read without end takes longer.
PROMPT = 10
# What batch schedulers and shared login machines set (`ulimit -v`, in KiB).
ADDRESS_LIMIT_KB = 1_000_000


def place(home, file, kind):
    relative, content, _ = FILES[file]
    path = home / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "fifo":
        os.mkfifo(path, 0o600)
    elif kind == "zero":
        path.symlink_to("/dev/zero")
    else:
        kept = home / "dotfiles" / file
        kept.parent.mkdir(parents=True, exist_ok=True)
        kept.write_text(content)
        os.chmod(kept, 0o600)
        path.symlink_to(kept)
    return path


def run_within(binary, home, args, env=None, limit_kb=None):
    """The program with a time bound, and with an address-space limit when one is given."""
    command = [str(binary), *args]
    if limit_kb is not None:
        command = ["bash", "-c", f'ulimit -v {limit_kb}; exec "$@"', "_", *command]
    base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home), **(env or {})}
    return subprocess.run(command, env=base, capture_output=True, text=True, timeout=PROMPT)


def check_doctor(binary, home, path, given, limit_kb):
    done = run_within(binary, home, ["doctor", "--json"], limit_kb=limit_kb)
    assert done.returncode == 0, done.stderr
    rows = {c["label"]: c["detail"] for c in json.loads(done.stdout)["checks"]}
    detail = rows["key KAGGLE_API_TOKEN"]
    if given:
        assert detail == f"set ({path})"
    else:
        assert detail.startswith("not set, get one at "), detail
    assert "key file" not in rows


def check_search(binary, home, fakenet, given, limit_kb):
    before = len(fakenet.requests(tunnels=False))
    done = run_within(binary, home, ["--json", "search", "ocean", "-s", "kaggle"], env=fakenet.env,
                      limit_kb=limit_kb)
    assert done.returncode == 0, done.stderr
    assert len(json.loads(done.stdout)["results"]) == 2
    [request] = fakenet.requests(tunnels=False)[before:]
    return dict(request["headers"]).get("Authorization")


@pytest.mark.parametrize("kind", ["fifo", "zero", "link"])
@pytest.mark.parametrize("file", sorted(FILES))
def test_a_credential_file_that_is_no_file_gives_no_key_and_holds_nothing_up(binary, fakenet, tmp_path, file, kind):
    home = tmp_path / "home"
    path = place(home, file, kind)
    fakenet.script(KAGGLE)
    given = kind == "link"
    header = FILES[file][2] if given else None

    # A device that never ends is tried under the limit first: a reader without a bound fails there
    # at once rather than filling the machine's memory.
    limits = [ADDRESS_LIMIT_KB, None] if kind == "zero" else [None]
    for limit_kb in limits:
        check_doctor(binary, home, path, given, limit_kb)
        assert check_search(binary, home, fakenet, given, limit_kb) == header
