"""What importing the bond module gives: its functions in their order, the timed ones, and no need
of the database driver until bond index results are saved."""
import logging
import subprocess
import sys

import pytest

from kestrum.analysis.bond_factor import attribution as bf

FUNCTIONS = ["profile", "multiperiod_bond_factor_attribution", "_multiperiod_bond_factor_attribution",
             "daily_holding_factor_attribution", "_get_china_bond_valuation", "daily_bond_factor_attribution_terms",
             "collect_data", "calc_daily_holding_returns", "ytm_price", "calc_one_day_attribution_terms",
             "calc_daily_attribution_terms", "calc_sector_spread_return", "get_bond_index_attributions",
             "_find_cache_missed_period", "calc_bond_index_attributions", "save_bond_index_attributions",
             "get_index_attributions_from_cache", "CashFlowBuilder", "collect_option_info", "find_future_exec_date",
             "get_coupon_rates", "get_chinabond_short_maturity_date", "cash_flow_tenor_adjustment", "calc_cash_flow",
             "get_classification_exposure"]
TIMED = ["daily_holding_factor_attribution", "collect_data", "calc_daily_holding_returns",
         "calc_one_day_attribution_terms", "calc_daily_attribution_terms"]


def test_the_functions_are_defined_in_order():
    names = [n for n in vars(bf) if n in FUNCTIONS]
    assert names == FUNCTIONS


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
