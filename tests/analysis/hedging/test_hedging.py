import numpy as np
import pandas as pd
import pytest

from kestrum.analysis.hedging.hedging import get_daily_hedging_attribution, get_linear_derivative_dastrel
from kestrum.const import AssetType as A
from kestrum.exceptions import MissingData

DAYS = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"])
D0, D1, D2, D3 = DAYS
LEVELS = ["date", "order_book_id", "asset_type"]

# A future F and an ETF E on the index I; a stock S. Prices on every day.
PRICES = pd.DataFrame({"F": [4000.0, 4040.0, 4000.0, 4020.0], "E": [4.0, 4.03, 3.98, 4.01],
                       "I": [3990.0, 4020.0, 3995.0, 4010.0], "S": [10.0, 10.5, 10.2, 10.3]}, index=DAYS)


def holdings(rows):
    """(weights, returns) from rows (date, id, asset type, weight, return)."""
    index = pd.MultiIndex.from_tuples([(d, i, t) for d, i, t, _, _ in rows], names=LEVELS)
    return (pd.Series([w for *_, w, _ in rows], index=index, dtype=float),
            pd.Series([r for *_, r in rows], index=index, dtype=float))


def positions(rows):
    """asset_weight from rows (date, id, weight)."""
    index = pd.MultiIndex.from_tuples([(d, i) for d, i, _ in rows], names=["date", "order_book_id"])
    return pd.Series([w for *_, w in rows], index=index, dtype=float)


def holding_return(values, days=DAYS[1:]):
    return pd.Series(values, index=pd.DatetimeIndex(days, name="date"), dtype=float)


def price_return(prices, day, column):
    i = prices.index.get_loc(day)
    return prices[column].iloc[i] / prices[column].iloc[i - 1] - 1


def underlying_move(prices, day, derivative, underlying):
    i = prices.index.get_loc(day)
    return (prices[underlying].iloc[i] - prices[underlying].iloc[i - 1]) / prices[derivative].iloc[i - 1]


# ---------------------------------------------------------------------------------------------
# Linear decomposition


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_residual_and_underlying_move_add_up_to_the_price_return(seed):
    """Random prices of three derivatives, two of them on one underlying (its column given twice),
    random long, short and zero positions with gaps; per position and summed per date."""
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2024-01-01", periods=8)
    prices = pd.DataFrame(rng.uniform(90, 110, (8, 3)), index=days, columns=["C", "A", "B"])
    underlying = pd.DataFrame(rng.uniform(90, 110, (8, 2)), index=days, columns=["U", "V"])
    mapping = {"A": "U", "B": "U", "C": "V", "Z": "none"}
    rows = [(d, i, rng.choice([rng.uniform(-1, 1), 0.0])) for d in days[1:] for i in "ABC" if rng.random() < 0.7]
    weights = positions(rows)

    residual, long_leg, short_leg = get_linear_derivative_dastrel(
        weights, prices, underlying[["U", "V", "U"]], mapping)
    assert list(residual.columns) == ["A", "B", "C"]
    pd.testing.assert_index_equal(residual.index, days[1:], check_names=False)
    own = {(d, i): w * price_return(prices, d, i) for d, i, w in rows}
    for day in days[1:]:
        held = [(i, w) for d, i, w in rows if d == day]
        moves = [w * underlying_move(pd.concat([prices, underlying], axis=1), day, i, mapping[i]) for i, w in held]
        assert long_leg.get(day, 0.0) == pytest.approx(sum(m for m, (_, w) in zip(moves, held) if w >= 0), abs=1e-15)
        assert short_leg.get(day, 0.0) == pytest.approx(sum(m for m, (_, w) in zip(moves, held) if w < 0), abs=1e-15)
        for i, w in held:
            move = w * underlying_move(pd.concat([prices, underlying], axis=1), day, i, mapping[i])
            assert residual.loc[day, i] + move == pytest.approx(own[(day, i)], abs=1e-14)
        for i in set("ABC") - {i for i, _ in held}:
            assert residual.loc[day, i] == 0.0  # priced but not held
    pd.testing.assert_index_equal(long_leg.index, weights.index.get_level_values("date").unique().sort_values())


def test_legs_by_sign_and_dates_without_positions():
    prices = PRICES[["F", "E"]]
    underlying = PRICES[["I"]]
    mapping = {"F": "I", "E": "I"}
    residual, long_leg, short_leg = get_linear_derivative_dastrel(
        positions([(D1, "F", 0.5), (D1, "E", 0.0)]), prices, underlying, mapping)
    # A price date without positions is a row of zeros and no entry of the legs.
    pd.testing.assert_index_equal(residual.index, DAYS[1:])
    assert (residual.loc[[D2, D3]] == 0.0).all().all()
    assert list(long_leg.index) == [D1] and list(short_leg.index) == [D1]
    assert long_leg[D1] == pytest.approx(0.5 * 30 / 4000)  # the zero weight adds 0
    assert short_leg[D1] == 0.0

    _, long_leg, short_leg = get_linear_derivative_dastrel(
        positions([(D1, "F", -0.5), (D2, "F", -0.5)]), prices, underlying, mapping)
    assert (long_leg == 0.0).all() and len(long_leg) == 2
    np.testing.assert_allclose(short_leg, [-0.5 * 30 / 4000, -0.5 * -25 / 4040])


def test_linear_decomposition_errors():
    mapping = {"F": "I"}
    one = positions([(D1, "F", 0.5)])
    with pytest.raises(KeyError):  # a priced derivative without an underlying
        get_linear_derivative_dastrel(one, PRICES[["F", "E"]], PRICES[["I"]], mapping)
    with pytest.raises(KeyError) as missing:  # an underlying without prices
        get_linear_derivative_dastrel(one, PRICES[["F"]], PRICES[["S"]], mapping)
    assert missing.value.args == ("I",)  # the key itself, as a lookup reports it
    with pytest.raises(KeyError, match="asset_prices must start at least one trading day before the first "
                                      "position date 2024-01-02"):  # no return on the first price date
        get_linear_derivative_dastrel(positions([(D0, "F", 0.5)]), PRICES[["F"]], PRICES[["I"]], mapping)
    with pytest.raises(TypeError, match="asset_weight"):
        get_linear_derivative_dastrel(one.to_frame(), PRICES[["F"]], PRICES[["I"]], mapping)
    with pytest.raises(TypeError, match="underlying_prices"):
        get_linear_derivative_dastrel(one, PRICES[["F"]], PRICES["I"], mapping)


@pytest.mark.parametrize("column, row, identifier", [("F", 1, "F"), ("I", 1, "I"), ("F", 0, "F")])
def test_zero_previous_price_is_missing_data(column, row, identifier):
    prices = PRICES.copy()
    prices.iloc[row, prices.columns.get_loc(column)] = 0.0
    held_on = DAYS[row + 1]
    with pytest.raises(MissingData) as raised:
        get_linear_derivative_dastrel(positions([(held_on, "F", -0.5)]), prices[["F"]], prices[["I"]], {"F": "I"})
    assert raised.value.label == "价格数据"
    assert raised.value.identifiers == [identifier]
    assert raised.value.dates == [DAYS[row]]
    weights, returns = holdings([(held_on, "F", A.FUTURES, -0.5, 0.0)])
    with pytest.raises(MissingData):
        get_daily_hedging_attribution(weights, returns, prices, holding_return([0.0] * 3), {"F": "I"}, True)


def test_zero_price_without_a_position_measured_from_it_is_kept():
    prices = PRICES.copy()
    prices.loc[D1, "F"] = 0.0  # nobody holds F on D2
    residual, long_leg, _ = get_linear_derivative_dastrel(positions([(D3, "F", 0.5)]), prices[["F"]],
                                                         prices[["I"]], {"F": "I"})
    assert np.isfinite(residual.to_numpy()).all()
    assert (residual.loc[[D1, D2], "F"] == 0.0).all()
    assert long_leg[D3] == pytest.approx(0.5 * 15 / 4000)


# ---------------------------------------------------------------------------------------------
# Daily hedging attribution


def stock_and_future(stock_weight, future_weight, day=D1):
    """A stock S and the future F on one day; the stock's return is its price return."""
    return holdings([(day, "S", A.STOCK, stock_weight, price_return(PRICES, day, "S")),
                     (day, "F", A.FUTURES, future_weight, price_return(PRICES, day, "F"))])


@pytest.mark.parametrize("stock_weight, future_weight, long_alpha, long_timing, short_alpha, short_timing", [
    (2.0, -1.0, 0.5, 0.5, 1.0, 0.0),   # ratio 2
    (0.5, -1.0, 1.0, 0.0, 0.5, 0.5),   # ratio 0.5
    (1.0, -1.0, 1.0, 0.0, 1.0, 0.0),   # ratio 1: fully hedged
    (1.0, 0.5, 0.0, 1.0, 1.0, 0.0),    # no short position: ratio +inf, all timing
    (0.0, -1.0, 1.0, 0.0, 0.0, 1.0),   # no long weight: ratio 0
    (0.0, 0.0, None, None, None, None),  # both sums 0: ratio missing, nothing hedged
])
def test_long_short_ratio_splits_the_legs(stock_weight, future_weight, long_alpha, long_timing,
                                          short_alpha, short_timing):
    weights, returns = stock_and_future(stock_weight, future_weight)
    holding = holding_return([0.02, 0.0, 0.0])
    result = get_daily_hedging_attribution(weights, returns, PRICES, holding, {"F": "I"}, False)
    assert list(result.columns) == ["F", "alpha_return", "market_timing_return", "other_return"]

    move = future_weight * underlying_move(PRICES, D1, "F", "I")
    long_leg = stock_weight * price_return(PRICES, D1, "S") + (move if future_weight >= 0 else 0.0)
    short_leg = move if future_weight < 0 else 0.0
    day = result.loc[D1]
    if long_alpha is None:
        assert day["alpha_return"] == 0.0 and day["market_timing_return"] == 0.0
    else:
        assert day["alpha_return"] == pytest.approx(long_leg * long_alpha + short_leg * short_alpha, abs=1e-15)
        assert day["market_timing_return"] == pytest.approx(long_leg * long_timing + short_leg * short_timing,
                                                            abs=1e-15)
        assert day["alpha_return"] + day["market_timing_return"] == pytest.approx(long_leg + short_leg, abs=1e-15)
    residual = future_weight * (price_return(PRICES, D1, "F") - underlying_move(PRICES, D1, "F", "I"))
    assert day["F"] == pytest.approx(residual, abs=1e-15)
    assert day.sum() == pytest.approx(0.02, abs=1e-15)
    assert (result.loc[[D2, D3]].drop(columns="other_return") == 0.0).all().all()

    through = get_daily_hedging_attribution(weights, returns, PRICES, holding, {"F": "I"}, True)
    assert list(through.columns) == ["F", "alpha_return", "other_return"]
    assert through.loc[D1, "alpha_return"] == pytest.approx(long_leg + short_leg, abs=1e-15)


def test_random_holdings_keep_the_identities():
    """Stocks, a future and an ETF on one index, a fund outside the legs, over three days."""
    rng = np.random.default_rng(5)
    rows = []
    for day in DAYS[1:]:
        rows += [(day, "S", A.STOCK, rng.uniform(0.2, 1.0), rng.normal(0, 0.02)),
                 (day, "T", A.STOCK, rng.uniform(-0.2, 0.5), rng.normal(0, 0.02)),
                 (day, "F", A.FUTURES, rng.uniform(-1.0, -0.1), 0.0),
                 (day, "E", A.FUND, rng.uniform(-0.3, 0.3), 0.0),
                 (day, "X", A.PUBLIC_FUND, rng.uniform(0.0, 0.3), rng.normal(0, 0.02))]
    weights, returns = holdings(rows)
    holding = holding_return(rng.normal(0, 0.02, 3))
    mapping = {"F": "I", "E": "I"}
    plain = get_daily_hedging_attribution(weights, returns, PRICES, holding, mapping, False)
    through = get_daily_hedging_attribution(weights, returns, PRICES, holding, mapping, True)

    legs = sum(w * (r if t == A.STOCK else underlying_move(PRICES, d, i, "I"))
               for d, i, t, w, r in rows if t != A.PUBLIC_FUND and d == D2)
    assert through.loc[D2, "alpha_return"] == pytest.approx(legs, abs=1e-15)
    np.testing.assert_allclose(plain["alpha_return"] + plain["market_timing_return"], through["alpha_return"],
                               atol=1e-15)
    for result in (plain, through):
        pd.testing.assert_index_equal(result.index, holding.index)
        np.testing.assert_allclose(result.sum(axis=1), holding, atol=1e-15)
        pd.testing.assert_series_equal(result["E"], plain["E"])


def test_dates_outside_the_holding_return_are_left_out_in_both_modes():
    weights, returns = holdings([(D1, "S", A.STOCK, 1.0, 0.01), (D1, "F", A.FUTURES, -0.5, 0.0),
                                 (D2, "S", A.STOCK, 1.0, 0.02), (D2, "F", A.FUTURES, -0.5, 0.0)])
    holding = holding_return([0.005, 0.0], days=[D2, D3])
    for brunelt in (False, True):
        result = get_daily_hedging_attribution(weights, returns, PRICES, holding, {"F": "I"}, brunelt)
        pd.testing.assert_index_equal(result.index, holding.index)
        assert result.loc[D3].drop("other_return").eq(0.0).all()
        assert result.loc[D2, "alpha_return"] != 0.0


def test_stock_only_day_and_missing_holding_return():
    weights, returns = holdings([(D1, "S", A.STOCK, 1.0, 0.01), (D2, "S", A.STOCK, 1.0, 0.02),
                                 (D2, "F", A.FUTURES, -0.5, 0.0)])
    holding = holding_return([0.012, np.nan, 0.003])
    plain = get_daily_hedging_attribution(weights, returns, PRICES, holding, {"F": "I"}, False)
    # Without a decomposed derivative on D1 there is no short leg: the stocks' return stays in "other".
    assert plain.loc[D1, "alpha_return"] == 0.0 and plain.loc[D1, "market_timing_return"] == 0.0
    assert plain.loc[D1, "other_return"] == pytest.approx(0.012)
    assert plain.loc[D2, "other_return"] == 0.0  # a missing holding return
    assert plain.loc[D3].tolist() == [0.0, 0.0, 0.0, 0.003]  # a day without positions
    through = get_daily_hedging_attribution(weights, returns, PRICES, holding, {"F": "I"}, True)
    assert through.loc[D1, "alpha_return"] == pytest.approx(0.01)


@pytest.mark.parametrize("mapping", [{}, {"F": "UNPRICED"}])
def test_nothing_to_decompose_gives_the_holding_return_as_other(mapping):
    weights, returns = stock_and_future(1.0, -0.5)
    holding = pd.Series([0.01, 0.02, 0.03], index=pd.DatetimeIndex(DAYS[1:], name="day"))
    result = get_daily_hedging_attribution(weights, returns, PRICES, holding, mapping, False)
    assert list(result.columns) == ["other"] and result.index.name == "date"
    np.testing.assert_array_equal(result["other"], holding)
    assert holding.index.name == "day"


def test_hedging_attribution_errors():
    weights, returns = stock_and_future(1.0, -0.5)
    holding = holding_return([0.0] * 3)
    with pytest.raises(KeyError, match="not in index"):  # a decomposed derivative without prices
        get_daily_hedging_attribution(weights, returns, PRICES[["I", "S"]], holding, {"F": "I"}, False)
    early, early_returns = stock_and_future(1.0, -0.5, day=D0)
    with pytest.raises(KeyError, match="asset_prices must start at least one trading day before"):
        get_daily_hedging_attribution(early, early_returns, PRICES, holding, {"F": "I"}, True)
    with pytest.raises(TypeError, match="weights"):
        get_daily_hedging_attribution(weights.reset_index(drop=True), returns, PRICES, holding, {"F": "I"}, False)
    with pytest.raises(TypeError, match="p_daily_holding_return"):
        get_daily_hedging_attribution(weights, returns, PRICES, holding.to_frame(), {"F": "I"}, False)
    with pytest.raises(TypeError):
        get_daily_hedging_attribution(weights, returns, PRICES, holding, {"F": "I"})
