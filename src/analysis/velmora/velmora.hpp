#pragma once

// The functions of kestrum.analysis.velmora; they call one another as plain C++.
#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "bridge/pandas.hpp"

namespace kestrum::velmora {

namespace py = pybind11;

using bridge::truth;

// Benchmark description (benchmark_info.cpp)

py::tuple checked_benchmark_info(py::object benchmark_info);

// Virtual holdings (virtual_holdings.cpp)

// (list of asset types, daily-return getter) pairs: the end-of-day and the real-time table.
struct HoldingMaps {
    py::list end_of_day;
    py::list live;
};
const HoldingMaps& holding_maps();

struct VirtualHoldings {
    py::object frame;
    py::object return_days;  // sorted distinct return days, all of them used by some row
    std::vector<std::int64_t> day_codes;  // each row's position in return_days, in frame order
};
VirtualHoldings build_virtual_holdings(py::handle daily_weights, py::handle special_assets_return,
                                       bool is_live);
py::object prepare_virtual_holding(py::object daily_weights, py::object special_assets_return,
                                   py::object is_live);
// One group's rows, moved to their return days, with their returns; (None, None) without rows.
py::tuple compute_by_asset_type(py::object indv_day_holdings, py::object asset_types,
                                py::object daily_return_getter);

// The performance object (performance.cpp)

struct Velmora {
    py::object asset_weight;
    py::object portfolio_virtual_holdings;
    py::object shifted_leverage_ratio;
    py::object portfolio_daily_return;
    py::object benchmark_info;
    py::object benchmark_name;
    py::object benchmark_type;
    py::object benchmark_detail;
    py::object is_live;
    // The date codes of the virtual holdings' index as built, read once.
    py::object coded_index;
    std::vector<std::int64_t> day_codes;
};

Velmora make_velmora(py::object daily_weights, py::object benchmark_info, py::object daily_returns,
                     py::object special_asset_return, py::object leverage_ratio, py::object is_live);
py::object shifted_asset_weight(const Velmora& v);
py::object asset_holding_return(const Velmora& v);
py::object dates(const Velmora& v);
py::object shifted_asset_weight_no_leverage(py::object self);
py::object portfolio_holding_return_no_leverage(py::object self);
py::object benchmark_daily_return(py::object self);
py::object benchmark_holding_return(py::object self);
py::object get_velmora_from_context(py::object daily_weights, py::object benchmark_info,
                                    py::object daily_returns, py::object special_asset_return,
                                    py::object leverage_ratio, py::object is_live);

// Computed at the first read and kept in the instance's __dict__; nothing is kept when the
// computation raises, and an assignment replaces the kept value.
void def_memoised(py::handle cls, const char* name, py::object (*compute)(py::object), const char* doc);

}  // namespace kestrum::velmora
