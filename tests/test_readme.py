"""The README's python examples run as written, and pass the type checker with the demo.

Each example runs in this process in a namespace of its own, with no market active and caching
off, as in a fresh interpreter; the active market and the cache settings are restored afterwards.
The cache example's server address and database name are replaced by the test server's.
"""
import contextlib
import io
import os
import pathlib
import re
import subprocess
import sys

import pytest

import movarex
from movarex import _state

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
DEMO = ROOT / "examples" / "demo.py"
EXAMPLE_SERVER = "mongodb://localhost:27017/"
EXAMPLE_DATABASE = "kestrum_cache"


def python_blocks(text):
    """(name, code) of every ```python block, named after the heading above it."""
    blocks, heading = [], "README"
    for match in re.finditer(r"^(#+ [^\n]*)$|^```python\n(.*?)^```$", text, re.M | re.S):
        if match.group(1):
            heading = match.group(1).lstrip("#").strip()
        else:
            name = re.sub(r"\W+", "-", heading.lower()).strip("-")
            blocks.append((name, match.group(2)))
    return blocks


BLOCKS = python_blocks(README.read_text(encoding="utf-8"))


@pytest.fixture
def fresh_process():
    """No market active and caching off, as a new interpreter starts; restored afterwards."""
    from kestrum.analysis import cache

    saved = list(_state._active)
    movarex.clear_market()
    cache.configure(None)
    yield
    cache.configure(None)
    _state._active[:] = saved


def _drop(uri, database):
    import pymongo

    with pymongo.MongoClient(uri) as client:
        client.drop_database(database)


@pytest.mark.parametrize("name, code", BLOCKS, ids=[name for name, _ in BLOCKS])
def test_example_runs(name, code, fresh_process, request):
    if EXAMPLE_SERVER in code:
        uri = request.getfixturevalue("mongo_uri")
        database = f"kestrum_readme_{os.getpid()}"
        code = code.replace(EXAMPLE_SERVER, uri).replace(f'"{EXAMPLE_DATABASE}"', f'"{database}"')
        request.addfinalizer(lambda: _drop(uri, database))
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, f"README.md:{name}", "exec"), {"__name__": "__main__"})
    assert out.getvalue().strip(), "an example prints its result"


@pytest.fixture(scope="module")
def type_check():
    """mypy's error lines over the README's examples, the demo and MISTAKES: {file name: [lines]}.

    The files keep one place between runs, where mypy's cache knows them."""
    folder = ROOT / "build" / "typed_examples"
    folder.mkdir(parents=True, exist_ok=True)
    files = {f"readme_{number}_{name.replace('-', '_')}.py": code for number, (name, code) in enumerate(BLOCKS)}
    files["mistakes.py"] = MISTAKES
    for stale in set(os.listdir(folder)) - set(files):
        os.remove(folder / stale)
    for file_name, code in files.items():
        (folder / file_name).write_text(code, encoding="utf-8")
    run = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(ROOT / "pyproject.toml"),
                          "--no-error-summary", str(folder), str(DEMO)],
                         cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert run.returncode in (0, 1), run.stdout + run.stderr
    errors = {}
    for line in run.stdout.splitlines():
        if ": error: " in line:
            errors.setdefault(os.path.basename(line.split(":", 1)[0]), []).append(line)
    return errors


# A misspelt keyword and a wrong literal, inside a function without annotations as in the demo.
MISTAKES = '''
from kestrum.analysis.benchmark import get_benchmark_weights
from kestrum.analysis.brinson.brinson import brinson_attribution


def attribute(panel):
    brinson_attribution(panel, panel, panel, panel, portfolio_linkng=None)
    return get_benchmark_weights("indx", "000300.XSHG", panel.index)
'''


def test_examples_and_demo_type_check(type_check):
    assert {name: lines for name, lines in type_check.items() if name != "mistakes.py"} == {}


def test_the_type_check_catches_a_misspelt_keyword_and_a_wrong_literal(type_check):
    lines = type_check.get("mistakes.py", [])
    assert len(lines) == 2, lines
    assert 'Unexpected keyword argument "portfolio_linkng"' in lines[0]
    assert 'Argument 1 to "get_benchmark_weights" has incompatible type' in lines[1]
