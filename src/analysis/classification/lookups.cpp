/*
 * Builds one shared set of Python label classes and dictionaries that map asset types to
 * transaction types and asset classes, then answers classification queries against them. The
 * tables are built on the first call of tables() and kept for the process; build_tables reads the
 * AssetType global, so that global must exist by then. Queries that need an instrument record
 * fetch it from a global instrument module and fall back to the industry default when the record,
 * the attribute or the map entry is missing. equals and differs rethrow any Python error raised by
 * a comparison.
 */
#include "analysis/classification/lookups.hpp"

#include <initializer_list>
#include <utility>

#include <pybind11/gil_safe_call_once.h>

#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::classification {

namespace bridge = kestrum::bridge;
using namespace pybind11::literals;

namespace {

using Members = std::initializer_list<std::pair<const char*, const char*>>;

// A bare namespace class of string constants, as `class Name: MEMBER = "value"` would make it.
py::object label_class(const char* name, Members members) {
    // Setting __module__ and __qualname__ makes the class name itself like a class defined in that
    // module.
    py::dict namespace_;
    namespace_["__module__"] = "kestrum.analysis.classification";
    namespace_["__qualname__"] = name;
    for (const auto& [member, value] : members) namespace_[member] = py::str(value);
    const auto type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
    // Calling type with a name, no bases and the namespace creates the class, so each member is a
    // class attribute holding its string.
    return type(name, py::tuple(), namespace_);
}

Tables build_tables() {
    Tables t;
    // The fallback label that the lookups below return for an unknown key or a missing record.
    t.industry_default = py::str("其他");
    t.transaction_type = label_class("TransactionType", {{"STOCK", "股票"},
                                                         {"FUTURES", "期货"},
                                                         {"FUND", "基金"},
                                                         {"BOND", "债券"},
                                                         {"INDEX", "指数"},
                                                         {"CASH", "现金"},
                                                         {"OPTION", "期权"}});
    t.asset_class = label_class("AssetClass", {{"FIXED_INCOME", "固收类"},
                                               {"FIXED_INCOME_DERIVATIVES", "固收类衍生品"},
                                               {"EQUITY", "权益类"},
                                               {"EQUITY_DERIVATIVES", "权益类衍生品"},
                                               {"COMMODITY_DERIVATIVES", "商品类衍生品"},
                                               {"CASH_EQUIVALENTS", "现金类"}});

    const py::object& at = asset_type();
    auto fill = [&](py::dict& map, const py::object& labels,
                    std::initializer_list<std::pair<const char*, const char*>> entries) {
        // Keys are the AssetType members named on the left and values are the label class members
        // named on the right; for example, PUBLIC_FUND maps to TransactionType.FUND and
        // CONVERTIBLE to BOND.
        for (const auto& [key, label] : entries) map[at.attr(key)] = labels.attr(label);
    };
    fill(t.asset_transaction_type_map, t.transaction_type,
         {{"STOCK", "STOCK"}, {"FUND", "FUND"}, {"FUTURES", "FUTURES"}, {"BOND", "BOND"},
          {"INDEX", "INDEX"}, {"PUBLIC_FUND", "FUND"}, {"CASH", "CASH"}, {"CONVERTIBLE", "BOND"},
          {"HK_STOCK", "STOCK"}});
    // FUTURES, PUBLIC_FUND and OPTION have no entry here; get_asset_class classifies them from
    // their instrument records.
    fill(t.asset_class_map, t.asset_class,
         {{"STOCK", "EQUITY"}, {"FUND", "EQUITY"}, {"BOND", "FIXED_INCOME"}, {"INDEX", "EQUITY"},
          {"CASH", "CASH_EQUIVALENTS"}, {"CONVERTIBLE", "FIXED_INCOME"}, {"HK_STOCK", "EQUITY"}});

    t.future_product_type = label_class(
        "FutureProductType",
        {{"Government", "Government"}, {"Index", "Index"}, {"Commodity", "Commodity"}});
    t.fund_type = label_class("FundType", {{"Bond", "Bond"},
                                           {"Stock", "Stock"},
                                           {"Hybrid", "Hybrid"},
                                           {"Money", "Money"},
                                           {"ShortBond", "ShortBond"},
                                           {"StockIndex", "StockIndex"},
                                           {"BondIndex", "BondIndex"},
                                           {"Related", "Related"},
                                           {"QDII", "QDII"},
                                           {"Other", "Other"}});
    auto by_code = [&](py::dict& map, const py::object& codes, const char* code, const char* label) {
        // Every entry maps to an AssetClass member.
        map[codes.attr(code)] = t.asset_class.attr(label);
    };
    by_code(t.future_product_asset_class_map, t.future_product_type, "Commodity", "COMMODITY_DERIVATIVES");
    by_code(t.future_product_asset_class_map, t.future_product_type, "Index", "EQUITY_DERIVATIVES");
    by_code(t.future_product_asset_class_map, t.future_product_type, "Government",
            "FIXED_INCOME_DERIVATIVES");
    // Money funds are cash equivalents, the three bond kinds are fixed income, and every other
    // fund type is equity.
    for (const auto& [fund, label] : Members{{"Bond", "FIXED_INCOME"},
                                             {"Stock", "EQUITY"},
                                             {"Hybrid", "EQUITY"},
                                             {"Money", "CASH_EQUIVALENTS"},
                                             {"ShortBond", "FIXED_INCOME"},
                                             {"StockIndex", "EQUITY"},
                                             {"BondIndex", "FIXED_INCOME"},
                                             {"Related", "EQUITY"},
                                             {"QDII", "EQUITY"},
                                             {"Other", "EQUITY"}}) {
        by_code(t.fund_type_asset_class_map, t.fund_type, fund, label);
    }
    return t;
}

// getattr(obj, name, fallback): only a missing attribute gives the fallback, other errors pass.
py::object attr_or(py::handle obj, const char* name, py::handle fallback) {
    if (PyObject* value = PyObject_GetAttrString(obj.ptr(), name)) {
        // GetAttrString returns a new reference, which the object takes over.
        return py::reinterpret_steal<py::object>(value);
    }
    // Only AttributeError is cleared; any other error stays set and is rethrown.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(fallback);
}

py::object lookup(const py::dict& map, py::handle key) {
    // Uses dict.get with the default label, so an absent key gives the default.
    return map.attr("get")(key, tables().industry_default);
}

// The instrument record of `order_book_id` when it is of `kind`, else None.
py::object instrument_of_kind(py::handle order_book_id, const char* kind) {
    py::object record = bridge::global("movarex").attr("instruments")(order_book_id);
    // A record of another type counts as not found; differs lets a failing comparison raise.
    if (record.is_none() || differs(record.attr("type"), py::str(kind))) return py::none();
    return record;
}

py::object industry_name_of(py::handle order_book_id, const char* kind) {
    py::object record = instrument_of_kind(order_book_id, kind);
    if (record.is_none()) return tables().industry_default;
    // A record without industry_name also gives the default.
    return attr_or(record, "industry_name", tables().industry_default);
}

py::dict industry_names(py::handle order_book_ids, const char* kind) {
    py::dict result;
    // Gives one entry per distinct identifier.
    for (py::handle id : py::iter(order_book_ids)) result[id] = industry_name_of(id, kind);
    return result;
}

}  // namespace

const Tables& tables() {
    // The tables are built once under the GIL-safe once-only guard; later calls return the stored
    // tables without rebuilding.
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Tables> storage;
    return storage.call_once_and_store_result(build_tables).get_stored();
}

bool equals(py::handle a, py::handle b) {
    const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    // A result below zero means the comparison raised; the Python error is rethrown.
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

bool differs(py::handle a, py::handle b) {
    const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_NE);
    if (result < 0) throw py::error_already_set();
    return result == 1;
}

py::object asset_type() { return bridge::global("AssetType"); }

py::object get_asset_cn_name(py::handle asset_type_value) {
    return asset_type().attr("chinese")(asset_type_value);
}

py::object asset_type_2_transaction_type(py::handle asset_type_value) {
    // Non-string input is rejected before the lookup; an unmapped string gives the default label.
    bridge::require_str(asset_type_value, "asset_type");
    return lookup(tables().asset_transaction_type_map, asset_type_value);
}

py::object get_asset_class(py::handle asset_type_value, py::handle order_book_id) {
    const Tables& t = tables();
    // Types with a direct entry need no instrument record.
    if (t.asset_class_map.contains(asset_type_value)) return t.asset_class_map[asset_type_value];
    const py::object& at = asset_type();
    const py::object movarex = bridge::global("movarex");

    if (equals(asset_type_value, at.attr("FUTURES"))) {
        py::object record = movarex.attr("instruments")(order_book_id);
        if (record.is_none()) return t.industry_default;
        // A record without product looks up None, which is no key, so it gives the default.
        return lookup(t.future_product_asset_class_map, attr_or(record, "product", py::none()));
    }
    if (equals(asset_type_value, at.attr("PUBLIC_FUND"))) {
        py::object record = movarex.attr("fund").attr("instruments")(order_book_id);
        if (record.is_none()) return t.industry_default;
        // The fund's type picks the class; an unlisted type gives the default.
        return lookup(t.fund_type_asset_class_map, record.attr("type"));
    }
    if (equals(asset_type_value, at.attr("OPTION"))) {
        py::object option = movarex.attr("instruments")(order_book_id);
        if (option.is_none()) return t.industry_default;
        py::object underlying = option.attr("underlying_order_book_id");
        // A falsy underlying, such as None or an empty identifier, gives the default.
        if (!py::bool_(underlying)) return t.industry_default;
        py::object record = movarex.attr("instruments")(underlying);
        if (record.is_none()) return t.industry_default;
        // An underlying that is not a futures contract makes the option an equity derivative.
        if (differs(record.attr("type"), py::str("Future"))) {
            return t.asset_class.attr("EQUITY_DERIVATIVES");
        }
        // An option on a futures contract takes the class of the contract's product.
        return get_asset_class(at.attr("FUTURES"), underlying);
    }
    // Any other type without a direct entry gives the default.
    return t.industry_default;
}

// Same lookup, restricted to records of type CS; industry_for_futures requires type Future.
py::object industry_for_nation(py::handle order_book_id) { return industry_name_of(order_book_id, "CS"); }

py::object industry_for_futures(py::handle order_book_id) { return industry_name_of(order_book_id, "Future"); }

py::dict get_industry_for_nation(py::handle order_book_ids) { return industry_names(order_book_ids, "CS"); }

py::dict get_industry_for_futures(py::handle order_book_ids) {
    return industry_names(order_book_ids, "Future");
}

py::dict get_bond_sector(py::handle order_book_ids, py::handle level) {
    py::dict result;
    // Every requested id starts at the default, so ids the info lacks keep it.
    for (py::handle id : py::iter(order_book_ids)) result[id] = tables().industry_default;
    py::object get_basic_info = bridge::global("movarex").attr("bond").attr("get_basic_info");
    // Level 1 takes the first-level sector; any other level takes the second, with the first as
    // fallback.
    if (equals(level, py::int_(1))) {
        py::list fields;
        fields.append("sector1");
        py::object info = get_basic_info(order_book_ids, fields);
        // update copies the sector1 column's id-label pairs over the defaults.
        if (!info.is_none()) result.attr("update")(info["sector1"].attr("items")());
        return result;
    }
    py::list fields;
    fields.append("sector1");
    fields.append("sector2");
    py::object info = get_basic_info(order_book_ids, fields);
    if (!info.is_none()) {
        // A bond without a second-level sector falls back to its first-level one.
        info.attr("where")(info["sector2"].attr("notna")(), info["sector1"], "axis"_a = 0,
                           "inplace"_a = true);
        // After the fill, sector2 holds the chosen label of each bond.
        result.attr("update")(info["sector2"].attr("items")());
    }
    return result;
}

}  // namespace kestrum::classification
