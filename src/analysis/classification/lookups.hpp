#pragma once

#include <pybind11/pybind11.h>

namespace kestrum::classification {

namespace py = pybind11;

// The label vocabulary, built once when the module loads and never changed afterwards.
struct Tables {
    py::str industry_default;
    py::object transaction_type, asset_class, future_product_type, fund_type;
    py::dict asset_transaction_type_map, asset_class_map, future_product_asset_class_map,
        fund_type_asset_class_map;
};

const Tables& tables();

// Python's == and != on two objects.
bool equals(py::handle a, py::handle b);
bool differs(py::handle a, py::handle b);

// The module's AssetType.
py::object asset_type();

py::object get_asset_cn_name(py::handle asset_type);
py::object asset_type_2_transaction_type(py::handle asset_type);
py::object get_asset_class(py::handle asset_type, py::handle order_book_id);
// The industry of one common stock, the variety of one futures contract; "其他" otherwise.
py::object industry_for_nation(py::handle order_book_id);
py::object industry_for_futures(py::handle order_book_id);
py::dict get_industry_for_nation(py::handle order_book_ids);
py::dict get_industry_for_futures(py::handle order_book_ids);
py::dict get_bond_sector(py::handle order_book_ids, py::handle level);

}  // namespace kestrum::classification
