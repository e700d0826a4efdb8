#pragma once

#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"

namespace kestrum::quobin {

namespace py = pybind11;

// The names the module imports at load are read from its namespace at each call, as Python code
// reads its module globals.
using bridge::global;

// A stock index's daily (factor exposures, industry exposures, industry returns), computed from its
// constituents' weights on the trading day before each date.
py::tuple get_stock_index_factor_and_rtn_impl(py::object order_book_id, py::object dates, py::object model,
                                              py::object is_live, py::object industry_mapping);

// The read-through getter `mongodb_cache_decorator` makes of a stock-index factor computation.
struct CachedIndexFactors {
    py::object user_func;
    py::object model;

    py::object operator()(py::object order_book_id, py::object dates, py::object industry_mapping) const;
};

py::object mongodb_cache_decorator(py::object user_func, py::object model);

// The store of one (model, industry mapping) pair.
py::object construct_impl(py::object model, py::object industry_mapping);

}  // namespace kestrum::quobin
