#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::classification {

namespace py = pybind11;

py::tuple classify_by_asset_type(py::handle weights, py::handle returns, py::handle concerned_dates);
py::tuple classify_by_transaction_type(py::handle weights, py::handle returns,
                                       py::handle concerned_dates);
py::tuple classify_by_industry(py::handle weights, py::handle returns, py::handle concerned_dates,
                               py::handle standard);

// The module-private steps the classification is documented in, callable on their own.

// One asset type's (weight, weight-averaged return) per date it is held on, or (None, None).
py::tuple compute_one_type(py::handle holding_weights, py::handle holding_returns, py::handle asset_type);
// The asset types `assets`, in order, labelled by `asset_type_getter`, over the dates they are held on,
// missing values kept.
py::tuple classify_asset_types(py::handle weights, py::handle returns, py::handle assets,
                               py::handle asset_type_getter);
// Sets the cash column of the two tables, in place, when the holdings hold cash.
void fill_cash_columns(py::handle weights, py::handle returns, py::handle industry_weights,
                       py::handle industry_returns);
py::tuple classify_stock_industry(py::handle weights, py::handle returns, py::handle concerned_dates,
                                  py::handle standard);
py::tuple classify_asset_class(py::handle weights, py::handle returns, py::handle dates);
// The holdings of `asset_type` labelled per identifier by `class_fn` (a list of identifiers to a
// dict of labels), cash and the rest beside.
py::tuple classify_by_instrument(py::handle weights, py::handle returns, py::handle dates, py::handle asset_type,
                                 py::handle class_fn);

}  // namespace kestrum::classification
