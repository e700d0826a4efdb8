from collections.abc import Iterable

import pandas as pd

from kestrum.types import DatesLike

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

def get_asset_cn_name(asset_type: str) -> str:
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
    indv_day_weights: pd.Series, indv_day_returns: pd.Series, concerned_dates: DatesLike, standard: str
) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(weights, returns) by industry of the standard ("sws" or "citcs"): index date, columns industry."""
