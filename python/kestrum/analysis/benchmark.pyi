from collections.abc import Callable
from typing import Literal

import pandas as pd

import movarex as movarex
from kestrum.analysis.cache import BenchmarkDateSeriesCache as BenchmarkDateSeriesCache
from kestrum.analysis.cache import benchmark_cache_factory as benchmark_cache_factory
from kestrum.const import AssetType as AssetType
from kestrum.const import BenchmarkType as BenchmarkType
from kestrum.const import MongoCollections as MongoCollections
from kestrum.logger import logger as logger
from kestrum.marketdata import calendar_data as calendar_data
from kestrum.marketdata import daily_return_data as daily_return_data
from kestrum.marketdata import index_weight_data as index_weight_data
from kestrum.marketdata.instruments_data import maybe_bond as maybe_bond
from kestrum.marketdata.instruments_data import maybe_bond_index as maybe_bond_index
from kestrum.types import BenchmarkDetail, BenchmarkTypeName, DatesLike
from kestrum.utils.debug import assert_sequence_equal as assert_sequence_equal
from kestrum.utils.pandas_util import append_level_in_multi_index as append_level_in_multi_index
from kestrum.utils.pandas_util import maybe_reindex as maybe_reindex
from kestrum.utils.pandas_util import shift1_by_trading_date as shift1_by_trading_date

def get_yield_daily_returns(benchmark_detail: str, dates: DatesLike) -> pd.Series:
    """Daily returns of a yield benchmark: the annual rate a as (1 + a) ** (1 / 365) - 1, named "return"."""

def get_index_weights(order_book_id: str, dates: DatesLike) -> pd.Series:
    """Constituent weights of an index, indexed by (date, order_book_id, asset_type), named "weight"."""

def get_benchmark_weights(
    benchmark_type: Literal["index", "mixed_index"], benchmark_detail: str | dict[str, float], dates: DatesLike
) -> pd.Series:
    """Constituent weights of one index, or of every member index times its share, one after the other."""

def get_index_holding_return(order_book_id: str, dates: DatesLike) -> pd.Series:
    """Holding return of an index: T's return is the sum of T-1's weights times T's constituent returns."""

def get_index_holding_return_live(order_book_id: str, dates: DatesLike) -> pd.Series:
    """get_index_holding_return with the constituents' real-time returns."""

def get_benchmark_daily_return(benchmark_type: BenchmarkTypeName, benchmark_detail: BenchmarkDetail, dates: DatesLike) -> pd.Series:
    """Daily return of an index, cash, yield or mixed index benchmark."""

def get_benchmark_daily_return_live(
    benchmark_type: BenchmarkTypeName, benchmark_detail: BenchmarkDetail, dates: DatesLike
) -> pd.Series:
    """get_benchmark_daily_return with the indexes' real-time returns."""

def get_benchmark_daily_holding_return(
    benchmark_type: BenchmarkTypeName, benchmark_detail: BenchmarkDetail, dates: DatesLike
) -> pd.Series:
    """Holding return of an index, cash, yield or mixed index benchmark."""

def get_benchmark_daily_holding_return_live(
    benchmark_type: BenchmarkTypeName, benchmark_detail: BenchmarkDetail, dates: DatesLike
) -> pd.Series:
    """get_benchmark_daily_holding_return with the constituents' real-time returns."""

def mongodb_cache_decorator(
    user_func: Callable[[str, DatesLike], pd.Series],
) -> Callable[[str, DatesLike], pd.Series]:
    """A MongoDB read-through cache around an (order_book_id, dates) -> pd.Series holding-return function:
    only the missing dates are computed and saved, then the whole span is read back."""
