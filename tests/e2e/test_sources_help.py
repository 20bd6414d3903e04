"""The sources listing and the help topics through the built program: in a pipe, on a terminal of a
given width, and as JSON."""

import json

import pytest

from terminal import run_on_terminal

ESC = "\x1b["
SECRET = "SECRET-do-not-print"


@pytest.fixture
def on_terminal(binary, tmp_path):
    """Runs the program with standard output on a terminal `columns` wide; returns (stdout, status)."""

    def _run(*args, columns, env=None, name=None):
        home = tmp_path / "home"
        home.mkdir(exist_ok=True)
        exe = binary if name is None else binary.parent / name
        status, text, _ = run_on_terminal(exe, args, home=home, env={"COLUMNS": str(columns), **(env or {})},
                                          stdout_tty=True, term="xterm", columns=columns)
        return text, status

    return _run


def without_styles(text):
    out, i = [], 0
    while i < len(text):
        if text.startswith(ESC, i):
            i += 2
            while not ("@" <= text[i] <= "~"):
                i += 1
            i += 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def listed(run, **kwargs):
    result = run("--json", "sources", **kwargs)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)["sources"]


def table_parts(text):
    """The header, the source rows and the note lines of the table."""
    lines = text.split("\n")
    assert lines[-1] == ""
    blank = lines.index("")
    return lines[0], lines[1:blank], lines[blank + 1:-1]


def test_plain_lines_are_seven_fields_in_registry_order(run):
    sources = listed(run)
    result = run("sources", "--plain")
    assert result.returncode == 0 and result.stderr == ""
    lines = result.stdout.split("\n")
    assert lines[-1] == ""
    fields = [line.split("\t") for line in lines[:-1]]
    assert all(len(f) == 7 for f in fields)
    assert [f[0] for f in fields] == [s["id"] for s in sources]
    for f, s in zip(fields, sources):
        assert f[1:7] == [s["category"], s["protocol"], s["search"], s["key"], s["docs"], s["opt_in"] or ""]
    assert ESC not in result.stdout


def test_json_wins_over_plain_and_has_every_key(run):
    result = run("sources", "--json", "--plain")
    assert result.returncode == 0
    document = json.loads(result.stdout)
    assert list(document) == ["schema", "sources"] and document["schema"] == "quorvane-sources/1"
    keys = ["category", "docs", "id", "key", "key_env", "name", "notice", "opt_in", "protocol", "search"]
    assert all(list(s) == keys for s in document["sources"])
    assert result.stdout.count("\n") == 1  # compact in a pipe


def test_keys_by_variable_name_never_by_value(run, tmp_path):
    config = tmp_path / "home" / ".config" / "quorvane"
    config.mkdir(parents=True)
    (config / "credentials.toml").write_text(f'github = "gh-{SECRET}"\n')
    env = {"HF_TOKEN": f"hf-{SECRET}"}
    outputs = [run(*args, env=env) for args in (("--json", "sources"), ("sources", "--plain"), ("sources",),
                                                 ("--color", "always", "sources"))]
    for result in outputs:
        assert result.returncode == 0
        assert SECRET not in result.stdout + result.stderr
    sources = json.loads(outputs[0].stdout)["sources"]
    rows = {line.split()[0]: line for line in table_parts(without_styles(outputs[2].stdout))[1]}
    for source in sources:
        status, variable = source["key"], source["key_env"]
        if variable is None:
            assert status == "none"
            continue
        # The environment and the credentials file count alike.
        if variable in ("HF_TOKEN", "GITHUB_TOKEN"):
            assert status == "set", source
        else:
            assert status in ("optional", "missing"), source
        assert rows[source["id"]].endswith(f" {status} ${variable}")
    coloured = outputs[3].stdout
    assert f"{ESC}90moptional $KAGGLE_API_TOKEN{ESC}0m" in coloured or "kaggle" not in rows
    assert "set $HF_TOKEN\n" in coloured


def test_table_in_a_pipe_is_aligned_plain_and_unwrapped(run):
    sources = listed(run)
    result = run("sources")
    assert result.returncode == 0
    assert ESC not in result.stdout
    header, rows, notes = table_parts(result.stdout)
    assert header.split() == ["id", "category", "protocol", "search", "key"]
    starts = [header.index(word) for word in ("category", "protocol", "search", "key")]
    assert len(rows) == len(sources)
    for line, source in zip(rows, sources):
        assert line.startswith(source["id"] + " ")
        assert line[starts[0]:].startswith(source["category"] + " ")
        assert line[starts[1]:].startswith(source["protocol"] + " ")
        assert line[starts[2]:].startswith(source["search"] + " ")
        cell = line[starts[3]:]
        if source["key"] == "none":
            assert cell == ("opt-in" if source["opt_in"] else "")
    # One line per note: the count, each opt-in note, each notice.
    expected = [f"{len(sources)} sources. `local` ones download their catalog once a week and search it on disk."]
    expected += [f"{s['id']} is asked only when named with -s: {s['opt_in']}." for s in sources if s["opt_in"]]
    expected += [f"{s['id']}: {s['notice']}" for s in sources if s["notice"]]
    assert notes == expected


@pytest.mark.parametrize("env, args, styled", [
    ({}, ("--color", "always"), True),
    ({"CLICOLOR_FORCE": "1"}, (), True),
    ({"CLICOLOR_FORCE": "1"}, ("--plain",), False),
    ({"NO_COLOR": "1"}, (), False),
])
def test_table_colour_in_a_pipe(run, env, args, styled):
    result = run(*args, "sources", env=env)
    assert (ESC in result.stdout) == styled
    if styled:
        assert result.stdout.startswith(f"{ESC}1m{ESC}34mid ")


@pytest.mark.parametrize("columns", [100, 60])
def test_table_on_a_terminal_wraps_only_the_notes(on_terminal, run, columns):
    sources = listed(run)
    text, status = on_terminal("sources", columns=columns)
    assert status == 0
    assert ESC in text
    header, rows, notes = table_parts(without_styles(text))
    # Rows are never cut, whatever the width.
    assert [line.split()[0] for line in rows] == [s["id"] for s in sources]
    assert all(s["protocol"] in line for line, s in zip(rows, sources))
    assert max(len(line) for line in rows) > 60
    for line in notes:
        assert len(line) <= columns
        if line.startswith("  "):
            assert len(line) - 2 <= columns - 2
        else:
            assert len(line) <= columns - 2
    first = f"{len(sources)} sources. `local` ones download their catalog once a week and search it on disk."
    if columns == 100:
        assert notes[0] == first
    else:
        assert notes[0] != first and notes[1].startswith("  ")
        joined = notes[0] + " " + notes[1][2:]
        assert first.startswith(joined)


def test_help_json_is_the_bare_json_surface(run):
    bare = run("--json")
    help_json = run("help", "--json")
    assert bare.returncode == 0 and help_json.returncode == 0
    assert bare.stdout == help_json.stdout
    surface = json.loads(bare.stdout)
    assert surface["schema"] == "quorvane-surface/1"
    assert len(surface["environment"]) == 26


def listed_commands(help_text):
    """The command names of the text help's "Commands:" block."""
    lines = help_text.splitlines()
    block = lines[lines.index("Commands:") + 1:]
    return [line.split()[0] for line in block[:block.index("")]]


def test_the_surface_holds_every_command_the_help_lists(run):
    names = [c["name"] for c in json.loads(run("help", "--json").stdout)["command"]["commands"]]
    assert len(names) == len(set(names))
    # The text lists the visible ones in the same order; a hidden one is in the surface all the same.
    listed = listed_commands(run("--help").stdout)
    assert [name for name in names if name in listed] == listed
    for name in names:
        topic = run("help", name, "--json")
        assert topic.returncode == 0, topic.stderr
        assert json.loads(topic.stdout)["command"]["name"] == name


def test_the_surface_says_quorvane_under_any_name(run):
    surface = json.loads(run("help", "--json", name="qvn").stdout)
    assert surface["name"] == "quorvane" and surface["command"]["name"] == "quorvane"
    text = run("help", name="qvn")
    assert text.returncode == 0
    assert "Usage: qvn [OPTIONS] [COMMAND]" in text.stdout
    assert "Usage: qvn search [OPTIONS] <QUERY>..." in run("help", "search", name="qvn").stdout


@pytest.mark.parametrize("topic, schema", [
    ("search", "quorvane-command/1"),
    ("man", "quorvane-command/1"),
    ("environment", "quorvane-environment/1"),
    ("exit-codes", "quorvane-exit-codes/1"),
])
def test_each_topic_as_json(run, topic, schema):
    result = run("help", topic, "--json")
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert document["schema"] == schema
    if topic == "search":
        assert document["command"]["aliases"] == ["s"]
        names = [a["name"] for a in document["command"]["args"]]
        assert "json" not in names and "quiet" not in names and "help" not in names
    if topic == "exit-codes":
        assert [row["code"] for row in document["codes"]] == [0, 1, 2, 130]


def test_help_topics_as_text(run):
    codes = run("help", "exit-codes")
    assert codes.stdout.splitlines()[-1] == "  130  interrupted by Ctrl-C"
    # In a pipe the environment table does not wrap: one line per variable.
    environment = run("help", "environment").stdout.splitlines()
    assert len(environment) == 26
    assert environment[0].startswith("  ALL_PROXY  ")
    assert run("help", "foo").returncode == 2


@pytest.mark.parametrize("columns, wrap", [(100, 72), (30, 20)])
def test_help_environment_on_a_terminal_wraps(on_terminal, columns, wrap):
    text, status = on_terminal("help", "environment", columns=columns)
    assert status == 0
    lines = without_styles(text).split("\n")[:-1]
    assert len(lines) > 26
    for line in lines:
        meaning = line[28:]
        assert meaning and not meaning.startswith(" ")
        if " " in meaning:
            assert len(meaning) <= wrap, line
