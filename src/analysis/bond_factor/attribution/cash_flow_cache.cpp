/*
 * Implements the process-wide schedule table and its Python view. Bond identifiers are interned to
 * numbers that are never dropped. Entries sit in a vector in insertion order, with a hash map from
 * (bond key, date) to each entry's position. `store` refuses a key already present and refuses
 * everything once the table is full, so the first schedule stored for a key is the one kept. The
 * Python view is an empty type whose methods read the one process table at each call and build new
 * tuples each time.
 */
#include "analysis/bond_factor/attribution/cash_flow_cache.hpp"

#include "analysis/bond_factor/attribution/cash_flow_series.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"

namespace kestrum::attribution {

// If the bond is already interned, `emplace` leaves the map alone and returns the existing key. A
// new bond gets the id count before the push, so the third distinct bond gets 2. `clear` never
// touches these maps, so a key holds for the whole process.
CashFlowCache::BondKey CashFlowCache::bond_key(const std::string& bond) {
    const auto [it, added] = bond_keys_.emplace(bond, static_cast<BondKey>(bond_ids_.size()));
    if (added) bond_ids_.push_back(bond);
    return it->second;
}

std::optional<CashFlowCache::BondKey> CashFlowCache::known_bond(const std::string& bond) const {
    const auto it = bond_keys_.find(bond);
    return it == bond_keys_.end() ? std::nullopt : std::optional(it->second);
}

// The pointer goes into `entries_`, so a later `store` that grows the vector, or a `clear`, can
// leave it dangling. Callers use it before storing again.
const Schedule* CashFlowCache::find(BondKey bond, std::int64_t date_ns) const {
    const auto it = position_.find(Key{bond, date_ns});
    return it == position_.end() ? nullptr : &entries_[it->second].schedule;
}

void CashFlowCache::store(BondKey bond, std::int64_t date_ns, Schedule schedule) {
    if (entries_.size() >= kCapacity) return;
    // The position is recorded before `push_back` because it equals the index the new entry is
    // about to take. A duplicate key keeps the old entry and drops the new schedule.
    if (!position_.emplace(Key{bond, date_ns}, entries_.size()).second) return;
    entries_.push_back({bond, date_ns, std::move(schedule)});
}

// Interned bond keys survive, so keys held elsewhere and `bond_id` stay valid after a clear.
void CashFlowCache::clear() {
    entries_.clear();
    position_.clear();
}

// A function-local static is built on first call, so every builder in the process shares this one
// table.
CashFlowCache& cash_flow_cache() {
    static CashFlowCache cache;
    return cache;
}

namespace {

// The Python face of the process table.
struct CacheView {};

// The date goes back to Python as a pandas Timestamp made from the stored nanoseconds.
py::tuple python_key(const CashFlowCache::Entry& entry) {
    return py::make_tuple(py::str(cash_flow_cache().bond_id(entry.bond)), bridge::pandas().attr("Timestamp")(entry.date_ns));
}

py::tuple python_value(const Schedule& schedule) {
    // A null flow shows as None. Otherwise a fresh Series is made from the stored dated payments
    // at each access.
    py::object flow = schedule.flow ? dated_series(schedule.flow->dated()) : py::object(py::none());
    return py::make_tuple(flow, schedule.regular);
}

// The entry of a Python key (bond, timestamp), if any; a key of another form has none.
const Schedule* lookup(py::handle key) {
    // Returning null here means `__contains__` answers False, `__getitem__` raises KeyError and
    // `get` returns its default.
    if (!py::isinstance<py::tuple>(key) || py::len(key) != 2) return nullptr;
    py::object bond = key[py::int_(0)], date = key[py::int_(1)];
    if (!PyUnicode_Check(bond.ptr())) return nullptr;
    const py::object& datetime = bridge::imported_attr<"datetime", "datetime">();
    const py::object& datetime64 = bridge::imported_attr<"numpy", "datetime64">();
    // A pandas Timestamp passes as a `datetime.datetime` subclass. A plain `datetime.date` or a
    // string does not.
    if (!py::isinstance(date, datetime) && !py::isinstance(date, datetime64)) return nullptr;
    // `known_bond` is used rather than `bond_key`, so looking up an unseen bond never interns it.
    const auto bond_key = cash_flow_cache().known_bond(bond.cast<std::string>());
    return bond_key ? cash_flow_cache().find(*bond_key, bridge::nanoseconds_of(date, "date")) : nullptr;
}

py::list keys() {
    py::list result;
    for (const auto& entry : cash_flow_cache().entries()) result.append(python_key(entry));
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
                 // KeyError carries the key as given, like a dict.
                 if (schedule == nullptr) bridge::raise_key_error(key);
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
                 for (const auto& entry : cash_flow_cache().entries()) result.append(python_value(entry.schedule));
                 return result;
             })
        .def("items",
             [](const CacheView&) {
                 py::list result;
                 for (const auto& entry : cash_flow_cache().entries()) {
                     result.append(py::make_tuple(python_key(entry), python_value(entry.schedule)));
                 }
                 return result;
             })
        .def("clear", [](const CacheView&) { cash_flow_cache().clear(); })
        .def("__repr__", [](const CacheView&) {
            return "<cash flow cache with " + std::to_string(cash_flow_cache().size()) + " entries>";
        });
    // The one view object is returned. Registering its type with `Mapping` makes `isinstance(view,
    // Mapping)` true without inheriting any Python methods.
    py::object view = py::cast(CacheView{});
    bridge::imported_attr<"collections.abc", "Mapping">().attr("register")(py::type::of(view));
    return view;
}

}  // namespace kestrum::attribution
