"""Type aliases used in declarations across the package."""
import datetime
from typing import Any, Literal, Sequence, TypeVar, Union

import numpy as np
import pandas as pd

T = TypeVar("T")

SingleOrMany = Union[T, Sequence[T]]
DateLike = Union[str, int, datetime.date, datetime.datetime, pd.Timestamp, np.datetime64]
# A list of dates, or any pandas Index of them (a DatetimeIndex among them).
DatesLike = Union[Sequence[DateLike], "pd.Index[Any]"]
OrderBookId = str
OrderBookIds = SingleOrMany[str]
# An index identifier, {index identifier: share}, a yield code, or a cash benchmark's constant daily return.
BenchmarkDetail = Union[str, dict[str, float], float]
# None (no leverage), one ratio, or one ratio per return day.
LeverageRatio = Union[float, pd.Series, None]

# The values of the package's constant classes (kestrum.const) that the analyses accept where a
# parameter takes one of them; any other text is refused at run time.
AssetTypeName = Literal[
    "stock", "fund", "futures", "bond", "index", "public_fund", "cash", "convertible", "hk_stock", "option"
]
BenchmarkTypeName = Literal["index", "mixed_index", "yield_rate", "cash"]
IndustryStandard = Literal[
    "shenwan", "shenwan_second", "zhongxin", "zhongxin_second", "transaction_type", "asset_class",
    "bond_sector1", "bond_sector2", "nation_econ", "futures_varieties",
]
StockFactorModelName = Literal["v1", "v2"]
IndustryMapping = Literal["sw2021", "citics2019"]
