"""Return decomposition and Brinson attribution of a sample portfolio against a stock index, then
Campisi and bond factor attribution of a sample bond portfolio against a bond index.

The portfolio holds stocks, bonds, funds and cash on the generated sample market. The return
decomposition splits its return by asset category against the index; the Brinson attribution
explains its stock sleeve industry by industry (Shenwan level 1). The bond portfolio holds a dozen
fixed-rate bonds against the sample's composite bond index: Campisi attribution splits its return
into income, treasury curve and spread; bond factor attribution reprices every bond day by day
into coupon, carry, interest-rate (by key rate), spread and residual returns, and splits the
spread return by sector and rating into allocation and selection.
"""
import time
import unicodedata

started = time.perf_counter()

import numpy as np
import pandas as pd

import movarex
from movarex import sample
from kestrum.analysis.benchmark import get_benchmark_daily_return, get_benchmark_weights
from kestrum.analysis.bond_factor.attribution import multiperiod_bond_factor_attribution
from kestrum.analysis.brinson.brinson import brinson_attribution
from kestrum.analysis.campisi import campisi
from kestrum.analysis.classification import classify_by_industry
from kestrum.analysis.context import analysis_context
from kestrum.analysis.dastrel import dastrel_analysis
from kestrum.analysis.velmora import get_velmora_from_context, prepare_virtual_holding
from kestrum.const import AssetType, BenchmarkType, BrinsonStandard
from kestrum.marketdata import index_weight_data
from kestrum.utils.pandas_util import shift1_by_trading_date

BENCHMARK = {"type": BenchmarkType.INDEX, "detail": "000300.XSHG", "name": "沪深300"}
BOND_INDEX, BOND_INDEX_NAME = "CB0001.INDX", "样本债券综合指数"
PERCENT = ("display.width", 120, "display.max_rows", 60, "display.unicode.east_asian_width", True,
           "display.float_format", lambda v: f"{v:.3%}")
SLEEVES = {  # asset type -> (share of net value, how many instruments)
    AssetType.STOCK: (0.62, 40),
    AssetType.BOND: (0.22, 6),
    AssetType.FUND: (0.06, 2),
    AssetType.PUBLIC_FUND: (0.06, 3),
    AssetType.CASH: (0.04, 1),
}


def sample_portfolio(market, position_dates, seed=7):
    """DailyWeights: a fixed mix of sleeves, instruments drawn at random, weights drifting a little."""
    rng = np.random.default_rng(seed)
    instruments = market.table("instruments")
    frames = []
    for asset_type, (share, count) in SLEEVES.items():
        if asset_type == AssetType.PUBLIC_FUND:
            ids = market.table("funds")["order_book_id"].to_numpy()
        elif asset_type == AssetType.BOND:  # bonds issued before the period that outlive it
            info = market.table("bond_basic_info")
            alive = (info["value_date"] < position_dates[0]) & (info["maturity_date"] > position_dates[-1])
            ids = info.loc[alive, "order_book_id"].to_numpy()
        else:
            ids = instruments.loc[instruments["asset_type"] == asset_type, "order_book_id"].to_numpy()
        chosen = rng.choice(ids, size=min(count, len(ids)), replace=False)
        raw = rng.uniform(0.5, 1.5, (len(position_dates), len(chosen)))
        raw *= np.exp(np.cumsum(rng.normal(0, 0.01, raw.shape), axis=0))
        index = pd.MultiIndex.from_product([position_dates, pd.Index(chosen), [asset_type]],
                                           names=["date", "order_book_id", "asset_type"])
        frames.append(pd.Series((share * raw / raw.sum(axis=1, keepdims=True)).ravel(), index=index, name="weight"))
    return pd.concat(frames).sort_index()


def display_width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def all_zero(node):
    return node["value"] == 0 and all(all_zero(child) for child in node["children"] or [])


def print_tree(nodes, depth=0, width=30):
    for node in nodes:
        if depth == 3 and all_zero(node):  # an asset category neither side holds
            continue
        label = "  " * depth + node["factor"]
        print(f"{label}{' ' * max(1, width - display_width(label))}{node['value']:>9.3%}")
        print_tree(node["children"] or [], depth + 1, width)


def industry_panels(weights, returns, dates):
    return classify_by_industry(weights, returns, dates, BrinsonStandard.SHENWAN)


def main():
    market = sample.market
    movarex.use_market(market)
    calendar = market.exchange_calendar
    position_dates = calendar[(calendar >= "2023-01-03") & (calendar <= "2023-06-29")]
    position_dates = pd.DatetimeIndex(position_dates, name="date")
    daily_weights = sample_portfolio(market, position_dates)
    print(f"sample portfolio: {daily_weights.index.get_level_values('order_book_id').nunique()} instruments, "
          f"{len(position_dates)} position dates, benchmark {BENCHMARK['name']} ({BENCHMARK['detail']})")

    with analysis_context.analysis():
        tree = dastrel_analysis(daily_weights, None, BENCHMARK, leverate_ratio=1.0)
        perf = get_velmora_from_context(daily_weights, BENCHMARK)  # the analysis's own object

        # Brinson on the stock sleeve, rescaled to a whole portfolio of stocks.
        weights, returns = perf.shifted_asset_weight, perf.asset_holding_return
        stocks = weights.index.get_level_values("asset_type") == AssetType.STOCK
        weights, returns = weights[stocks], returns[stocks]
        weights = weights / weights.groupby(level="date").transform("sum")
        p_weight, p_return = industry_panels(weights, returns, perf.dates)

        index_weights = get_benchmark_weights(BenchmarkType.INDEX, BENCHMARK["detail"],
                                              shift1_by_trading_date(perf.dates, right=False))
        index_holdings = prepare_virtual_holding(index_weights)
        b_weight, b_return = industry_panels(index_holdings["weight"], index_holdings["return"], perf.dates)
        brinson = brinson_attribution(p_weight, p_return, b_weight, b_return)

    first, last = perf.dates[0].date(), perf.dates[-1].date()
    print(f"\n收益分解 {first} ~ {last} (两边都未持有的资产类别从略)")
    print_tree(tree)

    effects = pd.DataFrame(brinson)
    effects = effects.loc[(effects["p_industry_weight"] > 0) | (effects["b_industry_weight"] > 0)]
    effects = effects.sort_values("p_industry_weight", ascending=False)
    effects.index.name = "行业"
    effects.columns = ["配置收益", "选股收益", "组合权重", "基准权重", "配置风险", "选股风险"]
    print(f"\nBrinson 归因 (股票部分, 申万一级行业) {first} ~ {last}")
    with pd.option_context(*PERCENT):
        print(effects)
    totals = effects.sum()
    print(f"\n合计: 配置收益 {totals['配置收益']:.3%}, 选股收益 {totals['选股收益']:.3%}, "
          f"配置风险 {totals['配置风险']:.3%}, 选股风险 {totals['选股风险']:.3%}")

    bond_part(market)
    print(f"\n(done in {time.perf_counter() - started:.1f} s)")


# bonds -----------------------------------------------------------------------------------------------
def bond_portfolio(market, position_dates, count=12, seed=3):
    """Weights (position dates by bonds) of fixed-rate bonds valued throughout, drifting a little."""
    info = market.table("bond_basic_info").set_index("order_book_id")
    valuations = market.table("bond_valuations")
    valued = valuations.loc[valuations["date"].between(position_dates[0], position_dates[-1])]
    days = valued.groupby("order_book_id")["date"].nunique()
    candidates = [b for b in days.index[days == days.max()] if info.loc[b, "coupon_method"] == "fixed_rate"]
    rng = np.random.default_rng(seed)
    chosen = rng.choice(candidates, size=min(count, len(candidates)), replace=False)
    raw = rng.uniform(0.5, 1.5, len(chosen)) * np.exp(np.cumsum(rng.normal(0, 0.01, (len(position_dates), len(chosen))), axis=0))
    return pd.DataFrame(raw / raw.sum(axis=1, keepdims=True), index=position_dates, columns=pd.Index(chosen, name="order_book_id"))


def print_percent(table):
    """A table of percentages, a missing value (such as the total's allocation) left blank."""
    with pd.option_context(*PERCENT):
        print(table.astype(float).to_string(na_rep=""))


def percent_rows(rows, columns):
    return pd.DataFrame(rows, columns=columns).set_index(columns[0])


def print_factors(items):
    rows = []
    for item in items:
        rows.append((item["factor"], item["portfolio"], item["benchmark"], item["active"]))
        for child in item.get("children") or []:
            rows.append(("  " + child["factor"], child["portfolio"], child["benchmark"], child["active"]))
    print_percent(percent_rows(rows, ["因子", "组合", "基准", "超额"]))


def print_spread(groups, label):
    rows = []
    for group in groups:
        rows.append((group["classification"], group["portfolio_weight"], group["benchmark_weight"],
                     group["allocation_return"], group["selection_return"], group["active_return"]))
        for child in group.get("children") or []:
            rows.append(("  " + child["classification"], child["portfolio_weight"], child["benchmark_weight"],
                         child["allocation_return"], child["selection_return"], child["active_return"]))
    print_percent(percent_rows(rows, [label, "组合权重", "基准权重", "配置收益", "选择收益", "超额收益"]))


def bond_part(market):
    bank = pd.DatetimeIndex(market.bank_calendar)
    in_window = (bank >= pd.Timestamp("2023-01-03")) & (bank <= pd.Timestamp("2023-06-29"))
    position_dates = pd.DatetimeIndex(bank[in_window], name="date")
    return_days = pd.DatetimeIndex(bank[(bank > position_dates[0]) & (bank <= pd.Timestamp("2023-06-30"))], name="date")
    weights = bond_portfolio(market, position_dates)
    returns = market.table("returns").pivot(index="date", columns="order_book_id", values="return")
    held = weights.set_axis(return_days[:len(weights)])  # a position earns the next bank day's return
    p_return = (held * returns.reindex(index=return_days, columns=weights.columns)).sum(axis=1)
    b_return = get_benchmark_daily_return(BenchmarkType.INDEX, BOND_INDEX, return_days)
    first, last = return_days[0].date(), return_days[-1].date()
    print(f"\n债券组合: {weights.shape[1]} 只固定利率债券, 基准 {BOND_INDEX_NAME} ({BOND_INDEX}), {first} ~ {last}")

    with analysis_context.analysis():
        b_weights = index_weight_data.get_bond_index_weight(BOND_INDEX, position_dates).fillna(0.0)
        p_terms, p_buckets = campisi.calc_portfolio_attribution_terms(weights.copy())
        b_terms, b_buckets = campisi.calc_portfolio_attribution_terms(b_weights)
        daily = campisi.daily_campisi_attribution(p_return, p_terms, b_return, b_terms)
        overall, _ = campisi.multiperiod_campisi_attribution(p_return, b_return, daily, p_buckets, b_buckets)
        bond_weights = weights.stack().reorder_levels(["order_book_id", "date"])
        result = multiperiod_bond_factor_attribution(bond_weights, p_return, BOND_INDEX)

    print(f"\nCampisi 归因 {first} ~ {last}")
    print_percent(overall)

    print(f"\n债券因子归因 {first} ~ {last}")
    print_factors(result["bond_factor_attribution"])
    spread = result["spread_return_attribution"]
    print("\n利差收益按行业 (行业之下为评级)")
    print_spread(spread["sector_credit"], "行业")
    print("\n利差收益按评级 (评级之下为行业)")
    print_spread(spread["credit_sector"], "评级")
    krd = result["krd_attribution"]
    print("\n关键期限 (组合): 久期与收益")
    print(pd.DataFrame({"久期": {k: f"{v:.3f}" for k, v in krd["krd_duration"].items()},
                        "收益": {k: f"{v:.3%}" for k, v in krd["krd_return"].items()}}).T)
    largest = sorted(result["bond_factor_individual_attribution"], key=lambda b: b["weight"], reverse=True)[:5]
    print("\n持仓最大的债券")
    print_percent(percent_rows([(f"{b['order_book_id']} {b['symbol']}", b["weight"], b["holding_return"],
                                 b["coupon_return"], b["interest_rate_return"], b["spread_return"]) for b in largest],
                               ["债券", "平均权重", "持有收益", "票息收益", "利率收益", "利差收益"]))


if __name__ == "__main__":
    main()
