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
    std::shared_ptr<const core::PaymentSchedule> flow;  // null: no schedule
    bool regular = false;
};

class CashFlowCache {
public:
    static constexpr std::size_t kCapacity = 65'536;
    // A bond identifier as a number, the same for the life of the process, so that a lookup
    // hashes no text.
    using BondKey = std::uint32_t;

    struct Entry {
        BondKey bond;
        std::int64_t date_ns;
        Schedule schedule;
    };

    BondKey bond_key(const std::string& bond);
    std::optional<BondKey> known_bond(const std::string& bond) const;
    const std::string& bond_id(BondKey bond) const { return bond_ids_[bond]; }

    const Schedule* find(BondKey bond, std::int64_t date_ns) const;
    // Stores the schedule unless the table is full (a full table keeps its first entries).
    void store(BondKey bond, std::int64_t date_ns, Schedule schedule);
    void clear();
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    struct Key {
        BondKey bond;
        std::int64_t date_ns;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            // Unsigned, so that the product wraps instead of overflowing.
            return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(key.date_ns) * 31u + key.bond);
        }
    };
    std::vector<Entry> entries_;
    std::unordered_map<Key, std::size_t, KeyHash> position_;
    std::unordered_map<std::string, BondKey> bond_keys_;
    std::vector<std::string> bond_ids_;
};

// The one table of the process.
CashFlowCache& cash_flow_cache();

// Registers the Python mapping type and returns the object that views the process table.
py::object bind_cash_flow_cache(py::module_& m);

}  // namespace kestrum::attribution
