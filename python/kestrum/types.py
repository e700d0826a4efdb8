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
