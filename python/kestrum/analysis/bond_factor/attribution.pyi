"""Bond cash flows, yield-to-maturity pricing and the bond factor attribution."""
import calendar as calendar
import time as time
from collections import defaultdict as defaultdict
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Any, TypeVar

import pandas as pd
from dateutil.relativedelta import relativedelta as relativedelta
from pymongo.collection import Collection
from scipy.interpolate import interp1d as interp1d

import movarex as movarex
from kestrum.analysis.benchmark import get_benchmark_daily_return as get_benchmark_daily_return
from kestrum.analysis.cache import get_cache_mongo_database as get_cache_mongo_database
from kestrum.analysis.context import analysis_context as analysis_context
from kestrum.analysis.linking import linking_coef as linking_coef
from kestrum.analysis.plonvar import credit_sector_score as credit_sector_score
from kestrum.analysis.tirvesh import calc_tirvesh_attribution as calc_tirvesh_attribution
from kestrum.const import MongoCollections as MongoCollections
from kestrum.exceptions import InvalidInput as InvalidInput
from kestrum.exceptions import NoData as NoData
from kestrum.marketdata import index_weight_data as index_weight_data
from kestrum.types import DateLike, DatesLike, LeverageRatio

_F = TypeVar("_F", bound=Callable[..., Any])
# (cash flow or None, whether it is regular): a locally built schedule and the provider's initial
# cash flow are regular, the provider's expected cash flow is not.
_CashFlow = tuple[pd.Series | None, bool]
# (return_terms, sector_weights, sector_spread_returns)
_IndexAttributions = tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame]

def profile(func: _F) -> _F:
    """Timing decorator: every call, returning or raising, writes the debug line
    "<qualified name> cost <seconds> seconds" to the root logger."""

def multiperiod_bond_factor_attribution(
    daily_weights: pd.Series | None,
    daily_returns: pd.Series,
    benchmark: str | None,
    leverage_ratio: LeverageRatio = None,
) -> dict[str, Any]:
    """Multi-period bond factor attribution: a dict with bond_factor_attribution, spread_return_attribution,
    krd_attribution and bond_factor_individual_attribution. Sorts daily_weights by its index in place."""

def daily_holding_factor_attribution(
    daily_weights: pd.Series, start_date: DateLike, end_date: DateLike
) -> tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame, pd.DataFrame]:
    """(return_attributions, sector_weights, sector_spread_returns, krd_duration) of a portfolio."""

def daily_bond_factor_attribution_terms(
    bond_list: Iterable[str], start_date: DateLike, end_date: DateLike
) -> tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame]:
    """(return_terms, classification_exposures, krd): the nineteen-column per-bond daily terms, the
    sector-rating buckets of the return days and the key-rate durations."""

def collect_data(
    bond_list: Iterable[str], start_date: DateLike, end_date: DateLike, chinabond_valuations: pd.DataFrame
) -> tuple[
    pd.DataFrame, pd.DataFrame, pd.DataFrame, pd.DataFrame, CashFlowBuilder, pd.DatetimeIndex, pd.DataFrame, pd.DataFrame
]:
    """(basic_infos, gov_curves, gov_spot_curves, exposures, cash_flow_builder, trading_dates,
    classification_exposures, curve_data) of the bonds over the window."""

def calc_daily_holding_returns(chinabond_valuations: pd.DataFrame) -> tuple[pd.Series, pd.Series, pd.Series]:
    """(holding_return, clean_return, principal_payments) of each bond between consecutive valuation days."""

def ytm_price(cash_flow: pd.Series, ytm: float, coupon_frequency: float | None) -> float:
    """Full price of a cash flow (indexed by years to payment) at a yield to maturity."""

def calc_one_day_attribution_terms(
    bond_information: pd.DataFrame,
    current_gov_curve: pd.Series,
    current_valuations: pd.DataFrame,
    current_gov_spot_curve: pd.Series,
    previous_exposures: pd.DataFrame,
    previous_valuations: pd.DataFrame,
    previous_gov_curve: pd.Series,
    previous_gov_spot_curve: pd.Series,
    previous_cash_flows: dict[str, _CashFlow],
    principal_payment: pd.Series,
    previous_curve_data: pd.DataFrame,
) -> pd.DataFrame:
    """The fifteen return terms of each bond between two consecutive trading days, indexed by bond."""

def calc_daily_attribution_terms(
    basic_infos: pd.DataFrame,
    chinabond_valuations: pd.DataFrame,
    gov_curves: pd.DataFrame,
    gov_spot_curves: pd.DataFrame,
    exposures: pd.DataFrame,
    cash_flow_builder: CashFlowBuilder,
    trading_dates: DatesLike,
    principal_payments: pd.Series,
    curve_data: pd.DataFrame,
) -> pd.DataFrame:
    """The fifteen return terms of each bond on each trading day, indexed by (order_book_id, date);
    NoData when no day can be computed."""

def calc_sector_spread_return(
    bond_weights: pd.Series, classification_exposures: pd.DataFrame, spread_returns: pd.Series
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(sector_weights, sector_spread_returns): dates by sector-rating bucket."""

def get_bond_index_attributions(benchmark: str, start_date: DateLike, end_date: DateLike) -> _IndexAttributions:
    """Daily factor attribution of a bond index, read through the cache database when one is configured."""

def calc_bond_index_attributions(benchmark: str, start_date: DateLike, end_date: DateLike) -> _IndexAttributions:
    """Daily factor attribution of a bond index from its constituent weights; NoData without weights."""

def save_bond_index_attributions(
    collection: Collection,
    benchmark: str,
    return_terms: pd.DataFrame,
    sector_weights: pd.DataFrame,
    sector_spread_returns: pd.DataFrame,
) -> None:
    """Stores one document per index and date, replacing a stored one of the same date."""

def get_index_attributions_from_cache(
    collection: Collection, benchmark: str, start_date: DateLike, end_date: DateLike
) -> _IndexAttributions:
    """The stored daily factor attribution of a bond index over the window, both ends included."""

class _CashFlowCache(Mapping[tuple[str, Any], _CashFlow]):
    """Local cash flows by (bond, date), shared by every CashFlowBuilder of the process, at most 65536 entries."""

    def __getitem__(self, key: tuple[str, Any]) -> _CashFlow: ...
    def __iter__(self) -> Iterator[tuple[str, Any]]: ...
    def __len__(self) -> int: ...
    def clear(self) -> None: ...

class CashFlowBuilder:
    """Remaining cash flows of a set of bonds on each bond market trading day: the provider's initial
    or expected cash flow, or a schedule built locally from the bond's terms."""

    cash_flow_cache: _CashFlowCache
    def __init__(
        self,
        bond_list: Iterable[str],
        basic_infos: pd.DataFrame,
        chinabond_valuation: pd.DataFrame,
        trading_dates: DatesLike,
    ) -> None: ...
    @property
    def bond_list(self) -> Any: ...
    @property
    def basic_infos(self) -> pd.DataFrame: ...
    @property
    def bond_information_dict(self) -> dict[Any, pd.DataFrame | None]:
        """{trading date: that day's bond information table}"""
    @property
    def expect_cash_flows(self) -> dict[str, pd.Series]:
        """{order_book_id: the provider's expected cash flow}"""
    @property
    def initial_cash_flows(self) -> dict[str, pd.Series]:
        """{order_book_id: the provider's initial cash flow}"""
    @property
    def prepayment_infos(self) -> dict[str, pd.DataFrame]:
        """{order_book_id: principal repayments}"""
    @property
    def coupon_rate_adjustment(self) -> dict[str, pd.DataFrame]:
        """{order_book_id: coupon rate adjustments}"""
    def get_expect_cash_flow_at(self, bond: str, date: DateLike) -> pd.Series | None:
        """The provider's expected cash flow after `date`, by years to payment; None without one."""
    def get_cash_flow_at(self, date: DateLike) -> dict[str, _CashFlow]:
        """{order_book_id: (cash flow by years to payment or None, regular)} of every bond on `date`."""

def collect_option_info(bond_list: Iterable[str]) -> pd.DataFrame | None:
    """Put and call dates: columns order_book_id, exec_date, sorted; None without option data."""

def find_future_exec_date(option_info: pd.DataFrame | None, date: DateLike | None = None) -> pd.Series:
    """Earliest exercise date of each bond (not before `date` when given), named "exec_date"."""

def get_coupon_rates(bond_info: pd.Series, coupon_dates: DatesLike, coupon_rate_adjustment: pd.DataFrame | None) -> pd.Series:
    """The rate of each coupon period (annual rate over frequency), indexed by coupon date."""

def get_chinabond_short_maturity_date(bond_information: pd.DataFrame, date: DateLike) -> pd.Series:
    """Maturity dates inferred from the ChinaBond remaining terms."""

def cash_flow_tenor_adjustment(cash_flow: pd.Series, date: DateLike) -> pd.Series:
    """A cash flow indexed by payment date turned into the payments after `date` by years to payment."""

def calc_cash_flow(
    bond_info: pd.Series, bond_prepayment: pd.DataFrame | None, coupon_rate_adjustment: pd.DataFrame | None
) -> _CashFlow:
    """(cash flow by payment date, regular) from the bond's terms; (None, False) where it cannot be built."""

def get_classification_exposure(china_valuations: pd.DataFrame) -> pd.DataFrame:
    """One-hot sector-rating buckets ("sector-implied rating") of each bond and valuation date."""
