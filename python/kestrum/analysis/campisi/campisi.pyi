"""Campisi bond attribution: income, treasury curve (shift and twist) and spread effects, with
allocation and selection by implied rating and by sector."""
from collections.abc import Iterable, Sequence

import numpy as np
import pandas as pd
from scipy.interpolate import interp1d as interp1d

import movarex as movarex
from kestrum.analysis.linking import linking_coef as linking_coef
from kestrum.analysis.plonvar import credit_sector_score as credit_sector_score
from kestrum.analysis.tirvesh import calc_tirvesh_attribution as calc_tirvesh_attribution
from kestrum.exceptions import MissingData as MissingData
from kestrum.marketdata import bond_data as bond_data
from kestrum.types import DateLike, DatesLike

__all__ = ["calc_portfolio_attribution_terms", "daily_campisi_attribution", "multiperiod_campisi_attribution"]

def chinabond_data_preprocessing(
    bond_list: Iterable[str], start_date: DateLike, end_date: DateLike
) -> tuple[pd.DataFrame, pd.DataFrame, pd.DataFrame]:
    """(chinabond_data indexed by ("order_book_ids", "date"), treasury yield curve (dates by tenor in
    years), daily change of the treasury yield at each bond's remaining term (dates by bonds))."""

def downgrade_fillna(chinabond_data: pd.DataFrame, data_list: Sequence[str]) -> pd.DataFrame:
    """Fills the implied ratings and zeroes the missing values of downgraded bonds, in place; returns chinabond_data."""

def get_yield_curve_data(chinabond_data: pd.DataFrame, trading_dates: DatesLike) -> tuple[pd.DataFrame, pd.DataFrame]:
    """(treasury yield curve, treasury yield at each bond's remaining term: dates by bonds)."""

def calc_attribution_terms(
    chinabond_data: pd.DataFrame, yield_curve_df: pd.DataFrame, interest_rate_change_df: pd.DataFrame
) -> dict[str, pd.DataFrame]:
    """Per bond and day Campisi terms: income_return, coupon_return, premium_discount_return,
    yield_curve_return, shift_return, twist_return, spread_return; each dates by bonds."""

def get_bonds_sector(order_book_ids: Iterable[str]) -> pd.Series:
    """Sector of each bond, missing where it has none."""

def calc_portfolio_attribution_terms(portfolio_weight: pd.DataFrame) -> tuple[pd.DataFrame, dict[str, pd.DataFrame]]:
    """(portfolio_attribution_terms: dates by the seven terms, tirvesh_dict: weights, modified durations
    and spread returns by implied rating and by sector). Adds a row to portfolio_weight."""

def daily_campisi_attribution(
    portfolio_holding_return: pd.Series,
    portfolio_attribution_terms: pd.DataFrame,
    benchmark_holding_return: pd.Series,
    benchmark_attribution_terms: pd.DataFrame,
) -> dict[str, pd.DataFrame]:
    """Adds "total" and "residual" to both term tables in place: {"portfolio": ..., "benchmark": ...}."""

def multiperiod_campisi_attribution(
    portfolio_holding_return: pd.Series,
    benchmark_holding_return: pd.Series,
    attribution_terms_dict: dict[str, pd.DataFrame],
    portfolio_tirvesh_dict: dict[str, pd.DataFrame],
    benchmark_tirvesh_dict: dict[str, pd.DataFrame],
    portfolio_linking: pd.Series | None = None,
    benchmark_linking: pd.Series | None = None,
) -> tuple[pd.DataFrame, dict[str, pd.DataFrame]]:
    """(overall attribution: terms by "portfolio", "benchmark", "active"; spread attribution
    {"implied_rate": ..., "sector": ...})."""

def get_individual_bond_report(
    portfolio_weight: pd.DataFrame,
    chinabond_data: pd.DataFrame,
    implied_credit_rate_df: pd.DataFrame,
    level_1_sector: pd.Series,
) -> pd.DataFrame:
    """The 20 bonds of largest mean weight, with their mean modified duration, implied rating, sector and name."""
