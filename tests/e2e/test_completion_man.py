"""Completion scripts loaded by their real shells, and the man page through a stand-in viewer."""

import os
import pathlib
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import time

import pytest

from terminal import run_on_terminal

SHELLS = ["bash", "elvish", "fish", "powershell", "zsh"]


def script(run, shell, name="quorvane"):
    done = run("completion", shell, name=name)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    return done.stdout


def need(program):
    if shutil.which(program) is None:
        pytest.skip(f"{program} is not installed (scripts/setup installs it)")


def on_terminal(binary, tmp_path, args, env=None, name=None):
    """Runs the program with standard output on a terminal; returns (status, stdout, stderr)."""
    home = tmp_path / "home"
    home.mkdir(exist_ok=True)
    exe = binary if name is None else binary.parent / name
    return run_on_terminal(exe, args, home=home, env=env, stdout_tty=True, term="xterm", columns=100)


# Each row: the words typed, the last being the one completed, and candidates that must be offered
# (and, where given, ones that must not).
CASES = [
    (["quorvane", ""], ["search", "s", "cache", "completion", "help"], ["man"]),
    (["quorvane", "se"], ["search"], ["sources"]),
    (["quorvane", "--col"], ["--color"], []),
    (["quorvane", "--color", ""], ["auto", "always", "never"], ["search"]),
    (["quorvane", "s", "-s", "hugg"], ["huggingface"], []),
    (["quorvane", "s", "-s", "huggingface,kag"], ["huggingface,kaggle"], []),
    (["quorvane", "-v", "search", "-c", "eco"], ["economics", "ecology"], []),
    (["quorvane", "search", "--so"], ["--sort", "--source"], ["--dry-run"]),
    (["quorvane", "cache", ""], ["info", "warm", "clear"], ["search"]),
    (["quorvane", "cache", "warm", "--"], ["--dry-run", "--json", "--help"], ["--version", "--sort"]),
    (["quorvane", "completion", ""], ["bash", "elvish", "fish", "powershell", "zsh"], []),
    (["quorvane", "help", "e"], ["environment", "exit-codes"], []),
    # After "--" every word is a query word: no options, no option values, no subcommands.
    (["quorvane", "search", "--", "-"], [], ["--source", "--limit", "-s", "--help", "--json"]),
    (["quorvane", "search", "--", "sea", "--"], [], ["--source", "--sort", "--help"]),
    (["quorvane", "search", "--", "-s", "hugg"], [], ["huggingface"]),
    (["quorvane", "--", ""], [], ["search", "cache", "completion"]),
    # ... but a positional word's own values still are.
    (["quorvane", "completion", "--", "b"], ["bash"], []),
    # The hidden `man` is known: it takes no word, only its options.
    (["quorvane", "man", ""], [], ["search", "s", "cache", "completion", "help", "man"]),
    (["quorvane", "man", "--"], ["--json", "--help"], ["--version", "--sort", "--source"]),
]

# The parser takes no word that starts with "-" as an option's value: a "--" where a value is due ends
# the options as anywhere else (and the value is reported missing), so after it no option, option value
# or subcommand is offered. Inside the option's own word ("--color=--", "-s--") "--" is the value, and
# so is a lone "-": the options go on after them.
DOUBLE_DASH = [
    (["quorvane", "search", "--color", "--", "--"], [], ["--source", "--sort", "--color", "--help", "--json"]),
    (["quorvane", "search", "-s", "--", "-"], [], ["-s", "-x", "--source", "--limit", "--help", "-h"]),
    (["quorvane", "search", "--limit", "--", "sea", "--"], [], ["--source", "--sort", "--help"]),
    (["quorvane", "-v", "search", "-c", "--", "-"], [], ["-s", "--category", "--help"]),
    (["quorvane", "cache", "warm", "--cache-dir", "--", "--"], [], ["--dry-run", "--json", "--help"]),
    (["quorvane", "--color", "--", ""], [], ["search", "s", "cache", "completion", "auto", "always"]),
    (["quorvane", "cache", "--color", "--", ""], [], ["info", "warm", "clear", "auto"]),
    # "--" is not a positional word of its own: the first word after it is the first one.
    (["quorvane", "completion", "--color", "--", "b"], ["bash"], []),
    (["quorvane", "search", "--color=--", "--so"], ["--sort", "--source"], []),
    (["quorvane", "search", "-s--", "--so"], ["--sort", "--source"], []),
    (["quorvane", "search", "-s", "-", "--so"], ["--sort", "--source"], []),
]


def check(got, words, offered, withheld, filtered=True):
    for want in offered:
        assert want in got, (words, got)
    for unwanted in withheld:
        assert unwanted not in got, (words, got)
    if filtered:
        current = words[-1]
        assert all(c.startswith(current) for c in got), (words, got)


def bash_candidates(path, rows):
    """The candidates the bash script at `path` offers for each row of words; first the line that
    `complete -p quorvane` prints."""
    lines = [f"source {path}", "complete -p quorvane"]
    for words in rows:
        quoted = " ".join("'" + w + "'" for w in words)
        lines.append(f"COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}; COMPREPLY=(); _quorvane; "
                     "printf '%s\\n' \"${COMPREPLY[*]}\"")
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(lines)], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    out = done.stdout.split("\n")
    return out[0], [line.split() for line in out[1:len(rows) + 1]]


def test_bash_completes_subcommands_options_and_values(run, tmp_path):
    need("bash")
    path = tmp_path / "quorvane.bash"
    path.write_text(script(run, "bash"))
    registered, got = bash_candidates(path, [words for words, _, _ in CASES])
    assert registered == "complete -F _quorvane quorvane"
    for (words, offered, withheld), candidates in zip(CASES, got):
        check(candidates, words, offered, withheld)


# With '=' among the word breaks bash hands "--color=al" over as three words: "--color", "=", "al".
# Each row: those words, and candidates that must be offered (and ones that must not).
BASH_EQUALS = [
    (["quorvane", "--color", "=", "a"], ["auto", "always"], ["never"]),
    (["quorvane", "--color", "=", "auto", "s", "-s", ""], ["kaggle"], []),
    # "--color=--" and "-s=--": the "--" after the '=' is the value, as the parser reads it.
    (["quorvane", "search", "--color", "=", "--", "--so"], ["--sort", "--source"], []),
    (["quorvane", "search", "-s", "=", "--", "--so"], ["--sort", "--source"], []),
]


def test_bash_reads_option_values_written_with_an_equals_sign(run, tmp_path):
    need("bash")
    path = tmp_path / "quorvane.bash"
    path.write_text(script(run, "bash"))
    _, got = bash_candidates(path, [words for words, _, _ in BASH_EQUALS])
    for (words, offered, withheld), candidates in zip(BASH_EQUALS, got):
        check(candidates, words, offered, withheld)
    assert got[0] == ["auto", "always"]


def zsh_candidates(path, rows):
    """The candidates the zsh script at `path` offers for each row of words."""
    # compadd and compset only work inside a completion widget: these stand-ins record what the
    # function offers, with zsh's own prefix filter applied.
    lines = [
        "compadd() { while [[ $# -gt 0 && $1 != -- ]]; do shift; done; shift; local c; "
        "for c in \"$@\"; do [[ $c == ${PREFIX}* ]] && print -rn -- \"$c \"; done; }",
        "compset() { [[ $PREFIX == ${~2#\\*}* ]] || true; if [[ $2 == '*=' ]]; then PREFIX=${PREFIX#*=}; "
        "else PREFIX=${PREFIX##*,}; fi; }",
        "compdef() { :; }",
        "_files() { print -rn -- FILES; }",
        f"source {path}",
    ]
    for words in rows:
        quoted = " ".join("'" + w + "'" for w in words)
        lines.append(f"words=({quoted}); CURRENT={len(words)}; PREFIX=${{words[CURRENT]}}; _quorvane; print")
    done = subprocess.run(["zsh", "-f", "-c", "\n".join(lines)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return [line.split() for line in done.stdout.split("\n")[:len(rows)]]


def test_zsh_completes_subcommands_options_and_values(run, tmp_path):
    need("zsh")
    path = tmp_path / "_quorvane"
    path.write_text(script(run, "zsh"))
    for (words, offered, withheld), got in zip(CASES, zsh_candidates(path, [words for words, _, _ in CASES])):
        # Values after a comma come without what precedes it: zsh keeps that part itself.
        offered = [w.split(",")[-1] for w in offered]
        check(got, words, offered, withheld, filtered=False)


def fish_candidates(path, words, tmp_path):
    """The candidates the fish script at `path` offers for the words, as fish itself completes them."""
    line = " ".join(words)
    done = subprocess.run(["fish", "--no-config", "-c", f"source {path}; complete -C '{line}'"],
                          capture_output=True, text=True, timeout=60, env={**os.environ, "HOME": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    return [row.split("\t")[0] for row in done.stdout.splitlines()]


def test_fish_completes_subcommands_options_and_values(run, tmp_path):
    need("fish")
    path = tmp_path / "quorvane.fish"
    path.write_text(script(run, "fish"))
    for words, offered, withheld in CASES:
        check(fish_candidates(path, words, tmp_path), words, offered, withheld)


def own_descriptions(run, *command):
    """Each value's own one-line text, as the command's long help lists it under "Possible values:"."""
    done = run(*command, "--help")
    assert done.returncode == 0, done.stderr
    return dict(re.findall(r"^\s+- ([a-z-]+):\s+(.+)$", done.stdout, flags=re.M))


# Each row: the words typed, the command whose help lists the values, and the candidates expected.
FISH_DESCRIBED = [
    (["quorvane", "search", "-c", "eco"], ["search"], {"economics", "ecology"}),
    (["quorvane", "s", "--category", "economics,fin"], ["search"], {"economics,finance"}),
    (["quorvane", "search", "--category=geo"], ["search"], {"--category=geospatial"}),
    (["quorvane", "search", "--sort", ""], ["search"], {"relevance", "newest"}),
    (["quorvane", "--color", ""], [], {"auto", "always", "never"}),
]


@pytest.mark.parametrize("words, command, expected", FISH_DESCRIBED)
def test_fish_describes_each_value_with_its_own_text(run, tmp_path, words, command, expected):
    need("fish")
    path = tmp_path / "quorvane.fish"
    path.write_text(script(run, "fish"))
    descriptions = own_descriptions(run, *command)
    done = subprocess.run(["fish", "--no-config", "-c", f"source {path}; complete -C '{' '.join(words)}'"],
                          capture_output=True, text=True, timeout=60, env={**os.environ, "HOME": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    got = dict(row.split("\t", 1) for row in done.stdout.splitlines())
    assert set(got) == expected, got
    for candidate, text in got.items():
        value = candidate.split("=")[-1].split(",")[-1]
        assert text == descriptions[value], (candidate, text)


def elvish_candidates(path, rows, tmp_path):
    out = tmp_path / "elvish.out"
    rc = tmp_path / "rc.elv"
    body = [f"eval (slurp < {path})"]
    for words in rows:
        quoted = " ".join("'" + w + "'" for w in words)
        body.append(f"try {{ $edit:completion:arg-completer[quorvane] {quoted} | each {{|c| "
                    f"if (eq (kind-of $c) string) {{ print $c' ' }} else {{ print $c[stem]' ' }} }} >> {out} }} "
                    f"catch e {{ print ERROR >> {out} }}")
        body.append(f"echo >> {out}")
    body.append("exit")
    rc.write_text("\n".join(body) + "\n")
    # The edit module exists only in an interactive shell: run one on a terminal of its own.
    leader, follower = pty.openpty()
    process = subprocess.Popen(["elvish", "-rc", str(rc)], stdin=follower, stdout=follower, stderr=follower,
                               env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path),
                                    "TERM": "dumb"})
    os.close(follower)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and process.poll() is None:
        ready, _, _ = select.select([leader], [], [], 0.2)
        if ready:
            try:
                os.read(leader, 65536)
            except OSError:
                break
    if process.poll() is None:
        process.kill()
    process.wait()
    os.close(leader)
    return out.read_text().split("\n")


def test_elvish_completes_subcommands_options_and_values(run, tmp_path):
    need("elvish")
    path = tmp_path / "quorvane.elv"
    path.write_text(script(run, "elvish"))
    lines = elvish_candidates(path, [words for words, _, _ in CASES], tmp_path)
    for (words, offered, withheld), line in zip(CASES, lines):
        # Elvish filters candidates by the typed prefix itself.
        got = [c for c in line.split() if c.startswith(words[-1])]
        assert "ERROR" not in line, words
        check(got, words, offered, [w for w in withheld if w.startswith(words[-1])])


def candidates_by_shell(shell, run, tmp_path, rows):
    """What the script of a shell that can be driven here offers for each row of words, filtered by the
    word being completed as the shell would."""
    need(shell)
    path = tmp_path / f"quorvane.{shell}"
    path.write_text(script(run, shell))
    if shell == "bash":
        return bash_candidates(path, rows)[1]
    if shell == "zsh":
        return [[c for c in got if c.startswith(words[-1])] for words, got in zip(rows, zsh_candidates(path, rows))]
    if shell == "fish":
        return [fish_candidates(path, words, tmp_path) for words in rows]
    lines = elvish_candidates(path, rows, tmp_path)
    assert not any("ERROR" in line for line in lines[:len(rows)]), lines
    return [[c for c in line.split() if c.startswith(words[-1])] for words, line in zip(rows, lines)]


@pytest.mark.parametrize("shell", ["bash", "zsh", "fish", "elvish"])
def test_a_double_dash_where_a_value_is_due_ends_the_options_as_in_the_parser(run, tmp_path, shell):
    got = candidates_by_shell(shell, run, tmp_path, [words for words, _, _ in DOUBLE_DASH])
    assert len(got) == len(DOUBLE_DASH)
    for (words, offered, withheld), candidates in zip(DOUBLE_DASH, got):
        check(candidates, words, offered, withheld)


def test_powershell_script_registers_a_native_completer_for_every_command(run):
    text = script(run, "powershell", name="qvn")
    assert "Register-ArgumentCompleter -Native -CommandName 'qvn' -ScriptBlock {" in text
    assert "param($wordToComplete, $commandAst, $cursorPosition)" in text
    for key in ["'qvn'", "'qvn__search'", "'qvn__cache__warm'", "'qvn__completion'"]:
        assert f"        {key} = @" in text, key
    assert "'s' = 'qvn__search'" in text
    assert "'--color' = @{ Kind = 'values'; Delimited = $false; Values = @('auto', 'always', 'never') }" in text
    # No PowerShell here to drive it (see DOUBLE_DASH): where a value is due, "--" still ends the options.
    assert ("        if ($skip) {\n            $skip = $false\n"
            "            # A \"--\" where a value is due is none: the parser ends the options there.\n"
            "            if ($w -eq '--') { $rest = $true }\n            continue\n        }\n") in text
    # Balanced braces and parentheses outside quoted texts.
    depth = {"{": 0, "(": 0}
    quoted = False
    for c in text:
        if c == "'":
            quoted = not quoted
        elif not quoted and c in "{}()":
            key = "{" if c in "{}" else "("
            depth[key] += 1 if c in "{(" else -1
            assert depth[key] >= 0
    assert depth == {"{": 0, "(": 0} and not quoted


def test_every_script_follows_the_name_the_program_runs_under(run):
    need("bash")
    for name, other in [("qvn", "quorvane"), ("quorvane", "qvn")]:
        text = script(run, "bash", name=name)
        done = subprocess.run(["bash", "--norc", "--noprofile", "-c", "source /dev/stdin; complete -p " + name],
                              input=text, capture_output=True, text=True, timeout=60)
        assert done.stdout.strip() == f"complete -F _{name} {name}"
        assert f"complete -F _{other} " not in text


def test_on_a_terminal_completion_says_where_to_save_the_script(binary, tmp_path):
    status, out, err = on_terminal(binary, tmp_path, ["completion", "zsh"], name="qvn")
    assert status == 0
    assert out == ""
    assert err.rstrip("\n").endswith("> ~/.zfunc/_qvn   (with ~/.zfunc on $fpath before compinit)"), err
    assert "save it with: qvn completion zsh" in err

    status, out, err = on_terminal(binary, tmp_path, ["completion", "bash", "--quiet"])
    assert (status, out, err) == (0, "", "")


def test_man_page_in_a_pipe_is_roff_that_lints_clean(run, tmp_path):
    done = run("man")
    assert done.returncode == 0, done.stderr
    page = done.stdout
    headers = [page.find(h) for h in [".SH EXAMPLES\n", '.SH "EXIT STATUS"\n', '.SH "REPORTING BUGS"\n', ".SH VERSION\n"]]
    assert -1 not in headers and headers == sorted(headers)
    assert "  qvn s mnist \\-s huggingface,kaggle" in page
    assert ".TP\n\\fB130\\fR\ninterrupted by Ctrl\\-C\n" in page
    need("mandoc")
    source = tmp_path / "quorvane.1"
    source.write_text(page)
    lint = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", str(source)], capture_output=True, text=True)
    assert (lint.returncode, lint.stdout, lint.stderr) == (0, "", "")


def test_the_page_names_the_program_in_full_under_either_name(run):
    short = run("man", name="qvn")
    assert short.returncode == 0
    assert ".SH NAME\nquorvane \\- " in short.stdout
    assert ".TH QUORVANE 1 " in short.stdout


@pytest.fixture
def fake_man(tmp_path):
    """A `man` earlier on PATH that records the file it was given, its mode and its text."""
    folder = tmp_path / "bin"
    folder.mkdir()
    record = tmp_path / "viewer"

    def _make(status=0, interrupt=False):
        kill = "kill -INT $PPID; kill -QUIT $PPID; sleep 0.2\n" if interrupt else ""
        (folder / "man").write_text(
            "#!/bin/sh\n"
            f"printf '%s\\n' \"$#\" \"$1\" \"$(stat -c %a \"$1\")\" > {record}\n"
            f"cat \"$1\" > {record}.page\n"
            f"{kill}exit {status}\n")
        (folder / "man").chmod(0o755)
        return {"PATH": f"{folder}:/usr/bin:/bin"}

    _make.record = record
    return _make


def test_on_a_terminal_the_page_goes_to_the_viewer_and_its_file_is_removed(binary, run, tmp_path, fake_man):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env = {**fake_man(), "TMPDIR": str(scratch)}
    status, out, err = on_terminal(binary, tmp_path, ["man"], env=env)
    assert (status, out) == (0, ""), err
    count, path, mode = fake_man.record.read_text().split("\n")[:3]
    assert count == "1"
    assert pathlib.Path(path).is_absolute() and pathlib.Path(path).parent == scratch
    assert pathlib.Path(path).name.startswith("quorvane-") and pathlib.Path(path).suffix == ".1"
    assert len(pathlib.Path(path).stem) == len("quorvane-") + 6
    assert mode == "600"
    assert list(scratch.iterdir()) == []
    assert pathlib.Path(str(fake_man.record) + ".page").read_text() == run("man").stdout


@pytest.mark.parametrize("case", ["viewer fails", "no viewer", "missing TMPDIR"])
def test_on_a_terminal_the_page_falls_back_to_roff(binary, tmp_path, fake_man, case):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    if case == "viewer fails":
        env = {**fake_man(status=16), "TMPDIR": str(scratch)}
    elif case == "no viewer":
        empty = tmp_path / "empty"
        empty.mkdir()
        env = {"PATH": str(empty), "TMPDIR": str(scratch)}
    else:
        env = {**fake_man(), "TMPDIR": str(tmp_path / "gone")}
    status, out, err = on_terminal(binary, tmp_path, ["man"], env=env)
    assert status == 0, err
    assert out.startswith(".TH QUORVANE 1 ") and ".SH VERSION\n" in out
    assert list(scratch.iterdir()) == []
    if case == "missing TMPDIR":
        assert not fake_man.record.exists()


def test_interrupts_while_the_viewer_runs_reach_the_viewer_only(binary, tmp_path, fake_man):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env = {**fake_man(interrupt=True), "TMPDIR": str(scratch)}
    status, out, err = on_terminal(binary, tmp_path, ["man"], env=env)
    assert (status, out) == (0, ""), err
    assert list(scratch.iterdir()) == []


@pytest.mark.parametrize("signal_number, ends_the_program", [
    (signal.SIGTERM, True),
    (signal.SIGHUP, True),
    # Ctrl-C belongs to the viewer while it is open: the program waits for it and cleans up after it.
    (signal.SIGINT, False),
], ids=["SIGTERM", "SIGHUP", "SIGINT"])
def test_a_signal_while_the_viewer_is_open_leaves_no_page_file(binary, tmp_path, signal_number, ends_the_program):
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    folder = tmp_path / "bin"
    folder.mkdir()
    ready = tmp_path / "ready"
    release = tmp_path / "release"
    # A viewer that says which file it shows, then stays open until released.
    (folder / "man").write_text(
        "#!/bin/sh\n"
        f"printf '%s\\n' \"$1\" > {ready}.part && mv {ready}.part {ready}\n"
        f"while [ ! -e {release} ]; do sleep 0.05; done\n")
    (folder / "man").chmod(0o755)
    env = {"PATH": f"{folder}:/usr/bin:/bin", "HOME": str(tmp_path), "TMPDIR": str(scratch)}
    leader, follower = pty.openpty()
    process = subprocess.Popen([str(binary), "man"], env=env, stdin=subprocess.DEVNULL, stdout=follower,
                               stderr=subprocess.PIPE)
    os.close(follower)
    try:
        deadline = time.monotonic() + 30
        while not ready.exists() and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.02)
        page = pathlib.Path(ready.read_text().strip())
        assert page.parent == scratch and page.exists()
        process.send_signal(signal_number)
        if not ends_the_program:
            time.sleep(0.3)
            assert process.poll() is None
            release.touch()
        status = process.wait(timeout=30)
    finally:
        release.touch()
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(leader)
    assert status == (-signal_number if ends_the_program else 0), process.stderr.read()
    assert list(scratch.iterdir()) == []


@pytest.mark.parametrize("trap", ["", "trap '' XFSZ HUP;"], ids=["ordinary start", "XFSZ and HUP ignored"])
def test_the_viewer_gets_the_limits_and_signal_actions_the_program_was_started_with(binary, tmp_path, trap):
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard <= 256:
        pytest.skip("the hard limit on descriptors leaves nothing to raise")
    scratch, folder = tmp_path / "scratch", tmp_path / "bin"
    scratch.mkdir()
    folder.mkdir()
    started, viewer = tmp_path / "started", tmp_path / "viewer"
    # grep reads its own state, which it has from its shell: the shell's own would race with the
    # shell blocking every signal while it forks grep.
    state = "{ ulimit -Sn; grep -E '^Sig(Ign|Blk):' /proc/self/status; }"
    (folder / "man").write_text(f"#!/bin/sh\n{state} > {viewer}\n")
    (folder / "man").chmod(0o755)
    # The program raises its soft limit and ignores SIGXFSZ for itself at start; its viewer is owed
    # what the shell that started the program had.
    status, out, err = run_on_terminal(
        "/bin/sh", ["-c", f"ulimit -Sn 256; {trap} {state} > {started}; exec \"$0\" man", str(binary)],
        home=tmp_path, env={"PATH": f"{folder}:/usr/bin:/bin", "TMPDIR": str(scratch)}, stdout_tty=True)
    assert (status, out) == (0, ""), err
    assert started.read_text().startswith("256\n")
    assert viewer.read_text() == started.read_text()
