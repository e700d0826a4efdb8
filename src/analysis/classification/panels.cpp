#include "analysis/classification/panels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <functional>
#include <optional>
#include <vector>

#include <pybind11/numpy.h>

#include "analysis/classification/lookups.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "core/classification.hpp"
#include "core/grouping.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::classification {

namespace bridge = kestrum::bridge;
namespace core = kestrum::core;
using namespace pybind11::literals;
using Codes = std::vector<std::int64_t>;

namespace {

py::object checked_index(py::handle series, const char* what) {
    bridge::require_series(series, what);
    py::object index = series.attr("index");
    if (!py::hasattr(index, "codes") || py::len(index.attr("levels")) != 3) {
        throw py::value_error("expected a Series indexed by date, order_book_id, asset_type");
    }
    return index;
}

// The returns laid onto the weights' rows: what pairing the two Series in arithmetic gives each
// weight.
py::object returns_on_weights(py::handle weights, py::handle returns) {
    py::object weight_index = checked_index(weights, "weights");
    checked_index(returns, "returns");
    return bridge::reindexed_unless_same(returns, weight_index);
}

// The caller's holdings as level codes and float64 columns, one entry per weight row.
class Holdings {
public:
    Holdings(const Holdings&) = delete;
    Holdings(py::handle weights, py::handle returns)
        : index_(checked_index(weights, "weights"), bridge::LevelRule::by_position, bridge::MissingLabels::kept),
          dates_(index_.dates()),
          ids_(index_.ids()),
          types_(index_.types()),
          weights_(weights, "weights"),
          returns_(returns_on_weights(weights, returns), "returns") {
        weights_.require_length(dates_.size());
        returns_.require_length(dates_.size());
        for (std::size_t p : core::first_occurrences(types_.span())) {
            type_order_.push_back(types_.span()[p]);
        }
        // An asset type is a string: a missing one is refused as any other non-string would be.
        const auto types = types_.span();
        if (const auto missing = std::find(types.begin(), types.end(), -1); missing != types.end()) {
            bridge::require_str(index_.index().attr("get_level_values")(2)[py::int_(missing - types.begin())],
                                "asset_type");
        }
        // Asset types the returns hold rows of, as codes of the weights' type level: on the
        // weights' own rows (the common case) those are the held types.
        in_returns_.assign(types_.n_labels(), false);
        py::object return_index = checked_index(returns, "returns");
        if (bridge::same_labels(return_index, index_.index())) {
            for (std::int64_t t : type_order_) in_returns_[static_cast<std::size_t>(t)] = true;
            return;
        }
        const bridge::LevelCodes return_types(return_index, 2);
        py::list present;
        for (std::size_t p : core::first_occurrences(return_types.span())) {
            present.append(return_types.labels()[py::int_(return_types.span()[p])]);
        }
        const auto positions = bridge::positions_in(types_.labels(), bridge::pandas().attr("Index")(
                                                                         present, "dtype"_a = "object"));
        for (std::int64_t code : positions) {
            if (code >= 0) in_returns_[static_cast<std::size_t>(code)] = true;
        }
    }

    std::span<const std::int64_t> dates() const { return dates_.span(); }
    std::span<const std::int64_t> ids() const { return ids_.span(); }
    std::span<const std::int64_t> types() const { return types_.span(); }
    std::span<const double> weights() const { return weights_.span(); }
    std::span<const double> returns() const { return returns_.span(); }
    std::size_t n_dates() const { return dates_.n_labels(); }
    std::size_t n_ids() const { return ids_.n_labels(); }
    std::size_t size() const { return weights_.size(); }
    const py::object& date_labels() const { return dates_.labels(); }
    const py::object& id_labels() const { return ids_.labels(); }

    py::object type_label(std::int64_t code) const { return types_.labels()[py::int_(code)]; }
    py::object id_label(std::int64_t code) const { return ids_.labels()[py::int_(code)]; }
    // Asset types that have weight rows, in order of first appearance.
    const Codes& type_order() const { return type_order_; }
    bool in_returns(std::int64_t type) const { return in_returns_[static_cast<std::size_t>(type)]; }

    // The held asset type equal to `value`, if any.
    std::optional<std::int64_t> held_type(py::handle value) const {
        for (std::int64_t t : type_order_) {
            if (equals(type_label(t), value)) return t;
        }
        return std::nullopt;
    }

    // Distinct identifiers of the rows of one asset type, in order of first appearance.
    py::list ids_of_type(std::int64_t type) const {
        Codes keys(size(), -1);
        for (std::size_t i = 0; i < size(); ++i) {
            if (types()[i] == type) keys[i] = ids()[i];
        }
        py::list ids;
        for (std::size_t p : core::first_occurrences(keys)) ids.append(id_label(keys[p]));
        return ids;
    }

    // Per-date sums of every asset type's rows, one column per type code.
    core::WeightedSums sums_by_type() const {
        return core::label_sums(dates(), types(), weights(), returns(), n_dates(), types_.n_labels());
    }

    // Per-date sums of the rows whose type is flagged in `selected` (indexed by type code).
    core::WeightedSums sums_of_types(const std::vector<bool>& selected) const {
        Codes labels(size(), -1);
        for (std::size_t i = 0; i < size(); ++i) {
            const std::int64_t t = types()[i];
            if (t >= 0 && selected[static_cast<std::size_t>(t)]) labels[i] = 0;
        }
        return core::label_sums(dates(), labels, weights(), returns(), n_dates(), 1);
    }

    std::vector<bool> flags(std::initializer_list<std::int64_t> types) const {
        std::vector<bool> selected(types_.n_labels(), false);
        for (std::int64_t t : types) selected[static_cast<std::size_t>(t)] = true;
        return selected;
    }

private:
    bridge::HoldingsIndex index_;
    const bridge::LevelCodes &dates_, &ids_, &types_;
    bridge::SeriesValues weights_;
    bridge::SeriesValues returns_;
    Codes type_order_;
    std::vector<bool> in_returns_;
};

// The requested dates as the rows of a result, and where each sits on the holdings' date level.
struct Rows {
    py::object index;
    Codes on_grid;
};

Rows rows_for(const Holdings& holdings, py::handle concerned_dates, bool ascending) {
    const py::module_& pandas = bridge::pandas();
    py::object index;
    if (py::isinstance(concerned_dates, pandas.attr("Index"))) {
        index = py::reinterpret_borrow<py::object>(concerned_dates);
    } else {
        index = pandas.attr("Index")(concerned_dates, "name"_a = "date");
    }
    if (ascending) index = index.attr("sort_values")();
    return {index, bridge::positions_in(holdings.date_labels(), index)};
}

// Per-date sums as (weights, weight-averaged returns) on the result rows, one column per label.
std::pair<core::Panel, core::Panel> on_rows(const core::WeightedSums& sums, const Rows& rows) {
    return {core::gather_rows(sums.weight.view(), rows.on_grid, core::kMissing),
            core::gather_rows(core::weighted_average(sums).view(), rows.on_grid, core::kMissing)};
}

// Category columns on the result rows, missing values kept until the tables are handed out.
struct Categories {
    py::list labels;
    py::object axis_name = py::none();
    std::vector<std::vector<double>> weight, ret;

    std::optional<std::size_t> find(py::handle label) const {
        for (std::size_t j = 0; j < weight.size(); ++j) {
            if (equals(labels[j], label)) return j;
        }
        return std::nullopt;
    }

    void put(py::handle label, std::vector<double> w, std::vector<double> r) {
        if (auto j = find(label)) {
            weight[*j] = std::move(w);
            ret[*j] = std::move(r);
            return;
        }
        labels.append(label);
        weight.push_back(std::move(w));
        ret.push_back(std::move(r));
    }

    void put_all(py::handle column_labels, const core::WeightedSums& sums, const Rows& rows) {
        const auto [w, r] = on_rows(sums, rows);
        std::size_t j = 0;
        for (py::handle label : column_labels) {
            labels.append(label);
            weight.emplace_back(w.values.begin() + j * w.rows, w.values.begin() + (j + 1) * w.rows);
            ret.emplace_back(r.values.begin() + j * r.rows, r.values.begin() + (j + 1) * r.rows);
            ++j;
        }
    }

    py::tuple tables(const Rows& rows) const {
        const std::size_t n = py::len(rows.index);
        auto panel = [&](const std::vector<std::vector<double>>& columns) {
            core::Panel p(n, columns.size());
            for (std::size_t j = 0; j < columns.size(); ++j) {
                std::copy(columns[j].begin(), columns[j].end(), p.values.begin() + j * n);
            }
            core::fill_missing(p, 0.0);
            return p;
        };
        py::object columns =
            bridge::pandas().attr("Index")(labels, "dtype"_a = "object", "name"_a = axis_name);
        return py::make_tuple(bridge::make_frame(panel(weight), rows.index, columns),
                              bridge::make_frame(panel(ret), rows.index, columns));
    }
};

std::pair<std::vector<double>, std::vector<double>> column_on_rows(const core::WeightedSums& sums,
                                                                   const Rows& rows) {
    auto [w, r] = on_rows(sums, rows);
    return {std::move(w.values), std::move(r.values)};
}

// Labels each asset type with `label_of` and gives a label covering several types the weight sum
// and weight-averaged return of all of them.
py::tuple class_by_asset_type(py::handle weights, py::handle returns, py::handle concerned_dates,
                              const std::function<py::object(py::handle)>& label_of) {
    const Holdings holdings(weights, returns);
    const Rows rows = rows_for(holdings, concerned_dates, false);
    Categories categories;
    categories.axis_name = py::str("industry");
    // Every type summed in one pass; a type's column is what a pass over that type alone gives.
    std::optional<std::pair<core::Panel, core::Panel>> by_type;
    for (std::int64_t t : holdings.type_order()) {
        py::object type = holdings.type_label(t);
        bridge::require_str(type, "asset_type");
        if (!holdings.in_returns(t)) continue;
        if (!by_type) by_type = on_rows(holdings.sums_by_type(), rows);
        auto column = [t](const core::Panel& panel) {
            const auto first = panel.values.begin() + t * static_cast<std::ptrdiff_t>(panel.rows);
            return std::vector<double>(first, first + static_cast<std::ptrdiff_t>(panel.rows));
        };
        std::vector<double> w = column(by_type->first), r = column(by_type->second);
        py::object label = label_of(type);
        if (auto j = categories.find(label)) {
            core::merge_weighted(categories.weight[*j], categories.ret[*j], w, r);
        } else {
            categories.put(label, std::move(w), std::move(r));
        }
    }
    return categories.tables(rows);
}

// The cash column, when the returns hold cash too.
void try_fill_cash(const Holdings& holdings, const Rows& rows, std::int64_t cash, Categories& categories) {
    if (!holdings.in_returns(cash)) return;
    auto [w, r] = column_on_rows(holdings.sums_of_types(holdings.flags({cash})), rows);
    const py::object& at = asset_type();
    categories.put(at.attr("chinese")(at.attr("CASH")), std::move(w), std::move(r));
}

// Cash in a column of its own, and every asset type other than `classified` under "其他",
// weight-averaged together with a "其他" category the classification may already have.
void add_cash_and_others(const Holdings& holdings, const Rows& rows, py::handle classified,
                         Categories& categories) {
    const py::object cash = asset_type().attr("CASH");
    Codes others;
    std::optional<std::int64_t> cash_type;
    for (std::int64_t t : holdings.type_order()) {
        py::object type = holdings.type_label(t);
        if (!differs(type, classified)) continue;
        if (differs(type, cash)) others.push_back(t);
        else cash_type = t;
    }
    if (others.empty() && !cash_type) return;
    if (cash_type) try_fill_cash(holdings, rows, *cash_type, categories);

    std::vector<bool> selected = holdings.flags({});
    for (std::int64_t t : others) {
        if (!holdings.in_returns(t)) bridge::raise_key_error(holdings.type_label(t));
        selected[static_cast<std::size_t>(t)] = true;
    }
    const std::size_t n = py::len(rows.index);
    std::vector<double> w(n, core::kMissing), r(n, core::kMissing);
    if (!others.empty()) std::tie(w, r) = column_on_rows(holdings.sums_of_types(selected), rows);

    const py::str& other = tables().industry_default;
    if (auto j = categories.find(other)) {
        if (!others.empty()) core::merge_weighted(categories.weight[*j], categories.ret[*j], w, r);
    } else {
        categories.put(other, std::move(w), std::move(r));
    }
}

// A membership table of integers 0 and 1 with at most one 1 a row, which is what the market
// hands out, as the industry column of each row (-1 for none) and the number of industries. The
// weights summed by industry are then exactly the exposure sums, without a float copy of the table.
std::optional<std::pair<Codes, std::size_t>> one_industry_per_row(py::handle raw) {
    py::object values = raw.attr("to_numpy")();
    if (!py::isinstance<py::array_t<std::int64_t>>(values)) return std::nullopt;
    const auto table = py::reinterpret_borrow<py::array_t<std::int64_t>>(values);
    if (table.ndim() != 2) return std::nullopt;
    const auto n_rows = static_cast<std::size_t>(table.shape(0)), n_columns = static_cast<std::size_t>(table.shape(1));
    const auto cells = table.unchecked<2>();
    Codes industry(n_rows, -1);
    auto read = [&](std::size_t i, std::size_t j) {
        const std::int64_t cell = cells(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j));
        if (cell == 0) return true;
        if (cell != 1 || industry[i] >= 0) return false;
        industry[i] = static_cast<std::int64_t>(j);
        return true;
    };
    // In the order the table lies in memory.
    if (table.strides(1) <= table.strides(0)) {
        for (std::size_t i = 0; i < n_rows; ++i) {
            for (std::size_t j = 0; j < n_columns; ++j) {
                if (!read(i, j)) return std::nullopt;
            }
        }
    } else {
        for (std::size_t j = 0; j < n_columns; ++j) {
            for (std::size_t i = 0; i < n_rows; ++i) {
                if (!read(i, j)) return std::nullopt;
            }
        }
    }
    return std::pair{std::move(industry), n_columns};
}

py::tuple stock_industry(py::handle weights, py::handle returns, py::handle concerned_dates,
                         py::handle standard) {
    const Holdings holdings(weights, returns);
    const Rows rows = rows_for(holdings, concerned_dates, true);
    const py::object stock_type = asset_type().attr("STOCK");
    Categories categories;

    const auto stock = holdings.held_type(stock_type);
    if (stock && holdings.in_returns(*stock)) {
        const py::module_& calendar = bridge::imported<"kestrum.marketdata.calendar_data">();
        py::object concerned = py::isinstance(concerned_dates, bridge::pandas().attr("Index"))
                                   ? py::reinterpret_borrow<py::object>(concerned_dates)
                                   : bridge::pandas().attr("Index")(concerned_dates);
        py::object first = concerned[py::int_(0)];
        py::object dates = concerned;
        py::object bond_first_date = py::none();
        if (!calendar.attr("is_exchange_trading_date")(first).cast<bool>()) {
            bond_first_date = calendar.attr("get_exchange_previous_trading_date")(first);
            dates = calendar.attr("get_bank_trading_dates")(bond_first_date, concerned[py::int_(-1)]);
        }

        // The stock holdings, in the weights' order.
        Codes row_dates, row_ids;
        std::vector<double> w, r;
        for (std::size_t i = 0; i < holdings.size(); ++i) {
            if (holdings.types()[i] != *stock) continue;
            row_dates.push_back(holdings.dates()[i]);
            row_ids.push_back(holdings.ids()[i]);
            w.push_back(holdings.weights()[i]);
            r.push_back(holdings.returns()[i]);
        }
        py::list stocks = holdings.ids_of_type(*stock);

        py::object raw = bridge::imported<"kestrum.marketdata.industry_data">().attr("get_stock_industry")(
            stocks, dates, standard);
        if (raw.is_none()) bridge::raise_missing_data("行业分类", stocks, dates);

        // Lay the memberships onto the holdings by (date, stock).
        py::object raw_index = raw.attr("index");
        const bridge::LevelCodes raw_dates(raw_index, 0), raw_ids(raw_index, 1);
        const Codes date_on_raw = bridge::positions_in(raw_dates.labels(), holdings.date_labels());
        const Codes id_on_raw = bridge::positions_in(raw_ids.labels(), holdings.id_labels());
        Codes query_dates(row_dates.size()), query_ids(row_ids.size());
        for (std::size_t i = 0; i < row_dates.size(); ++i) {
            query_dates[i] = row_dates[i] < 0 ? -1 : date_on_raw[static_cast<std::size_t>(row_dates[i])];
            query_ids[i] = row_ids[i] < 0 ? -1 : id_on_raw[static_cast<std::size_t>(row_ids[i])];
        }
        if (!bond_first_date.is_none() && !row_dates.empty()) {
            // The first date is no exchange trading day: each of its stocks takes its own
            // membership on the previous exchange trading day.
            py::list previous;
            previous.append(bond_first_date);
            const std::int64_t on_raw =
                bridge::positions_in(raw_dates.labels(), bridge::pandas().attr("Index")(previous))
                    [0];
            const std::int64_t first_date = row_dates[0];
            for (std::size_t i = 0; i < row_dates.size(); ++i) {
                if (row_dates[i] == first_date) query_dates[i] = on_raw;
            }
        }
        core::KeyMatch match = core::match_pairs(raw_dates.span(), raw_ids.span(), query_dates, query_ids);
        if (match.duplicate) throw py::value_error("cannot reindex on an axis with duplicate labels");

        core::WeightedSums sums;
        if (auto industry = one_industry_per_row(raw)) {
            core::forward_fill_rows(match.rows, row_ids, holdings.n_ids());
            Codes row_industries(match.rows.size(), -1);
            for (std::size_t i = 0; i < match.rows.size(); ++i) {
                if (match.rows[i] >= 0) row_industries[i] = industry->first[static_cast<std::size_t>(match.rows[i])];
            }
            sums = core::label_sums(row_dates, row_industries, w, r, holdings.n_dates(), industry->second);
        } else {
            const bridge::RecordValues exposure(raw, "stock industries");
            const core::PanelView e = exposure.view();
            bool complete = true;
            for (std::size_t i = 0; i < e.rows * e.cols && complete; ++i) complete = !std::isnan(e.data[i]);
            if (complete) {
                // Without missing memberships a stock's fill source is simply its last matched row.
                core::forward_fill_rows(match.rows, row_ids, holdings.n_ids());
                sums = core::exposure_sums(row_dates, match.rows, e, w, r, holdings.n_dates());
            } else {
                core::Panel laid = core::gather_columns(e, match.rows, core::kMissing);
                core::forward_fill_by_group(laid, row_ids, holdings.n_ids());
                sums = core::exposure_sums(row_dates, {}, laid.view(), w, r, holdings.n_dates());
            }
        }
        py::object columns = raw.attr("columns");
        categories.axis_name = columns.attr("name");
        categories.put_all(columns, sums, rows);
    }
    add_cash_and_others(holdings, rows, stock_type, categories);
    return categories.tables(rows);
}

py::tuple asset_class_industry(py::handle weights, py::handle returns, py::handle concerned_dates) {
    const Holdings holdings(weights, returns);
    const Rows rows = rows_for(holdings, concerned_dates, true);
    const auto n_ids = static_cast<std::int64_t>(holdings.n_ids());

    Codes pairs(holdings.size(), -1);
    for (std::size_t i = 0; i < holdings.size(); ++i) {
        if (holdings.types()[i] >= 0 && holdings.ids()[i] >= 0) {
            pairs[i] = holdings.types()[i] * n_ids + holdings.ids()[i];
        }
    }
    py::list labels;
    std::vector<std::pair<std::int64_t, std::size_t>> members;  // (id code, label column)
    for (std::size_t p : core::first_occurrences(pairs)) {
        py::object label = get_asset_class(holdings.type_label(holdings.types()[p]),
                                           holdings.id_label(holdings.ids()[p]));
        std::size_t column = py::len(labels);
        for (std::size_t j = 0; j < py::len(labels); ++j) {
            if (equals(labels[j], label)) column = j;
        }
        if (column == py::len(labels)) labels.append(label);
        members.emplace_back(holdings.ids()[p], column);
    }
    core::Panel membership(py::len(labels), holdings.n_ids());
    for (const auto& [id, column] : members) membership(column, static_cast<std::size_t>(id)) = 1.0;

    Categories categories;
    categories.put_all(labels, core::exposure_sums(holdings.dates(), holdings.ids(), membership.view(),
                                                   holdings.weights(), holdings.returns(),
                                                   holdings.n_dates()),
                       rows);
    return categories.tables(rows);
}

// The holdings of `classified` labelled per identifier by `class_fn`, cash and the rest beside.
py::tuple industry_from_instruments(py::handle weights, py::handle returns, py::handle concerned_dates,
                                    py::handle classified,
                                    const std::function<py::object(py::list)>& class_fn) {
    const Holdings holdings(weights, returns);
    const Rows rows = rows_for(holdings, concerned_dates, true);
    Categories categories;

    if (const auto type = holdings.held_type(classified)) {
        if (!holdings.in_returns(*type)) bridge::raise_key_error(classified);
        py::object mapping = class_fn(holdings.ids_of_type(*type));
        py::list labels, keys;
        Codes label_of_key;
        for (py::handle item : mapping.attr("items")()) {
            py::object key = item[py::int_(0)], label = item[py::int_(1)];
            std::int64_t column = static_cast<std::int64_t>(py::len(labels));
            for (std::size_t j = 0; j < py::len(labels); ++j) {
                if (equals(labels[j], label)) column = static_cast<std::int64_t>(j);
            }
            if (column == static_cast<std::int64_t>(py::len(labels))) labels.append(label);
            keys.append(key);
            label_of_key.push_back(column);
        }
        Codes label_of_id(holdings.n_ids(), -1);
        const Codes key_ids = bridge::positions_in(
            holdings.id_labels(), bridge::pandas().attr("Index")(keys, "dtype"_a = "object"));
        for (std::size_t k = 0; k < key_ids.size(); ++k) {
            if (key_ids[k] >= 0) label_of_id[static_cast<std::size_t>(key_ids[k])] = label_of_key[k];
        }
        Codes row_labels(holdings.size(), -1);
        for (std::size_t i = 0; i < holdings.size(); ++i) {
            if (holdings.types()[i] == *type && holdings.ids()[i] >= 0) {
                row_labels[i] = label_of_id[static_cast<std::size_t>(holdings.ids()[i])];
            }
        }
        categories.put_all(labels,
                           core::label_sums(holdings.dates(), row_labels, holdings.weights(),
                                            holdings.returns(), holdings.n_dates(), py::len(labels)),
                           rows);
    }
    add_cash_and_others(holdings, rows, classified, categories);
    return categories.tables(rows);
}

}  // namespace

py::tuple classify_by_asset_type(py::handle weights, py::handle returns, py::handle concerned_dates) {
    bridge::require_series({{weights, "shift_daily_weights"}, {returns, "daily_returns"}});
    return class_by_asset_type(weights, returns, concerned_dates, get_asset_cn_name);
}

py::tuple classify_by_transaction_type(py::handle weights, py::handle returns,
                                       py::handle concerned_dates) {
    bridge::require_series({{weights, "indv_day_weights"}, {returns, "indv_day_returns"}});
    return class_by_asset_type(weights, returns, concerned_dates, asset_type_2_transaction_type);
}

py::tuple classify_by_industry(py::handle weights, py::handle returns, py::handle concerned_dates,
                               py::handle standard) {
    bridge::require_series({{weights, "indv_day_weights"}, {returns, "indv_day_returns"}});
    bridge::require_str(standard, "standard");
    const py::object standards = bridge::imported<"kestrum.const">().attr("BrinsonStandard");
    auto is = [&](const char* member) { return equals(standard, standards.attr(member)); };
    const py::object& at = asset_type();

    for (const char* stock_standard : {"SHENWAN", "SHENWAN_SECOND", "ZHONGXIN", "ZHONGXIN_SECOND"}) {
        if (is(stock_standard)) return stock_industry(weights, returns, concerned_dates, standard);
    }
    if (is("TRANSACTION_TYPE")) return classify_by_transaction_type(weights, returns, concerned_dates);
    if (is("ASSET_CLASS")) return asset_class_industry(weights, returns, concerned_dates);
    for (const auto& [member, level] : {std::pair{"BOND_SECTOR1", 1}, std::pair{"BOND_SECTOR2", 2}}) {
        if (is(member)) {
            const py::int_ fixed_level(level);
            return industry_from_instruments(
                weights, returns, concerned_dates, at.attr("BOND"),
                [&](py::list ids) { return py::object(get_bond_sector(ids, fixed_level)); });
        }
    }
    if (is("NATION_ECON")) {
        return industry_from_instruments(weights, returns, concerned_dates, at.attr("STOCK"),
                                         [](py::list ids) { return py::object(get_industry_for_nation(ids)); });
    }
    if (is("FUTURES_VARIETIES")) {
        return industry_from_instruments(
            weights, returns, concerned_dates, at.attr("FUTURES"),
            [](py::list ids) { return py::object(get_industry_for_futures(ids)); });
    }
    bridge::raise_not_implemented(standard);
}

}  // namespace kestrum::classification
