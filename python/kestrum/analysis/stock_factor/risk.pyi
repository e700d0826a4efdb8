"""Risk measures over periods."""
import numpy as np
import pandas as pd

import movarex as movarex
from kestrum.types import DateLike

# (days, treasury curve tenor label), shortest first.
YIELD_CURVE_TENORS: list[tuple[int, str]]

def get_risk_free_rate(start_date: DateLike, end_date: DateLike) -> float:
    """Annual risk-free rate: the treasury yield of start_date at the longest tenor the period's calendar
    days reach; 0 where the yield is missing."""
