"""The market data of a bond list gathered for a window, and the sector-rating bucket of every bond
and valuation date."""
import numpy as np
import pandas as pd
import pytest

import movarex

from kestrum.analysis.bond_factor import attribution as bf
from kestrum.exceptions import InvalidInput, NoData
from movarex import Market
from movarex.bond import KEY_RATE_TENORS

T = pd.Timestamp
BOND_TABLES = ["bond_basic_info", "bond_valuations", "bond_exposures", "bond_yield_curves", "bond_sectors",
               "bond_cash_flows", "bond_options", "bond_info_adjustments", "bond_prepayments"]


def small_market(sample, bonds, **changes):
    """The sample's bond tables cut to `bonds`; `changes` replaces whole tables (None drops one)."""
    tables = {}
    for name in BOND_TABLES:
        table = sample.table(name)
        if "order_book_id" in table.columns:
            table = table.loc[table["order_book_id"].isin(bonds)]
        tables[name] = table
    tables.update(changes)
    return Market(sample.exchange_calendar, sample.bank_calendar,
                  **{k: v for k, v in tables.items() if v is not None})


def fixed_bonds(sample, n):
    info = sample.table("bond_basic_info")
    return info.loc[info["coupon_method"] == "fixed_rate", "order_book_id"].head(n).tolist()


def collect(bonds, start="2023-02-01", end="2023-02-28"):
    valuations = bf._get_china_bond_valuation(bonds, start, end)
    return bf.collect_data(bonds, start, end, valuations)


def test_collect_data_gathers_the_window_from_the_trading_date_before(bond_market, use_market):
    bonds = fixed_bonds(bond_market, 3)
    use_market(small_market(bond_market, bonds))
    data = collect(bonds, "2023-02-04", "2023-02-28")  # a Saturday: the window starts on Friday
    basic_infos, gov_curves, gov_spot_curves, exposures, builder, trading_dates, exposures_by_bucket, curve_data = data
    assert len(data) == 8
    assert list(basic_infos.index) == bonds and basic_infos.columns[0] == "sector1"
    assert trading_dates[0] == T("2023-02-03") and trading_dates[-1] == T("2023-02-28")
    assert gov_curves.index[0] == T("2023-02-03") and gov_curves.columns.is_monotonic_increasing
    assert list(gov_spot_curves.columns) == list(KEY_RATE_TENORS.values())
    assert exposures.index.get_level_values("date").min() == T("2023-02-03")
    assert isinstance(builder, bf.CashFlowBuilder) and T("2023-02-03") in builder.bond_information_dict
    assert set(curve_data.index.get_level_values(0)) <= set(bond_market.table("bond_valuations")["curve_name"])
    assert exposures_by_bucket.shape[0] == len(bf._get_china_bond_valuation(bonds, "2023-02-04", "2023-02-28"))


def test_zero_frequency_makes_a_zero_coupon_bond(bond_market, use_market):
    bonds = fixed_bonds(bond_market, 3)
    info = bond_market.table("bond_basic_info").set_index("order_book_id").loc[bonds].reset_index()
    info.loc[0, ["coupon_frequency", "coupon_method", "coupon_rate"]] = [0, "fixed_rate", np.nan]
    info.loc[1, ["coupon_frequency", "coupon_rate"]] = [2, np.nan]
    info.loc[2, ["coupon_frequency", "coupon_method"]] = [np.nan, "fixed_rate"]
    use_market(small_market(bond_market, bonds, bond_basic_info=info))
    basic_infos = collect(bonds)[0]
    assert basic_infos["coupon_method"].tolist() == ["zero_coupon", "fixed_rate", "fixed_rate"]
    assert basic_infos["coupon_rate"].iloc[0] == 0 and np.isnan(basic_infos["coupon_rate"].iloc[1])


def without_curves(sample, kind, name=None):
    curves = sample.table("bond_yield_curves")
    drop = curves["curve_type"] == kind
    if name is not None:
        drop &= curves["curve_name"] == name
    else:
        drop &= curves["curve_name"] != "中债国债收益率曲线"
    return curves.loc[~drop]


@pytest.mark.parametrize("case, message", [
    ("yield", "缺失中债国债到期收益率曲线数据: 2023-01-31 - 2023-02-28"),
    ("spot", "缺失中债国债即期收益率曲线数据: 2023-01-31 - 2023-02-28"),
    ("exposures", "缺失债券暴露度: {three} 在 2023-01-31 - 2023-02-28"),
    ("valuation curves", "缺失收益率曲线数据: {curves} 在 2023-01-31 - 2023-02-28"),
])
def test_missing_market_data_is_reported_in_step_order(bond_market, use_market, case, message):
    bonds = fixed_bonds(bond_market, 5)
    changes = {
        "yield": {"bond_yield_curves": without_curves(bond_market, "yield_curve", "中债国债收益率曲线")},
        "spot": {"bond_yield_curves": without_curves(bond_market, "spot_rate_curve", "中债国债收益率曲线")},
        "exposures": {"bond_exposures": None},
        "valuation curves": {"bond_yield_curves": without_curves(bond_market, "yield_curve")},
    }[case]
    use_market(small_market(bond_market, bonds, **changes))
    valuations = bf._get_china_bond_valuation(bonds, "2023-02-01", "2023-02-28")
    curves = ",".join(valuations["curve_name"].dropna().unique()[:3])
    with pytest.raises(NoData) as error:
        bf.collect_data(bonds, "2023-02-01", "2023-02-28", valuations)
    assert error.value.args == (message.format(three=",".join(bonds[:3]), curves=curves),)


@pytest.mark.parametrize("odd", [None, np.nan, pd.NA, 7])
def test_the_valuation_curves_are_asked_once_each_in_order_of_appearance(bond_market, use_market, monkeypatch, odd):
    bonds = fixed_bonds(bond_market, 2)
    use_market(small_market(bond_market, bonds))
    valuations = bf._get_china_bond_valuation(bonds, "2023-02-01", "2023-02-28")
    names = valuations["curve_name"].dropna().unique()
    first, second = names[0], "".join(list(names[0]))  # equal texts, two objects
    column = [first, odd, second, "无此曲线", odd] * len(valuations)
    valuations["curve_name"] = pd.Series(column[:len(valuations)], index=valuations.index, dtype=object)
    asked = []
    yield_curves = movarex.bond.get_yield_curves

    def recorded(names, *args):
        if isinstance(names, str):
            return yield_curves(names, *args)
        asked.append(names)
        raise LookupError

    monkeypatch.setattr(movarex.bond, "get_yield_curves", recorded)
    with pytest.raises(LookupError):
        bf.collect_data(bonds, "2023-02-01", "2023-02-28", valuations)
    expected = valuations["curve_name"].dropna().unique().tolist()
    assert asked == [expected] and [n for n in expected if isinstance(n, str)] == [first, "无此曲线"]


def test_bonds_without_information_are_no_input(bond_market, use_market):
    bonds = fixed_bonds(bond_market, 2)
    use_market(small_market(bond_market, bonds))
    valuations = bf._get_china_bond_valuation(bonds, "2023-02-01", "2023-02-28")
    with pytest.raises(InvalidInput, match="^持仓中没有可供分析的债券$"):
        bf.collect_data(["NOT.A.BOND"], "2023-02-01", "2023-02-28", valuations)


def test_a_date_lacking_a_tenor_takes_the_rate_of_the_next_shorter_one(bond_market, use_market):
    bonds = fixed_bonds(bond_market, 1)
    curves = bond_market.table("bond_yield_curves")
    day = bond_market.bank_calendar[bond_market.bank_calendar > T("2023-02-07")][0]
    lack = ((curves["curve_name"] == "中债国债收益率曲线") & (curves["curve_type"] == "yield_curve")
            & (curves["date"] == day) & curves["tenor"].isin([0.0, 2.0]))
    use_market(small_market(bond_market, bonds, bond_yield_curves=curves.loc[~lack]))
    gov_curves = collect(bonds)[1]
    rates = gov_curves.loc[day]
    assert np.isnan(rates[0.0]) and rates[2.0] == rates[1.0]
    assert not gov_curves.drop(day).isna().any().any()


# bucket exposures -----------------------------------------------------------------------------------
def rated(rows):
    table = pd.DataFrame(rows, columns=["order_book_id", "date", "implied_credit_rate"])
    table["date"] = pd.to_datetime(table["date"])
    return table.set_index(["order_book_id", "date"])


@pytest.mark.parametrize("sectors, expected", [
    (None, [["其他-AAA", "其他-AA-", "其他-无评级"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]]),
    ([("A", "城投债"), ("A", "产业债")], [["城投债-AAA", "城投债-AA-", "其他-无评级"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]]),
    ([("A", "城投债"), ("B", "城投债")], [["城投债-AAA", "城投债-AA-", "城投债-无评级"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]]),
])
def test_each_bond_and_date_sits_in_one_bucket(use_market, sectors, expected):
    tables = {}
    if sectors:
        tables["bond_sectors"] = pd.DataFrame({"standard": "ch_concept", "level": 1, "order_book_id": [s[0] for s in sectors],
                                               "sector": [s[1] for s in sectors]})
    use_market(Market(["2023-01-03", "2023-01-04"], **tables))
    valuations = rated([("A", "2023-01-03", "AAA"), ("A", "2023-01-04", "AA-"), ("B", "2023-01-03", None)])
    exposures = bf.get_classification_exposure(valuations)
    labels, cells = expected
    assert list(exposures.columns) == labels and exposures.columns.name is None
    assert exposures.index.equals(valuations.index) and exposures.index.names == ["order_book_id", "date"]
    np.testing.assert_array_equal(exposures.to_numpy(), np.array(cells, dtype=float))
    sector, rating = exposures.columns[1].split("-", 1)
    assert rating == "AA-"


@pytest.mark.parametrize("dtype", [None, "string", "category"])
def test_pairs_spelling_one_label_share_its_bucket(use_market, dtype):
    sectors = pd.DataFrame({"standard": "ch_concept", "level": 1, "order_book_id": ["A", "B"], "sector": ["x-y", "x"]})
    use_market(Market(["2023-01-03", "2023-01-04"], bond_sectors=sectors))
    valuations = rated([("A", "2023-01-03", "z"), ("B", "2023-01-03", "y-z"), (None, "2023-01-04", "AA"),
                        ("B", "2023-01-04", "无评级"), ("A", "2023-01-04", None), ("B", "2023-01-05", np.nan)])
    if dtype:
        valuations["implied_credit_rate"] = valuations["implied_credit_rate"].astype(dtype)
    exposures = bf.get_classification_exposure(valuations)
    assert list(exposures.columns) == ["x-y-z", "其他-AA", "x-无评级", "x-y-无评级"]
    np.testing.assert_array_equal(exposures.to_numpy().argmax(axis=1), [0, 0, 1, 2, 3, 2])
    assert (exposures.sum(axis=1) == 1.0).all()


def test_bucket_exposures_refuse_other_tables(use_market):
    use_market(Market(["2023-01-03"]))
    with pytest.raises(TypeError):
        bf.get_classification_exposure(pd.Series(dtype=float))
    with pytest.raises(KeyError):
        bf.get_classification_exposure(rated([]).drop(columns="implied_credit_rate"))
