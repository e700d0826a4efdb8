from typing import Any

import pandas as pd

import movarex as movarex
from kestrum.analysis.benchmark import get_benchmark_daily_holding_return as get_benchmark_daily_holding_return
from kestrum.analysis.benchmark import get_benchmark_daily_holding_return_live as get_benchmark_daily_holding_return_live
from kestrum.analysis.benchmark import get_benchmark_daily_return as get_benchmark_daily_return
from kestrum.analysis.benchmark import get_benchmark_daily_return_live as get_benchmark_daily_return_live
from kestrum.analysis.context import analysis_context as analysis_context
from kestrum.const import AssetType as AssetType
from kestrum.const import BenchmarkType as BenchmarkType
from kestrum.exceptions import InvalidInput as InvalidInput
from kestrum.marketdata import daily_return_data as daily_return_data
from kestrum.types import BenchmarkDetail, BenchmarkTypeName, LeverageRatio
from kestrum.utils.pandas_util import shift1_by_trading_date as shift1_by_trading_date

class Velmora:
    """The portfolio performance of one analysis: virtual holdings, portfolio daily return,
    benchmark daily and holding returns, leverage."""

    asset_weight: pd.Series
    portfolio_virtual_holdings: pd.DataFrame
    shifted_leverage_ratio: LeverageRatio
    portfolio_daily_return: pd.Series
    benchmark_info: dict[str, Any]
    benchmark_name: str
    benchmark_type: BenchmarkTypeName
    benchmark_detail: BenchmarkDetail
    is_live: bool
    def __init__(
        self,
        daily_weights: pd.Series,
        benchmark_info: dict[str, Any],
        daily_returns: pd.Series | None = None,
        special_asset_return: pd.Series | pd.DataFrame | None = None,
        leverage_ratio: LeverageRatio = None,
        is_live: bool = False,
    ) -> None: ...
    @property
    def shifted_asset_weight(self) -> pd.Series:
        """Virtual holding weights: the position of T-1 under the return day T."""
    @property
    def asset_holding_return(self) -> pd.Series:
        """The virtual holdings' returns on T."""
    @property
    def portfolio_holding_return_no_leverage(self) -> pd.Series:
        """The portfolio holding return without leverage (computed at the first read)."""
    @property
    def shifted_asset_weight_no_leverage(self) -> pd.Series:
        """The virtual holding weights without leverage (computed at the first read)."""
    @property
    def dates(self) -> pd.DatetimeIndex:
        """The analysis dates: those of the portfolio daily return, named "date"."""
    @property
    def benchmark_daily_return(self) -> pd.Series:
        """The benchmark daily return (computed at the first read)."""
    @property
    def benchmark_holding_return(self) -> pd.Series:
        """The benchmark holding return (computed at the first read)."""

def checked_benchmark_info(benchmark_info: dict[str, Any]) -> tuple[str, BenchmarkTypeName, BenchmarkDetail]:
    """Checks a benchmark description {"type": ..., "detail": ..., "name": ...}: (name, type, detail).
    Raises InvalidInput when it is malformed."""

def prepare_virtual_holding(
    daily_weights: pd.Series,
    special_assets_return: pd.Series | pd.DataFrame | None = None,
    is_live: bool = False,
) -> pd.DataFrame:
    """Virtual holdings: T-1's weights and T's returns, indexed by (T, order_book_id, asset_type),
    columns "weight" and "return"."""

def get_velmora_from_context(
    daily_weights: pd.Series,
    benchmark_info: dict[str, Any],
    daily_returns: pd.Series | None = None,
    special_asset_return: pd.Series | pd.DataFrame | None = None,
    leverage_ratio: LeverageRatio = None,
    is_live: bool = False,
) -> Velmora:
    """The current analysis context's Velmora, built and kept under "velmora" at the first call."""
