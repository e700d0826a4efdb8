/*
 * Computes an index's daily factor exposures, industry weights and industry returns from its
 * constituent weights. The weights are read on dates moved by shift1_by_trading_date and become
 * virtual holdings. Their stock rows go through factor_equity_daily_attribution, and the exposure
 * table's comovement column is then rounded. Every helper is reached as an attribute of the module
 * that self() returns.
 */
#include "analysis/stock_factor/quobin/quobin.hpp"

#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::quobin {

using namespace pybind11::literals;

namespace {

// The identifier that stands in, with zero weights, for an index without any stock.
constexpr const char* kPlaceholderStock = "000001.XSHE";

// Zero weights and returns of the placeholder stock on every date.
py::object placeholder(py::handle dates) {
    py::list levels;
    levels.append(bridge::pandas().attr("Index")(dates));
    levels.append(py::make_tuple(kPlaceholderStock));
    // The product gives one row per date, each for the single placeholder stock, so the series has
    // as many rows as there are dates.
    py::object index = bridge::pandas().attr("MultiIndex").attr("from_product")(
        levels, "names"_a = py::make_tuple("date", "order_book_id"));
    return bridge::pandas().attr("Series")(0.0, "index"_a = index);
}

}  // namespace

py::tuple get_stock_index_factor_and_rtn_impl(py::object order_book_id, py::object dates, py::object model,
                                              py::object is_live, py::object industry_mapping) {
    bridge::require_str(order_book_id, "order_book_id");
    bridge::require_str(industry_mapping, "industry_mapping");
    // Dates become a date index before any lookup uses them.
    dates = bridge::date_index(dates, "dates");
    const py::module_& m = self();

    py::object weight_dates = m.attr("shift1_by_trading_date")(dates, "right"_a = false);
    py::object b_daily_weights =
        m.attr("get_benchmark_weights")(m.attr("BenchmarkType").attr("INDEX"), order_book_id, weight_dates);
    py::object holdings = m.attr("prepare_virtual_holding")(b_daily_weights, "is_live"_a = is_live);

    py::object stock = m.attr("AssetType").attr("STOCK");
    py::object stock_weights, stock_returns;
    try {
        // xs on level 2 keeps the stock rows and drops that level; a KeyError here, as for an
        // index without any stock, leads to the placeholder.
        stock_weights = holdings["weight"].attr("xs")(stock, "level"_a = 2);
        stock_returns = holdings["return"].attr("xs")(stock, "level"_a = 2);
    } catch (py::error_already_set& e) {
        // Only a KeyError leads to the zero-weight placeholder; any other error propagates.
        if (!e.matches(PyExc_KeyError)) throw;
        stock_weights = placeholder(dates);
        stock_returns = placeholder(dates);
    }

    py::object result = m.attr("factor_equity_daily_attribution")(
        stock_weights, stock_returns, "dates"_a = dates, "model"_a = model, "industry_mapping"_a = industry_mapping);
    py::object b_zantor = result["exposure"];
    py::object b_industry_weight = result["industry_exposure"];
    py::object b_industry_returns = result["industry_returns"];

    py::object comovement = b_zantor["comovement"];
    // In debug mode every comovement exposure must equal 1 before rounding.
    if (py::bool_(m.attr("is_debug_on")())) m.attr("assert_every_element_equal")(comovement, 1.0);
    // An index's weights add up to 1 only within floating-point error; one decimal restores it.
    b_zantor["comovement"] = comovement.attr("round")(1);
    return py::make_tuple(b_zantor, b_industry_weight, b_industry_returns);
}

}  // namespace kestrum::quobin
