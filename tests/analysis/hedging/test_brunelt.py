import pandas as pd
import pytest

from kestrum.analysis.hedging.brunelt import equity_brunelt, get_derivatives_underlying_index
from kestrum.const import AssetType as A
from movarex import Market

DAYS = pd.to_datetime(["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"])
D0, D1, D2, D3 = DAYS
LEVELS = ["date", "order_book_id", "asset_type"]


@pytest.fixture
def market(use_market):
    instruments = pd.DataFrame([
        {"order_book_id": "IDX", "type": "INDX", "asset_type": A.INDEX},
        {"order_book_id": "IF1", "type": "Future", "asset_type": A.FUTURES, "underlying_order_book_id": "IDX"},
        {"order_book_id": "IF2", "type": "Future", "asset_type": A.FUTURES, "underlying_order_book_id": "IDX"},
        {"order_book_id": "IO1", "type": "option", "asset_type": A.OPTION, "underlying_order_book_id": "IF1"},
        {"order_book_id": "CU1", "type": "Future", "asset_type": A.FUTURES},  # a commodity: no underlying
        {"order_book_id": "SF1", "type": "Future", "asset_type": A.FUTURES, "underlying_order_book_id": "A"},
        {"order_book_id": "NF1", "type": "Future", "asset_type": A.FUTURES, "underlying_order_book_id": "GONE"},
        {"order_book_id": "EF1", "type": "Future", "asset_type": A.FUTURES, "underlying_order_book_id": ""},
        {"order_book_id": "OX1", "type": "option", "asset_type": A.OPTION, "underlying_order_book_id": "IDX"},
        {"order_book_id": "OS1", "type": "option", "asset_type": A.OPTION, "underlying_order_book_id": "SF1"},
        {"order_book_id": "ETF", "type": "ETF", "asset_type": A.FUND, "underlying_order_book_id": "IDX"},
        {"order_book_id": "A", "type": "CS", "asset_type": A.STOCK},
        {"order_book_id": "B", "type": "CS", "asset_type": A.STOCK},
        {"order_book_id": "C", "type": "CS", "asset_type": A.STOCK},
    ]).assign(symbol="x")
    # IDX holds A and B from D1; on D2 it drops A and takes in C. No weights on D0.
    index_weights = pd.DataFrame({"index_id": "IDX", "date": [D1, D1, D2, D2],
                                  "order_book_id": ["A", "B", "B", "C"], "weight": [0.6, 0.4, 0.5, 0.5]})
    return use_market(Market(DAYS, instruments=instruments, index_weights=index_weights))


def weights_of(rows):
    index = pd.MultiIndex.from_tuples([(d, i, t) for d, i, t, _ in rows], names=LEVELS)
    return pd.Series([w for *_, w in rows], index=index, dtype=float)


def expected(rows):
    return weights_of([(d, i, A.STOCK, w) for d, i, w in rows]).sort_index()


@pytest.mark.parametrize("identifiers, mapped", [
    (["IF1", "IO1", "CU1", "SF1", "NF1", "EF1", "OX1", "OS1", "ETF", "A", "IDX", "UNKNOWN", "IF1"],
     {"IF1": "IDX", "IO1": "IDX"}),
    (("IO1", "IF2"), {"IO1": "IDX", "IF2": "IDX"}),
    ([], {}),
])
def test_index_underlyings_of_futures_and_of_options_on_them(market, identifiers, mapped):
    result = get_derivatives_underlying_index(identifiers)
    assert result == mapped and list(result) == list(mapped)


def test_look_through_follows_the_index_over_a_rebalance(market):
    """A short hedge held over the rebalance: each date spreads over that date's constituents."""
    weights = weights_of([(D1, "IF1", A.FUTURES, -0.2), (D2, "IF1", A.FUTURES, -0.2),
                          (D3, "IF1", A.FUTURES, -0.1)])
    result = equity_brunelt(weights, {"IF1": "IDX"})
    pd.testing.assert_series_equal(result, expected([
        (D1, "A", -0.12), (D1, "B", -0.08), (D2, "B", -0.1), (D2, "C", -0.1), (D3, "B", -0.05),
        (D3, "C", -0.05)]), rtol=1e-12)


def test_direct_and_looked_through_stocks_add_up(market):
    weights = weights_of([
        (D0, "IF1", A.FUTURES, 0.3),      # the index has no weights yet: nothing
        (D0, "A", A.STOCK, 0.1),
        (D1, "A", A.STOCK, 0.05),
        (D1, "IO1", A.OPTION, 0.05),      # A: 0.05 + 0.05 x 0.6
        (D1, "IF1", A.FUTURES, 0.1),      # two derivatives on one index add up
        (D1, "BOND", A.BOND, 0.5), (D1, "HK", A.HK_STOCK, 0.1), (D1, "CNY", A.CASH, 0.2),
        (D1, "CU1", A.FUTURES, 0.4),      # not a key of the map
        (D2, "C", A.STOCK, 0.2),          # IO1 and IF1 not held on D2
    ])
    result = equity_brunelt(weights, {"IO1": "IDX", "IF1": "IDX"})
    pd.testing.assert_series_equal(result, expected([
        (D0, "A", 0.1), (D1, "A", 0.05 + 0.05 * 0.6 + 0.1 * 0.6), (D1, "B", 0.05 * 0.4 + 0.1 * 0.4),
        (D2, "C", 0.2)]), rtol=1e-12)


def test_nothing_to_look_through(market):
    others = weights_of([(D1, "BOND", A.BOND, 0.5), (D1, "IF1", A.FUTURES, 0.1)])
    assert equity_brunelt(others, {}) is None
    stocks = weights_of([(D2, "B", A.STOCK, 0.1), (D1, "C", A.STOCK, 0.2), (D1, "C", A.STOCK, 0.1),
                         (D1, "BOND", A.BOND, 0.5)])
    pd.testing.assert_series_equal(equity_brunelt(stocks, {}), expected([(D1, "C", 0.3), (D2, "B", 0.1)]))
    # A map entry always gives a part, even one without any surviving date.
    unweighted = equity_brunelt(weights_of([(D0, "IF1", A.FUTURES, 0.1)]), {"IF1": "IDX"})
    assert unweighted is not None and unweighted.empty


def test_look_through_errors(market):
    weights = weights_of([(D1, "IF1", A.FUTURES, 0.1), (D1, "SF1", A.FUTURES, 0.1)])
    with pytest.raises(AssertionError, match="^A$"):
        equity_brunelt(weights, {"IF1": "IDX", "SF1": "A"})
    with pytest.raises(KeyError):
        equity_brunelt(weights, {"IF2": "IDX"})
    with pytest.raises(AttributeError):
        equity_brunelt(weights, None)
    with pytest.raises(TypeError, match="weights"):
        equity_brunelt(weights.to_frame(), {"IF1": "IDX"})
