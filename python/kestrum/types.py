"""Type aliases used in declarations across the package."""
import datetime
from typing import Sequence, TypeVar, Union

import numpy as np
import pandas as pd

T = TypeVar("T")

SingleOrMany = Union[T, Sequence[T]]
DateLike = Union[str, int, datetime.date, datetime.datetime, pd.Timestamp, np.datetime64]
DatesLike = Union[Sequence[DateLike], pd.DatetimeIndex]
OrderBookId = str
OrderBookIds = SingleOrMany[str]
# An index identifier, {index identifier: share}, a yield code, or a cash benchmark's constant daily return.
BenchmarkDetail = Union[str, dict[str, float], float]
# None (no leverage), one ratio, or one ratio per return day.
LeverageRatio = Union[float, pd.Series, None]
