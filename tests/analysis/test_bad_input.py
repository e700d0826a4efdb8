"""Wrong shapes and kinds fed to the public functions of the extension modules.

Each argument of each call is replaced, one at a time, by the variants of a table (a DataFrame for
a Series and back, zero and two columns, zero rows, a MultiIndex where a flat index is expected
and back, object dtype, a length that does not match, plain arrays, None). A call must end in a
Python exception or a result without values read from outside a buffer; it must never take the
interpreter down (under `make sanitize` any read outside a buffer ends the run). Arguments that
the modules read as numbers answer a wrong kind with TypeError, and numbers held in object dtype
with the result of the same numbers as floats. The read-through caches take the same table against
the test server.

Beside the table: every form of a date that the dated entries read (and the missing dates they
refuse, naming the argument), rows out of the order an analysis walks, preconditions checked at the
entries, and payment counts that no coupon schedule holds.
"""
import collections
import math

import numpy as np
import pandas as pd
import pytest

import movarex
from kestrum.analysis import benchmark, classification, dastrel, linking, plonvar, tirvesh, velmora
from kestrum.analysis.bond_factor import attribution, convertible
from kestrum.analysis.brinson import brinson
from kestrum.analysis.campisi import campisi
from kestrum.analysis.hedging import brunelt, hedging
from kestrum.analysis.stock_factor import molvane, quobin, risk, sensitivity, zantor
from kestrum.const import AssetType, BenchmarkType, BrinsonStandard, MongoCollections
from kestrum.marketdata import bond_data
from movarex import sample

LEVELS = ["date", "order_book_id", "asset_type"]


# ------------------------------------------------------------------------------------------------
# The faults that crashed the interpreter or returned what lay beyond a buffer


def frame_for_series(parameter):
    return rf"^Argument '{parameter}' has incorrect type \(expected pandas.Series, got DataFrame\)$"


def test_frame_of_returns_beside_a_series_is_refused_before_any_loop():
    i = pd.date_range("2000-01-01", periods=2_000_000, freq="min")
    with pytest.raises(TypeError, match=frame_for_series("p_returns")):
        linking.linking_coef(pd.DataFrame({"a": 0.001, "b": 0.001}, index=i), pd.Series(0.0, index=i))


@pytest.fixture
def holdings_index():
    d = pd.date_range("2024-01-01", periods=252)
    return d, pd.MultiIndex.from_arrays([d, ["A"] * 252, ["stock"] * 252], names=LEVELS)


@pytest.mark.parametrize("classify, weights, returns", [
    (classification.classify_by_asset_type, "shift_daily_weights", "daily_returns"),
    (classification.classify_by_transaction_type, "indv_day_weights", "indv_day_returns"),
])
@pytest.mark.parametrize("columns", [{}, {"a": 0.1, "b": 0.1}], ids=["no columns", "two columns"])
def test_frames_of_holdings_are_refused(holdings_index, classify, weights, returns, columns):
    d, mi = holdings_index
    frame, series = pd.DataFrame(columns, index=mi), pd.Series(0.01, index=mi)
    with pytest.raises(TypeError, match=frame_for_series(weights)):
        classify(frame, series, d)
    with pytest.raises(TypeError, match=frame_for_series(returns)):
        classify(series, frame, d)


@pytest.mark.parametrize("attribution", [tirvesh.bhb_attribution, tirvesh.calc_tirvesh_attribution,
                                         brinson.brinson_attribution])
def test_coefficients_given_as_a_frame_without_columns_are_refused(attribution):
    d = pd.date_range("2024-01-01", periods=3)
    w = pd.DataFrame({"A": [0.5] * 3}, index=d)
    with pytest.raises(TypeError, match=frame_for_series("benchmark_linking")):
        attribution(w * 2, w, w, w, pd.Series(1.0, index=d), pd.DataFrame(index=d))


# ------------------------------------------------------------------------------------------------
# The table of wrong shapes and kinds


@pytest.fixture(scope="module")
def market():
    built = sample.build(seed=1, n_stocks=8, start="2023-01-01", end="2023-02-28", n_hk_stocks=1,
                         n_funds=2, n_bonds=3, n_convertibles=1)
    with movarex.use_market(built):
        yield built


@pytest.fixture(scope="module")
def base(market):
    """Valid arguments of every call, by name."""
    exchange = market.exchange_calendar
    positions, days = exchange[1:6], pd.DatetimeIndex(exchange[2:7], name="date")
    ids = [("000001.XSHE", AssetType.STOCK), ("600002.XSHG", AssetType.STOCK),
           ("200200.IB", AssetType.BOND), ("CNY", AssetType.CASH)]
    index = pd.MultiIndex.from_tuples([(d, i, t) for d in positions for i, t in ids], names=LEVELS)
    weights = pd.Series(np.tile([0.3, 0.3, 0.3, 0.1], len(positions)), index=index)
    virtual = velmora.prepare_virtual_holding(weights)
    rng = np.random.default_rng(5)

    def panel(scale):
        return pd.DataFrame(rng.uniform(0, scale, (len(days), 3)), index=days, columns=["X", "Y", "Z"])

    p_returns = pd.Series(rng.normal(0.001, 0.01, len(days)), index=days)
    b_returns = pd.Series(rng.normal(0.001, 0.01, len(days)), index=days)
    zeros = pd.Series(0.0, index=days)
    return {
        "days": days, "weights": weights, "virtual_weights": virtual["weight"],
        "virtual_returns": virtual["return"], "p_returns": p_returns, "b_returns": b_returns,
        "p_linking": linking.linking_coef(p_returns, zeros), "b_linking": linking.linking_coef(b_returns, zeros),
        "wp": panel(0.5), "rp": panel(0.02), "wb": panel(0.5), "rb": panel(0.02),
        "index_info": {"type": BenchmarkType.INDEX, "detail": "000300.XSHG"},
        "mixed": {"000300.XSHG": 0.5, "000905.XSHG": 0.5}, "leverage": pd.Series(1.2, index=positions),
        "day_leverage": pd.Series(1.5, index=days),
        **hedged_positions(),
        "cash_flow": pd.Series([1.5, 101.5], index=[0.5, 1.0]),
        **stock_factor_sides(market, days, rng),
        **bond_positions(market, rng),
    }


def stock_factor_sides(market, days, rng):
    """Two stocks held on the days, their factor terms, and the 000300 index's."""
    index = pd.MultiIndex.from_product([days, ["000001.XSHE", "600002.XSHG"]], names=["date", "order_book_id"])
    weights = pd.Series(rng.uniform(0.2, 0.5, len(index)), index=index)
    returns = pd.Series(rng.normal(0.0, 0.02, len(index)), index=index)
    p_zantor = zantor.factor_equity_daily_attribution(weights, returns, days, "v1", "sw2021")["exposure"]
    b_zantor = quobin.get_stock_index_factor_and_rtn_live("000300.XSHG", days, industry_mapping="sw2021")[0]
    p_stock = (weights * returns).groupby(level="date").sum()
    b_stock = pd.Series(market.returns_wide["000300.XSHG"].reindex(days).to_numpy(), index=days)
    calendar = pd.DatetimeIndex(market.exchange_calendar, name="date")
    held = [("000001.XSHE", AssetType.STOCK), ("600002.XSHG", AssetType.STOCK), ("IF2303", AssetType.FUTURES)]
    hedged = pd.MultiIndex.from_tuples([(d, i, t) for d in days for i, t in held], names=LEVELS)
    return {"stock_weights": weights, "stock_returns": returns, "p_zantor": p_zantor, "b_zantor": b_zantor,
            "p_stock": p_stock, "b_stock": b_stock, "p_total": p_stock + 0.001, "b_total": b_stock - 0.001,
            "p_window": pd.Series(rng.normal(0.001, 0.01, len(calendar)), index=calendar),
            "b_window": pd.Series(rng.normal(0.001, 0.01, len(calendar)), index=calendar),
            "first_day": calendar[0], "last_day": calendar[-1],
            "futures_weights": pd.Series(np.tile([0.4, 0.3, -0.2], len(days)), index=hedged),
            "futures_map": {"IF2303": "000300.XSHG"}}


def bond_positions(market, rng):
    """The three bonds held over four bank days, their Campisi terms and bond factor inputs."""
    bonds = ["200200.IB", "200201.IB", "200202.IB"]
    bank = pd.DatetimeIndex(market.bank_calendar)
    wide = pd.DataFrame(rng.uniform(0.2, 0.4, (4, 3)), index=bank[5:9], columns=bonds)
    terms, buckets = campisi.calc_portfolio_attribution_terms(wide.copy())
    p_return = pd.Series(rng.normal(0.0, 0.001, len(terms)), index=terms.index)
    b_return = pd.Series(rng.normal(0.0, 0.001, len(terms)), index=terms.index)
    daily = campisi.daily_campisi_attribution(p_return, terms.copy(), b_return, terms.copy())
    held = wide.stack().rename_axis(["date", "order_book_id"]).swaplevel().sort_index()
    exposures = pd.DataFrame({"城投债-AA": [1.0, 0.0, 1.0], "产业债-AAA": [0.0, 1.0, 0.0]},
                             index=pd.MultiIndex.from_product([bonds, bank[5:6]], names=["order_book_id", "date"]))
    infos = movarex.bond.get_basic_info(bonds, fields=[
        "sector1", "coupon_frequency", "coupon_rate", "coupon_method", "value_date", "maturity_date", "maturity_year",
        "initial_maturity_date", "par_value"])
    valuation = bond_data.get_chinabond_valuation(bonds, ["time_to_maturity", "ytm", "dirty_price_eod", "curve_name"],
                                                  bank[4], bank[9])
    chinabond, curve, rate_change = campisi.chinabond_data_preprocessing(bonds, bank[4], bank[9])
    valuations = attribution._get_china_bond_valuation(bonds, bank[4], bank[9])
    ratings = bond_data.get_chinabond_valuation(bonds, ["implied_credit_rate", "ytm"], bank[4], bank[9])
    flows_on = pd.to_datetime(["2023-06-30", "2024-06-30", "2025-06-30"])
    builder = attribution.CashFlowBuilder(bonds, infos, valuation, bank[4:10])
    tabled = builder.bond_information_dict[bank[6]]
    return {**bond_day_inputs(bonds, bank, valuations),
            "bonds": bonds, "bond_weights": wide, "bond_infos": infos, "bond_valuation": valuation,
            "bond_days": bank[4:10], "builder": builder,
            "bond_row": tabled.iloc[0], "bond_rows": tabled, "bond_value_date": tabled["value_date"].iloc[0],
            "bond_info": infos.iloc[0], "coupon_dates": list(flows_on[:2]),
            "no_adjustment": pd.DataFrame({"coupon_rate": []}, index=pd.DatetimeIndex([])),
            "chinabond": chinabond, "treasury_curve": curve, "rate_change": rate_change,
            "bond_terms": terms, "bond_buckets": buckets,
            "bond_p_return": p_return, "bond_b_return": b_return, "bond_daily": daily,
            "bond_held": pd.Series(held.to_numpy(), index=held.index),
            "bond_day_returns": pd.Series(0.001, index=bank[6:10]),
            "bond_start": bank[4], "bond_end": bank[9], "bond_first_held": bank[5],
            "bond_implied_rates": pd.DataFrame("AA", index=wide.index, columns=bonds),
            "bond_sectors": pd.Series("金融债", index=bonds),
            "bond_exposures": exposures, "bond_ratings": ratings, "bond_valuations": valuations,
            "bond_options": pd.DataFrame({"order_book_id": ["200200.IB"], "exec_date": flows_on[1:2]}),
            "bond_spreads": pd.Series(0.01, index=exposures.index),
            "bond_sector_weights": pd.Series(0.3, index=exposures.index),
            "dated_cash_flow": pd.Series([3.0, 3.0, 103.0], index=flows_on),
            **dict(zip(["index_terms", "index_weights", "index_spreads"],
                       attribution.calc_bond_index_attributions("CB0001.INDX", bank[4], bank[9]))),
            "convertible": ["113000.XSHG"], "convertible_day": pd.Timestamp(market.exchange_calendar[5])}


def bond_day_inputs(bonds, bank, valuations):
    """The inputs of the daily loop over the bonds' window, and of its one day from bank[6] to bank[7]."""
    infos, gov, spot, exposures, builder, trading, _, curves = attribution.collect_data(
        bonds, bank[5], bank[9], valuations)
    principal = attribution.calc_daily_holding_returns(valuations)[2]
    previous, current = bank[6], bank[7]

    def on(table, date):
        return table.xs(date, level="date")

    return {"loop_infos": infos, "loop_gov": gov, "loop_spot": spot, "loop_exposures": exposures,
            "loop_builder": builder, "loop_days": trading, "loop_principal": principal, "loop_curves": curves,
            "day_gov": gov.loc[current], "day_spot": spot.loc[current], "day_valuations": on(valuations, current),
            "day_exposures": on(exposures, previous), "previous_valuations": on(valuations, previous),
            "previous_gov": gov.loc[previous], "previous_spot": spot.loc[previous],
            "previous_flows": builder.get_cash_flow_at(previous), "day_principal": on(principal, current),
            "previous_curves": curves.xs(previous, level=1)}


def hedged_positions():
    """A stock S, a future F and an ETF E on the index I, priced on every day."""
    days = pd.bdate_range("2024-01-02", periods=4)
    prices = pd.DataFrame({"F": [4000.0, 4040.0, 4000.0, 4020.0], "E": [4.0, 4.03, 3.98, 4.01],
                           "I": [3990.0, 4020.0, 3995.0, 4010.0], "S": [10.0, 10.5, 10.2, 10.3]}, index=days)
    rows = [(d, i, t, w) for d in days[1:] for i, t, w in
            [("S", AssetType.STOCK, 0.8), ("F", AssetType.FUTURES, -0.5), ("E", AssetType.FUND, 0.2)]]
    index = pd.MultiIndex.from_tuples([r[:3] for r in rows], names=LEVELS)
    weights = pd.Series([r[3] for r in rows], index=index)
    returns = pd.Series([prices[i].pct_change()[d] for d, i, *_ in rows], index=index)
    return {"hedge_weights": weights, "hedge_returns": returns, "prices": prices,
            "derivative_weights": weights.droplevel("asset_type")[lambda w: w.index.get_level_values(1) != "S"],
            "derivative_prices": prices[["F", "E"]], "underlying_prices": prices[["I", "I"]],
            "hedge_map": {"F": "I", "E": "I"},
            "hedge_holding": (weights * returns).groupby(level="date").sum() + 0.001}


def cash_flows_at(builder, date):
    return builder.get_cash_flow_at(date)


def expected_cash_flow_at(builder, bond, date):
    return builder.get_expect_cash_flow_at(bond, date)


def velmora_members(**arguments):
    """A performance object and every member it derives."""
    v = velmora.Velmora(**arguments)
    return [v.portfolio_daily_return, v.benchmark_daily_return, v.benchmark_holding_return,
            v.shifted_asset_weight_no_leverage, v.portfolio_holding_return_no_leverage]


def cached_holding_return(order_book_id, dates):
    return benchmark.mongodb_cache_decorator(benchmark.get_index_holding_return)(order_book_id, dates)


# Roles: "series" and "frame" are read as numbers, so a wrong kind is a TypeError and numbers in
# object dtype give the float result; "series?" is the same where None is a valid value; anything
# else is "loose": an exception or a sound result.
CALLS = {
    "linking_coef": (linking.linking_coef, {"p_returns": ("series", "p_returns"),
                                            "b_returns": ("series", "b_returns")}),
    "bhb_attribution": (tirvesh.bhb_attribution, {
        "p_sector_weights": ("frame", "wp"), "p_sector_returns": ("frame", "rp"), "b_sector_weights": ("frame", "wb"),
        "b_sector_returns": ("frame", "rb"), "portfolio_linking": ("series", "p_linking"),
        "benchmark_linking": ("series", "b_linking")}),
    "calc_tirvesh_attribution": (tirvesh.calc_tirvesh_attribution, {
        "portfolio_sector_weights": ("frame", "wp"), "portfolio_sector_returns": ("frame", "rp"),
        "benchmark_sector_weights": ("frame", "wb"), "benchmark_sector_returns": ("frame", "rb"),
        "portfolio_linking": ("series", "p_linking"), "benchmark_linking": ("series", "b_linking")}),
    "brinson_attribution": (brinson.brinson_attribution, {
        "p_industry_weight": ("frame", "wp"), "p_industry_returns": ("frame", "rp"),
        "b_industry_weight": ("frame", "wb"), "b_industry_returns": ("frame", "rb"),
        "portfolio_linking": ("series?", "p_linking"), "benchmark_linking": ("series?", "b_linking")}),
    "credit_sector_score": (plonvar.credit_sector_score, {"r": ("loose", "AA+")}),
    "get_yield_daily_returns": (benchmark.get_yield_daily_returns, {
        "benchmark_detail": ("loose", "SHIBOR3M"), "dates": ("loose", "days")}),
    "get_index_weights": (benchmark.get_index_weights, {"order_book_id": ("loose", "000300.XSHG"),
                                                        "dates": ("loose", "days")}),
    "get_benchmark_weights": (benchmark.get_benchmark_weights, {
        "benchmark_type": ("loose", BenchmarkType.MIXED_INDEX), "benchmark_detail": ("loose", "mixed"),
        "dates": ("loose", "days")}),
    **{getter.__name__: (getter, {"order_book_id": ("loose", "000300.XSHG"), "dates": ("loose", "days")})
       for getter in (benchmark.get_index_holding_return, benchmark.get_index_holding_return_live,
                      cached_holding_return)},
    **{getter.__name__: (getter, {"benchmark_type": ("loose", BenchmarkType.MIXED_INDEX),
                                  "benchmark_detail": ("loose", "mixed"), "dates": ("loose", "days")})
       for getter in (benchmark.get_benchmark_daily_return, benchmark.get_benchmark_daily_return_live,
                      benchmark.get_benchmark_daily_holding_return,
                      benchmark.get_benchmark_daily_holding_return_live)},
    "checked_benchmark_info": (velmora.checked_benchmark_info, {"benchmark_info": ("loose", "index_info")}),
    "prepare_virtual_holding": (velmora.prepare_virtual_holding, {
        "daily_weights": ("loose", "weights"), "special_assets_return": ("loose", None)}),
    "Velmora": (velmora_members, {
        "daily_weights": ("loose", "weights"), "benchmark_info": ("loose", "index_info"),
        "daily_returns": ("loose", "p_returns"), "leverage_ratio": ("loose", "leverage")}),
    "get_asset_cn_name": (classification.get_asset_cn_name, {"asset_type": ("loose", AssetType.STOCK)}),
    "asset_type_2_transaction_type": (classification.asset_type_2_transaction_type,
                                      {"asset_type": ("loose", AssetType.STOCK)}),
    "get_asset_class": (classification.get_asset_class, {"asset_type": ("loose", AssetType.FUTURES),
                                                         "order_book_id": ("loose", "IF2303")}),
    "get_industry_for_nation": (classification.get_industry_for_nation,
                                {"order_book_ids": ("loose", ["000001.XSHE"])}),
    "get_industry_for_futures": (classification.get_industry_for_futures, {"order_book_ids": ("loose", ["IF2303"])}),
    "get_bond_sector": (classification.get_bond_sector, {"order_book_ids": ("loose", ["200200.IB"]),
                                                         "level": ("loose", 2)}),
    "classify_by_asset_type": (classification.classify_by_asset_type, {
        "shift_daily_weights": ("series", "virtual_weights"), "daily_returns": ("series", "virtual_returns"),
        "concerned_dates": ("loose", "days")}),
    "classify_by_transaction_type": (classification.classify_by_transaction_type, {
        "indv_day_weights": ("series", "virtual_weights"), "indv_day_returns": ("series", "virtual_returns"),
        "concerned_dates": ("loose", "days")}),
    **{f"classify_by_industry[{standard}]": (classification.classify_by_industry, {
        "indv_day_weights": ("series", "virtual_weights"), "indv_day_returns": ("series", "virtual_returns"),
        "concerned_dates": ("loose", "days"), "standard": ("loose", standard)})
       for standard in (BrinsonStandard.SHENWAN, BrinsonStandard.ASSET_CLASS, BrinsonStandard.BOND_SECTOR2)},
    "dastrel_analysis": (dastrel.dastrel_analysis, {
        "daily_weights": ("loose", "weights"), "daily_returns": ("loose", None),
        "benchmark_info": ("loose", "index_info"), "leverate_ratio": ("loose", "leverage")}),
    "dastrel_by_category_of_assets": (dastrel.dastrel_by_category_of_assets, {
        "shift_daily_weights": ("series", "virtual_weights"), "daily_returns": ("series", "virtual_returns"),
        "b_type": ("loose", BenchmarkType.MIXED_INDEX), "b_detail": ("loose", "mixed"),
        "p_daily_returns": ("series", "p_returns"), "b_daily_returns": ("series", "b_returns"),
        "concerned_dates": ("loose", "days"), "leverage_ratio": ("series?", "day_leverage")}),
    "get_linear_derivative_dastrel": (hedging.get_linear_derivative_dastrel, {
        "asset_weight": ("series", "derivative_weights"), "asset_prices": ("frame", "derivative_prices"),
        "underlying_prices": ("frame", "underlying_prices"),
        "derivative_underlying_mapping": ("loose", "hedge_map")}),
    "get_daily_hedging_attribution": (hedging.get_daily_hedging_attribution, {
        "weights": ("series", "hedge_weights"), "returns": ("series", "hedge_returns"),
        "asset_prices": ("frame", "prices"), "p_daily_holding_return": ("series", "hedge_holding"),
        "underlying_map": ("loose", "hedge_map"), "brunelt": ("loose", False)}),
    "ytm_price": (attribution.ytm_price, {"cash_flow": ("series", "cash_flow"), "ytm": ("loose", 0.03),
                                          "coupon_frequency": ("loose", 2)}),
    "factor_equity_daily_attribution": (zantor.factor_equity_daily_attribution, {
        "stock_weights": ("series", "stock_weights"), "stock_returns": ("series", "stock_returns"),
        "dates": ("loose", "days"), "model": ("loose", "v1"), "industry_mapping": ("loose", "sw2021")}),
    **{name: (getter, {"order_book_id": ("loose", "000300.XSHG"), "dates": ("loose", "days"),
                       "industry_mapping": ("loose", "sw2021")})
       for name, getter in [("get_stock_index_factor_and_rtn", quobin.get_stock_index_factor_and_rtn),
                            ("get_stock_index_factor_and_rtn_live", quobin.get_stock_index_factor_and_rtn_live)]},
    **{name: (getter, {"order_book_id": ("loose", "000300.XSHG"), "dates": ("loose", "days"),
                       "industry_mapping": ("loose", "citics2019")})
       for name, getter in [("get_stock_index_factor_and_rtn_v2", quobin.get_stock_index_factor_and_rtn_v2),
                            ("get_stock_index_factor_and_rtn_v2_live", quobin.get_stock_index_factor_and_rtn_v2_live)]},
    "molvane_attribution_impl": (molvane.molvane_attribution_impl, {
        "p_zantor": ("frame", "p_zantor"), "b_zantor": ("frame", "b_zantor"),
        "p_stock_holding_returns": ("series", "p_stock"), "b_stock_holding_returns": ("series", "b_stock"),
        "p_holding_returns": ("series", "p_total"), "b_holding_returns": ("series", "b_total"),
        "is_live": ("loose", True)}),
    **{function.__name__: (function, {
        "p_zantor": ("frame", "p_zantor"), "b_zantor": ("frame", "b_zantor"),
        "p_stock_holding_returns": ("series", "p_stock"), "b_stock_holding_returns": ("series", "b_stock"),
        "p_holding_returns": ("series", "p_total"), "b_holding_returns": ("series", "b_total"),
        "portfolio_linking": ("series?", "p_linking"), "benchmark_linking": ("series?", "b_linking")})
       for function in (molvane.molvane_attribution, molvane.molvane_attribution_live)},
    "sensitivity_analysis": (sensitivity.sensitivity_analysis, {
        "p_daily_returns": ("series", "p_window"), "b_daily_returns": ("series", "b_window"),
        "model": ("loose", "v1")}),
    "get_factor_return": (sensitivity.get_factor_return, {
        "start_date": ("loose", "first_day"), "end_date": ("loose", "last_day"), "model": ("loose", "v1")}),
    "get_risk_free_rate": (risk.get_risk_free_rate, {"start_date": ("loose", "first_day"),
                                                     "end_date": ("loose", "last_day")}),
    "get_derivatives_underlying_index": (brunelt.get_derivatives_underlying_index,
                                         {"order_book_ids": ("loose", ["IF2303", "000001.XSHE"])}),
    "equity_brunelt": (brunelt.equity_brunelt, {"weights": ("series", "futures_weights"),
                                                "underlying_map": ("loose", "futures_map")}),
    "calc_convertible_attribution_terms": (convertible.calc_convertible_attribution_terms, {
        "previous_convertible_list": ("loose", "convertible"), "date": ("loose", "convertible_day")}),
    "calc_portfolio_attribution_terms": (campisi.calc_portfolio_attribution_terms,
                                         {"portfolio_weight": ("frame", "bond_weights")}),
    "daily_campisi_attribution": (campisi.daily_campisi_attribution, {
        "portfolio_holding_return": ("series", "bond_p_return"), "portfolio_attribution_terms": ("frame", "bond_terms"),
        "benchmark_holding_return": ("series", "bond_b_return"),
        "benchmark_attribution_terms": ("frame", "bond_terms")}),
    "multiperiod_campisi_attribution": (campisi.multiperiod_campisi_attribution, {
        "portfolio_holding_return": ("series?", "bond_p_return"),
        "benchmark_holding_return": ("series?", "bond_b_return"),
        "attribution_terms_dict": ("loose", "bond_daily"), "portfolio_tirvesh_dict": ("loose", "bond_buckets"),
        "benchmark_tirvesh_dict": ("loose", "bond_buckets")}),
    "chinabond_data_preprocessing": (campisi.chinabond_data_preprocessing, {
        "bond_list": ("loose", "bonds"), "start_date": ("loose", "bond_start"), "end_date": ("loose", "bond_end")}),
    "get_bonds_sector": (campisi.get_bonds_sector, {"order_book_ids": ("loose", "bonds")}),
    "multiperiod_bond_factor_attribution": (attribution.multiperiod_bond_factor_attribution, {
        "daily_weights": ("series?", "bond_held"), "daily_returns": ("series", "bond_day_returns"),
        "benchmark": ("loose", "CB0001.INDX"), "leverage_ratio": ("loose", None)}),
    "daily_holding_factor_attribution": (attribution.daily_holding_factor_attribution, {
        "daily_weights": ("series", "bond_held"), "start_date": ("loose", "bond_first_held"),
        "end_date": ("loose", "bond_end")}),
    "daily_bond_factor_attribution_terms": (attribution.daily_bond_factor_attribution_terms, {
        "bond_list": ("loose", "bonds"), "start_date": ("loose", "bond_start"), "end_date": ("loose", "bond_end")}),
    "calc_sector_spread_return": (attribution.calc_sector_spread_return, {
        "bond_weights": ("series", "bond_sector_weights"), "classification_exposures": ("frame", "bond_exposures"),
        "spread_returns": ("series", "bond_spreads")}),
    "cash_flow_tenor_adjustment": (attribution.cash_flow_tenor_adjustment, {
        "cash_flow": ("series", "dated_cash_flow"), "date": ("loose", "first_day")}),
    "calc_attribution_terms": (campisi.calc_attribution_terms, {
        "chinabond_data": ("loose", "chinabond"), "yield_curve_df": ("loose", "treasury_curve"),
        "interest_rate_change_df": ("loose", "rate_change")}),
    "get_yield_curve_data": (campisi.get_yield_curve_data, {"chinabond_data": ("loose", "chinabond"),
                                                            "trading_dates": ("loose", "bond_days")}),
    "downgrade_fillna": (campisi.downgrade_fillna, {"chinabond_data": ("loose", "chinabond"),
                                                    "data_list": ("loose", ["ytm"])}),
    "CashFlowBuilder": (attribution.CashFlowBuilder, {
        "bond_list": ("loose", "bonds"), "basic_infos": ("loose", "bond_infos"),
        "chinabond_valuation": ("loose", "bond_valuation"), "trading_dates": ("loose", "bond_days")}),
    "CashFlowBuilder.get_cash_flow_at": (cash_flows_at, {"builder": ("loose", "builder"),
                                                         "date": ("loose", "bond_first_held")}),
    "CashFlowBuilder.get_expect_cash_flow_at": (expected_cash_flow_at, {
        "builder": ("loose", "builder"), "bond": ("loose", "200200.IB"), "date": ("loose", "bond_first_held")}),
    "calc_bond_index_attributions": (attribution.calc_bond_index_attributions, {
        "benchmark": ("loose", "CB0001.INDX"), "start_date": ("loose", "bond_start"),
        "end_date": ("loose", "bond_end")}),
    "collect_option_info": (attribution.collect_option_info, {"bond_list": ("loose", "bonds")}),
    "get_coupon_rates": (attribution.get_coupon_rates, {
        "bond_info": ("loose", "bond_info"), "coupon_dates": ("loose", "coupon_dates"),
        "coupon_rate_adjustment": ("loose", "no_adjustment")}),
    "get_individual_bond_report": (campisi.get_individual_bond_report, {
        "portfolio_weight": ("frame", "bond_weights"), "chinabond_data": ("loose", "chinabond"),
        "implied_credit_rate_df": ("loose", "bond_implied_rates"), "level_1_sector": ("loose", "bond_sectors")}),
    "collect_data": (attribution.collect_data, {
        "bond_list": ("loose", "bonds"), "start_date": ("loose", "bond_start"), "end_date": ("loose", "bond_end"),
        "chinabond_valuations": ("loose", "bond_valuations")}),
    "calc_daily_holding_returns": (attribution.calc_daily_holding_returns,
                                   {"chinabond_valuations": ("loose", "bond_valuations")}),
    "get_classification_exposure": (attribution.get_classification_exposure,
                                    {"china_valuations": ("loose", "bond_ratings")}),
    "find_future_exec_date": (attribution.find_future_exec_date, {
        "option_info": ("loose", "bond_options"),
        "date": ("loose", "bond_start")}),
    "get_bond_index_attributions": (attribution.get_bond_index_attributions, {
        "benchmark": ("loose", "CB0001.INDX"), "start_date": ("loose", "bond_start"),
        "end_date": ("loose", "bond_end")}),
    "calc_cash_flow": (attribution.calc_cash_flow, {
        "bond_info": ("loose", "bond_row"), "bond_prepayment": ("loose", None),
        "coupon_rate_adjustment": ("loose", None)}),
    "get_chinabond_short_maturity_date": (attribution.get_chinabond_short_maturity_date, {
        "bond_information": ("loose", "bond_rows"), "date": ("loose", "bond_first_held")}),
    "calc_one_day_attribution_terms": (attribution.calc_one_day_attribution_terms, {
        "bond_information": ("loose", "loop_infos"), "current_gov_curve": ("series", "day_gov"),
        "current_valuations": ("loose", "day_valuations"), "current_gov_spot_curve": ("series", "day_spot"),
        "previous_exposures": ("frame", "day_exposures"), "previous_valuations": ("loose", "previous_valuations"),
        "previous_gov_curve": ("series", "previous_gov"), "previous_gov_spot_curve": ("series", "previous_spot"),
        "previous_cash_flows": ("loose", "previous_flows"), "principal_payment": ("series", "day_principal"),
        "previous_curve_data": ("loose", "previous_curves")}),
    "calc_daily_attribution_terms": (attribution.calc_daily_attribution_terms, {
        "basic_infos": ("loose", "loop_infos"), "chinabond_valuations": ("loose", "bond_valuations"),
        "gov_curves": ("frame", "loop_gov"), "gov_spot_curves": ("frame", "loop_spot"),
        "exposures": ("loose", "loop_exposures"), "cash_flow_builder": ("loose", "loop_builder"),
        "trading_dates": ("loose", "loop_days"), "principal_payments": ("series", "loop_principal"),
        "curve_data": ("loose", "loop_curves")}),
    "get_benchmark_category_weight_and_rtn": (dastrel.get_benchmark_category_weight_and_rtn, {
        "benchmark_type": ("loose", BenchmarkType.YIELD_RATE), "benchmark_detail": ("loose", "YIELD1Y"),
        "dates": ("loose", "days")}),
}


def flat(index):
    return pd.RangeIndex(len(index)) if isinstance(index, pd.MultiIndex) else \
        pd.MultiIndex.from_arrays([index, range(len(index))])


def table_variants(nested, short):
    """The variants a Series and a frame share, under the names the kind gives them."""
    return {
        "no rows": (lambda t: t.iloc[:0], False),
        nested: (lambda t: t.set_axis(flat(t.index)), False),
        "numeric text": (lambda t: t.map(repr).astype(object), True),
        "numbers as objects": (lambda t: t.astype(object), False),
        short: (lambda t: t.iloc[1:], False),
        "array": (lambda t: t.to_numpy(), True),
        "None": (lambda t: None, True),
    }


# variant name -> (function of the valid value, whether a view reads it as a wrong kind)
SERIES_VARIANTS = {
    "frame of one column": (lambda s: s.to_frame(), True),
    "frame of two columns": (lambda s: pd.concat([s, s], axis=1), True),
    "frame without columns": (lambda s: pd.DataFrame(index=s.index), True),
    "list": (lambda s: s.tolist(), True),
    **table_variants("flat or nested index", "one value short"),
}
FRAME_VARIANTS = {
    "series": (lambda f: f.iloc[:, 0], True),
    "no columns": (lambda f: f.iloc[:, :0], False),
    "repeated columns": (lambda f: pd.concat([f, f], axis=1), False),
    **table_variants("nested index", "one row short"),
}
DATES_VARIANTS = {
    "no dates": lambda d: d[:0],
    "frame": lambda d: pd.DataFrame(index=d),
    "nested index": lambda d: flat(d),
    "text": lambda d: ["x"] * len(d),
    "None": lambda d: None,
}
OTHER_VARIANTS = {
    "frame": lambda v: pd.DataFrame({"a": [1.0, 2.0]}),
    "series": lambda v: pd.Series([1.0, 2.0]),
    "empty list": lambda v: [],
    "None": lambda v: None,
    "zero": lambda v: 0,
}


def variants(role, value):
    """(name, value, must be a TypeError) of the table for one argument."""
    if isinstance(value, pd.Series):
        table = SERIES_VARIANTS.items()
    elif isinstance(value, pd.DataFrame):
        table = FRAME_VARIANTS.items()
    else:
        other = DATES_VARIANTS if isinstance(value, pd.Index) else OTHER_VARIANTS
        table = ((name, (make, False)) for name, make in other.items())
    for name, (make, wrong_kind) in table:
        strict = role in ("series", "frame") or role == "series?" and name != "None"
        yield name, make(value), strict and wrong_kind


def floats(result):
    """Every float a result holds, whatever its nesting."""
    if isinstance(result, (pd.Series, pd.DataFrame)):
        values = result.to_numpy()
        if values.dtype.kind == "f":
            yield from values.ravel()
        return
    if isinstance(result, dict):
        result = list(result.values())
    if isinstance(result, (list, tuple)):
        for item in result:
            yield from floats(item)
    elif isinstance(result, float):
        yield result


def assert_sound(result):
    """No value of the kind that memory outside a buffer yields: subnormal or absurdly large."""
    for x in floats(result):
        assert not (math.isfinite(x) and (abs(x) > 1e100 or 0 < abs(x) < 1e-300)), x


def assert_same(got, expected):
    if isinstance(expected, pd.Series):
        pd.testing.assert_series_equal(got, expected, check_dtype=False)
    elif isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected, check_dtype=False)
    elif isinstance(expected, dict):
        assert got.keys() == expected.keys()
        for key in expected:
            assert_same(got[key], expected[key])
    elif isinstance(expected, (list, tuple)):
        assert len(got) == len(expected)
        for a, b in zip(got, expected):
            assert_same(a, b)
    else:
        assert got == expected


def called(function, arguments):
    """The call on copies: some entries add columns to the frames they are given."""
    def fresh(value):
        if isinstance(value, (pd.Series, pd.DataFrame)):
            return value.copy()
        return {k: fresh(v) for k, v in value.items()} if isinstance(value, dict) else value
    return function(**{name: fresh(value) for name, value in arguments.items()})


def assert_variants_never_crash(function, parameters, parameter, values):
    """Every variant of one argument ends in a Python exception or a sound result (see the module's
    docstring); `values` holds the valid arguments by base key."""
    arguments = {name: values.get(key, key) if isinstance(key, str) else key
                 for name, (_, key) in parameters.items()}
    expected = called(function, arguments)
    role = parameters[parameter][0]
    failures = []
    for name, value, wrong_kind in variants(role, arguments[parameter]):
        try:
            result = called(function, {**arguments, parameter: value})
        except TypeError:
            continue
        except Exception as exc:  # noqa: BLE001 - any Python exception is an answer
            if wrong_kind:
                failures.append(f"{name}: {type(exc).__name__} {exc} instead of TypeError")
            continue
        if wrong_kind:
            failures.append(f"{name}: a result instead of TypeError")
            continue
        try:
            assert_sound(result)
            if name.startswith("numbers as objects") and role != "loose":
                assert_same(result, expected)
        except AssertionError as exc:
            failures.append(f"{name}: {exc}")
    assert not failures, "\n".join(failures)


@pytest.mark.parametrize("call, parameter",
                         [(call, parameter) for call, (_, parameters) in CALLS.items() for parameter in parameters])
def test_wrong_shapes_and_kinds_never_crash(base, call, parameter):
    function, parameters = CALLS[call]
    assert_variants_never_crash(function, parameters, parameter, base)


# The read-through caches, with caching on and the test server behind them.
CACHE_CALLS = {
    "_find_cache_missed_period": (attribution._find_cache_missed_period, {
        "collection": ("loose", "collection"), "benchmark": ("loose", "CB0001.INDX"),
        "start_date": ("loose", "bond_start"), "end_date": ("loose", "bond_end")}),
    "save_bond_index_attributions": (attribution.save_bond_index_attributions, {
        "collection": ("loose", "collection"), "benchmark": ("loose", "CB0001.INDX"),
        "return_terms": ("loose", "index_terms"), "sector_weights": ("loose", "index_weights"),
        "sector_spread_returns": ("loose", "index_spreads")}),
    "get_index_attributions_from_cache": (attribution.get_index_attributions_from_cache, {
        "collection": ("loose", "collection"), "benchmark": ("loose", "CB0001.INDX"),
        "start_date": ("loose", "bond_start"), "end_date": ("loose", "bond_end")}),
    "get_bond_index_attributions": (attribution.get_bond_index_attributions, {
        "benchmark": ("loose", "CB0001.INDX"), "start_date": ("loose", "bond_start"),
        "end_date": ("loose", "bond_end")}),
    "cached_holding_return": (cached_holding_return, {"order_book_id": ("loose", "000300.XSHG"),
                                                      "dates": ("loose", "days")}),
    "get_stock_index_factor_and_rtn": (quobin.get_stock_index_factor_and_rtn, {
        "order_book_id": ("loose", "000300.XSHG"), "dates": ("loose", "days"),
        "industry_mapping": ("loose", "sw2021")}),
}


@pytest.mark.parametrize("call, parameter", [(call, parameter) for call, (_, parameters) in CACHE_CALLS.items()
                                             for parameter in parameters])
def test_cache_functions_take_wrong_shapes_and_kinds(base, cache_db, call, parameter):
    function, parameters = CACHE_CALLS[call]
    collection = cache_db.get_collection(MongoCollections.BENCHMARK_BOND_FACTOR)
    assert_variants_never_crash(function, parameters, parameter, {**base, "collection": collection})


# ------------------------------------------------------------------------------------------------
# One reading of a date: every form the package reads a date in gives the answer of the midnight
# Timestamp, at the value's wall-clock time; a missing date names the argument.


def date_forms(day):
    """The forms of one calendar day that callers use, by name."""
    text = day.strftime("%Y-%m-%d")
    return {"text": text, "integer YYYYMMDD": int(day.strftime("%Y%m%d")), "date": day.date(),
            "time of day": day + pd.Timedelta(hours=12),
            "time zone east of UTC": pd.Timestamp(text, tz="Asia/Shanghai"),
            "time zone west of UTC": pd.Timestamp(text + " 23:00", tz="America/New_York")}


MISSING_DATES = {"None": None, "NaT": pd.NaT, "NaN": float("nan")}


def with_value_date(row, date):
    changed = row.copy()
    changed["value_date"] = date
    return changed


# entry -> (call of one date, the reference day by base key, the parameter the date is given as)
DATED_ENTRIES = {
    "get_risk_free_rate start_date": (lambda b, d: risk.get_risk_free_rate(d, b["last_day"]), "first_day",
                                      "start_date"),
    "get_risk_free_rate end_date": (lambda b, d: risk.get_risk_free_rate(b["first_day"], d), "last_day",
                                    "end_date"),
    "get_factor_return": (lambda b, d: sensitivity.get_factor_return(d, b["last_day"], "v1"), "first_day",
                          "start_date"),
    "calc_convertible_attribution_terms": (
        lambda b, d: convertible.calc_convertible_attribution_terms(b["convertible"], d), "convertible_day", "date"),
    "chinabond_data_preprocessing": (lambda b, d: campisi.chinabond_data_preprocessing(b["bonds"], d, b["bond_end"]),
                                     "bond_start", "start_date"),
    "_get_china_bond_valuation": (lambda b, d: attribution._get_china_bond_valuation(b["bonds"], d, b["bond_end"]),
                                  "bond_start", "start_date"),
    "collect_data": (lambda b, d: attribution.collect_data(b["bonds"], d, b["bond_end"], b["bond_valuations"])[:4],
                     "bond_start", "start_date"),
    "daily_bond_factor_attribution_terms": (
        lambda b, d: attribution.daily_bond_factor_attribution_terms(b["bonds"], d, b["bond_end"]), "bond_first_held",
        "start_date"),
    "daily_holding_factor_attribution": (
        lambda b, d: attribution.daily_holding_factor_attribution(b["bond_held"], d, b["bond_end"]), "bond_first_held",
        "start_date"),
    "calc_bond_index_attributions": (
        lambda b, d: attribution.calc_bond_index_attributions("CB0001.INDX", d, b["bond_end"]), "bond_first_held",
        "start_date"),
    "get_bond_index_attributions": (
        lambda b, d: attribution.get_bond_index_attributions("CB0001.INDX", b["bond_first_held"], d), "bond_end",
        "end_date"),
    "CashFlowBuilder.get_cash_flow_at": (lambda b, d: b["builder"].get_cash_flow_at(d), "bond_first_held", "date"),
    "CashFlowBuilder.get_expect_cash_flow_at": (lambda b, d: b["builder"].get_expect_cash_flow_at("200200.IB", d),
                                                "bond_first_held", "date"),
    "find_future_exec_date": (lambda b, d: attribution.find_future_exec_date(b["bond_options"], d), "bond_start",
                              "date"),
    "get_chinabond_short_maturity_date": (
        lambda b, d: attribution.get_chinabond_short_maturity_date(b["bond_rows"], d), "bond_first_held", "date"),
    "cash_flow_tenor_adjustment": (lambda b, d: attribution.cash_flow_tenor_adjustment(b["dated_cash_flow"], d),
                                   "first_day", "date"),
    "calc_cash_flow value_date": (
        lambda b, d: attribution.calc_cash_flow(with_value_date(b["bond_row"], d), None, None), "bond_value_date",
        "value_date"),
}


@pytest.fixture(scope="module")
def midnight_answers():
    """Each entry's answer for its day given as a midnight Timestamp, computed once."""
    return {}


@pytest.mark.parametrize("form", list(date_forms(pd.Timestamp("2023-01-03"))))
@pytest.mark.parametrize("entry", list(DATED_ENTRIES))
def test_every_form_of_a_date_reads_as_its_calendar_day(base, midnight_answers, no_cache, entry, form):
    call, day_key, _ = DATED_ENTRIES[entry]
    day = pd.Timestamp(base[day_key])
    if entry not in midnight_answers:
        midnight_answers[entry] = call(base, day)
    assert_same(call(base, date_forms(day)[form]), midnight_answers[entry])


@pytest.mark.parametrize("entry, missing", [
    (entry, missing) for entry in DATED_ENTRIES for missing in MISSING_DATES
    # None is find_future_exec_date's default: no date at all.
    if (entry, missing) != ("find_future_exec_date", "None")])
def test_a_missing_date_is_refused_naming_its_argument(base, no_cache, entry, missing):
    call, _, parameter = DATED_ENTRIES[entry]
    with pytest.raises((TypeError, ValueError), match=parameter):
        call(base, MISSING_DATES[missing])


# ------------------------------------------------------------------------------------------------
# Orders the analyses walk in: input out of order is refused, never silently measured against the
# wrong neighbour (nor sorted, which would change what the caller's rows mean).

OUT_OF_ORDER = {
    "calc_daily_holding_returns": (
        lambda b: attribution.calc_daily_holding_returns(b["bond_valuations"].iloc[::-1]), "chinabond_valuations"),
    "calc_attribution_terms interest_rate_change_df": (
        lambda b: campisi.calc_attribution_terms(b["chinabond"], b["treasury_curve"], b["rate_change"].iloc[::-1]),
        "interest_rate_change_df"),
    "calc_attribution_terms yield_curve_df": (
        lambda b: campisi.calc_attribution_terms(b["chinabond"], b["treasury_curve"].iloc[::-1], b["rate_change"]),
        "yield_curve_df"),
    "calc_portfolio_attribution_terms": (
        lambda b: campisi.calc_portfolio_attribution_terms(b["bond_weights"].iloc[::-1]), "portfolio_weight"),
    "multiperiod_bond_factor_attribution": (
        lambda b: attribution.multiperiod_bond_factor_attribution(b["bond_held"].copy(),
                                                                  b["bond_day_returns"].iloc[::-1], None),
        "daily_returns"),
    "CashFlowBuilder": (lambda b: attribution.CashFlowBuilder(b["bonds"], b["bond_infos"], b["bond_valuation"],
                                                              b["bond_days"][::-1]), "trading_dates"),
    "calc_daily_attribution_terms": (
        lambda b: attribution.calc_daily_attribution_terms(
            b["loop_infos"], b["bond_valuations"], b["loop_gov"], b["loop_spot"], b["loop_exposures"],
            b["loop_builder"], b["loop_days"][::-1], b["loop_principal"], b["loop_curves"]), "trading_dates"),
    "get_linear_derivative_dastrel": (
        lambda b: hedging.get_linear_derivative_dastrel(b["derivative_weights"], b["derivative_prices"].iloc[::-1],
                                                        b["underlying_prices"], b["hedge_map"]), "asset_prices"),
    "get_daily_hedging_attribution": (
        lambda b: hedging.get_daily_hedging_attribution(b["hedge_weights"], b["hedge_returns"], b["prices"].iloc[::-1],
                                                        b["hedge_holding"], b["hedge_map"], False), "asset_prices"),
}


@pytest.mark.parametrize("entry", list(OUT_OF_ORDER))
def test_rows_out_of_order_are_refused_naming_the_argument(base, no_cache, entry):
    call, parameter = OUT_OF_ORDER[entry]
    with pytest.raises(ValueError, match=f"^{parameter} must .*ascending"):
        call(base)


# ------------------------------------------------------------------------------------------------
# Preconditions whose failure the analyses would only meet deep inside: refused at the entry,
# naming the argument and the shape it needs.

def on_position_dates(b):
    """The portfolio's Campisi holding returns labelled with the position dates instead."""
    return pd.Series(b["bond_p_return"].to_numpy(), index=b["bond_weights"].index)


def cash_flows_of_a_dict_subclass(b):
    return attribution.calc_one_day_attribution_terms(
        b["loop_infos"], b["day_gov"], b["day_valuations"], b["day_spot"], b["day_exposures"],
        b["previous_valuations"], b["previous_gov"], b["previous_spot"],
        collections.OrderedDict(b["previous_flows"]), b["day_principal"], b["previous_curves"])


ENTRY_CHECKS = {
    "bond weights indexed (date, order_book_id)": (
        lambda b: attribution.multiperiod_bond_factor_attribution(b["bond_held"].swaplevel(), b["bond_day_returns"],
                                                                  None),
        TypeError, r"^daily_weights must be indexed by \(order_book_id, date\)"),
    "hedging prices that start on the first return day": (
        lambda b: hedging.get_daily_hedging_attribution(b["hedge_weights"], b["hedge_returns"], b["prices"].iloc[1:],
                                                        b["hedge_holding"], b["hedge_map"], False),
        KeyError, "asset_prices must start at least one trading day before the first position date"),
    "factor attribution with stock returns shorter than the exposures": (
        lambda b: molvane.molvane_attribution(b["p_zantor"], b["b_zantor"], b["p_stock"].iloc[1:], b["b_stock"],
                                              b["p_total"], b["b_total"]),
        ValueError, "^p_stock_holding_returns must be indexed by the labels of p_zantor"),
    "Campisi holding returns on the position dates": (
        lambda b: campisi.multiperiod_campisi_attribution(on_position_dates(b), b["bond_b_return"], b["bond_daily"],
                                                          b["bond_buckets"], b["bond_buckets"]),
        ValueError, r"^portfolio_holding_return must be dated like attribution_terms_dict\["),
    "Campisi coefficients on the position dates": (
        lambda b: campisi.multiperiod_campisi_attribution(
            b["bond_p_return"], b["bond_b_return"], b["bond_daily"], b["bond_buckets"], b["bond_buckets"],
            benchmark_linking=pd.Series(1.0, index=b["bond_weights"].index)),
        ValueError, "^benchmark_linking must be dated like"),
    "one day's cash flows in a dict subclass": (
        cash_flows_of_a_dict_subclass, TypeError,
        r"^Argument 'previous_cash_flows' has incorrect type \(expected dict, got collections.OrderedDict\)"),
}


@pytest.mark.parametrize("entry", list(ENTRY_CHECKS))
def test_entry_preconditions_name_the_argument_and_its_shape(base, no_cache, entry):
    call, error, message = ENTRY_CHECKS[entry]
    with pytest.raises(error, match=message):
        call(base)


# ------------------------------------------------------------------------------------------------
# Counts no coupon schedule holds: answered like any count the schedule cannot serve.

@pytest.mark.parametrize("count", [-1e300, 1e300, 2.0 ** 63, -(2.0 ** 63), math.inf, math.nan, 1e6])
def test_a_payment_count_no_schedule_holds_gives_no_schedule(base, count):
    row = base["bond_row"].copy()
    row["coupon_method"], row["prepayment"], row["total_payment_number"] = "fixed_rate", False, count
    assert attribution.calc_cash_flow(row, None, None) == (None, False)


def test_a_builder_with_an_absurd_coupon_frequency_builds_no_schedule(base):
    infos = base["bond_infos"].copy()
    infos["coupon_frequency"] = 1e300
    # A maturity changed since the bonds were issued: every schedule is rebuilt locally.
    infos["initial_maturity_date"] = infos["maturity_date"] + pd.Timedelta(days=1)
    builder = attribution.CashFlowBuilder(base["bonds"], infos, base["bond_valuation"], base["bond_days"])
    rebuilt = 0
    for day, table in builder.bond_information_dict.items():
        builder.get_cash_flow_at(day)  # whatever the process-wide cache holds for these bonds
        for _, row in table[table["rebuild"] & table["regular"]].iterrows():
            rebuilt += 1
            assert attribution.calc_cash_flow(row, None, None) == (None, False)
    assert rebuilt, "no bond was scheduled locally"
