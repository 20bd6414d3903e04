import json
import os
import signal
import subprocess

import pytest

ESC = "\x1b["


def error_event(stderr):
    lines = stderr.splitlines()
    assert len(lines) == 1, stderr
    event = json.loads(lines[0])
    assert sorted(event) == ["causes", "event", "message", "schema", "try"]
    assert event["event"] == "error"
    assert event["schema"] == "quorvane-events/1"
    return event


@pytest.mark.parametrize(
    "args, status",
    [
        ((), 0),
        (("--help",), 0),
        (("-h",), 0),
        (("-V",), 0),
        (("--json", "--help"), 0),
        (("search", "--help"), 0),
        (("cache",), 0),
        (("search", "x", "-s", "borealis", "-x", "borealis"), 1),
        (("cache", "info"), 0),
        (("--cache-dir", "/dev/null/cache", "cache", "warm"), 1),
        (("-q", "-v"), 2),
        (("search",), 2),
        (("search", "-V"), 2),
        (("serch", "x"), 2),
        (("--color", "Never"), 2),
        (("cache", "help"), 2),
        (("search", "x", "--per-source", "0"), 2),
    ],
)
def test_exit_status(run, args, status):
    result = run(*args)
    assert result.returncode == status, result.stderr


@pytest.mark.parametrize(
    "args",
    [("search", "x", "-s", "borealis", "-x", "borealis"), ("serch",), ("--json", "serch"), ("-q", "-v"), ("cache",), ("help", "foo")],
)
def test_stdout_carries_data_only(run, args):
    result = run(*args)
    assert result.stdout == ""
    assert result.stderr != ""


def test_help_and_version_go_to_stdout(run):
    for args in (("--help",), ("-V",), ("search", "-h")):
        result = run(*args)
        assert result.returncode == 0
        assert result.stdout != ""
        assert result.stderr == ""


def test_cache_alone_prints_its_help_on_stderr(run):
    result = run("cache")
    assert result.returncode == 0
    assert result.stdout == ""
    assert result.stderr.startswith("Show, warm or clear the cache\n\nUsage: quorvane cache [OPTIONS] <COMMAND>")


def test_json_usage_error_is_one_event_line(run):
    result = run("--json", "serch", "x")
    assert result.returncode == 2
    assert result.stdout == ""
    event = error_event(result.stderr)
    assert event["message"] == "unrecognized subcommand 'serch'"
    assert event["causes"] == []
    assert event["try"] == "a similar subcommand exists: 'search'"


def test_json_after_double_dash_is_a_word(run):
    result = run("bogus", "--", "--json")
    assert result.returncode == 2
    assert result.stderr.startswith("error: unrecognized subcommand 'bogus'\n")


def test_text_usage_error_layout(run):
    result = run("--jsn")
    assert result.returncode == 2
    assert result.stderr == (
        "error: unexpected argument '--jsn' found\n\n"
        "  tip: a similar argument exists: '--json'\n\n"
        "Usage: quorvane [OPTIONS] [COMMAND]\n\n"
        "For more information, try '--help'.\n"
    )


def test_run_error_text_and_event(run):
    text = run("search", "x", "-s", "borealis", "-x", "borealis")
    assert text.returncode == 1
    lines = text.stderr.splitlines()
    assert lines[0] == "Error: no source is left after -s, -c and -x"
    assert lines[-1].startswith("  Try:   ")

    event = run("--quiet", "--json", "--cache-dir", "/dev/null/cache", "cache", "warm")
    assert event.returncode == 1
    failure = error_event(event.stderr)
    assert failure["message"] == "cannot write the cache at /dev/null/cache"
    assert failure["try"] == "check its permissions, or pick another with --cache-dir"
    assert failure["causes"][0].startswith("cannot create directory /dev/null/cache")


def test_run_error_colour_follows_the_choice(run):
    failing = ("--cache-dir", "/dev/null/cache", "cache", "warm")
    assert run("--color", "always", *failing).stderr.startswith(ESC + "1m" + ESC + "31mError:" + ESC + "0m")
    assert ESC not in run("--plain", "--color", "always", *failing).stderr
    assert ESC not in run(*failing).stderr


def test_parser_colour_follows_the_prescan(run):
    assert ESC in run("--color=always", "--help").stdout
    assert ESC in run("--color", "ALWAYS", "--jsn").stderr
    assert ESC not in run("--color=never", "--help").stdout
    assert ESC in run("--help", env={"CLICOLOR_FORCE": "1"}).stdout
    assert ESC not in run("--help", "--plain", env={"CLICOLOR_FORCE": "1"}).stdout


def test_help_ends_quietly_in_a_short_pipe(binary):
    qvn = binary.parent / "qvn"
    result = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" --help | head -n 1', str(qvn)],
                            capture_output=True, text=True, timeout=30)
    assert result.stdout == "Search for datasets from the terminal.\n"
    assert result.stderr == ""


def test_closed_output_ends_by_the_signal_without_a_word(binary):
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = subprocess.run([str(binary), "--help"], stdout=write_end, stderr=subprocess.PIPE, timeout=30)
    finally:
        os.close(write_end)
    assert result.returncode == -signal.SIGPIPE
    assert result.stderr == b""


def write_to(binary, home, sink, *args):
    """The program with standard output sent to `sink`: a full device or a closed descriptor."""
    redirect = {"full": ">/dev/full", "closed": ">&-"}[sink]
    return subprocess.run(["bash", "-c", f'"$@" {redirect}', "_", str(binary), *args],
                          env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(home)},
                          capture_output=True, text=True, timeout=30)


# Help and version the parser prints itself, against `help`, which reports its own failed write.
PARSER_OUTPUT = [("--help",), ("-h",), ("-V",), ("--version",), ("search", "--help"), ("search", "-h"),
                 ("cache", "info", "--help"), ("--plain", "doctor", "-h")]


@pytest.mark.parametrize("sink, message", [("full", "No space left on device (os error 28)"),
                                           ("closed", "Bad file descriptor (os error 9)")])
@pytest.mark.parametrize("args", PARSER_OUTPUT, ids=" ".join)
def test_help_and_version_that_cannot_be_written_fail_as_help_does(binary, tmp_path, sink, message, args):
    done = write_to(binary, tmp_path, sink, *args)
    assert done.returncode == 1
    assert done.stderr.splitlines()[0] == f"Error: {message}"
    assert done.stderr == write_to(binary, tmp_path, sink, "help").stderr

    as_json = write_to(binary, tmp_path, sink, "--json", *args)
    assert as_json.returncode == 1
    assert error_event(as_json.stderr)["message"] == message


@pytest.mark.parametrize("name, shown", [("qvn", "qvn"), ("quorvane", "quorvane")])
def test_invoked_names(run, name, shown):
    overview = run(name=name)
    assert overview.stdout.splitlines()[0] == "◆ quorvane v0.8.0"
    assert overview.stdout.splitlines()[-1] == f"run {shown} -h for a summary, {shown} --help for everything"
    assert f"Usage: {shown} search [OPTIONS] <QUERY>..." in run("search", "-h", name=name).stdout
    assert run("-V", name=name).stdout == f"{shown} 0.8.0\n"
    assert f"Usage: {shown} [OPTIONS] [COMMAND]" in run("frob", name=name).stderr


@pytest.mark.parametrize("value", ["250", " 250 ", "+250", "1", "10000"])
def test_cache_budget_accepts_whole_megabytes(run, value):
    result = run(env={"QUORVANE_CACHE_MAX_MB": value})
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""


@pytest.mark.parametrize("value", ["0", "10001", "-5", "+", "", "2.5", "1e3", "18446744073709551616", " 0 "])
def test_cache_budget_refuses_anything_else(run, value):
    text = run("sources", env={"QUORVANE_CACHE_MAX_MB": value})
    assert text.returncode == 2
    assert text.stdout == ""
    assert text.stderr == (
        f"error: invalid value '{value}' for QUORVANE_CACHE_MAX_MB: whole megabytes from 1 to 10000\n\n"
        "tip: set it to a number such as 100, or unset it for the 30 MB default\n"
    )
    event = run("--json", "sources", env={"QUORVANE_CACHE_MAX_MB": value})
    assert event.returncode == 2
    parsed = error_event(event.stderr)
    assert parsed["message"] == f"invalid value '{value}' for QUORVANE_CACHE_MAX_MB: whole megabytes from 1 to 10000"
    assert parsed["causes"] == []
    assert parsed["try"] == "set it to a number such as 100, or unset it for the 30 MB default"


def test_cache_budget_is_not_checked_for_help(run):
    assert run("--help", env={"QUORVANE_CACHE_MAX_MB": "0"}).returncode == 0


def test_overview_with_and_without_colour(run):
    plain = run()
    assert plain.returncode == 0
    assert ESC not in plain.stdout
    assert len(plain.stdout.splitlines()) == 18
    assert "  search, s   Search every source at once, merged, deduplicated and ranked" in plain.stdout

    coloured = run("--color", "always")
    assert coloured.stdout.startswith(ESC + "1m" + ESC + "34m◆ quorvane" + ESC + "0m " + ESC + "90mv0.8.0")
    # The filling spaces of the command column are inside the green style.
    assert "  " + ESC + "1m" + ESC + "32mdoctor     " + ESC + "0m Check" in coloured.stdout

    forced = run(env={"CLICOLOR_FORCE": "1"})
    assert ESC in forced.stdout
    assert ESC not in run(env={"CLICOLOR_FORCE": "1", "NO_COLOR": "1"}).stdout


def test_overview_under_plain(run):
    result = run("--plain", "--color", "always")
    assert result.returncode == 0
    assert ESC not in result.stdout
    assert result.stdout.startswith("* quorvane v0.8.0\n")
    assert len(result.stdout.splitlines()) == 18
