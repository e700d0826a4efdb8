from typing import Any

import pandas as pd
from dateutil.relativedelta import relativedelta as relativedelta

import movarex as movarex
from kestrum.analysis.stock_factor.risk import get_risk_free_rate as get_risk_free_rate
from kestrum.const import StockFactorModel as StockFactorModel
from kestrum.types import DateLike, StockFactorModelName

def sensitivity_analysis(
    p_daily_returns: pd.Series, b_daily_returns: pd.Series, model: StockFactorModelName
) -> list[dict[str, Any]]:
    """Least-squares regression of the portfolio's excess daily returns on the factor returns and the
    benchmark: [{"date": end of span, "data": [{"factor": ..., "portfolio": ..., "t_statistics": ...}, ...]}, ...]."""

def get_factor_return(start_date: DateLike, end_date: DateLike, model: StockFactorModelName) -> pd.DataFrame | None:
    """Daily factor returns (explicit factor returns); None where the market data has none."""
