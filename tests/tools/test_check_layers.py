"""The layering check: the repository passes it, and each kind of upward include fails it."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check_layers.py"


def check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def test_the_repository_keeps_its_layers():
    result = check(ROOT)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("file, include, allowed", [
    ("core/a.cpp", "sources/registry.h", False),
    ("sources/a.cpp", "engine/runner.h", False),
    ("engine/a.cpp", "cli/command_table.h", False),
    ("engine/a.h", "commands/bench.h", False),
    ("sources/a.cpp", "mcp/server.h", False),
    ("cli/a.cpp", "commands/bench.h", False),
    ("cli/a.cpp", "mcp/server.h", False),
    ("cli/a.cpp", "app/dispatch.h", False),
    ("commands/a.cpp", "mcp/server.h", False),
    ("mcp/a.cpp", "commands/inspect.h", False),
    ("mcp/a.cpp", "app/program.h", False),
    ("commands/a.cpp", "app/dispatch.h", False),
    ("engine/a.cpp", "sources/registry.h", True),
    ("commands/a.cpp", "cli/command_table.h", True),
    ("mcp/a.cpp", "cli/describe.h", True),
    ("commands/a.cpp", "engine/search_driver.h", True),
    ("app/a.cpp", "commands/bench.h", True),
    ("app/a.cpp", "mcp/server.h", True),
    ("core/a.cpp", "build_config.h", True),
    ("main.cpp", "app/program.h", True),
    ("sources/zenodo.h", "sources/registry.h", False),
    ("sources/readers.cpp", "sources/registry.h", False),
    ("sources/registry.cpp", "sources/registry.h", True),
    ("sources/zenodo.cpp", "sources/source.h", True),
])
def test_an_include_from_above_fails(tmp_path, file, include, allowed):
    source = tmp_path / "src" / file
    source.parent.mkdir(parents=True, exist_ok=True)
    source.write_text(f'#include <vector>\n#include "{include}"\n')
    result = check(tmp_path)
    assert (result.returncode == 0) == allowed, result.stderr
    if not allowed:
        assert f"{pathlib.Path('src') / file}:2: " in result.stderr and include in result.stderr
