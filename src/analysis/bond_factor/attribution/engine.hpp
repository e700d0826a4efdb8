#pragma once

// The bond factor attribution engine: the public and module-private functions of the module
// besides the cash flows, each taking and returning pandas objects as the module documents them.

#include <pybind11/pybind11.h>

namespace kestrum::attribution {

namespace py = pybind11;

// ChinaBond valuations and holding returns.
py::object get_china_bond_valuation(py::object bond_list, py::object start_date, py::object end_date);
py::tuple calc_daily_holding_returns(py::object chinabond_valuations);

// Market data and bucket exposures.
py::tuple collect_data(py::object bond_list, py::object start_date, py::object end_date,
                       py::object chinabond_valuations);
py::object get_classification_exposure(py::object china_valuations);

// One day's terms, the daily loop and the per-bond daily terms table.
py::object calc_one_day_attribution_terms(py::object bond_information, py::object current_gov_curve,
                                          py::object current_valuations, py::object current_gov_spot_curve,
                                          py::object previous_exposures, py::object previous_valuations,
                                          py::object previous_gov_curve, py::object previous_gov_spot_curve,
                                          py::object previous_cash_flows, py::object principal_payment,
                                          py::object previous_curve_data);
py::object calc_daily_attribution_terms(py::object basic_infos, py::object chinabond_valuations,
                                        py::object gov_curves, py::object gov_spot_curves, py::object exposures,
                                        py::object cash_flow_builder, py::object trading_dates,
                                        py::object principal_payments, py::object curve_data);
py::tuple daily_bond_factor_attribution_terms(py::object bond_list, py::object start_date, py::object end_date);

// The portfolio daily layer.
py::tuple daily_holding_factor_attribution(py::object daily_weights, py::object start_date, py::object end_date);
py::tuple calc_sector_spread_return(py::object bond_weights, py::object classification_exposures,
                                    py::object spread_returns);

// The entry, its worker and the result.
py::object multiperiod_bond_factor_attribution(py::object daily_weights, py::object daily_returns,
                                             py::object benchmark, py::object leverage_ratio);
py::object multiperiod_worker(py::object daily_weights, py::object daily_returns, py::object benchmark,
                            py::object leverage_ratio);

// The bond index attribution cache.
py::tuple get_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date);
py::object find_cache_missed_period(py::object collection, py::object benchmark, py::object start_date,
                                    py::object end_date);
py::tuple calc_bond_index_attributions(py::object benchmark, py::object start_date, py::object end_date);
void save_bond_index_attributions(py::object collection, py::object benchmark, py::object return_terms,
                                  py::object sector_weights, py::object sector_spread_returns);
py::tuple get_index_attributions_from_cache(py::object collection, py::object benchmark, py::object start_date,
                                            py::object end_date);

}  // namespace kestrum::attribution
