#pragma once

// The functions of kestrum.analysis.campisi.campisi; they call one another as plain C++.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/arguments.hpp"
#include "bridge/modules.hpp"

namespace kestrum::campisi {

namespace py = pybind11;

// The names the module binds at load (movarex, bond_data, linking_coef, calc_tirvesh_attribution,
// credit_sector_score, ...) are read from its namespace at each call, as Python reads its globals.
using bridge::global;
inline py::object bond_client() { return global("movarex").attr("bond"); }
inline py::object bond_data() { return global("bond_data"); }

using bridge::require_frame;
using bridge::require_series;
// A DataFrame indexed by (bond, date) records: TypeError naming the parameter otherwise.
void require_record_frame(py::handle value, const char* parameter);

// Labels as codes, as pandas.factorize gives them: the distinct labels in order of first
// appearance, and each item's code (-1 for a missing one). `label_of`, when given, maps each
// distinct item to the label it stands for.
struct ObjectCodes {
    std::vector<std::int64_t> codes;
    py::list labels;
};
ObjectCodes factorize(py::handle values, py::object (*label_of)(py::handle) = nullptr);

// labels[start:]
inline py::object from_position(py::handle labels, py::ssize_t start) {
    return labels[py::slice(start, std::nullopt, std::nullopt)];
}

// The N values of an iterable, unpacked as Python assignment unpacks them (ValueError otherwise).
template <std::size_t N>
std::array<py::object, N> unpack(py::handle values) {
    std::array<py::object, N> out;
    std::size_t count = 0;
    for (py::handle item : py::iter(values)) {
        if (count == N) throw py::value_error("too many values to unpack (expected " + std::to_string(N) + ")");
        out[count++] = py::reinterpret_borrow<py::object>(item);
    }
    if (count < N) {
        throw py::value_error("not enough values to unpack (expected " + std::to_string(N) + ", got " +
                              std::to_string(count) + ")");
    }
    return out;
}

// A rating without ChinaBond's "(2)" mark of a second rating of the same grade: AA(2) is AA.
py::object cleaned_rating(py::handle rating);
// The ratings cleaned so, as a new object array.
py::object cleaned_ratings(py::handle ratings);
// The records of a table indexed by (bond, date) on the product `grid` of `bonds` and `dates`, as
// pandas' reindex lays them.
py::object on_grid(const py::object& table, py::handle bonds, py::handle dates, const py::object& grid);

// Calendar days from each trading date (nanoseconds) to the next, in years.
std::vector<double> accrual_years(std::span<const std::int64_t> ns);

// One side's ChinaBond valuations from the trading date before `start_date` to `end_date`, on
// every trading date when some date has none (MissingData when there are none at all), with the
// trading dates as the client gave them and as an index.
struct Valuations {
    py::object table;
    py::object trading_dates;
    py::object dates;
};
Valuations fetch_valuations(const py::object& bond_list, py::object start_date, py::object end_date);

py::tuple chinabond_data_preprocessing(py::object bond_list, py::object start_date, py::object end_date);
py::object downgrade_fillna(py::object chinabond_data, py::object data_list);

py::tuple get_yield_curve_data(py::object chinabond_data, py::object trading_dates);
py::object yield_curve_fitting(py::object period_of_repayment, py::object benchmark_yield_curve);

py::dict calc_attribution_terms(py::object chinabond_data, py::object yield_curve_df,
                                py::object interest_rate_change_df);

// The module table _sector_map: (first-level, second-level sector) -> merged label.
py::dict make_sector_map();
py::object get_bonds_sector(py::object order_book_ids);

py::tuple calc_portfolio_attribution_terms(py::object portfolio_weight);

py::dict daily_campisi_attribution(py::object portfolio_holding_return,
                                   py::object portfolio_attribution_terms,
                                   py::object benchmark_holding_return,
                                   py::object benchmark_attribution_terms);
py::tuple multiperiod_campisi_attribution(py::object portfolio_holding_return,
                                          py::object benchmark_holding_return,
                                          py::object attribution_terms_dict,
                                          py::object portfolio_tirvesh_dict,
                                          py::object benchmark_tirvesh_dict,
                                          py::object portfolio_linking, py::object benchmark_linking);

py::object get_individual_bond_report(py::object portfolio_weight, py::object chinabond_data,
                                      py::object implied_credit_rate_df, py::object level_1_sector);

}  // namespace kestrum::campisi
