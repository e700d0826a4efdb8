"""The module's entries refuse arguments of the wrong kind before reading any table."""
import pandas as pd
import pytest

from kestrum.analysis.campisi import campisi

FRAME = pd.DataFrame({"a": [1.0]})
SERIES = pd.Series([1.0])


def test_module_facts():
    assert campisi.__all__ == ["calc_portfolio_attribution_terms", "daily_campisi_attribution",
                               "multiperiod_campisi_attribution"]
    assert campisi.__file__.endswith(".so")


@pytest.mark.parametrize("call, parameter", [
    (lambda: campisi.calc_portfolio_attribution_terms({"B1": [0.1]}), "portfolio_weight"),
    (lambda: campisi.calc_attribution_terms(FRAME, FRAME, FRAME), "chinabond_data"),
    (lambda: campisi.calc_attribution_terms(FRAME.set_index([["x"], [1]]), None, FRAME), "yield_curve_df"),
    (lambda: campisi.downgrade_fillna([1, 2], ["ytm"]), "chinabond_data"),
    (lambda: campisi.get_yield_curve_data(FRAME, []), "chinabond_data"),
    (lambda: campisi._yield_curve_fitting([1.0], SERIES), "period_of_repayment"),
    (lambda: campisi.daily_campisi_attribution(SERIES, SERIES, SERIES, FRAME), "portfolio_attribution_terms"),
    (lambda: campisi.multiperiod_campisi_attribution([0.01], SERIES, {}, {}, {}), "portfolio_holding_return"),
    (lambda: campisi.get_individual_bond_report(FRAME, FRAME, FRAME, FRAME), "level_1_sector"),
])
def test_wrong_kind_is_a_type_error(call, parameter):
    with pytest.raises(TypeError, match=parameter):
        call()
