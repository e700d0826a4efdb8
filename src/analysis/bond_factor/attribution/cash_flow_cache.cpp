#include "analysis/bond_factor/attribution/cash_flow_cache.hpp"

#include "analysis/bond_factor/attribution/cash_flow_series.hpp"
#include "bridge/civil_dates.hpp"
#include "bridge/index_levels.hpp"
#include "bridge/modules.hpp"

namespace kestrum::attribution {

const Schedule* CashFlowCache::find(const std::string& bond, std::int64_t date_ns) const {
    // A lookup key costs one string copy; the table is consulted once per bond and date.
    const auto it = position_.find(Key{bond, date_ns});
    return it == position_.end() ? nullptr : &entries_[it->second].second;
}

void CashFlowCache::store(const std::string& bond, std::int64_t date_ns, Schedule schedule) {
    if (entries_.size() >= kCapacity) return;
    Key key{bond, date_ns};
    if (position_.contains(key)) return;
    position_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(schedule));
}

void CashFlowCache::clear() {
    entries_.clear();
    position_.clear();
}

CashFlowCache& cash_flow_cache() {
    static CashFlowCache cache;
    return cache;
}

namespace {

// The Python face of the process table.
struct CacheView {};

py::tuple python_key(const CashFlowCache::Key& key) {
    return py::make_tuple(py::str(key.bond), bridge::pandas().attr("Timestamp")(key.date_ns));
}

py::tuple python_value(const Schedule& schedule) {
    py::object flow = schedule.flow ? dated_series(*schedule.flow) : py::object(py::none());
    return py::make_tuple(flow, schedule.regular);
}

// (bond, timestamp) of a Python key, or nothing for a key no entry can have.
std::optional<CashFlowCache::Key> native_key(py::handle key) {
    if (!py::isinstance<py::tuple>(key) || py::len(key) != 2) return std::nullopt;
    py::object bond = key[py::int_(0)], date = key[py::int_(1)];
    if (!PyUnicode_Check(bond.ptr())) return std::nullopt;
    const py::object& datetime = bridge::imported_attr<"datetime", "datetime">();
    const py::object& datetime64 = bridge::imported_attr<"numpy", "datetime64">();
    if (!py::isinstance(date, datetime) && !py::isinstance(date, datetime64)) return std::nullopt;
    return CashFlowCache::Key{bond.cast<std::string>(), bridge::nanoseconds_of(date)};
}

const Schedule* lookup(py::handle key) {
    const auto native = native_key(key);
    return native ? cash_flow_cache().find(native->bond, native->date_ns) : nullptr;
}

py::list keys() {
    py::list result;
    for (const auto& [key, schedule] : cash_flow_cache().entries()) result.append(python_key(key));
    return result;
}

}  // namespace

py::object bind_cash_flow_cache(py::module_& m) {
    py::class_<CacheView>(m, "_CashFlowCache",
                          "按 (债券代码, 日期) 缓存的本地现金流, 进程内所有 CashFlowBuilder 共享, 至多 65536 条")
        .def("__len__", [](const CacheView&) { return cash_flow_cache().size(); })
        .def("__contains__", [](const CacheView&, py::handle key) { return lookup(key) != nullptr; })
        .def("__getitem__",
             [](const CacheView&, py::handle key) {
                 const Schedule* schedule = lookup(key);
                 if (schedule == nullptr) throw py::key_error(py::repr(key).cast<std::string>());
                 return python_value(*schedule);
             })
        .def(
            "get",
            [](const CacheView&, py::handle key, py::object default_value) -> py::object {
                const Schedule* schedule = lookup(key);
                return schedule ? py::object(python_value(*schedule)) : default_value;
            },
            py::arg("key"), py::arg("default") = py::none())
        .def("__iter__", [](const CacheView&) { return keys().attr("__iter__")(); })
        .def("keys", [](const CacheView&) { return keys(); })
        .def("values",
             [](const CacheView&) {
                 py::list result;
                 for (const auto& entry : cash_flow_cache().entries()) result.append(python_value(entry.second));
                 return result;
             })
        .def("items",
             [](const CacheView&) {
                 py::list result;
                 for (const auto& [key, schedule] : cash_flow_cache().entries()) {
                     result.append(py::make_tuple(python_key(key), python_value(schedule)));
                 }
                 return result;
             })
        .def("clear", [](const CacheView&) { cash_flow_cache().clear(); })
        .def("__repr__", [](const CacheView&) {
            return "<cash flow cache with " + std::to_string(cash_flow_cache().size()) + " entries>";
        });
    py::object view = py::cast(CacheView{});
    bridge::imported_attr<"collections.abc", "Mapping">().attr("register")(py::type::of(view));
    return view;
}

}  // namespace kestrum::attribution
