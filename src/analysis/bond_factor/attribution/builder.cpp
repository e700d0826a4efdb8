/*
 * Builds each bond's cash-flow schedule for every trading date and hands the results to Python as
 * dicts, series or flat arrays. The constructor fetches the provider tables once, prepares
 * BondTableInputs and computes one bond table per trading date, remembering which dates have one.
 * For each row of a date's table, choose picks the provider's initial flow, the provider's
 * expected flow, or a locally built schedule. Local schedules are memoised by (bond, short
 * maturity) and stored in the cash-flow cache by (bond key, date). The DataFrame and dict views of
 * the fetched tables are built lazily on first request and then reused.
 */
#include "analysis/bond_factor/attribution/builder.hpp"

#include <algorithm>
#include <cmath>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/cash_flow_series.hpp"
#include "analysis/bond_factor/attribution/options.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

py::object bond_client() { return bridge::movarex().attr("bond"); }


// Labels of the index level that holds bond identifiers, and the row codes into them.
struct BondLevel {
    bridge::LevelCodes codes;
    std::vector<std::string> labels;  // empty for a label that is no str
};

// Reads the level's labels through tolist and converts each str label to std::string; any other
// label becomes empty, so rows_by_bond skips rows coded to it.
BondLevel bond_level(py::handle index, std::size_t level) {
    BondLevel result{bridge::LevelCodes(index, level), {}};
    const py::list labels = result.codes.labels().attr("tolist")();
    result.labels.reserve(labels.size());
    // The PyUnicode_Check keeps non-str labels away from the string cast.
    for (py::handle label : labels) result.labels.push_back(PyUnicode_Check(label.ptr()) ? label.cast<std::string>() : "");
    return result;
}

// A table by (order_book_id, date): each bond's dates and `column` values in row order.
std::unordered_map<std::string, DatedColumn> rows_by_bond(py::handle table, const char* column) {
    std::unordered_map<std::string, DatedColumn> result;
    // A None table yields an empty map, so every bond is simply absent.
    if (table.is_none()) return result;
    py::object index = table.attr("index");
    // Exactly two levels are required because the date level is taken as the other one:
    // order_book_id at level 1 reads dates from level 0.
    if (py::len(index.attr("names")) != 2) {
        throw py::value_error(std::string("the provider's ") + column + " rows must be indexed by (order_book_id, date)");
    }
    const std::size_t level = bridge::level_number(index, "order_book_id");
    const BondLevel bonds = bond_level(index, level);
    const std::vector<core::Days> dates = bridge::civil_days(index.attr("get_level_values")(1 - level));
    // Converting to float64 lets the values be read as doubles whatever the column's dtype.
    const bridge::SeriesValues values(table[py::str(column)].attr("astype")("float64"));
    for (std::size_t row = 0; row < dates.size(); ++row) {
        const std::int64_t code = bonds.codes.span()[row];
        // A code below zero marks a missing label in pandas codes; such rows and rows of non-str
        // bonds are dropped, and kept rows stay in table order.
        if (code < 0 || bonds.labels[static_cast<std::size_t>(code)].empty()) continue;
        DatedColumn& rows = result[bonds.labels[static_cast<std::size_t>(code)]];
        rows.dates.push_back(dates[row]);
        rows.values.push_back(values.span()[row]);
    }
    return result;
}

// {bond: its rows with the bond level dropped} of a table grouped by the order_book_id level.
py::dict grouped_rows(py::handle table) {
    py::dict result;
    if (table.is_none()) return result;
    for (py::handle group : table.attr("groupby")("level"_a = "order_book_id")) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(group);
        result[pair[0]] = pair[1].attr("droplevel")(0);
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

py::object provider_cash_flow_answer(py::handle bond_list, const char* operation) {
    // The provider method is looked up by name; a None answer is passed through untouched.
    py::object answer = bond_client().attr(operation)(bond_list);
    if (answer.is_none()) return answer;
    py::list names;
    names.append("order_book_id");
    names.append("date");
    // Naming the levels lets rows_by_bond and grouped_rows find the bond level by name, which also
    // places order_book_id at level 0.
    answer.attr("index") = answer.attr("index").attr("set_names")(names);
    return answer;
}

py::dict cash_flow_dict(py::handle answer) {
    if (answer.is_none()) return {};
    // Only the total_payment column is grouped, one entry per bond; a None answer gives an empty
    // dict.
    return grouped_rows(answer[py::str("total_payment")]);
}

// Keeps the raw answer for the lazy Python dicts and builds one shared PaymentSchedule per bond
// from its total_payment rows, moving the dates and values out of the map.
ProviderFlows ProviderFlows::fetch(py::handle bond_list, const char* operation) {
    ProviderFlows flows;
    flows.answer = provider_cash_flow_answer(bond_list, operation);
    for (auto& [bond, rows] : rows_by_bond(flows.answer, "total_payment")) {
        flows.by_bond.emplace(bond, std::make_shared<const core::PaymentSchedule>(
                                        core::DatedCashFlow{std::move(rows.dates), std::move(rows.values)}));
    }
    return flows;
}

std::shared_ptr<const core::PaymentSchedule> ProviderFlows::find(const std::string& bond) const {
    const auto it = by_bond.find(bond);
    // A null result means the provider returned no flow for the bond.
    return it == by_bond.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------

CashFlowBuilder::CashFlowBuilder(py::object bond_list_, py::object basic_infos_, py::object chinabond_valuation,
                                 py::object trading_dates)
    : bond_list(std::move(bond_list_)), basic_infos(std::move(basic_infos_)) {
    // The dates are copied into a list so they can be indexed here and reused as dict keys later.
    trading_dates_ = py::list(trading_dates);
    // An empty list is refused before any provider call, since the first and last dates are read
    // below.
    if (trading_dates_.empty()) throw py::index_error("trading_dates holds no date");
    bridge::require_frame(basic_infos, "basic_infos");
    bridge::require_frame(chinabond_valuation, "chinabond_valuation");
    // These nanosecond values later key table_of_date_.
    const bridge::Int64Values date_ns = bridge::nanoseconds(trading_dates_, "trading_dates");
    // The first and the last date bound the long valuation fetched below.
    if (!std::is_sorted(date_ns.span().begin(), date_ns.span().end()))
        bridge::require_ascending(bridge::date_index(trading_dates_, "trading_dates"), "trading_dates");
    py::object pre_start = trading_dates_[0];
    py::object end_date = trading_dates_[trading_dates_.size() - 1];

    py::list groups;
    groups.append("coupon_rate");
    // The adjustment table is restricted to the coupon_rate group, which rate_changes_ reads
    // below.
    adjustment_table_ = bond_client().attr("get_basic_info_adjustment")(bond_list, "groups"_a = groups);
    prepayment_table_ = bond_client().attr("get_prepayment_info")(bond_list);
    initial_ = ProviderFlows::fetch(bond_list, "get_initial_cash_flow");
    expected_ = ProviderFlows::fetch(bond_list, "get_expected_cash_flow");
    py::object option_infos = collect_option_info(bond_list);
    py::list fields;
    fields.append("time_to_maturity");
    fields.append("ytm");
    py::object valuation_long = bond_client().attr("get_valuation")(
        bond_list, "start_date"_a = pre_start, "end_date"_a = end_date, "valuation_type"_a = "long",
        "source"_a = "chinabond", "fields"_a = fields);

    // initial_ is fetched above, before the inputs are built, because the predicate reads its
    // by_bond map.
    inputs_ = std::make_unique<BondTableInputs>(
        basic_infos, adjustment_table_, prepayment_table_, option_infos,
        [this](const std::string& bond) { return initial_.by_bond.contains(bond); }, chinabond_valuation,
        valuation_long);
    tables_.reserve(trading_dates_.size());
    // tables_ keeps one entry per trading date, empty when the short valuations lack the date;
    // table_of_date_ maps only the dates that have a table, so day_cash_flows_at finds nothing for
    // the others.
    for (std::size_t i = 0; i < trading_dates_.size(); ++i) {
        tables_.push_back(inputs_->table_at(trading_dates_[i]));
        if (tables_.back()) table_of_date_[date_ns.span()[i]] = i;
    }
    // sources_ and python_ids_ follow the universe order, so the bond position in a BondRow
    // indexes both.
    sources_.reserve(inputs_->universe().ids.size());
    for (const std::string& bond : inputs_->universe().ids) {
        sources_.push_back(sources_of(bond));
        python_ids_.push_back(py::str(bond));
    }
    // Per-bond instalment and coupon-rate rows, in table order, read by local_schedule.
    instalments_ = rows_by_bond(prepayment_table_, "prepay_ratio");
    rate_changes_ = rows_by_bond(adjustment_table_, "coupon_rate");
}

// Built on the first call from the precomputed tables and keyed by the original trading date
// objects; later calls return the same dict.
py::object CashFlowBuilder::bond_information_dict() {
    if (!bond_information_dict_) {
        py::dict tables;
        for (std::size_t i = 0; i < tables_.size(); ++i) {
            if (tables_[i]) tables[trading_dates_[i]] = inputs_->frame(*tables_[i]);
        }
        bond_information_dict_ = tables;
    }
    return bond_information_dict_;
}

py::object CashFlowBuilder::initial_cash_flows() {
    // The remaining dict views follow the same pattern: computed once from the stored answers or
    // tables, then reused.
    if (!initial_dict_) initial_dict_ = cash_flow_dict(initial_.answer);
    return initial_dict_;
}

py::object CashFlowBuilder::expect_cash_flows() {
    if (!expected_dict_) expected_dict_ = cash_flow_dict(expected_.answer);
    return expected_dict_;
}

py::object CashFlowBuilder::prepayment_infos() {
    if (!prepayment_infos_) prepayment_infos_ = grouped_rows(prepayment_table_);
    return prepayment_infos_;
}

py::object CashFlowBuilder::coupon_rate_adjustment() {
    if (!coupon_rate_adjustment_) coupon_rate_adjustment_ = grouped_rows(adjustment_table_);
    return coupon_rate_adjustment_;
}

// ---------------------------------------------------------------------------------------------

CashFlowBuilder::BondSources CashFlowBuilder::sources_of(const std::string& bond) const {
    // The pointers refer into the schedules that initial_ and expected_ own; either is null when
    // the provider lacks the bond.
    return {cash_flow_cache().bond_key(bond), initial_.find(bond).get(), expected_.find(bond).get()};
}

// Decides in order: without rebuild, the initial flow, marked regular, with a KeyError when it is
// missing. With rebuild but an irregular bond, the expected flow, which may be null. Otherwise a
// local schedule, taken from the cache by bond key and date or built and stored.
template <typename Build>
CashFlowBuilder::Chosen CashFlowBuilder::choose(const BondSources& sources, const std::string& bond,
                                                std::int64_t date_ns, bool rebuild, bool regular,
                                                Build&& build) const {
    if (!rebuild) {
        if (sources.initial == nullptr) bridge::raise_key_error(py::str(bond));
        return {sources.initial, true, nullptr};
    }
    if (!regular) return {sources.expected, false, nullptr};

    Chosen chosen;
    CashFlowCache& cache = cash_flow_cache();
    if (const Schedule* stored = cache.find(sources.key, date_ns)) {
        chosen = {stored->flow.get(), stored->regular, nullptr};
    } else {
        Schedule built = build();
        // The third member shares ownership of the newly built flow, alongside the cache's copy.
        chosen = {built.flow.get(), built.regular, built.flow};
        cache.store(sources.key, date_ns, std::move(built));
    }
    // Off its coupon dates the bond is priced from the provider's expected flow, if it has one.
    if (!chosen.regular) return {sources.expected, false, nullptr};
    return chosen;
}

// A bond that repays in instalments must have repayment rows, otherwise a KeyError names it.
// Absent rows are passed as null pointers rather than as empty views.
Schedule CashFlowBuilder::local_schedule(const std::string& bond, const core::ScheduleTerms& terms) const {
    const auto instalments = instalments_.find(bond);
    const auto changes = rate_changes_.find(bond);
    if (terms.prepayment && instalments == instalments_.end()) {
        bridge::raise_key_error(py::str(bond + " repays in instalments but has no repayment rows"));
    }
    const core::DatedValues instalment_view =
        instalments == instalments_.end() ? core::DatedValues{} : instalments->second.view();
    const core::DatedValues change_view = changes == rate_changes_.end() ? core::DatedValues{} : changes->second.view();
    auto flow = core::local_schedule(terms, changes == rate_changes_.end() ? nullptr : &change_view,
                                     instalments == instalments_.end() ? nullptr : &instalment_view);
    // When core builds no schedule, an empty Schedule is returned.
    if (!flow) return {};
    return {std::make_shared<const core::PaymentSchedule>(std::move(*flow)), true};
}

// The key packs the bond in the high 32 bits and the short maturity in the low 32: bond 3 with
// maturity day 20000 gives 3·2³² + 20000. Rows of different dates with the same bond and maturity
// therefore share one schedule. The returned reference stays valid because unordered_map
// insertions do not move existing elements.
const Schedule& CashFlowBuilder::local_schedule(const BondRow& row) {
    const std::uint64_t key = (static_cast<std::uint64_t>(row.bond) << 32) |
                              static_cast<std::uint32_t>(row.day.short_maturity);
    const auto found = schedules_by_maturity_.find(key);
    if (found != schedules_by_maturity_.end()) return found->second;
    return schedules_by_maturity_.emplace(key, local_schedule(bond_id(row.bond), row_terms(row))).first->second;
}

// Bond-wide terms come from the inputs; the maturity, coupon interval and payment count come from
// this date's row. coupon_rate and par_value can raise KeyError when the basic information lacks
// the column.
core::ScheduleTerms CashFlowBuilder::row_terms(const BondRow& row) const {
    const std::uint32_t bond = row.bond;
    core::ScheduleTerms terms;
    terms.zero_coupon = inputs_->zero_coupon(bond);
    terms.value_date = inputs_->value_date(bond);
    terms.maturity_date = row.day.short_maturity;
    terms.par_value = inputs_->par_value(bond);
    terms.coupon_rate = inputs_->coupon_rate(bond);
    terms.coupon_frequency = inputs_->coupon_frequency(bond);
    terms.coupon_interval = row.day.coupon_interval;
    terms.payment_count = row.day.payment_count;
    terms.prepayment = inputs_->prepayment(bond);
    return terms;
}

// The list follows the universe order.
py::list CashFlowBuilder::bond_labels() const {
    py::list labels(python_ids_.size());
    for (std::size_t b = 0; b < python_ids_.size(); ++b) labels[b] = python_ids_[b];
    return labels;
}

DayCashFlows CashFlowBuilder::day_cash_flows(py::handle date) {
    return day_cash_flows_at(bridge::nanoseconds_of(date, "date"));
}

// A date without a table gives empty flows. The first pass chooses each bond's flow and counts its
// dated payments so times and amounts are reserved once; the second pass flattens the payments.
DayCashFlows CashFlowBuilder::day_cash_flows_at(std::int64_t ns) {
    DayCashFlows flows;
    const auto found = table_of_date_.find(ns);
    if (found == table_of_date_.end()) return flows;
    const BondTable& table = *tables_[found->second];
    const core::Days day = bridge::civil_day_of_nanoseconds(ns);
    const std::size_t n = table.rows.size();
    flows.bonds.reserve(n);
    flows.known.reserve(n);
    flows.regular.reserve(n);
    flows.offsets.reserve(n + 1);
    std::vector<Chosen> chosen_flows;
    chosen_flows.reserve(n);
    std::size_t payments = 0;
    for (const BondRow& row : table.rows) {
        // The builder lambda runs only when choose misses the cache.
        chosen_flows.push_back(choose(sources_[row.bond], bond_id(row.bond), ns, row.day.rebuild,
                                      inputs_->regular(row.bond), [&] { return local_schedule(row); }));
        if (chosen_flows.back().flow) payments += chosen_flows.back().flow->dated().dates.size();
    }
    flows.times.reserve(payments);
    flows.amounts.reserve(payments);
    for (std::size_t k = 0; k < n; ++k) {
        const Chosen& chosen = chosen_flows[k];
        flows.bonds.push_back(table.rows[k].bond);
        flows.known.push_back(chosen.flow != nullptr);
        flows.regular.push_back(chosen.regular);
        // A bond without a flow adds no payments but still pushes an offset, keeping the offsets
        // aligned with bonds.
        if (chosen.flow) chosen.flow->append_remaining(day, flows.times, flows.amounts);
        flows.offsets.push_back(flows.times.size());
    }
    return flows;
}

py::dict CashFlowBuilder::get_cash_flow_at(py::handle date) {
    const DayCashFlows flows = day_cash_flows(date);
    py::dict answer;
    for (std::size_t k = 0; k < flows.size(); ++k) {
        py::object flow = flows.known[k] ? timed_series(flows.times_of(k), flows.amounts_of(k)) : py::none();
        // Keys are the bond ids as str; each value is (series or None, regular flag).
        answer[python_ids_[flows.bonds[k]]] = py::make_tuple(flow, static_cast<bool>(flows.regular[k]));
    }
    return answer;
}

// Returns ids, known flags, regular flags, offsets, times and amounts; the flag vectors are copied
// into numpy bool arrays and the times and amounts are moved into arrays.
py::tuple CashFlowBuilder::cash_flow_arrays(py::handle date) {
    DayCashFlows flows = day_cash_flows(date);
    py::list ids(flows.size());
    for (std::size_t k = 0; k < flows.size(); ++k) ids[k] = python_ids_[flows.bonds[k]];
    const auto flags = [](const std::vector<std::uint8_t>& values) {
        py::array_t<bool> array(static_cast<py::ssize_t>(values.size()));
        std::copy(values.begin(), values.end(), array.mutable_data());
        return array;
    };
    py::array_t<std::int64_t> offsets(static_cast<py::ssize_t>(flows.offsets.size()));
    std::copy(flows.offsets.begin(), flows.offsets.end(), offsets.mutable_data());
    return py::make_tuple(ids, flags(flows.known), flags(flows.regular), offsets,
                          bridge::to_array(std::move(flows.times)), bridge::to_array(std::move(flows.amounts)));
}

// Builds a throwaway BondTableInputs from the caller's tables, not the builder's, and returns one
// date's frame, or None when the short valuations lack that date.
py::object CashFlowBuilder::build_bond_information(py::object date, py::object basic_infos_table,
                                                   py::object coupon_rate_adjustment, py::object prepayment_infos,
                                                   py::object option_infos, py::object initial_cash_flows,
                                                   py::object chinabond_valuation,
                                                   py::object chinabond_valuation_long) const {
    const BondTableInputs inputs(
        basic_infos_table, coupon_rate_adjustment, prepayment_infos, option_infos,
        [&](const std::string& bond) { return initial_cash_flows.contains(py::str(bond)); }, chinabond_valuation,
        chinabond_valuation_long);
    const auto table = inputs.table_at(date);
    return table ? inputs.frame(*table) : py::none();
}

py::dict CashFlowBuilder::expected_cash_flow_dict(py::object bond_list) {
    // Each call queries the provider again; nothing is cached.
    return cash_flow_dict(provider_cash_flow_answer(bond_list, "get_expected_cash_flow"));
}

py::dict CashFlowBuilder::initial_cash_flow_dict(py::object bond_list) {
    return cash_flow_dict(provider_cash_flow_answer(bond_list, "get_initial_cash_flow"));
}

py::tuple CashFlowBuilder::cash_flow_of_row(py::handle order_book_id, py::handle date, py::handle bond_info) {
    bridge::require_str(order_book_id, "order_book_id");
    // The regular flag is read only when rebuild is set, matching choose, which ignores it
    // otherwise.
    const bool rebuild = bridge::truth(bond_info[py::str("rebuild")]);
    const bool regular = rebuild && bridge::truth(bond_info[py::str("regular")]);
    const std::string bond = order_book_id.cast<std::string>();
    // Shares choose and the cash-flow cache with the per-date path, but takes the schedule terms
    // from bond_info.
    const Chosen chosen = choose(sources_of(bond), bond, bridge::nanoseconds_of(date, "date"), rebuild, regular,
                                 [&] { return local_schedule(bond, schedule_terms(bond_info)); });
    py::object flow = chosen.flow ? dated_series(chosen.flow->dated()) : py::none();
    return py::make_tuple(flow, chosen.regular);
}

py::object CashFlowBuilder::get_expect_cash_flow_at(py::handle bond, py::handle date) {
    // The date is checked before the provider call, so a bad date fails first.
    py::object day = bridge::date_argument(date, "date");
    py::dict flows = cash_flow_dict(provider_cash_flow_answer(bond, "get_expected_cash_flow"));
    py::object flow = flows.attr("get")(bond);
    // None when the provider has no expected flow for the bond; otherwise the flow is
    // tenor-adjusted to the day.
    if (flow.is_none()) return flow;
    return cash_flow_tenor_adjustment(flow, day);
}

}  // namespace kestrum::attribution
