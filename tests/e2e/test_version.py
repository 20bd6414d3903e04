import pytest


@pytest.mark.parametrize("name", ["quorvane", "qvn"])
def test_version_under_both_names(run, name):
    result = run("--version", name=name)
    assert result.returncode == 0
    assert result.stdout.strip().endswith("0.8.0")
    assert result.stderr == ""
