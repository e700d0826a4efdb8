"""Exchange and bank (bond-market) calendars of the active market.

Single dates come back as Timestamps, ranges as DatetimeIndex.
"""
import pandas as pd
from movarex import current_market


def get_bank_trading_dates(start_date, end_date):
    return pd.DatetimeIndex(current_market().trading_dates(start_date, end_date, bank=True), name="date")


def is_exchange_trading_date(date):
    return bool(current_market().is_trading_date(date))


def get_exchange_previous_trading_date(date, n=1):
    return current_market().previous_trading_date(date, n)


def get_bank_previous_trading_date(date, n=1):
    return current_market().previous_trading_date(date, n, bank=True)
