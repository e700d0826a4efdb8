import numpy as np
import pandas as pd
import pytest

from kestrum.analysis import dastrel
from kestrum.analysis.dastrel import (_returns_decomposition_by_categories_of_assets as decompose,
                                      dastrel_by_category_of_assets, get_benchmark_category_weight_and_rtn)
from kestrum.const import AssetType, BenchmarkType
from kestrum.exceptions import AnalysisError
from movarex import Market, sample
from pandas_reference import carino_against_zero, decomposition
from pandas_reference import dastrel_analysis as decomposition_of_positions

STOCK, BOND, CASH = (AssetType.chinese(t) for t in (AssetType.STOCK, AssetType.BOND, AssetType.CASH))


# ---------------------------------------------------------------------------------------------
# helpers


def flatten(tree, depth=0):
    """[(depth, factor, value)] of a tree, checking the shape of every node on the way."""
    rows = []
    for node in tree:
        assert list(node) == ["factor", "value", "children"]
        assert isinstance(node["value"], float)
        rows.append((depth, node["factor"], node["value"]))
        if node["children"] is not None:
            rows += flatten(node["children"], depth + 1)
    return rows


def values(tree):
    """factor -> value over the whole tree."""
    return {factor: value for _, factor, value in flatten(tree)}


def assert_tree(tree, want, atol=1e-14):
    got = flatten(tree)
    assert [row[:2] for row in got] == [row[:2] for row in want]
    np.testing.assert_allclose([row[2] for row in got], [row[2] for row in want], rtol=1e-10, atol=atol)


def random_panels(seed, n_dates=60, categories=(STOCK, BOND, "场内基金")):
    rng = np.random.default_rng(seed)
    dates = pd.bdate_range("2024-01-02", periods=n_dates, name="date")
    columns = pd.Index(sorted(categories), name="industry")

    def panel(low, high):
        return pd.DataFrame(rng.uniform(low, high, (n_dates, len(columns))), index=dates, columns=columns)

    wp, wb = panel(0.0, 0.6), panel(0.0, 0.5)
    rp, rb = panel(-0.03, 0.03), panel(-0.03, 0.03)
    p = pd.Series(rng.normal(0.0005, 0.012, n_dates), index=dates, name="return")
    b = pd.Series(rng.normal(0.0003, 0.010, n_dates), index=dates, name="return")
    leverage = pd.Series(rng.uniform(1.0, 1.8, n_dates), index=dates)
    return wp, rp, wb, rb, p, b, leverage


# ---------------------------------------------------------------------------------------------
# the decomposition core


LEVERAGE_CASES = {
    "none": lambda lev: None,
    "scalar 2": lambda lev: 2.0,
    "float 0": lambda lev: 0.0,
    "int 0": lambda lev: 0,
    "series": lambda lev: lev,
    "series with a zero and a missing ratio": lambda lev: lev.where(
        ~lev.index.isin(lev.index[[3, 17]]), [0.0 if i == 3 else np.nan for i in range(len(lev))]),
}


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("leverage", list(LEVERAGE_CASES))
def test_tree_matches_the_decomposition_written_in_pandas(seed, leverage):
    wp, rp, wb, rb, p, b, lev = random_panels(seed)
    lev = LEVERAGE_CASES[leverage](lev)
    inputs = [wp, rp, wb, rb, p, b] + ([lev] if isinstance(lev, pd.Series) else [])
    copies = [x.copy() for x in inputs]
    tree = decompose(wp, rp, wb, rb, p, b, lev)
    assert_tree(tree, decomposition(wp, rp, wb, rb, p, b, lev))
    for given, copy in zip(inputs, copies):
        assert given.equals(copy)


@pytest.mark.parametrize("seed", range(8))
def test_tree_identities_on_random_inputs(seed):
    wp, rp, wb, rb, p, b, lev = random_panels(seed, n_dates=20 + 30 * seed)
    v = values(decompose(wp, rp, wb, rb, p, b, lev if seed % 2 else 1.5))
    assert v["总收益"] == pytest.approx(v["交易收益"] + v["杠杆收益"] + v["持仓收益"], abs=1e-14)
    assert v["总收益"] == pytest.approx((1 + p).prod() - 1, abs=1e-13)
    assert v["基准收益"] == pytest.approx((1 + b).prod() - 1, abs=1e-13)
    assert v["持仓收益"] == pytest.approx(v["超额收益"] + v["基准持仓收益"], abs=1e-14)
    assert v["基准持仓收益"] == pytest.approx(v["基准收益"] + v["穿透效应"], abs=1e-15)
    for k in wp.columns:
        assert v[f"{k}收益"] == v[f"{k}配置收益"] + v[f"{k}选择收益"]
    assert v["超额收益"] == pytest.approx(sum(v[f"{k}收益"] for k in wp.columns), abs=1e-15)


def test_leaves_have_no_children_and_inner_nodes_a_list():
    wp, rp, wb, rb, p, b, _ = random_panels(0, n_dates=5)
    tree = decompose(wp, rp, wb, rb, p, b, None)
    assert isinstance(tree, list) and len(tree) == 1
    inner = {"总收益", "持仓收益", "超额收益", "基准持仓收益", *(f"{k}收益" for k in wp.columns)}

    def walk(node):
        assert isinstance(node["children"], list) == (node["factor"] in inner), node["factor"]
        for child in node["children"] or []:
            walk(child)

    walk(tree[0])


def test_without_leverage_the_leverage_return_is_zero_and_trading_takes_the_rest():
    wp, rp, wb, rb, p, b, _ = random_panels(1, n_dates=10)
    v = values(decompose(wp, rp, wb, rb, p, b, None))
    cp = carino_against_zero(p)
    assert v["杠杆收益"] == 0.0
    assert v["交易收益"] == pytest.approx(((p - (wp * rp).sum(axis=1)) * cp).sum(), abs=1e-15)


def test_scalar_ratio_halves_the_weights_and_the_daily_leverage_return_is_half_the_return():
    wp, rp, wb, rb, p, b, _ = random_panels(2, n_dates=10)
    v = values(decompose(wp, rp, wb, rb, p, b, 2))
    halved = values(decompose(wp / 2, rp, wb, rb, p, b, None))
    assert v["持仓收益"] == pytest.approx(halved["持仓收益"], abs=1e-16)
    assert v["杠杆收益"] == pytest.approx(((p / 2) * carino_against_zero(p)).sum(), abs=1e-16)


def test_weights_below_one_put_the_rest_of_the_return_in_trading():
    dates = pd.bdate_range("2024-01-02", periods=1, name="date")
    panel = lambda v: pd.DataFrame({STOCK: [v]}, index=dates)  # noqa: E731
    p = pd.Series([0.01], index=dates)
    # 80% of the portfolio returned 1%, the missing 20% another 1% in total
    v = values(decompose(panel(0.8), panel(0.0125), panel(1.0), panel(0.01), p, p, None))
    assert v["持仓收益"] == pytest.approx(0.01, abs=1e-17)
    assert v["交易收益"] == pytest.approx(0.0, abs=1e-17)
    v = values(decompose(panel(0.8), panel(0.01), panel(1.0), panel(0.01), p, p, None))
    assert v["交易收益"] == pytest.approx(0.2 * 0.01, abs=1e-17)


def test_all_returns_zero_give_a_tree_of_zeros():
    wp, rp, wb, rb, p, b, lev = random_panels(3, n_dates=7)
    tree = decompose(wp, rp * 0, wb, rb * 0, p * 0, b * 0, lev)
    assert all(value == 0.0 for _, _, value in flatten(tree))


def test_panels_without_categories():
    dates = pd.bdate_range("2024-01-02", periods=3, name="date")
    empty = pd.DataFrame(index=dates, columns=pd.Index([], dtype=object), dtype=float)
    p = pd.Series([0.01, 0.02, -0.01], index=dates)
    tree = decompose(empty, empty, empty, empty, p, p, None)
    excess = tree[0]["children"][2]["children"][0]
    assert excess == {"factor": "超额收益", "value": 0.0, "children": []}
    v = values(tree)
    assert v["持仓收益"] == 0.0 and v["交易收益"] == pytest.approx((1 + p).prod() - 1, abs=1e-15)


def test_leverage_series_on_other_dates():
    wp, rp, wb, rb, p, b, lev = random_panels(4, n_dates=10)
    # dates beyond the analysis are ignored; an analysis date without a ratio has no leverage
    longer = pd.concat([lev, pd.Series([3.0], index=pd.DatetimeIndex(["2030-01-02"]))])
    assert_tree(decompose(wp, rp, wb, rb, p, b, longer), decomposition(wp, rp, wb, rb, p, b, lev))
    shorter = lev.drop(lev.index[[0, 5]])
    assert_tree(decompose(wp, rp, wb, rb, p, b, shorter),
                decomposition(wp, rp, wb, rb, p, b, lev.where(~lev.index.isin(lev.index[[0, 5]]))))


def test_cumulative_loss_beyond_total_is_an_analysis_error():
    wp, rp, wb, rb, p, b, _ = random_panels(5, n_dates=3)
    with pytest.raises(AnalysisError, match="组合日收益率小于负1, 无法分析"):
        decompose(wp, rp, wb, rb, p, pd.Series([-0.5, -0.9, -3.0], index=b.index), None)


@pytest.mark.parametrize("which, cut", [
    ("p", lambda x: x.iloc[1:]),
    ("b", lambda x: x.iloc[1:]),
    ("rp", lambda x: x.iloc[1:]),
    ("wb", lambda x: x.iloc[:, 1:]),
    ("rb", lambda x: x.iloc[:2, :1]),
], ids=["p dates", "b dates", "rp dates", "wb categories", "rb both"])
def test_inputs_on_other_axes_are_a_value_error(which, cut):
    wp, rp, wb, rb, p, b, _ = random_panels(6, n_dates=5)
    args = {"wp": wp, "rp": rp, "wb": wb, "rb": rb, "p": p, "b": b}
    args[which] = cut(args[which])
    with pytest.raises(ValueError, match="not aligned"):
        decompose(*args.values(), None)


def test_inputs_in_another_order_are_matched_by_label():
    wp, rp, wb, rb, p, b, lev = random_panels(7, n_dates=6)
    shuffled = rp.sample(frac=1, random_state=2)[rp.columns[::-1]]
    assert_tree(decompose(wp, shuffled, wb[wb.columns[::-1]], rb[::-1], p[::-1],
                          b.sample(frac=1, random_state=1), lev[::-1]),
                decomposition(wp, rp, wb, rb, p, b, lev))


@pytest.mark.parametrize("call", [
    lambda a: decompose(*a[:6]),
    lambda a: decompose(*a, None),
    lambda a: decompose(*a[:6], leverage=None),
    lambda a: decompose(*a[:6], "2"),  # a ratio is a number or a Series
], ids=["six arguments", "eight arguments", "unknown keyword", "text ratio"])
def test_call_errors(call):
    args = random_panels(0, n_dates=3)[:6] + (None,)
    with pytest.raises(TypeError):
        call(args)


# ---------------------------------------------------------------------------------------------
# benchmark category tables

CALENDAR = ["2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05"]
DATES = pd.DatetimeIndex(CALENDAR[1:], name="date")  # return days: each has a previous trading day
RETURNS = {"S1": [0.01, 0.02, -0.01], "S2": [0.03, -0.01, 0.0], "B1": [0.001, 0.002, 0.0005]}
HOLDING = {  # constituent weights as of 2024-01-02, carried forward
    "IDX1": 0.5 * np.array(RETURNS["S1"]) + 0.5 * np.array(RETURNS["S2"]),
    "IDX2": np.array(RETURNS["S1"]),
    "BIDX": np.array(RETURNS["B1"]),
}
YIELD_1Y = [0.021, 0.022, 0.0205]
IDX1_RETURN = HOLDING["IDX1"] + 0.001  # the index's own return: the holding return and more


@pytest.fixture
def market(use_market):
    instruments = [{"order_book_id": i, "type": "INDX", "asset_type": AssetType.INDEX, "symbol": i,
                    "index_type": "bond" if i == "BIDX" else "stock"} for i in HOLDING]
    instruments += [{"order_book_id": s, "type": "CS", "asset_type": AssetType.STOCK, "symbol": s}
                    for s in ("S1", "S2")]
    instruments += [{"order_book_id": "B1", "type": "Bond", "asset_type": AssetType.BOND, "symbol": "B1"}]
    weights = [("IDX1", "S1", 0.5), ("IDX1", "S2", 0.5), ("IDX2", "S1", 1.0), ("BIDX", "B1", 1.0)]
    return use_market(Market(
        CALENDAR,
        instruments=pd.DataFrame(instruments),
        returns=pd.DataFrame([(i, d, r) for i, rs in RETURNS.items() for d, r in zip(DATES, rs)],
                             columns=["order_book_id", "date", "return"]),
        index_weights=pd.DataFrame([(i, CALENDAR[0], s, w) for i, s, w in weights],
                                   columns=["index_id", "date", "order_book_id", "weight"]),
        yield_curve=pd.DataFrame({"date": CALENDAR, "1Y": [0.02] + YIELD_1Y}),
        prices=pd.DataFrame({"order_book_id": "IDX1", "date": CALENDAR,
                             "close": 1000 * np.cumprod(np.r_[1, 1 + IDX1_RETURN])}),
    ))


def yield_returns(annual):
    return (1 + np.asarray(annual)) ** (1 / 365) - 1


def expected_tables(weights, returns):
    """Every starting label at 0 (all asset types but bonds), then the benchmark's own columns."""
    labels = list(dict.fromkeys(AssetType.chinese(t) for t in AssetType.members() if t != AssetType.BOND))
    w = pd.DataFrame(0.0, index=DATES, columns=labels)
    r = pd.DataFrame(0.0, index=DATES, columns=labels)
    for label, value in weights.items():
        w[label] = float(value)
        r[label] = np.asarray(returns.get(label, 0.0), dtype=float)
    return w, r


BENCHMARK_CASES = {
    "stock index": (BenchmarkType.INDEX, "IDX1", {STOCK: 1}, {STOCK: HOLDING["IDX1"]}),
    "bond index": (BenchmarkType.INDEX, "BIDX", {BOND: 1}, {BOND: HOLDING["BIDX"]}),
    "yield curve": (BenchmarkType.YIELD_RATE, "YIELD1Y", {BOND: 1}, {BOND: yield_returns(YIELD_1Y)}),
    "interbank rate without rates": (BenchmarkType.YIELD_RATE, "SHIBOR3M", {BOND: 1}, {BOND: 0.0}),
    "two stock indexes": (BenchmarkType.MIXED_INDEX, {"IDX1": 0.6, "IDX2": 0.4}, {STOCK: 1},
                          {STOCK: 0.6 * HOLDING["IDX1"] + 0.4 * HOLDING["IDX2"]}),
    "stock and bond index": (BenchmarkType.MIXED_INDEX, {"IDX1": 0.8, "BIDX": 0.2}, {STOCK: 0.8, BOND: 0.2},
                             {STOCK: HOLDING["IDX1"], BOND: HOLDING["BIDX"]}),
    "member of weight 0 alone in its category": (BenchmarkType.MIXED_INDEX, {"BIDX": 0, "IDX2": 1},
                                                 {BOND: 0, STOCK: 1}, {BOND: 0.0, STOCK: HOLDING["IDX2"]}),
    "cash": (BenchmarkType.CASH, 0.0001, {CASH: 1}, {}),
}


@pytest.mark.parametrize("case", list(BENCHMARK_CASES))
def test_benchmark_category_tables(market, case):
    b_type, detail, weights, returns = BENCHMARK_CASES[case]
    got_w, got_r = get_benchmark_category_weight_and_rtn(b_type, detail, DATES)
    want_w, want_r = expected_tables(weights, returns)
    pd.testing.assert_frame_equal(got_w, want_w, check_like=True)
    pd.testing.assert_frame_equal(got_r, want_r, check_like=True, rtol=1e-12, atol=1e-16)
    assert list(got_w.columns) == list(got_r.columns)
    assert (BOND in got_w.columns) == (BOND in weights)
    if BOND in weights:
        assert got_w.columns[-1] == BOND
    assert got_w.index is DATES or got_w.index.equals(DATES) and got_w.index.name == "date"


@pytest.mark.parametrize("case", ["stock index", "bond index", "yield curve", "two stock indexes"])
def test_benchmark_category_tables_read_yyyymmdd_dates(market, case):
    b_type, detail, *_ = BENCHMARK_CASES[case]
    as_integers = [int(d.strftime("%Y%m%d")) for d in DATES]
    for got, want in zip(get_benchmark_category_weight_and_rtn(b_type, detail, as_integers),
                         get_benchmark_category_weight_and_rtn(b_type, detail, DATES)):
        pd.testing.assert_frame_equal(got, want, check_names=False, check_freq=False)


def test_benchmark_holding_return_is_matched_by_date(market, monkeypatch):
    # a getter answer lacking a date leaves that date missing rather than shifting the others
    partial = pd.Series(HOLDING["IDX1"][[0, 2]], index=DATES[[0, 2]], name="return")
    monkeypatch.setattr(dastrel, "get_index_holding_return", lambda order_book_id, dates: partial)
    _, returns = get_benchmark_category_weight_and_rtn(BenchmarkType.INDEX, "IDX1", DATES)
    np.testing.assert_array_equal(returns[STOCK], [HOLDING["IDX1"][0], np.nan, HOLDING["IDX1"][2]])


@pytest.mark.parametrize("answer, category", [(["bond"], BOND), ("", STOCK), (np.bool_(True), BOND), (0, STOCK)],
                         ids=["truthy list", "empty text", "numpy true", "zero"])
def test_index_category_follows_the_truth_of_the_bond_index_test(market, monkeypatch, answer, category):
    monkeypatch.setattr(dastrel, "maybe_bond_index", lambda order_book_id: answer)
    weights, _ = get_benchmark_category_weight_and_rtn(BenchmarkType.INDEX, "IDX1", DATES)
    assert (weights[category] == 1.0).all()


def test_unknown_benchmark_type_is_not_implemented_and_fetches_nothing(market, monkeypatch):
    def fetch(*args):
        raise AssertionError("fetched")

    for name in ("get_index_holding_return", "get_yield_daily_returns", "maybe_bond_index"):
        monkeypatch.setattr(dastrel, name, fetch)
    with pytest.raises(NotImplementedError) as raised:
        get_benchmark_category_weight_and_rtn("index_plus", "IDX1", DATES)
    assert raised.value.args == ("index_plus",)


class Text(str):
    pass


@pytest.mark.parametrize("value, type_name", [(None, "NoneType"), (Text("index"), "Text"), (b"index", "bytes")])
def test_benchmark_type_must_be_a_str(market, value, type_name):
    message = f"Argument 'benchmark_type' has incorrect type (expected str, got {type_name})"
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        get_benchmark_category_weight_and_rtn(value, "IDX1", DATES)
    message = message.replace("benchmark_type", "b_type")
    weights = pd.Series([1.0], index=pd.MultiIndex.from_tuples(
        [(DATES[0], "S1", AssetType.STOCK)], names=["date", "order_book_id", "asset_type"]))
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        dastrel_by_category_of_assets(weights, weights, value, "IDX1", None, None, DATES)


# ---------------------------------------------------------------------------------------------
# decomposition of holdings by asset category


def holdings(rows):
    """Shifted weights and returns from (date position, order_book_id, asset_type, weight) rows."""
    index = pd.MultiIndex.from_tuples([(DATES[t], i, a) for t, i, a, _ in rows],
                                      names=["date", "order_book_id", "asset_type"])
    weights = pd.Series([w for *_, w in rows], index=index, name="weight")
    returns = pd.Series([RETURNS[i][t] for t, i, _, _ in rows], index=index, name="return")
    return weights, returns


def daily(values):
    return pd.Series(values, index=DATES, name="return")


def test_stocks_and_bonds_against_a_stock_index(market):
    rows = [(t, i, a, 0.5) for t in range(3) for i, a in (("S1", AssetType.STOCK), ("B1", AssetType.BOND))]
    weights, returns = holdings(rows)
    p = daily(0.5 * np.array(RETURNS["S1"]) + 0.5 * np.array(RETURNS["B1"]))
    b = daily(HOLDING["IDX1"])
    tree = dastrel_by_category_of_assets(weights, returns, BenchmarkType.INDEX, "IDX1", p, b, DATES)
    v = values(tree)

    categories = [node["factor"] for node in tree[0]["children"][2]["children"][0]["children"]]
    labels = sorted({*expected_tables({}, {})[0].columns, BOND})
    assert categories == [f"{k}收益" for k in labels]  # every label, ascending
    cp, cb = carino_against_zero(p), carino_against_zero(b)
    # bonds are held by the portfolio alone: no allocation, the linked bond holding as selection
    assert v[f"{BOND}配置收益"] == 0.0
    assert v[f"{BOND}选择收益"] == pytest.approx((0.5 * np.array(RETURNS["B1"]) * cp).sum(), abs=1e-16)
    assert v[f"{STOCK}配置收益"] == pytest.approx((-0.5 * b * cb).sum(), abs=1e-16)
    for label in set(labels) - {BOND, STOCK}:
        assert v[f"{label}收益"] == v[f"{label}配置收益"] == v[f"{label}选择收益"] == 0.0
    assert v["持仓收益"] == pytest.approx(v["超额收益"] + v["基准持仓收益"], abs=1e-15)
    assert v["穿透效应"] == pytest.approx(0.0, abs=1e-15)
    assert v["交易收益"] == pytest.approx(0.0, abs=1e-15)


def test_category_of_the_benchmark_alone_and_a_date_without_holdings(market):
    weights, returns = holdings([(0, "B1", AssetType.BOND, 1.0), (2, "B1", AssetType.BOND, 1.0)])
    p, b = daily([0.001, 0.0, 0.0005]), daily(HOLDING["IDX2"])
    tree = dastrel_by_category_of_assets(weights, returns, BenchmarkType.INDEX, "IDX2", p, b, DATES,
                                         leverage_ratio=None)
    v = values(tree)
    assert v[f"{STOCK}选择收益"] == 0.0
    assert v[f"{STOCK}配置收益"] == pytest.approx((-b * carino_against_zero(b)).sum(), abs=1e-16)
    assert v["持仓收益"] == pytest.approx(v["超额收益"] + v["基准持仓收益"], abs=1e-15)


# ---------------------------------------------------------------------------------------------
# the analysis entry


def position_weights(rows):
    """DailyWeights from (position date, order_book_id, asset_type, weight) rows."""
    index = pd.MultiIndex.from_tuples([(pd.Timestamp(d), i, a) for d, i, a, _ in rows],
                                      names=["date", "order_book_id", "asset_type"])
    return pd.Series([w for *_, w in rows], index=index, name="weight").sort_index()


MIX = [(d, i, a, w) for d in CALENDAR[:3]
       for i, a, w in (("S1", AssetType.STOCK, 0.6), ("B1", AssetType.BOND, 0.4))]
MIX_RETURN = 0.6 * np.array(RETURNS["S1"]) + 0.4 * np.array(RETURNS["B1"])
INDEX_BENCHMARK = {"type": BenchmarkType.INDEX, "detail": "IDX1"}
CASH_BENCHMARK = {"type": BenchmarkType.CASH, "detail": 0.0}


def direct_tree(rows, daily_return, leverage_ratio=None, benchmark_type=BenchmarkType.CASH, detail=0.0,
                b_daily=np.zeros(3)):
    """The decomposition of holdings already moved to their return day."""
    weights, returns = holdings([(CALENDAR.index(d), i, a, w) for d, i, a, w in rows])
    return dastrel_by_category_of_assets(weights, returns, benchmark_type, detail, daily(daily_return),
                                         daily(b_daily), DATES, leverage_ratio)


@pytest.mark.parametrize("leverage", [None, 2.0, [1.0, 2.0, 0.0]], ids=["none", "scalar", "series"])
def test_entry_decomposes_the_holdings_of_the_analysis(market, analysis, leverage):
    given = pd.Series(leverage) if isinstance(leverage, list) else leverage
    tree = dastrel.dastrel_analysis(position_weights(MIX), None, CASH_BENCHMARK, leverate_ratio=given)
    if isinstance(leverage, list):  # relabelled in place with the return days
        pd.testing.assert_index_equal(given.index, DATES, check_names=False)
        leverage = pd.Series(leverage, index=DATES)
    assert_tree(tree, flatten(direct_tree(MIX, MIX_RETURN, leverage)))
    v = values(tree)
    assert v["总收益"] == pytest.approx(np.prod(1 + MIX_RETURN) - 1, abs=1e-15)
    assert v["基准收益"] == 0.0


def test_entry_against_a_stock_index(market, analysis):
    p = pd.Series(MIX_RETURN + 0.0001, index=DATES, name="return")  # the caller's own daily return
    tree = dastrel.dastrel_analysis(position_weights(MIX), p, INDEX_BENCHMARK)
    v = values(tree)
    assert v["总收益"] == pytest.approx(np.prod(1 + p) - 1, abs=1e-15)
    assert v["交易收益"] == pytest.approx((0.0001 * carino_against_zero(p)).sum(), abs=1e-15)
    assert v["持仓收益"] == pytest.approx(v["超额收益"] + v["基准持仓收益"], abs=1e-15)
    assert v["基准持仓收益"] == pytest.approx(v["基准收益"] + v["穿透效应"], abs=1e-15)
    assert v["基准收益"] == pytest.approx(np.prod(1 + IDX1_RETURN) - 1, abs=1e-13)
    cb = carino_against_zero(pd.Series(IDX1_RETURN))
    assert v["穿透效应"] == pytest.approx(-(0.001 * cb).sum(), abs=1e-15)


def test_second_call_in_an_analysis_decomposes_the_first_holdings(market, analysis):
    first = dastrel.dastrel_analysis(position_weights(MIX), None, CASH_BENCHMARK)
    other = [(d, "S2", AssetType.STOCK, 1.0) for d in CALENDAR[:3]]
    again = dastrel.dastrel_analysis(position_weights(other), None, CASH_BENCHMARK, 3.0)
    assert again == first



@pytest.fixture(scope="module")
def sample_market():
    return sample.build(seed=6, n_stocks=40, n_bonds=8, n_funds=4, start="2023-01-01", end="2023-04-30")


@pytest.mark.parametrize("benchmark", [
    {"type": BenchmarkType.MIXED_INDEX, "detail": {"000300.XSHG": 0.6, "000905.XSHG": 0.2, "CB0001.INDX": 0.2}},
    {"type": BenchmarkType.INDEX, "detail": "CB0001.INDX"},
    {"type": BenchmarkType.CASH, "detail": 0.0001},
], ids=["stock and bond indexes", "bond index", "cash"])
def test_entry_on_the_sample_market_matches_the_analysis_written_in_pandas(sample_market, use_market, analysis,
                                                                          benchmark):
    # A few holdings of every asset type over 40 position dates; the bond index is valued on a
    # bank-only day among them.
    use_market(sample_market)
    held = sample_market.table("instruments").groupby("asset_type").head(3)[["order_book_id", "asset_type"]]
    funds = sample_market.table("funds")["order_book_id"].head(2)
    held = pd.concat([held, pd.DataFrame({"order_book_id": funds, "asset_type": AssetType.PUBLIC_FUND})])
    days = pd.DatetimeIndex(sample_market.exchange_calendar[5:45], name="date")
    index = pd.MultiIndex.from_arrays([np.repeat(days, len(held)), np.tile(held["order_book_id"], len(days)),
                                       np.tile(held["asset_type"], len(days))],
                                      names=["date", "order_book_id", "asset_type"])
    rng = np.random.default_rng(7)
    weights = pd.Series(rng.uniform(0.0, 2.0 / len(held), len(index)), index=index).sort_index()
    leverage = pd.Series(rng.uniform(1.0, 1.5, len(days)))
    want = decomposition_of_positions(weights, benchmark, leverage)
    assert_tree(dastrel.dastrel_analysis(weights, None, benchmark, leverage), want, atol=1e-13)

def test_entry_reads_the_performance_module_at_each_call(market, analysis, monkeypatch):
    from kestrum.analysis import velmora

    calls = []
    real = velmora.get_velmora_from_context
    monkeypatch.setattr(velmora, "get_velmora_from_context", lambda *args: calls.append(args) or real(*args))
    dastrel.dastrel_analysis(position_weights(MIX), None, CASH_BENCHMARK, 1.5, None)
    assert len(calls) == 1
    weights, info, daily_returns, special, leverage = calls[0]
    assert info is CASH_BENCHMARK and daily_returns is None and special is None and leverage == 1.5


def test_entries_call_through_the_module_with_the_documented_arguments(market, analysis, monkeypatch):
    from kestrum.analysis import velmora

    class Perf:
        """Records the order in which the entry reads the performance object."""
        def __init__(self, real):
            self.real, self.reads = real, []

        def __getattr__(self, name):
            self.reads.append(name)
            return getattr(self.real, name)

    real_get = velmora.get_velmora_from_context
    perf = []
    monkeypatch.setattr(velmora, "get_velmora_from_context", lambda *a: perf.append(Perf(real_get(*a))) or perf[0])
    calls = {}

    def record(name):
        real = getattr(dastrel, name)
        monkeypatch.setattr(dastrel, name, lambda *a, **k: calls.setdefault(name, (a, k)) and real(*a, **k))

    for name in ("dastrel_by_category_of_assets", "get_benchmark_category_weight_and_rtn",
                 "_returns_decomposition_by_categories_of_assets"):
        record(name)
    dastrel.dastrel_analysis(position_weights(MIX), None, INDEX_BENCHMARK, 2.0)

    assert perf[0].reads == ["shifted_asset_weight", "asset_holding_return", "benchmark_type", "benchmark_detail",
                             "portfolio_daily_return", "benchmark_daily_return", "dates", "shifted_leverage_ratio"]
    args, kwargs = calls["dastrel_by_category_of_assets"]
    assert len(args) == 7 and kwargs == {"leverage_ratio": 2.0}
    assert calls["get_benchmark_category_weight_and_rtn"][0][:2] == (BenchmarkType.INDEX, "IDX1")
    assert calls["get_benchmark_category_weight_and_rtn"][1] == {}
    args, kwargs = calls["_returns_decomposition_by_categories_of_assets"]
    assert len(args) == 7 and kwargs == {} and args[6] == 2.0


class Info(dict):
    pass


@pytest.mark.parametrize("info, error", [
    (None, TypeError),
    (Info(CASH_BENCHMARK), TypeError),
    ({"type": "index_plus", "detail": "IDX1"}, "基准格式有误: "),
    ({"type": BenchmarkType.MIXED_INDEX, "detail": {"IDX1": 0.5, "IDX2": 0.4}}, "混合指数基准权重之和不为100%"),
], ids=["None", "dict subclass", "unknown type", "mixed weights"])
def test_entry_benchmark_description_errors(market, analysis, info, error):
    from kestrum.exceptions import InvalidInput

    if isinstance(error, str):
        with pytest.raises(InvalidInput, match=error):
            dastrel.dastrel_analysis(position_weights(MIX), None, info)
    else:
        with pytest.raises(error):
            dastrel.dastrel_analysis(position_weights(MIX), None, info)


@pytest.mark.parametrize("call", [
    lambda w: dastrel.dastrel_analysis(w, None),
    lambda w: dastrel.dastrel_analysis(w, None, CASH_BENCHMARK, None, None, None),
    lambda w: dastrel.dastrel_analysis(w, None, CASH_BENCHMARK, leverage_ratio=None),
    lambda w: dastrel.dastrel_analysis(w, None, CASH_BENCHMARK, daily_returns=None),
], ids=["two arguments", "six arguments", "unknown keyword", "given twice"])
def test_entry_call_errors(market, analysis, call):
    with pytest.raises(TypeError):
        call(position_weights(MIX))
