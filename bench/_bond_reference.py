"""One day's bond factor terms written directly in pandas, numpy and SciPy, bond by bond as the
repricing is defined: the reference that the tests and the benchmark compare the module with."""
import pandas as pd
from scipy.interpolate import interp1d

from movarex.bond import KEY_RATE_TENORS
from pandas_reference import ytm_price


def _curve(points):
    return interp1d(points.index.to_numpy(dtype=float), points.to_numpy(dtype=float), kind="linear",
                    fill_value="extrapolate")


def one_day_terms(bond_information, current_gov_curve, current_valuations, current_gov_spot_curve,
                  previous_exposures, previous_valuations, previous_gov_curve, previous_gov_spot_curve,
                  previous_cash_flows, principal_payment, previous_curve_data):
    valid = [b for b in bond_information.index if b in previous_exposures.index
             and b in previous_valuations.index and b in current_valuations.index]
    carry_dirty_price, change_dirty_price, curves = {}, {}, {}
    current_gov = _curve(current_gov_curve)
    previous_gov = _curve(previous_gov_curve)
    frequencies = bond_information["coupon_frequency"]
    for bond in valid:
        if bond not in previous_cash_flows:
            continue
        cash_flow, regular = previous_cash_flows[bond]
        if cash_flow is None:
            continue
        frequency = frequencies.get(bond) if regular else None
        previous, current = previous_valuations.loc[bond], current_valuations.loc[bond]
        ytm = previous["ytm"]
        adjust_ratio = previous["dirty_price_eod"] / ytm_price(cash_flow, ytm, frequency)
        name = previous["curve_name"]
        if name not in curves:
            curves[name] = _curve(previous_curve_data.loc[name].set_index("tenor")["rate"])
        own = curves[name]
        t0, t1 = previous["time_to_maturity"], current["time_to_maturity"]
        carry_ytm = ytm + float(own(t1)) - float(own(t0))
        carry_dirty_price[bond] = ytm_price(cash_flow, carry_ytm, frequency) * adjust_ratio
        change_ytm = ytm + float(current_gov(t1)) - float(previous_gov(t1))
        change_dirty_price[bond] = ytm_price(cash_flow, change_ytm, frequency) * adjust_ratio

    carry_clean = pd.Series(carry_dirty_price, dtype=float) - previous_valuations["accrued_interest_eod"]
    change_clean = pd.Series(change_dirty_price, dtype=float) - previous_valuations["accrued_interest_eod"]
    current = current_valuations["clean_price"] + principal_payment
    base = previous_valuations["dirty_price_eod"]
    change_return = ((current - carry_clean) / base).rename("change_return")
    carry_return = ((carry_clean - previous_valuations["clean_price"]) / base).rename("carry_return")
    spread_return = ((current - change_clean) / base).rename("spread_return")
    interest_rate_return = ((change_clean - carry_clean) / base).rename("interest_rate_return")

    move = current_gov_spot_curve - previous_gov_spot_curve
    krd = previous_exposures[list(KEY_RATE_TENORS)]
    krd_return = -(krd * move.loc[list(KEY_RATE_TENORS.values())].to_numpy())
    duration_return = krd_return.sum(axis=1).rename("duration_return")
    convexity_return = (previous_exposures["effective_convexity"] * move.mean() ** 2 / 2).rename("convexity_return")
    higher_order_return = (interest_rate_return - duration_return - convexity_return).rename("higher_order_return")
    return pd.concat([change_return, carry_return, spread_return, interest_rate_return, duration_return,
                      convexity_return, higher_order_return, krd_return], axis=1, join="outer")


def day_inputs(market_data, valuations, principal_payments, previous_date, current_date):
    """The one-day arguments of two trading dates, cut out of the window's tables of
    ``collect_data``, the valuations and the principal repaid."""
    basic_infos, gov_curves, gov_spot_curves, exposures, builder, _, _, curve_data = market_data

    def on(table, date):
        return table.xs(date, level=1)

    return (basic_infos, gov_curves.loc[current_date], on(valuations, current_date),
            gov_spot_curves.loc[current_date], on(exposures, previous_date), on(valuations, previous_date),
            gov_curves.loc[previous_date], gov_spot_curves.loc[previous_date],
            builder.get_cash_flow_at(previous_date), on(principal_payments, current_date),
            on(curve_data, previous_date))


def portfolio_layer(daily_weights, return_terms, classification_exposures, krd, next_trading_date):
    """The weighting of the per-bond daily terms by the holdings, in pandas."""
    dates = daily_weights.index.levels[1]
    shifted = daily_weights.copy()
    shifted.index = shifted.index.set_levels(dates[1:].append(pd.DatetimeIndex([next_trading_date])), level=1)
    krd_duration = krd.mul(daily_weights, axis=0).groupby(level="date").sum().shift(1).iloc[1:]
    details = classification_exposures.mul(shifted, axis=0)
    sector_weights = details.groupby(level="date").sum()
    shares = details / details.groupby(level="date").transform("sum")
    sector_spread_returns = shares.mul(return_terms["spread_return"], axis=0).groupby(level="date").sum()
    return_attributions = return_terms.mul(shifted, axis=0).fillna(0.0)
    return return_attributions, sector_weights, sector_spread_returns, krd_duration
