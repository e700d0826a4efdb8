// Virtual holdings: each position moved to its next trading day, with that day's return.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/gil_safe_call_once.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "analysis/velmora/velmora.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/grouping.hpp"
#include "core/panel.hpp"
#include "core/virtual_holdings.hpp"

namespace kestrum::velmora {

using namespace pybind11::literals;
using bridge::imported;
using bridge::imported_attr;

namespace {

const py::object& asset_types() { return imported_attr<"kestrum.const", "AssetType">(); }

// The end-of-day table has six groups: equity types plus CONVERTIBLE, then FUTURES, BOND,
// PUBLIC_FUND, OPTION and CASH, each with its own daily_return_data getter. The live table sends
// those non-cash types to one live getter and keeps CASH apart. Order matters, because a type
// listed twice goes to its first group.
HoldingMaps build_holding_maps() {
    const py::object& types = asset_types();
    py::object data = imported<"kestrum.marketdata.daily_return_data">();
    py::object sorted = py::module_::import("builtins").attr("sorted");
    // The getter is read from daily_return_data here, once, so rebinding it on that module later
    // is not seen; members are sorted into a new list.
    const auto group = [&](py::list members, const char* getter) {
        return py::make_tuple(sorted(members), data.attr(getter));
    };
    const auto single = [&](const char* member) {
        py::list members;
        members.append(types.attr(member));
        return members;
    };
    py::list equity = types.attr("equity")();
    equity.append(types.attr("CONVERTIBLE"));

    HoldingMaps maps;
    maps.end_of_day.append(group(equity, "get_equity_daily_returns"));
    maps.end_of_day.append(group(single("FUTURES"), "get_future_daily_returns"));
    maps.end_of_day.append(group(single("BOND"), "get_bond_daily_returns"));
    maps.end_of_day.append(group(single("PUBLIC_FUND"), "get_public_fund_daily_returns"));
    maps.end_of_day.append(group(single("OPTION"), "get_option_daily_returns"));
    maps.end_of_day.append(group(single("CASH"), "get_cash_daily_returns"));

    // A separate list, so the live appends leave the equity list untouched.
    py::list live_members = py::list(equity);
    for (const char* member : {"FUTURES", "OPTION", "BOND", "PUBLIC_FUND"})
        live_members.append(types.attr(member));
    maps.live.append(group(live_members, "get_daily_returns_live"));
    maps.live.append(group(single("CASH"), "get_cash_daily_returns"));
    return maps;
}

}  // namespace

const HoldingMaps& holding_maps() {
    // Built at the first call under the GIL and kept for the life of the process; every caller,
    // the module attributes included, shares these lists.
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<HoldingMaps> storage;
    return storage.call_once_and_store_result(build_holding_maps).get_stored();
}

namespace {

// Gathers by position: out[k] = values[order[k]]. For example, values {a, b, c} with order {2, 0,
// 1} give {c, a, b}.
template <typename T>
std::vector<T> permuted(const std::vector<T>& values, const std::vector<std::size_t>& order) {
    std::vector<T> out(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) out[k] = values[order[k]];
    return out;
}

// Virtual holdings in index order: the index, the rows' order (empty when unchanged) and the rows'
// return-day codes in that order.
struct SortedHoldings {
    py::object index;
    std::vector<std::size_t> order;
    std::vector<std::int64_t> days;
};

// The holdings split into the groups of a table, with each row's return day.
class HoldingLayout {
public:
    // Copying is deleted because dates_, ids_ and types_ refer into holdings_, so a copy would
    // refer into its source.
    HoldingLayout(const HoldingLayout&) = delete;
    // `table`: (asset types, getter) pairs; a row whose asset type no pair lists falls into the
    // extra last group.
    HoldingLayout(py::handle daily_weights, const py::list& table)
        : holdings_(daily_weights.attr("index"), bridge::LevelRule::by_name, bridge::MissingLabels::refused),
          dates_(holdings_.dates()),
          ids_(holdings_.ids()),
          types_(holdings_.types()) {
        const std::size_t n_covered = py::len(table);
        const py::list type_labels = types_.labels().attr("tolist")();
        // Each asset-type label goes to the first table group whose type list contains it, by
        // Python membership. A label no group lists keeps n_covered, the extra last group; with
        // six groups, an unlisted type gets group 6.
        std::vector<std::int64_t> group_of_label(type_labels.size(), static_cast<std::int64_t>(n_covered));
        for (std::size_t k = 0; k < type_labels.size(); ++k) {
            for (std::size_t g = 0; g < n_covered; ++g) {
                if (truth(table[g].cast<py::tuple>()[0].attr("__contains__")(type_labels[k]))) {
                    group_of_label[k] = static_cast<std::int64_t>(g);
                    break;
                }
            }
        }
        // Rows take their label's group through their type codes.
        const std::vector<std::int64_t> group_of_row = core::remap(types_.span(), group_of_label);

        // Each position date moves to the next trading day.
        const std::size_t n_position_days = py::len(dates_.labels());
        // Only the date labels some row uses are shifted, so unused level labels never reach
        // shift1_by_trading_date.
        const std::vector<std::int64_t> used = core::used_codes(dates_.span(), n_position_days);
        py::object shifted = imported<"kestrum.utils.pandas_util">().attr("shift1_by_trading_date")(
            dates_.labels().attr("take")(bridge::positions_array(used)));
        // Shifted labels are deduplicated and sorted. Example: with trading days t1, t2, t3,
        // positions on t1 and t2 move to t2 and t3, giving return days [t2, t3] with codes 0 and
        // 1.
        return_days_ = shifted.attr("unique")().attr("sort_values")().attr("rename")("date");
        const bridge::Int64Values shifted_codes(return_days_.attr("get_indexer")(shifted));
        // Unused position labels keep -1; no row reads them, because rows carry only used codes.
        std::vector<std::int64_t> day_of_position(n_position_days, -1);
        for (std::size_t k = 0; k < used.size(); ++k) day_of_position[used[k]] = shifted_codes.span()[k];
        return_day_ = core::remap(dates_.span(), day_of_position);
        n_days_ = py::len(return_days_);

        try {
            // Splits rows into n_covered + 1 groups with each group's identifiers and return days.
            // A clash of two position dates on one return day becomes a ValueError naming both
            // dates.
            groups_ = core::split_holdings(group_of_row, n_covered + 1, ids_.span(), dates_.span(),
                                           return_day_, py::len(ids_.labels()), n_days_);
        } catch (const core::ReturnDayClash& clash) {
            throw py::value_error("position dates " + label(dates_, clash.first_position_day) + " and " +
                                  label(dates_, clash.second_position_day) + " move to the same trading day");
        }
    }

    std::size_t rows() const { return dates_.size(); }
    const core::HoldingGroup& group(std::size_t g) const { return groups_[g]; }
    const py::object& return_days() const { return return_days_; }

    // The group's identifiers (first appearance) and return days (ascending), as a getter takes them.
    std::pair<py::object, py::object> keys(const core::HoldingGroup& group) const {
        // Identifiers are renamed order_book_id so the getter receives them under that name.
        return {ids_.labels().attr("take")(bridge::positions_array(group.ids)).attr("rename")("order_book_id"),
                return_days_.attr("take")(bridge::positions_array(group.days))};
    }

    // Fills the group's rows of `returns` from `getter`'s table of its days by identifiers.
    void fetch(const core::HoldingGroup& group, py::handle getter, std::vector<double>& returns) const {
        auto [ids, days] = keys(group);
        // The getter is called with the group's identifiers and return days, and its table must
        // have days as index and identifiers as columns.
        look_up(group, getter(ids, days), ids, days, returns);
    }

    // Same from a ready table (already on the group's days and identifiers).
    void look_up(const core::HoldingGroup& group, py::handle table, py::handle ids, py::handle days,
                 std::vector<double>& returns) const {
        // Every requested day and identifier must be in the table: the first one absent raises
        // KeyError before any value is read, while extra rows and columns are not looked at.
        const bridge::Int64Values rows(table.attr("index").attr("get_indexer")(days));
        const bridge::Int64Values cols(table.attr("columns").attr("get_indexer")(ids));
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (rows.span()[k] < 0) bridge::raise_key_error(days[py::int_(k)]);
        for (std::size_t k = 0; k < cols.size(); ++k)
            if (cols.span()[k] < 0) bridge::raise_key_error(ids[py::int_(k)]);
        const bridge::FrameValues values(table, "daily returns");
        core::gather_returns(group, ids_.span(), return_day_, values.view(), rows.span(), cols.span(),
                             py::len(ids_.labels()), n_days_, returns);
    }

    // The holdings' index with every date moved to its return day (rows in holdings order), its
    // levels holding only the labels the rows use.
    py::object return_day_index() const {
        // Integrity is not verified because the codes are the holdings' own codes plus the
        // return-day codes built above. remove_unused_levels then drops identifiers and types no
        // row uses.
        return bridge::pandas()
            .attr("MultiIndex")(
                "levels"_a = py::make_tuple(return_days_, ids_.labels(), types_.labels()),
                "codes"_a = py::make_tuple(bridge::positions_array(return_day_), codes_of_level(holdings_.id_level()),
                                           codes_of_level(holdings_.type_level())),
                "names"_a = py::make_tuple("date", "order_book_id", "asset_type"), "verify_integrity"_a = false)
            .attr("remove_unused_levels")();
    }

    // The same index as sort_index orders it (rows by return day, then identifier, then asset
    // type, ties in holdings order), with the levels sort_index leaves: only the labels the rows
    // use, sorted unless the rows were in order already.
    SortedHoldings sorted_index() const {
        const LevelOrder id_order(ids_), type_order(types_);
        // Sort keys in priority order (return day, identifier rank, type rank), with n_ranks
        // giving each key's range.
        const std::span<const std::int64_t> keys[] = {return_day_, id_order.keys(ids_), type_order.keys(types_)};
        const std::size_t n_ranks[] = {n_days_, ids_.n_labels(), types_.n_labels()};

        SortedHoldings out;
        // An empty order means the rows were already sorted, and every later step reads it as
        // holdings order.
        out.order = core::ordered_rows(keys, n_ranks);
        const auto [id_labels, id_codes] = used_level(ids_, holdings_.id_level(), id_order, out.order);
        const auto [type_labels, type_codes] = used_level(types_, holdings_.type_level(), type_order, out.order);
        out.days = out.order.empty() ? return_day_ : permuted(return_day_, out.order);
        out.index = bridge::pandas().attr("MultiIndex")(
            "levels"_a = py::make_tuple(return_days_, id_labels, type_labels),
            "codes"_a = py::make_tuple(bridge::positions_array(out.days), id_codes, type_codes),
            "names"_a = py::make_tuple("date", "order_book_id", "asset_type"), "verify_integrity"_a = false);
        return out;
    }

private:
    static std::string label(const bridge::LevelCodes& level, std::int64_t code) {
        return bridge::text_of(level.labels()[py::int_(code)]);
    }

    // A level's labels ranked in sorted order; no table when they are sorted already (the usual
    // case), where the codes are the ranks.
    struct LevelOrder {
        std::vector<std::int64_t> rank, row_rank;

        // Example: labels [B, A, C] argsort to [1, 0, 2], so rank becomes [1, 0, 2], meaning B
        // ranks 1, A ranks 0 and C ranks 2; row_rank then holds each row's label rank.
        explicit LevelOrder(const bridge::LevelCodes& level) {
            if (truth(level.labels().attr("is_monotonic_increasing"))) return;
            const bridge::Int64Values order(level.labels().attr("argsort")());
            rank.resize(order.size());
            for (std::size_t k = 0; k < order.size(); ++k)
                rank[static_cast<std::size_t>(order.span()[k])] = static_cast<std::int64_t>(k);
            row_rank = core::remap(level.span(), rank);
        }
        std::span<const std::int64_t> keys(const bridge::LevelCodes& level) const {
            return rank.empty() ? level.span() : std::span<const std::int64_t>(row_rank);
        }
    };

    // The labels the rows use (in level order, sorted when the rows were reordered) and the rows'
    // codes among them, in `order` (empty: holdings order).
    std::pair<py::object, py::object> used_level(const bridge::LevelCodes& level, std::size_t level_number,
                                                 const LevelOrder& level_order,
                                                 const std::vector<std::size_t>& order) const {
        // With rows unmoved and every label used, the level and its codes are reused. With every
        // label used and the labels sorted, the codes stay as they are. Otherwise the used labels
        // are renumbered 0..n-1, in rank order when rows were reordered; labels [A, B, C] with
        // only A and C used give code_of [0, -1, 1].
        std::vector<std::int64_t> used = core::used_codes(level.span(), level.n_labels());
        const bool all_used = used.size() == level.n_labels();
        if (order.empty() && all_used) return {level.labels(), codes_of_level(level_number)};

        std::vector<std::int64_t> codes;
        if (all_used && level_order.rank.empty()) {
            codes.assign(level.span().begin(), level.span().end());
        } else {
            if (!order.empty() && !level_order.rank.empty()) {
                const std::vector<std::int64_t>& rank = level_order.rank;
                std::sort(used.begin(), used.end(), [&](std::int64_t a, std::int64_t b) {
                    return rank[static_cast<std::size_t>(a)] < rank[static_cast<std::size_t>(b)];
                });
            }
            std::vector<std::int64_t> code_of(level.n_labels(), -1);
            for (std::size_t j = 0; j < used.size(); ++j)
                code_of[static_cast<std::size_t>(used[j])] = static_cast<std::int64_t>(j);
            codes = core::remap(level.span(), code_of);
        }
        // Codes are computed in holdings order, then gathered into the sorted row order.
        if (!order.empty()) codes = permuted(codes, order);
        return {level.labels().attr("take")(bridge::positions_array(used)), bridge::positions_array(codes)};
    }

    py::object codes_of_level(std::size_t level) const { return holdings_.index().attr("codes")[py::int_(level)]; }

    bridge::HoldingsIndex holdings_;
    const bridge::LevelCodes &dates_, &ids_, &types_;
    py::object return_days_;
    std::vector<std::int64_t> return_day_;
    std::size_t n_days_ = 0;
    std::vector<core::HoldingGroup> groups_;
};

}  // namespace

VirtualHoldings build_virtual_holdings(py::handle daily_weights, py::handle special_assets_return,
                                       bool is_live) {
    bridge::require_series(daily_weights, "daily_weights");
    // The live flag picks which shared table values the rows.
    const py::list table = is_live ? holding_maps().live : holding_maps().end_of_day;
    const HoldingLayout layout(daily_weights, table);
    // Empty weights are refused rather than valued as an empty frame.
    if (layout.rows() == 0) throw py::value_error("daily_weights has no rows: there are no holdings to value");

    // Every row starts missing; each covered group fills its own rows from its getter, and the
    // extra group is filled below.
    std::vector<double> returns(layout.rows(), core::kMissing);
    const std::size_t n_covered = py::len(table);
    for (std::size_t g = 0; g < n_covered; ++g) {
        // Groups without rows are skipped, so no getter is called with empty keys.
        if (layout.group(g).rows.empty()) continue;
        layout.fetch(layout.group(g), table[g].cast<py::tuple>()[1], returns);
    }
    const core::HoldingGroup& uncovered = layout.group(n_covered);
    if (!uncovered.rows.empty()) {
        if (special_assets_return.is_none()) {
            for (const std::size_t row : uncovered.rows) returns[row] = 0.0;
        } else {
            auto [ids, days] = layout.keys(uncovered);
            // special_assets_return is reset to columns date, order_book_id and return, then
            // pivoted to days by identifiers; pivot raises on a repeated (date, order_book_id)
            // pair. Reindexing onto the group's keys and filling with 0 makes every requested key
            // present, so look_up raises no KeyError and absent entries count as zero
            // contribution.
            py::object special = special_assets_return.attr("reset_index")()
                                     .attr("pivot")("index"_a = "date", "columns"_a = "order_book_id",
                                                    "values"_a = "return")
                                     .attr("reindex")("index"_a = days, "columns"_a = ids)
                                     .attr("fillna")(0.0);
            layout.look_up(uncovered, special, ids, days, returns);
        }
        // Special values are contributions to the portfolio; the holding's return is per unit weight.
        const bridge::SeriesValues weights(daily_weights, "daily_weights");
        weights.require_length(layout.rows());
        // Example: a contribution of 0.002 on a weight of 0.1 gives a return of 0.02.
        core::divide_by_weights(uncovered, weights.span(), returns);
    }

    // Rows are reordered as sort_index would order them, and weights and returns are gathered by
    // the same order so each value stays on its row.
    SortedHoldings sorted = layout.sorted_index();
    py::object weight_values = daily_weights.attr("to_numpy")();
    if (!sorted.order.empty()) {
        weight_values = weight_values.attr("take")(py::array_t<std::size_t>(
            static_cast<py::ssize_t>(sorted.order.size()), sorted.order.data()));
        returns = permuted(returns, sorted.order);
    }
    py::dict columns;
    columns["weight"] = weight_values;
    columns["return"] = bridge::to_array(std::move(returns));
    // copy=False lets the frame use the two arrays as given.
    py::object frame = bridge::pandas().attr("DataFrame")(columns, "index"_a = sorted.index, "copy"_a = false);
    // The return days and the sorted rows' day codes go with the frame, so Velmora can sum by date
    // without decoding its index.
    return {frame, layout.return_days(), std::move(sorted.days)};
}

py::object prepare_virtual_holding(py::object daily_weights, py::object special_assets_return,
                                   py::object is_live) {
    return build_virtual_holdings(daily_weights, special_assets_return, truth(is_live)).frame;
}

// One group's rows, moved to their return days, with their returns; (None, None) without rows.
py::tuple compute_by_asset_type(py::object indv_day_holdings, py::object asset_types,
                                py::object daily_return_getter) {
    bridge::require_series(indv_day_holdings, "indv_day_holdings");
    // Rows are selected by whether their asset_type label is among asset_types.
    py::object in_group = indv_day_holdings.attr("index").attr("get_level_values")("asset_type").attr("isin")(
        py::list(asset_types));
    py::object holdings = indv_day_holdings[in_group];
    // When the group has no rows, the getter is never called.
    if (py::len(holdings) == 0) return py::make_tuple(py::none(), py::none());
    py::list table;
    table.append(py::make_tuple(py::list(asset_types), daily_return_getter));
    // This one-pair table lists exactly the selected types, so every row falls in group 0 and none
    // in the extra group.
    const HoldingLayout layout(holdings, table);
    std::vector<double> returns(layout.rows(), core::kMissing);
    layout.fetch(layout.group(0), daily_return_getter, returns);
    // Unlike prepare_virtual_holding, the result keeps the holdings' row order, with only the
    // dates moved to return days.
    py::object index = layout.return_day_index();
    // The weights keep their values and name, now on the return-day index.
    py::object shifted = bridge::pandas().attr("Series")(holdings.attr("to_numpy")(), "index"_a = index,
                                                         "name"_a = holdings.attr("name"));
    return py::make_tuple(shifted, bridge::make_series(std::move(returns), index));
}

}  // namespace kestrum::velmora
