#pragma once

// CashFlowBuilder: for a bond list and a span of trading dates, the remaining cash flows of every
// bond tabled on a date, from the provider's initial or expected schedule or built locally.
//
// Native use (the bond factor engine in this module prices a day's flows without a pandas object
// per bond and day):
//
//     CashFlowBuilder& builder = py_builder.cast<CashFlowBuilder&>();
//     DayCashFlows flows = builder.day_cash_flows(previous_date);   // any date-like, or
//     DayCashFlows flows = builder.day_cash_flows_at(previous_ns);  // its midnight in nanoseconds
//     for (std::size_t k = 0; k < flows.size(); ++k) {
//         const std::string& id = builder.bond_id(flows.bonds[k]);
//         if (!flows.known[k]) continue;                           // None in the public answer
//         std::optional<double> f;                                 // no frequency unless regular
//         if (flows.regular[k]) f = coupon_frequency_of(id);       // from the caller's bond table
//         double price = core::ytm_price(flows.times_of(k), flows.amounts_of(k), ytm, f);
//     }
//
// day_cash_flows answers what get_cash_flow_at answers (same entries, order, flags and errors,
// same use of the shared cash_flow_cache) but writes no timing line: a caller that stands in
// for get_cash_flow_at wraps it in bridge::ScopedTimer("CashFlowBuilder.get_cash_flow_at").

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <pybind11/pybind11.h>

#include "analysis/bond_factor/attribution/bond_tables.hpp"
#include "analysis/bond_factor/attribution/cash_flow_cache.hpp"
#include "analysis/bond_factor/attribution/schedule.hpp"

namespace kestrum::attribution {

namespace py = pybind11;

// One valuation date's cash flows, one entry per bond of the date's table in table order.
struct DayCashFlows {
    std::vector<std::uint32_t> bonds;   // positions among CashFlowBuilder::bond_id
    std::vector<std::uint8_t> known;    // 0: no cash flow is known
    std::vector<std::uint8_t> regular;  // 1: priced at the bond's coupon frequency
    std::vector<std::size_t> offsets{0};  // payments of entry k: [offsets[k], offsets[k + 1])
    std::vector<double> times;          // years from the valuation date, payments after it only
    std::vector<double> amounts;

    std::size_t size() const { return bonds.size(); }
    std::span<const double> times_of(std::size_t k) const {
        return std::span(times).subspan(offsets[k], offsets[k + 1] - offsets[k]);
    }
    std::span<const double> amounts_of(std::size_t k) const {
        return std::span(amounts).subspan(offsets[k], offsets[k + 1] - offsets[k]);
    }
};

// The provider's initial or expected cash flows: its answer, kept for the public dict, and the
// payments of each bond in row order.
struct ProviderFlows {
    py::object answer;  // None when the provider has none
    std::unordered_map<std::string, std::shared_ptr<const core::PaymentSchedule>> by_bond;

    static ProviderFlows fetch(py::handle bond_list, const char* operation);
    std::shared_ptr<const core::PaymentSchedule> find(const std::string& bond) const;
};

// The client's answer of `operation` with its levels renamed (order_book_id, date), or None.
py::object provider_cash_flow_answer(py::handle bond_list, const char* operation);
// {bond: its total_payment Series by payment date} of such an answer; {} for None.
py::dict cash_flow_dict(py::handle answer);

class CashFlowBuilder {
public:
    CashFlowBuilder(py::object bond_list, py::object basic_infos, py::object chinabond_valuation,
                    py::object trading_dates);

    py::object bond_list;
    py::object basic_infos;

    // The public attributes built from the provider's tables on first access.
    py::object bond_information_dict();
    py::object expect_cash_flows();
    py::object initial_cash_flows();
    py::object prepayment_infos();
    py::object coupon_rate_adjustment();

    py::dict get_cash_flow_at(py::handle date);
    // The bond information table of `date` from the given tables, as the builder makes its own;
    // None when the short valuations lack the date.
    py::object build_bond_information(py::object date, py::object basic_infos, py::object coupon_rate_adjustment,
                                      py::object prepayment_infos, py::object option_infos,
                                      py::object initial_cash_flows, py::object chinabond_valuation,
                                      py::object chinabond_valuation_long) const;
    // {bond: total_payment Series by payment date} of the provider's expected or initial flows.
    static py::dict expected_cash_flow_dict(py::object bond_list);
    static py::dict initial_cash_flow_dict(py::object bond_list);
    py::tuple cash_flow_of_row(py::handle order_book_id, py::handle date, py::handle bond_info);
    py::object get_expect_cash_flow_at(py::handle bond, py::handle date);

    DayCashFlows day_cash_flows(py::handle date);
    // The same for a date already read (nanoseconds of its midnight), with no Python call.
    DayCashFlows day_cash_flows_at(std::int64_t date_ns);
    // The same as numpy arrays (order_book_ids, known, regular, offsets, times, amounts), for
    // Python callers that want the flows without a Series per bond.
    py::tuple cash_flow_arrays(py::handle date);
    const std::string& bond_id(std::uint32_t bond) const { return inputs_->universe().ids[bond]; }
    // The identifiers DayCashFlows::bonds number, in their order.
    py::list bond_labels() const;

private:
    // Where a bond's flows can come from: its key in the shared table and the provider's flows.
    struct BondSources {
        CashFlowCache::BondKey key;
        const core::PaymentSchedule* initial;
        const core::PaymentSchedule* expected;
    };
    // The flow of one bond on one date and its flag; `keep` holds a schedule built afresh that
    // no table holds.
    struct Chosen {
        const core::PaymentSchedule* flow = nullptr;
        bool regular = false;
        std::shared_ptr<const core::PaymentSchedule> keep;
    };

    BondSources sources_of(const std::string& bond) const;
    // The source of one bond's flow on one date, the shared table serving local schedules.
    template <typename Build>
    Chosen choose(const BondSources& sources, const std::string& bond, std::int64_t date_ns, bool rebuild,
                  bool regular, Build&& build) const;
    // The local schedule of a table row: a pure function of the bond's terms and the row's
    // maturity, so worked out once per builder for every date that shares them.
    const Schedule& local_schedule(const BondRow& row);
    Schedule local_schedule(const std::string& bond, const core::ScheduleTerms& terms) const;
    core::ScheduleTerms row_terms(const BondRow& row) const;

    std::unique_ptr<BondTableInputs> inputs_;
    py::list trading_dates_;
    std::vector<std::optional<BondTable>> tables_;
    std::unordered_map<std::int64_t, std::size_t> table_of_date_;
    ProviderFlows initial_, expected_;
    py::object prepayment_table_, adjustment_table_;
    std::unordered_map<std::string, DatedColumn> instalments_, rate_changes_;
    std::vector<BondSources> sources_;  // per bond of the universe
    std::vector<py::str> python_ids_;   // per bond of the universe
    std::unordered_map<std::uint64_t, Schedule> schedules_by_maturity_;
    py::object bond_information_dict_, prepayment_infos_, coupon_rate_adjustment_, initial_dict_, expected_dict_;
};

}  // namespace kestrum::attribution
