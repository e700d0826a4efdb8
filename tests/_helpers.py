"""Helpers that tests in several folders share (``tests`` is on the import path)."""
import threading

import numpy as np
import pytest

from movarex import sample


def sample_bond_market(seed, end, n_funds, n_bonds):
    """A deterministic sample market from January 2023 to `end` with bonds of every structure."""
    return sample.build(seed=seed, n_stocks=20, start="2023-01-01", end=end, n_hk_stocks=2, n_funds=n_funds,
                        n_bonds=n_bonds, n_convertibles=2)


def assert_every_case(cases, holds, what, shown=20):
    """Fails unless `holds` (one truth value per row of the DataFrame `cases`) is true on every row,
    naming the failing rows with their values rather than the first one alone."""
    failing = cases.loc[~np.asarray(holds, dtype=bool)]
    if len(failing):
        pytest.fail(f"{what}: {len(failing)} of {len(cases)} cases fail; the first {min(shown, len(failing))}:\n"
                    f"{failing.head(shown).to_string()}", pytrace=False)


def active_market(fixture):
    """A fixture that activates the market of `fixture` (a fixture name) for one test and gives it back."""
    @pytest.fixture
    def active(request, use_market):
        return use_market(request.getfixturevalue(fixture))
    return active


class Recorder:
    """Stands for a computation that a cache wraps: answers what `compute` answers (its parts handed
    to `alter` first, when given) and records the dates, the second argument, of every call."""

    def __init__(self, compute, alter=None):
        self.calls, self.compute, self.alter = [], compute, alter

    def __call__(self, order_book_id, dates, *args, **kwargs):
        self.calls.append(list(dates))
        answer = self.compute(order_book_id, dates, *args, **kwargs)
        return answer if self.alter is None else self.alter(*answer)


def run_concurrently(call, threads=2):
    """Calls `call` from `threads` threads at once; (results, errors) once every thread has ended."""
    results, errors = [], []

    def run():
        try:
            results.append(call())
        except Exception as exc:  # noqa: BLE001 - handed to the test
            errors.append(exc)

    running = [threading.Thread(target=run) for _ in range(threads)]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join()
    return results, errors
