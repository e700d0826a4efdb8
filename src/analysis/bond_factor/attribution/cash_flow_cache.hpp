#pragma once

// The process-wide table of locally built schedules, shared by every CashFlowBuilder: one entry
// per (bond, valuation date), the schedule as `calc_cash_flow` gave it for that bond's row on that
// date (before any replacement by the provider's expected cash flow). Entries stay in insertion
// order; once it holds kCapacity entries it takes no more, so it keeps the first schedules built
// in the process. Python sees it as the read-only mapping `CashFlowBuilder.cash_flow_cache`
// (with `clear()`), whose values are new (Series or None, regular flag) pairs at each access.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/cash_flows.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

struct Schedule {
    std::shared_ptr<const core::DatedCashFlow> flow;  // null: no local schedule
    bool regular = false;
};

class CashFlowCache {
public:
    static constexpr std::size_t kCapacity = 65'536;

    struct Key {
        std::string bond;
        std::int64_t date_ns;
        bool operator==(const Key&) const = default;
    };

    const Schedule* find(const std::string& bond, std::int64_t date_ns) const;
    // Stores the schedule unless the table is full (a full table keeps its first entries).
    void store(const std::string& bond, std::int64_t date_ns, Schedule schedule);
    void clear();
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<Key, Schedule>>& entries() const { return entries_; }

private:
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            return std::hash<std::string>{}(key.bond) ^ (std::hash<std::int64_t>{}(key.date_ns) * 0x9e3779b97f4a7c15ULL);
        }
    };
    std::vector<std::pair<Key, Schedule>> entries_;
    std::unordered_map<Key, std::size_t, KeyHash> position_;
};

// The one table of the process.
CashFlowCache& cash_flow_cache();

// Registers the Python mapping type and returns the object that views the process table.
py::object bind_cash_flow_cache(py::module_& m);

}  // namespace kestrum::attribution
