from collections import defaultdict as defaultdict
from collections.abc import Callable, Iterable
from functools import partial as partial

import pandas as pd

import movarex as movarex
from kestrum.const import AssetType as AssetType
from kestrum.const import BrinsonStandard as BrinsonStandard
from kestrum.exceptions import MissingData as MissingData
from kestrum.marketdata import calendar_data as calendar_data
from kestrum.marketdata import industry_data as industry_data
from kestrum.types import AssetTypeName, DatesLike, IndustryStandard

INDUSTRY_DEFAULT: str

class TransactionType:
    STOCK: str
    FUTURES: str
    FUND: str
    BOND: str
    INDEX: str
    CASH: str
    OPTION: str

class AssetClass:
    FIXED_INCOME: str
    FIXED_INCOME_DERIVATIVES: str
    EQUITY: str
    EQUITY_DERIVATIVES: str
    COMMODITY_DERIVATIVES: str
    CASH_EQUIVALENTS: str

class FutureProductType:
    Government: str
    Index: str
    Commodity: str

class FundType:
    Bond: str
    Stock: str
    Hybrid: str
    Money: str
    ShortBond: str
    StockIndex: str
    BondIndex: str
    Related: str
    QDII: str
    Other: str

ASSET_TRANSACTION_TYPE_MAP: dict[str, str]
ASSET_CLASS_MAP: dict[str, str]
FUTURE_PRODUCT_ASSET_CLASS_MAP: dict[str, str]
FUND_TYPE_ASSET_CLASS_MAP: dict[str, str]

def get_asset_cn_name(asset_type: AssetTypeName) -> str:
    """The Chinese name of an asset type."""

def asset_type_2_transaction_type(asset_type: str) -> str:
    """The TransactionType label of an asset type; "其他" where none applies."""

def get_asset_class(asset_type: str, order_book_id: str) -> str:
    """The AssetClass label of an instrument; "其他" where it cannot be classed."""

def get_industry_for_nation(order_book_ids: Iterable[str]) -> dict[str, str]:
    """{order_book_id: national economy industry}; "其他" for a non-stock or unknown instrument."""

def get_industry_for_futures(order_book_ids: Iterable[str]) -> dict[str, str]:
    """{order_book_id: product}; "其他" for a non-future or unknown instrument."""

def get_bond_sector(order_book_ids: Iterable[str], level: int = 1) -> dict[str, str | None]:
    """{order_book_id: sector}: level 1 the first-level sector, otherwise the second (the first where
    missing); "其他" for a bond without information."""

def classify_by_asset_type(
    shift_daily_weights: pd.Series, daily_returns: pd.Series, concerned_dates: DatesLike
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) by asset type: index date, columns "industry"."""

def classify_by_transaction_type(
    indv_day_weights: pd.Series, indv_day_returns: pd.Series, concerned_dates: DatesLike
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) by transaction type: index date, columns "industry"."""

def classify_by_industry(
    indv_day_weights: pd.Series, indv_day_returns: pd.Series, concerned_dates: DatesLike, standard: IndustryStandard
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) by the categories of a BrinsonStandard (stock industries, transaction type,
    asset class, bond sector, national economy industry or futures variety): index date, columns industry."""

# The steps the classifications are made of.

def _compute(
    holding_weights: pd.Series, holding_returns: pd.Series, asset_type: str
) -> tuple[pd.Series, pd.Series] | tuple[None, None]:
    """(weight, weight-averaged return) of one asset type's holdings per date; (None, None) without them."""

def _class_by_asset_type(
    shift_daily_weights: pd.Series,
    daily_returns: pd.Series,
    assets: Iterable[str],
    asset_type_getter: Callable[[str], str],
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) of the given asset types under their labels, over the dates they are held on,
    missing values kept."""

def _try_fill_cash(
    indv_day_weights: pd.Series, indv_day_returns: pd.Series, industry_weights: pd.DataFrame, industry_returns: pd.DataFrame
) -> None:
    """Sets the cash column of both tables, in place, when cash is held."""

def _get_industry_for_nation(order_book_id: str) -> str | None:
    """The national economy industry of a common stock; "其他" for anything else."""

def _get_industry_for_futures(order_book_id: str) -> str | None:
    """The variety of a futures contract; "其他" for anything else."""

def _stock_industry(
    indv_day_weights: pd.Series, indv_day_returns: pd.Series, concerned_dates: DatesLike, standard: str
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) by stock industry, with cash and "其他" beside."""

def _asset_class_industry(
    weights: pd.Series, returns: pd.Series, dates: DatesLike
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) by asset class."""

def _industry_from_instruments(
    weights: pd.Series,
    returns: pd.Series,
    dates: DatesLike,
    asset_type: str,
    class_fn: Callable[[list[str]], dict[str, str | None]],
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) of one asset type's holdings labelled per instrument by class_fn, with cash and
    "其他" beside."""
