#pragma once

// The per-date bond tables of the cash-flow builder, computed natively for every trading date at
// once and turned into DataFrames only when asked for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/bond_tables.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// One bond universe: the labels of the basic-information table, which must be unique strings.
struct BondUniverse {
    py::object index;
    std::vector<std::string> ids;
    std::unordered_map<std::string, std::uint32_t> position;

    explicit BondUniverse(py::handle basic_infos);
    // Universe position of each of `labels` (an array-like), -1 for labels outside it.
    std::vector<std::int32_t> positions_of(py::handle labels) const;
};

// A ChinaBond valuation table by (bond, date): the rows of each date, by universe position.
struct Valuations {
    std::unordered_set<std::int64_t> dates;  // every date its date level holds, in nanoseconds
    std::unordered_map<std::int64_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> rows_by_date;
    std::vector<double> ttm, ytm, dirty_price;
    std::vector<std::uint8_t> has_curve;
    py::object curve_names;  // object array, short valuations only

    // `short_kind`: also reads the dirty price and the curve name, and refuses a (bond, date)
    // pair given twice; otherwise a repeated pair keeps its first row.
    Valuations(py::handle table, const BondUniverse& universe, bool short_kind);
};

// A bond's row of one date's table.
struct BondRow {
    std::uint32_t bond;
    std::uint32_t short_row;
    std::int64_t long_row;  // -1 without a long valuation
    core::BondDay day;
};

struct BondTable {
    bool has_long = false;
    std::vector<BondRow> rows;
};

// Everything the per-date tables read, prepared once from the provider's tables.
class BondTableInputs {
public:
    // `has_initial` tells whether the provider has an initial schedule for a bond.
    BondTableInputs(py::handle basic_infos, py::handle coupon_rate_adjustment, py::handle prepayment_infos,
                    py::handle option_infos, const std::function<bool(const std::string&)>& has_initial,
                    py::handle chinabond_valuation, py::handle chinabond_valuation_long);
    // The bond terms point into the exercise-date lists.
    BondTableInputs(const BondTableInputs&) = delete;
    BondTableInputs& operator=(const BondTableInputs&) = delete;

    // The table of `date`, or nothing when the short valuations lack the date. Writes the
    // warnings of a date without short or long valuations through the analysis context.
    std::optional<BondTable> table_at(py::handle date) const;
    py::object frame(const BondTable& table) const;

    const BondUniverse& universe() const { return universe_; }
    bool zero_coupon(std::uint32_t bond) const { return zero_coupon_[bond]; }
    bool regular(std::uint32_t bond) const { return regular_[bond]; }
    bool prepayment(std::uint32_t bond) const { return prepayment_[bond]; }
    core::Days value_date(std::uint32_t bond) const { return terms_[bond].value_date; }
    double coupon_frequency(std::uint32_t bond) const { return terms_[bond].coupon_frequency; }
    // KeyError when the basic information lacks the column, as the schedule reads it by label.
    double coupon_rate(std::uint32_t bond) const;
    double par_value(std::uint32_t bond) const;

private:
    py::object basic_infos_;
    BondUniverse universe_;
    std::vector<core::BondTerms> terms_;
    std::vector<std::vector<core::Days>> exercise_dates_;
    std::vector<std::uint8_t> zero_coupon_, regular_, prepayment_;
    std::optional<std::vector<double>> coupon_rate_, par_value_;
    bool options_known_ = false;
    Valuations short_;
    std::optional<Valuations> long_;
};

py::object get_chinabond_short_maturity_date(py::handle bond_information, py::handle date);

}  // namespace kestrum::attribution
