import pandas as pd

import movarex as movarex
from kestrum.analysis.stock_factor.const import COUNTRY_FACTORS as COUNTRY_FACTORS
from kestrum.analysis.stock_factor.const import STYLE_FACTORS as STYLE_FACTORS
from kestrum.const import StockFactorModel as StockFactorModel
from kestrum.exceptions import MissingData as MissingData
from kestrum.types import DatesLike, IndustryMapping, StockFactorModelName
from kestrum.utils.debug import assert_index_equal as assert_index_equal

def factor_equity_daily_attribution(
    stock_weights: pd.Series,
    stock_returns: pd.Series,
    dates: DatesLike,
    model: StockFactorModelName,
    industry_mapping: IndustryMapping,
) -> dict[str, pd.DataFrame]:
    """Daily factor exposures, industry exposures and industry returns of the stock holdings: a dict with
    "exposure", "normalized_exposure", "industry_exposure" and "industry_returns"."""
