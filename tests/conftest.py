"""Shared fixtures.

``mongo_uri`` (session): URI of a FerretDB server started for the test session on a free
loopback port (SQLite backend, temporary folder), stopped at the end. The binary comes from
KESTRUM_FERRETDB, else ``ferretdb`` on PATH, else GOPATH/bin/ferretdb. A test that uses the
fixture fails with the reason when the server cannot start; it is never skipped.

``cache_db`` (function): points ``kestrum.analysis.cache`` at a fresh database of that server
for one test (caching on, stores registry emptied) and yields the pymongo Database; afterwards
caching is off again. Use it for anything that reads or writes the benchmark caches.

``no_cache`` (function): caching explicitly off for one test.

``analysis`` (function): an open analysis of ``kestrum.analysis.context.analysis_context``,
closed afterwards; read ``analysis.records`` for the logged (level, message) pairs.

``use_market`` (function): ``use_market(market)`` activates a ``movarex.Market`` for the test
and restores the previous one afterwards.
"""
import itertools
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import ferretdb  # noqa: E402

_counter = itertools.count()


@pytest.fixture(scope="session")
def mongo_uri():
    binary = ferretdb.locate()
    if binary is None:
        pytest.fail("FerretDB not found: set KESTRUM_FERRETDB or install it "
                    "(python tests/ferretdb.py install)", pytrace=False)
    server = ferretdb.FerretDB(binary)
    try:
        server.start()
    except (OSError, RuntimeError) as exc:
        pytest.fail(f"FerretDB ({binary}) could not start: {exc}\n"
                    "(a binary from a plain `go install` panics at start-up; build one with "
                    "`python tests/ferretdb.py install`)", pytrace=False)
    yield server.uri
    server.stop()


@pytest.fixture
def cache_db(mongo_uri):
    from kestrum.analysis import cache

    name = f"kestrum_test_{os.getpid()}_{next(_counter)}"
    cache.configure(mongo_uri, name)
    database = cache.get_cache_mongo_database()
    yield database
    cache.configure(mongo_uri, name)  # the test may have replaced, and so closed, the client
    cache.get_cache_mongo_database().client.drop_database(name)
    cache.configure(None)


@pytest.fixture
def no_cache():
    from kestrum.analysis import cache

    cache.configure(None)
    yield
    cache.configure(None)


@pytest.fixture
def analysis():
    from kestrum.analysis.context import analysis_context

    with analysis_context.analysis() as ctx:
        yield ctx


@pytest.fixture
def use_market():
    import movarex
    from movarex import _state

    saved = list(_state._active)

    def activate(market):
        movarex.use_market(market)
        return market

    yield activate
    _state._active[:] = saved
