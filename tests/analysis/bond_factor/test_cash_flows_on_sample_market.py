"""On the sample bond market every bond's cash flows, priced at the day's yield, give back the
day's dirty price: the sources the builder picks agree with the valuations' own schedules."""
import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis.bond_factor import attribution as bf
from kestrum.marketdata import bond_data
from movarex import sample

FIELDS = ["sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date",
          "maturity_year", "initial_maturity_date", "par_value"]


@pytest.fixture(scope="module")
def priced():
    """(bond table row, model price, dirty price) of every tabled bond on every fourth date."""
    market = sample.build(seed=11, n_stocks=20, start="2023-01-01", end="2023-12-31", n_hk_stocks=2, n_funds=10,
                          n_bonds=200, n_convertibles=2)
    bf.CashFlowBuilder.cash_flow_cache.clear()
    with movarex.use_market(market):
        ids = list(market.table("bond_basic_info")["order_book_id"])
        infos = movarex.bond.get_basic_info(ids, fields=FIELDS)
        infos.loc[infos["coupon_frequency"] == 0, "coupon_method"] = "zero_coupon"
        dates = pd.DatetimeIndex(movarex.bond.get_trading_dates(market.first_date, market.last_date))
        valuation = bond_data.get_chinabond_valuation(ids, ["time_to_maturity", "ytm", "dirty_price_eod", "curve_name"],
                                                      dates[0], dates[-1])
        builder = bf.CashFlowBuilder(ids, infos, valuation, dates)
        rows = []
        for date in dates[::4]:
            table = builder.bond_information_dict[date]
            for bond, (flow, regular) in builder.get_cash_flow_at(date).items():
                frequency = infos.loc[bond, "coupon_frequency"] if regular else None
                quote = valuation.loc[(bond, date)]
                price = np.nan if flow is None else bf.ytm_price(flow, quote["ytm"], frequency)
                rows.append((table.loc[bond], price, quote["dirty_price_eod"]))
    bf.CashFlowBuilder.cash_flow_cache.clear()
    return rows


def to_exercise_on_full_term_flows(row):
    """Valued to an exercise date ahead while served the provider's schedule to final maturity:
    the one case where source and valuation part ways (left as the tables define it)."""
    return row["with_option"] and not row["rebuild"] and row["short_maturity_date"] < row["maturity_date"]


def test_cash_flows_give_back_the_dirty_price(priced):
    checked = [(row, price, dirty) for row, price, dirty in priced if not to_exercise_on_full_term_flows(row)]
    assert len(checked) > 5_000
    assert {row["coupon_method"] for row, _, _ in checked} == {"fixed_rate", "zero_coupon"}
    # Locally built and provider-served schedules both take part, amortising ones too.
    assert any(row["rebuild"] and row["regular"] for row, _, _ in checked)
    assert any(not row["rebuild"] for row, _, _ in checked)
    assert any(row["prepayment"] for row, _, _ in checked)
    prices = np.array([p for _, p, _ in checked])
    dirty = np.array([d for _, _, d in checked])
    np.testing.assert_allclose(prices, dirty, rtol=1e-12, atol=1e-12)


def test_bonds_valued_to_an_exercise_date_keep_their_provider_schedule(priced):
    apart = [(row, price, dirty) for row, price, dirty in priced if to_exercise_on_full_term_flows(row)]
    assert apart and all(price != pytest.approx(dirty) for _, price, dirty in apart)
