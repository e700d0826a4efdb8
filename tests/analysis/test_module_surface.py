"""What each extension module holds once loaded, what its functions call through, and the
signatures it shows at run time."""
import ast
import importlib
import inspect
import pathlib

import pandas as pd
import pytest

LOADED_FROM_ELSEWHERE = {
    "kestrum.analysis.linking": set(),
    "kestrum.analysis.tirvesh": set(),
    "kestrum.analysis.plonvar": set(),
    "kestrum.analysis.benchmark": {
        "pd", "movarex", "AssetType", "BenchmarkType", "MongoCollections", "index_weight_data",
        "daily_return_data", "calendar_data", "maybe_bond", "maybe_bond_index", "append_level_in_multi_index",
        "maybe_reindex", "shift1_by_trading_date", "BenchmarkDateSeriesCache", "benchmark_cache_factory",
        "logger", "assert_sequence_equal",
    },
    "kestrum.analysis.velmora": {
        "pd", "movarex", "get_benchmark_daily_return", "get_benchmark_daily_return_live",
        "get_benchmark_daily_holding_return", "get_benchmark_daily_holding_return_live", "analysis_context",
        "daily_return_data", "shift1_by_trading_date", "AssetType", "BenchmarkType", "InvalidInput",
    },
    "kestrum.analysis.classification": {
        "partial", "defaultdict", "pd", "movarex", "AssetType", "BrinsonStandard", "calendar_data",
        "industry_data", "MissingData",
    },
    "kestrum.analysis.dastrel": {
        "pd", "np", "linking_coef", "AssetType", "BenchmarkType", "classify_by_asset_type",
        "get_index_holding_return", "get_yield_daily_returns", "maybe_bond_index", "bhb_attribution",
    },
    "kestrum.analysis.brinson.brinson": {"linking_coef", "bhb_attribution"},
    "kestrum.analysis.stock_factor.zantor": {
        "pd", "movarex", "STYLE_FACTORS", "COUNTRY_FACTORS", "MissingData", "assert_index_equal", "StockFactorModel",
    },
    "kestrum.analysis.stock_factor.quobin": {
        "get_benchmark_weights", "prepare_virtual_holding", "factor_equity_daily_attribution",
        "shift1_by_trading_date", "AssetType", "BenchmarkType", "StockFactorModel", "MongoCollections",
        "BarraIndustryMapping", "benchmark_cache_factory", "BenchmarkDateSeriesCache", "logger",
        "assert_sequence_equal", "is_debug_on", "assert_every_element_equal",
    },
    "kestrum.analysis.stock_factor.molvane": {"pd", "movarex", "linking_coef", "StockFactorModel"},
    "kestrum.analysis.stock_factor.sensitivity": {
        "relativedelta", "sm", "movarex", "get_risk_free_rate", "StockFactorModel",
    },
    "kestrum.analysis.stock_factor.risk": {"pd", "np", "movarex"},
    "kestrum.analysis.hedging.hedging": {"pd", "AssetType"},
    "kestrum.analysis.hedging.brunelt": {
        "pd", "movarex", "AssetType", "instruments_data", "index_weight_data", "append_level_in_multi_index",
    },
    "kestrum.analysis.bond_factor.convertible": {"pd", "movarex"},
    "kestrum.analysis.campisi.campisi": {
        "pd", "np", "interp1d", "movarex", "linking_coef", "calc_tirvesh_attribution", "credit_sector_score",
        "MissingData", "bond_data",
    },
    "kestrum.analysis.bond_factor.attribution": {
        "calendar", "time", "defaultdict", "pd", "np", "interp1d", "relativedelta", "linking_coef",
        "analysis_context", "get_benchmark_daily_return", "NoData", "InvalidInput", "calc_tirvesh_attribution",
        "get_cache_mongo_database", "index_weight_data", "credit_sector_score", "MongoCollections", "movarex",
    },
}

DEFINED_HERE = {
    "kestrum.analysis.linking": {"linking_coef"},
    "kestrum.analysis.tirvesh": {"bhb_attribution", "calc_tirvesh_attribution"},
    "kestrum.analysis.plonvar": {"credit_sector_score"},
    "kestrum.analysis.benchmark": {
        "_get_index_returns", "get_yield_daily_returns", "get_index_weights", "get_benchmark_weights",
        "get_index_holding_return", "get_index_holding_return_live", "get_benchmark_daily_return",
        "get_benchmark_daily_return_live", "get_benchmark_daily_holding_return",
        "get_benchmark_daily_holding_return_live", "mongodb_cache_decorator", "_construct_cache",
    },
    "kestrum.analysis.velmora": {
        "checked_benchmark_info", "prepare_virtual_holding", "_compute_by_asset_type", "_virtual_holding_map",
        "_virtual_holding_map_for_live", "Velmora", "get_velmora_from_context",
    },
    "kestrum.analysis.classification": {
        "INDUSTRY_DEFAULT", "TransactionType", "AssetClass", "FutureProductType", "FundType",
        "ASSET_TRANSACTION_TYPE_MAP", "ASSET_CLASS_MAP", "FUTURE_PRODUCT_ASSET_CLASS_MAP",
        "FUND_TYPE_ASSET_CLASS_MAP", "get_asset_cn_name", "asset_type_2_transaction_type", "get_asset_class",
        "_get_industry_for_nation", "_get_industry_for_futures", "get_industry_for_nation",
        "get_industry_for_futures", "get_bond_sector", "_compute", "_class_by_asset_type", "_try_fill_cash",
        "classify_by_asset_type", "classify_by_transaction_type", "_stock_industry", "_asset_class_industry",
        "_industry_from_instruments", "classify_by_industry",
    },
    "kestrum.analysis.dastrel": {
        "NaN", "_returns_decomposition_by_categories_of_assets", "dastrel_analysis",
        "dastrel_by_category_of_assets", "get_benchmark_category_weight_and_rtn",
    },
    "kestrum.analysis.brinson.brinson": {"brinson_attribution"},
    "kestrum.analysis.stock_factor.zantor": {"factor_equity_daily_attribution", "_safe_multiply"},
    "kestrum.analysis.stock_factor.quobin": {
        "store_mapping", "coll_name_mapping", "_construct_impl", "_construct_store", "_construct_store_v2",
        "_construct_store_citics2019", "_construct_store_v2_citics2019", "mongodb_cache_decorator",
        "_get_stock_index_factor_and_rtn_impl", "get_stock_index_factor_and_rtn",
        "get_stock_index_factor_and_rtn_v2", "get_stock_index_factor_and_rtn_live",
        "get_stock_index_factor_and_rtn_v2_live",
    },
    "kestrum.analysis.stock_factor.molvane": {
        "molvane_attribution", "molvane_attribution_live", "molvane_attribution_impl",
    },
    "kestrum.analysis.stock_factor.sensitivity": {"sensitivity_analysis", "get_factor_return"},
    "kestrum.analysis.stock_factor.risk": {"YIELD_CURVE_TENORS", "get_risk_free_rate"},
    "kestrum.analysis.hedging.hedging": {"get_linear_derivative_dastrel", "get_daily_hedging_attribution"},
    "kestrum.analysis.hedging.brunelt": {"get_derivatives_underlying_index", "equity_brunelt"},
    "kestrum.analysis.bond_factor.convertible": {"calc_convertible_attribution_terms"},
    "kestrum.analysis.campisi.campisi": {
        "chinabond_data_preprocessing", "downgrade_fillna", "get_yield_curve_data", "_yield_curve_fitting",
        "calc_attribution_terms", "get_bonds_sector", "_sector_map", "calc_portfolio_attribution_terms",
        "daily_campisi_attribution", "multiperiod_campisi_attribution", "get_individual_bond_report",
    },
    # In the order the module defines them.
    "kestrum.analysis.bond_factor.attribution": [
        "profile", "multiperiod_bond_factor_attribution", "_multiperiod_bond_factor_attribution",
        "daily_holding_factor_attribution", "_get_china_bond_valuation", "daily_bond_factor_attribution_terms",
        "collect_data", "calc_daily_holding_returns", "ytm_price", "calc_one_day_attribution_terms",
        "calc_daily_attribution_terms", "calc_sector_spread_return", "get_bond_index_attributions",
        "_find_cache_missed_period", "calc_bond_index_attributions", "save_bond_index_attributions",
        "get_index_attributions_from_cache", "CashFlowBuilder", "collect_option_info", "find_future_exec_date",
        "get_coupon_rates", "get_chinabond_short_maturity_date", "cash_flow_tenor_adjustment", "calc_cash_flow",
        "get_classification_exposure",
    ],
}

MODULES = sorted(DEFINED_HERE)


def module_names(module):
    return {name for name in vars(module) if not (name.startswith("__") and name.endswith("__"))}


@pytest.mark.parametrize("name", MODULES)
def test_each_module_binds_exactly_its_imports_and_its_own_names(name):
    assert module_names(importlib.import_module(name)) == LOADED_FROM_ELSEWHERE[name] | set(DEFINED_HERE[name])


def test_the_bond_module_defines_its_functions_in_order():
    from kestrum.analysis.bond_factor import attribution

    functions = DEFINED_HERE["kestrum.analysis.bond_factor.attribution"]
    assert [name for name in vars(attribution) if name in functions] == functions


def test_bound_imports_are_the_objects_they_name():
    from kestrum.analysis import benchmark, campisi, classification
    from kestrum.const import BrinsonStandard
    from kestrum.marketdata import bond_data
    from kestrum.utils import pandas_util
    import movarex

    assert benchmark.pd is pd and benchmark.movarex is movarex
    assert benchmark.shift1_by_trading_date is pandas_util.shift1_by_trading_date
    assert campisi.campisi.bond_data is bond_data and classification.BrinsonStandard is BrinsonStandard
    assert campisi.campisi.__all__ == [
        "calc_portfolio_attribution_terms", "daily_campisi_attribution", "multiperiod_campisi_attribution"]


class Reached(Exception):
    """Raised by a stand-in at the first name a function reads from it."""


class StandIn:
    def __getattr__(self, name):
        raise Reached(name)

    def __call__(self, *args, **kwargs):
        raise Reached("call")


DAYS = pd.DatetimeIndex(["2024-01-02", "2024-01-03"])
HOLDINGS = pd.Series([1.0], index=pd.MultiIndex.from_tuples(
    [(DAYS[0], "000001.XSHE", "stock")], names=["date", "order_book_id", "asset_type"]))


# A function reads each of these where its module bound it, as Python code reads its globals:
# what a caller or a test binds there is what runs.
@pytest.mark.parametrize("module, name, call, reached", [
    ("benchmark", "movarex", lambda m: m.get_yield_daily_returns("YIELD1Y", DAYS), "get_yield_curve"),
    ("benchmark", "maybe_bond_index", lambda m: m.get_index_weights("000300.XSHG", DAYS), "call"),
    ("velmora", "analysis_context", lambda m: m.get_velmora_from_context(HOLDINGS, {}), "logger"),
    ("classification", "movarex", lambda m: m.get_asset_class("futures", "IF2401"), "instruments"),
    ("classification", "BrinsonStandard", lambda m: m.classify_by_industry(HOLDINGS, HOLDINGS, DAYS, "x"),
     "SHENWAN"),
    ("dastrel", "maybe_bond_index", lambda m: m.get_benchmark_category_weight_and_rtn("index", "X", DAYS), "call"),
    ("hedging.brunelt", "movarex", lambda m: m.get_derivatives_underlying_index(["IF2401"]), "instruments"),
    ("bond_factor.convertible", "movarex", lambda m: m.calc_convertible_attribution_terms(["110001.XSHG"], DAYS[1]),
     "get_previous_trading_date"),
    ("campisi.campisi", "movarex", lambda m: m.chinabond_data_preprocessing(["X"], DAYS[0], DAYS[1]), "bond"),
    ("stock_factor.sensitivity", "movarex", lambda m: m.get_factor_return(DAYS[0], DAYS[1], "v1"),
     "get_factor_return"),
])
def test_functions_call_through_the_names_their_module_binds(module, name, call, reached, monkeypatch):
    m = importlib.import_module(f"kestrum.analysis.{module}")
    monkeypatch.setattr(m, name, StandIn())
    with pytest.raises(Reached) as raised:
        call(m)
    assert raised.value.args == (reached,)


# --- signatures ---------------------------------------------------------------------------------

# profile's wrappers forward whatever they get: their stubs give the wrapped function's parameters.
TIMED = {"daily_holding_factor_attribution", "collect_data", "calc_daily_holding_returns",
         "calc_one_day_attribution_terms", "calc_daily_attribution_terms", "get_cash_flow_at"}


def stub_of(module):
    path = pathlib.Path(module.__file__)
    return ast.parse(path.with_name(path.name.split(".")[0] + ".pyi").read_text(encoding="utf-8"))


def declared(function):
    """(name, kind, default) of a stub's parameters, the default as its literal or ... when unknown."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)

    def default(node):
        if node is None:
            return inspect.Parameter.empty
        try:
            return ast.literal_eval(node)
        except ValueError:
            return ...

    kinds = [inspect.Parameter.POSITIONAL_ONLY] * len(args.posonlyargs) + \
        [inspect.Parameter.POSITIONAL_OR_KEYWORD] * len(args.args)
    out = [(a.arg, kind, default(d)) for a, kind, d in zip(positional, kinds, defaults)]
    if args.vararg:
        out.append((args.vararg.arg, inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.empty))
    out += [(a.arg, inspect.Parameter.KEYWORD_ONLY, default(d)) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        out.append((args.kwarg.arg, inspect.Parameter.VAR_KEYWORD, inspect.Parameter.empty))
    return out


def shown(callable_):
    return [(p.name, p.kind, p.default) for p in inspect.signature(callable_).parameters.values()]


def agrees(runtime, stub):
    return len(runtime) == len(stub) and all(
        r[:2] == s[:2] and (s[2] is ... or r[2] == s[2]) for r, s in zip(runtime, stub))


def callables(name):
    """(label, runtime callable, its stub's parameters) of every public function, class and method."""
    module = importlib.import_module(name)
    for node in stub_of(module).body:
        if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
            yield node.name, getattr(module, node.name), declared(node)
        elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
            cls = getattr(module, node.name)
            methods = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
            if "__init__" in methods:
                yield node.name, cls, declared(methods["__init__"])[1:]
            for method in methods.values():
                properties = {getattr(d, "id", None) for d in method.decorator_list}
                if not method.name.startswith("_") and "property" not in properties:
                    yield f"{node.name}.{method.name}", getattr(cls, method.name), declared(method)


@pytest.mark.parametrize("name", MODULES)
def test_every_public_callable_shows_the_signature_of_its_stub(name):
    for label, runtime, stub in callables(name):
        if label.rpartition(".")[2] in TIMED:
            assert str(inspect.signature(runtime)) == "(*args, **kwargs)", label
        else:
            assert agrees(shown(runtime), stub), (label, shown(runtime), stub)


def test_signatures_leave_the_documented_texts_alone():
    from kestrum.analysis.linking import linking_coef
    from kestrum.analysis.plonvar import credit_sector_score
    from kestrum.analysis.stock_factor.molvane import molvane_attribution
    from kestrum.analysis.velmora import Velmora

    assert linking_coef.__text_signature__ == "(p_returns, b_returns)"
    assert linking_coef.__doc__.startswith("计算连接系数，用于将单日收益率连接成完整时间段的收益率")
    assert credit_sector_score.__doc__ == "信用评级/板块标签的排序分数: 评级越高分数越高, 汇总类标签为负数"
    assert "active_exposure: 组合对各因子的主动暴露度均值" in molvane_attribution.__doc__
    assert str(inspect.signature(Velmora)) == (
        "(daily_weights, benchmark_info, daily_returns=None, special_asset_return=None, leverage_ratio=None,"
        " is_live=False)")
    assert Velmora.__doc__.startswith("Velmora(")


def test_decorated_wrappers_show_their_call_signature():
    from kestrum.analysis import benchmark
    from kestrum.analysis.bond_factor import attribution
    from kestrum.analysis.stock_factor import quobin

    assert str(inspect.signature(attribution.profile(len))) == "(*args, **kwargs)"

    wrapper = benchmark.mongodb_cache_decorator(lambda order_book_id, dates: None)
    assert str(inspect.signature(wrapper)) == "(order_book_id: 'str', dates) -> 'pd.Series'"
    assert list(inspect.signature(quobin.get_stock_index_factor_and_rtn).parameters) == [
        "order_book_id", "dates", "industry_mapping"]
