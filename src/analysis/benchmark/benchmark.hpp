#pragma once

// The functions of kestrum.analysis.benchmark; they call one another as plain C++.
#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"

namespace kestrum::benchmark {

namespace py = pybind11;
using namespace pybind11::literals;
using bridge::global;

// The names the module binds when it loads, read at each call as Python reads its globals: an
// application or a test may swap the active market, a service or the functions themselves.
inline py::object calendar_data() { return global("calendar_data"); }
inline py::object index_weight_data() { return global("index_weight_data"); }
inline py::object daily_return_data() { return global("daily_return_data"); }
inline py::object movarex() { return global("movarex"); }

inline py::object benchmark_types() { return global("BenchmarkType"); }
inline py::object asset_types() { return global("AssetType"); }

inline bool is_type(py::handle benchmark_type, const char* member) {
    return benchmark_type.equal(benchmark_types().attr(member));
}

inline bool maybe_bond_index(py::handle order_book_id) {
    return py::bool_(global("maybe_bond_index")(order_book_id));
}

inline py::object first(py::handle dates) { return dates[py::int_(0)]; }
inline py::object last(py::handle dates) { return dates[py::int_(-1)]; }

// Without `as_float` the series takes the value's own dtype: an integer cash detail stays integer.
inline py::object constant_series(py::handle value, py::handle dates, const char* name, bool as_float) {
    py::object dtype = as_float ? bridge::builtins().attr("float") : py::object(py::none());
    return bridge::pandas().attr("Series")(value, "index"_a = dates, "name"_a = name, "dtype"_a = dtype);
}

inline py::object named(py::object series, const char* name) {
    series.attr("name") = name;
    return series;
}

// Index and yield daily returns (index_returns.cpp)

py::object get_index_returns(py::object benchmark_detail, py::object dates);
py::object get_yield_daily_returns(py::object benchmark_detail, py::object dates);

// Index weights and holding returns (holding_returns.cpp)

py::object get_index_weights(py::object order_book_id, py::object dates);
py::object get_benchmark_weights(py::object benchmark_type, py::object benchmark_detail, py::object dates);
py::object get_index_holding_return(py::object order_book_id, py::object dates);
py::object get_index_holding_return_live(py::object order_book_id, py::object dates);

// Benchmark daily and holding returns (getters.cpp)

py::object get_benchmark_daily_return(py::object benchmark_type, py::object benchmark_detail, py::object dates);
py::object get_benchmark_daily_return_live(py::object benchmark_type, py::object benchmark_detail,
                                           py::object dates);
py::object get_benchmark_daily_holding_return(py::object benchmark_type, py::object benchmark_detail,
                                              py::object dates);
py::object get_benchmark_daily_holding_return_live(py::object benchmark_type, py::object benchmark_detail,
                                                   py::object dates);

// Read-through cache of index holding returns (cache.cpp)

py::object construct_cache();

// The function `mongodb_cache_decorator` returns: a callable bound to the function it wraps.
struct CachedHoldingReturn {
    py::object user_func;

    py::object operator()(py::object order_book_id, py::object dates) const;
};

py::object mongodb_cache_decorator(py::object user_func);

}  // namespace kestrum::benchmark
