"""What importing the bond module gives: the timed functions, and no need of the database driver
until bond index results are saved (its names and their order: test_module_surface)."""
import logging
import subprocess
import sys

import pytest

from kestrum.analysis.bond_factor import attribution as bf

TIMED = ["daily_holding_factor_attribution", "collect_data", "calc_daily_holding_returns",
         "calc_one_day_attribution_terms", "calc_daily_attribution_terms"]


@pytest.mark.parametrize("name", TIMED)
def test_a_timed_call_that_fails_writes_its_line_first(name, caplog):
    with caplog.at_level(logging.DEBUG), pytest.raises(TypeError):
        getattr(bf, name)()
    lines = [r.getMessage() for r in caplog.records]
    assert len(lines) == 1 and lines[0].startswith(f"{name} cost ") and lines[0].endswith(" seconds")


def test_the_module_loads_without_the_database_driver():
    code = ("import sys; sys.modules['pymongo'] = None\n"
            "from kestrum.analysis.bond_factor import attribution\n"
            "assert callable(attribution.multiperiod_bond_factor_attribution)\n")
    subprocess.run([sys.executable, "-c", code], check=True)
