import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.plonvar import credit_sector_score


@pytest.mark.parametrize(
    "label, score",
    [
        ("AAA", 699997), ("AA+", 500097), ("AA", 499998), ("AA-", 499897), ("A+", 300098),
        ("A", 299999), ("A-1", 299897), ("BBB", 159997), ("CCC", 105997), ("D", 100199),
        ("total", -3), ("汇总", -3), ("other", -2), ("其他", -2), ("无评级", -2),
        ("cash", -1), ("现金", -1), ("Total", 99995), ("城投-AA+", 499994), ("金融债", 99997),
        ("aaa", 99997), ("", 100000), (None, 0), (np.nan, 0), (float("nan"), 0),
        (pd.NA, 0), (pd.NaT, 0),
        ("\ud800A", 299998),  # a lone surrogate has no UTF-8 form but is still text
    ],
)
def test_scores(label, score):
    assert credit_sector_score(label) == score
    assert credit_sector_score(r=label) == score


def test_documentation_is_the_text_alone():
    assert credit_sector_score.__doc__.startswith("信用评级")


def test_repeated_calls_agree_beyond_the_cache_size():
    labels = [f"AA{'+' * (i % 3)}-{i}" for i in range(300)]
    first = [credit_sector_score(label) for label in labels]
    assert [credit_sector_score(label) for label in reversed(labels)] == first[::-1]


class Label:
    """A hashable label that counts how often it is scored."""

    scored = 0

    def __init__(self, text):
        self.text = text

    def __hash__(self):
        return hash(self.text)

    def __eq__(self, other):
        return isinstance(other, Label) and other.text == self.text

    def __len__(self):
        return len(self.text)

    def count(self, part):
        if part == "A":
            Label.scored += 1
        return self.text.count(part)


class TwinLabel(Label):
    pass


def test_cache_holds_the_128_most_recently_used_arguments_untyped():
    def scored(label):
        before = Label.scored
        assert credit_sector_score(label) == 499998
        return Label.scored - before

    assert scored(Label("AA")) == 1
    assert scored(Label("AA")) == 0  # an equal argument is served from the cache
    assert scored(TwinLabel("AA")) == 0  # of another type, too
    for i in range(127):
        credit_sector_score(f"filler-{i}")
    assert scored(Label("AA")) == 0  # still among the 128 most recent, and now the newest
    for i in range(128):
        credit_sector_score(f"other-filler-{i}")
    assert scored(Label("AA")) == 1


@pytest.mark.parametrize("value, error", [(5, AttributeError), ([1], TypeError)])
def test_values_that_are_neither_text_nor_missing_fail(value, error):
    with pytest.raises(error):
        credit_sector_score(value)


def test_a_label_whose_equality_calls_back_in_is_scored_consistently():
    class Reentrant(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            credit_sector_score(f"nested-{str(self)}")
            return str.__eq__(self, other)

    def labels():  # fresh objects, so that the cache has to compare them
        return [Reentrant(f"AA{i}") for i in range(140)]

    first = [credit_sector_score(label) for label in labels()]
    assert first == [credit_sector_score(label) for label in labels()]
    assert first[-1] == credit_sector_score("AA139") == 2 * 200000 + 100000 - 5


class Yielding(str):
    """Text whose hashing and comparing run Python code that lets other threads in."""

    def __hash__(self):
        time.sleep(0)
        return str.__hash__(self)

    def __eq__(self, other):
        time.sleep(0)
        return str.__eq__(self, other)


class OneSided(str):
    """Text equal only to text of its own kind, so that a == b and b == a can differ."""

    __hash__ = str.__hash__

    def __eq__(self, other):
        return isinstance(other, OneSided) and str.__eq__(self, other)


def test_threads_scoring_labels_with_python_equality_agree():
    texts = [f"AA{'+' * (i % 3)}-{i % 200}" for i in range(600)]
    expected = [credit_sector_score(str(t)) for t in texts]
    barrier = threading.Barrier(8)

    def run(kind):
        barrier.wait()
        return [credit_sector_score(kind(t)) for t in texts]

    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(run, [Yielding, OneSided] * 4))
    assert all(result == expected for result in results)


# Run in a child interpreter: a cache broken by a second thread ends the process, not the suite.
THREADED_SCORING = textwrap.dedent("""
    import sys, threading
    sys.setswitchinterval(1e-6)
    from kestrum.analysis.plonvar import credit_sector_score

    # Few hash values, so that every lookup compares keys in Python while the threads switch often.
    class Text(str):
        def __hash__(self):
            return str.__hash__(self) % 4
        def __eq__(self, other):
            return str.__eq__(self, other)

    class OneSided(str):
        \"\"\"Equal only to its own kind, while other text is equal to it.\"\"\"
        __hash__ = Text.__hash__
        def __eq__(self, other):
            return isinstance(other, OneSided) and str.__eq__(self, other)

    class Record:
        def __init__(self, text):
            self.text = text
        def __hash__(self):
            return hash(self.text) % 4
        def __eq__(self, other):
            return isinstance(other, Record) and other.text == self.text
        def __len__(self):
            return len(self.text)
        def count(self, part):
            return self.text.count(part)

    kinds = {"str": [Text] * 4, "object": [Record] * 4, "asymmetric": [Text, OneSided] * 2}[sys.argv[1]]
    failures = []

    def run(step, kind):
        for i in range(3000):
            n = i * step % 200
            if credit_sector_score(kind(f"AA{n}")) != 500000 - len(f"AA{n}"):
                failures.append(n)

    threads = [threading.Thread(target=run, args=(step, kind)) for step, kind in zip((1, 3, 7, 11), kinds)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(len(failures))
""")


@pytest.mark.parametrize("kind", ["str", "object", "asymmetric"])
def test_threads_scoring_arguments_with_python_equality_through_the_cache(kind):
    done = subprocess.run([sys.executable, "-c", THREADED_SCORING, kind], capture_output=True, text=True,
                          timeout=300)
    assert (done.returncode, done.stdout.strip()) == (0, "0"), done.stderr[-2000:]
