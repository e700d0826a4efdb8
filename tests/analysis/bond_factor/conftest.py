"""Fixtures of the bond factor tests.

``bond_market`` (session): a small consistent sample market (40 bonds of every structure, three
bond indexes, January to April 2023), built once. ``sample_bonds`` (function) activates it for a
test and gives it back. ``bond_reference``: the pandas reference module of the benchmarks.
"""
import importlib.util
import os

import pytest

from _helpers import active_market, sample_bond_market

BENCH = os.path.join(os.path.dirname(__file__), "..", "..", "..", "bench")


@pytest.fixture(scope="session")
def bond_market():
    return sample_bond_market(seed=3, end="2023-04-30", n_funds=2, n_bonds=40)


sample_bonds = active_market("bond_market")


@pytest.fixture(scope="session")
def bond_reference():
    spec = importlib.util.spec_from_file_location("_bond_reference", os.path.join(BENCH, "_bond_reference.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
