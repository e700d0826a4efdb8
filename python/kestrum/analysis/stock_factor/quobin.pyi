import functools
from collections.abc import Callable
from logging import Logger
from typing import Any

import pandas as pd

from kestrum.analysis.benchmark import get_benchmark_weights as get_benchmark_weights
from kestrum.analysis.cache import BenchmarkDateSeriesCache as BenchmarkDateSeriesCache
from kestrum.analysis.cache import benchmark_cache_factory as benchmark_cache_factory
from kestrum.analysis.stock_factor.zantor import factor_equity_daily_attribution as factor_equity_daily_attribution
from kestrum.analysis.velmora import prepare_virtual_holding as prepare_virtual_holding
from kestrum.const import AssetType as AssetType
from kestrum.const import BarraIndustryMapping as BarraIndustryMapping
from kestrum.const import BenchmarkType as BenchmarkType
from kestrum.const import MongoCollections as MongoCollections
from kestrum.const import StockFactorModel as StockFactorModel
from kestrum.types import DatesLike, IndustryMapping, StockFactorModelName
from kestrum.utils.debug import assert_every_element_equal as assert_every_element_equal
from kestrum.utils.debug import assert_sequence_equal as assert_sequence_equal
from kestrum.utils.debug import is_debug_on as is_debug_on
from kestrum.utils.pandas_util import shift1_by_trading_date as shift1_by_trading_date

logger: Logger

# (factor exposures, industry weights, industry returns) of a stock index: dates by factor or industry.
_IndexFactors = tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame]

class _CachedIndexFactors:
    def __call__(self, order_book_id: str, dates: DatesLike, industry_mapping: IndustryMapping) -> _IndexFactors: ...

# (model, industry mapping) -> (store key, store constructor)
store_mapping: dict[tuple[str, str], tuple[str, Callable[[], Any]]]
# (model, industry mapping) -> cache collection name
coll_name_mapping: dict[tuple[str, str], str]

def mongodb_cache_decorator(
    user_func: Callable[[str, DatesLike, str], _IndexFactors], model: StockFactorModelName
) -> _CachedIndexFactors:
    """A MongoDB read-through cache around an (order_book_id, dates, industry_mapping) index factor function."""

get_stock_index_factor_and_rtn: _CachedIndexFactors
get_stock_index_factor_and_rtn_v2: _CachedIndexFactors
get_stock_index_factor_and_rtn_live: functools.partial[_IndexFactors]
get_stock_index_factor_and_rtn_v2_live: functools.partial[_IndexFactors]
