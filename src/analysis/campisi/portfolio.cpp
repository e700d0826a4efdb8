// The portfolio's daily Campisi terms and the spread buckets by implied rating and by sector.
#include <algorithm>
#include <limits>
#include <numeric>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "analysis/campisi/campisi.hpp"
#include "bridge/positions.hpp"
#include "bridge/assignment.hpp"
#include "bridge/index_levels.hpp"
#include "bridge/labelled_panels.hpp"
#include "bridge/multiindex.hpp"
#include "bridge/object_arrays.hpp"
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"
#include "core/performance.hpp"
#include "core/reshape.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;
using bridge::LabelledPanel;

constexpr const char* kNoRating = "other";
constexpr const char* kNoSector = "其他";

// Bucket labels as codes: `labels` are the distinct labels, `codes` the code of each item.
struct Coded {
    py::object labels;
    std::vector<std::int64_t> codes;
    std::int64_t missing;
};

// The items' labels as codes; a missing item takes `missing_label`, which shares the code of that
// label where it occurs itself.
Coded coded(py::handle items, const char* missing_label) {
    const py::tuple factorized = bridge::pandas().attr("factorize")(
        bridge::numpy().attr("asarray")(items, "dtype"_a = "O"));
    const bridge::Int64Values codes(factorized[0]);
    py::list labels = factorized[1].attr("tolist")();
    std::int64_t missing = -1;
    for (std::size_t k = 0; k < py::len(labels); ++k) {
        if (py::object(labels[k]).equal(py::str(missing_label))) missing = static_cast<std::int64_t>(k);
    }
    if (missing < 0) {
        missing = static_cast<std::int64_t>(py::len(labels));
        labels.append(missing_label);
    }
    Coded out{labels, {codes.span().begin(), codes.span().end()}, missing};
    for (auto& code : out.codes)
        if (code < 0) code = missing;
    return out;
}

// The buckets some bond carries, in the order the tables show them: ratings best first by credit
// score, sectors by label.
std::vector<std::int64_t> shown_buckets(const Coded& coded, const std::vector<char>& present, bool by_score) {
    std::vector<std::int64_t> shown;
    for (std::size_t k = 0; k < present.size(); ++k)
        if (present[k]) shown.push_back(static_cast<std::int64_t>(k));
    py::list keys;
    for (const std::int64_t k : shown) {
        py::object label = coded.labels[py::int_(k)];
        if (by_score)
            keys.append(py::make_tuple(-self().attr("credit_sector_score")(label), label));
        else
            keys.append(py::make_tuple(label));
    }
    std::vector<std::size_t> order(shown.size());
    std::iota(order.begin(), order.end(), 0);
    const py::list sorted_order = py::module_::import("builtins").attr("sorted")(
        py::cast(order), "key"_a = keys.attr("__getitem__"));
    std::vector<std::int64_t> out;
    for (py::handle i : sorted_order) out.push_back(shown[i.cast<std::size_t>()]);
    return out;
}

py::dict bucket_tables(const core::Buckets& buckets, const Coded& coded, bool by_score, py::handle dates,
                       const char* prefix) {
    const std::vector<std::int64_t> shown = shown_buckets(coded, buckets.present, by_score);
    py::list labels;
    for (const std::int64_t k : shown) labels.append(coded.labels[py::int_(k)]);
    const py::object columns = bridge::pandas().attr("Index")(labels, "dtype"_a = "O");
    std::vector<std::int64_t> all_rows(buckets.weight.rows);
    std::iota(all_rows.begin(), all_rows.end(), 0);
    const auto table = [&](const core::Panel& panel) {
        return bridge::make_frame(core::gather(panel.view(), all_rows, shown), dates, columns);
    };
    const std::string p(prefix);
    py::dict out;
    out[py::str(p + "_modified_duration")] = table(buckets.modified_duration);
    out[py::str(p + "_weight")] = table(buckets.weight);
    out[py::str(p + "_spread_return")] = table(buckets.spread_return);
    return out;
}

}  // namespace

py::tuple calc_portfolio_attribution_terms(py::object portfolio_weight) {
    require_frame(portfolio_weight, "portfolio_weight");
    const py::object position_index = portfolio_weight.attr("index");
    const std::size_t n_positions = py::len(position_index);
    if (n_positions == 0) throw py::index_error("index 0 is out of bounds for axis 0 with size 0");
    py::object start_date = position_index[py::int_(0)];
    py::object end_date = position_index[py::int_(n_positions - 1)];
    py::object shifted_end_date = bridge::pandas().attr("Timestamp")(
        bridge::imported<"movarex.bond">().attr("get_next_trading_date")(end_date));

    const py::object bond_ids = portfolio_weight.attr("columns");
    const py::tuple data = chinabond_data_preprocessing(bond_ids.attr("tolist")(), start_date, shifted_end_date);
    const py::object chinabond_data = data[0];
    const py::dict terms = calc_attribution_terms(chinabond_data, data[1], data[2]);

    // Each position earns the return of the next position date; the last one that of the next
    // trading date, whose row the caller's table gains (missing weights).
    const bool end_listed = position_index.attr("__contains__")(shifted_end_date).cast<bool>();
    const py::object extended_index =
        end_listed ? position_index : position_index.attr("insert")(n_positions, shifted_end_date);
    const py::object return_dates = extended_index[py::slice(1, std::nullopt, std::nullopt)];
    const std::size_t n_returns = py::len(return_dates);

    // Every lookup of a return date is checked before the caller's table is touched.
    const bridge::Unstacking by_date(chinabond_data.attr("index"), 1, 0);
    const py::object spread_table = terms["spread_return"];
    const std::vector<std::int64_t> data_row = bridge::positions_in(by_date.rows(), return_dates);
    const std::vector<std::int64_t> spread_row = bridge::positions_in(spread_table.attr("index"), return_dates);
    for (std::size_t t = 0; t < n_returns; ++t) {
        if (data_row[t] < 0 || spread_row[t] < 0) {
            py::object date = return_dates[py::int_(t)];
            PyErr_SetObject(PyExc_KeyError, date.ptr());
            throw py::error_already_set();
        }
    }
    const bridge::FrameValues weights_before(portfolio_weight);
    const std::int64_t blanked_row = end_listed ? position_index.attr("get_loc")(shifted_end_date).cast<std::int64_t>()
                                                : static_cast<std::int64_t>(n_positions);

    bridge::set_item(portfolio_weight.attr("loc"), shifted_end_date, py::float_(std::numeric_limits<double>::quiet_NaN()));

    // Position rows moved down one date: row t holds the weights that earn return date t.
    std::vector<std::int64_t> earning_row(n_returns);
    for (std::size_t t = 0; t < n_returns; ++t)
        earning_row[t] = static_cast<std::int64_t>(t) == blanked_row ? -1 : static_cast<std::int64_t>(t);
    std::vector<std::int64_t> every_bond(py::len(bond_ids));
    std::iota(every_bond.begin(), every_bond.end(), 0);
    const LabelledPanel shifted_weights{return_dates, bond_ids,
                                        core::gather(weights_before.view(), earning_row, every_bond)};

    // Portfolio terms: weighted sums over bonds, on the dates of the first term's table.
    py::dict columns;
    py::object term_dates = py::none(), weight_rows = py::none(), weight_bonds = py::none();
    core::Panel weight_storage, term_storage;
    core::PanelView w;
    for (auto [name, table] : terms) {
        const py::object rows = bridge::aligned_labels(table.attr("index"), return_dates);
        const py::object bonds = bridge::aligned_labels(table.attr("columns"), bond_ids);
        if (weight_rows.is_none() || !bridge::same_labels(rows, weight_rows) || !bridge::same_labels(bonds, weight_bonds)) {
            w = bridge::view_on(shifted_weights, rows, bonds, weight_storage);
            weight_rows = rows;
            weight_bonds = bonds;
        }
        const bridge::FrameValues values(table);
        const core::PanelView x =
            bridge::view_on(values.view(), table.attr("index"), table.attr("columns"), rows, bonds, term_storage);
        py::object sums = bridge::make_series(core::weighted_row_sums(w, x), rows);
        if (term_dates.is_none()) term_dates = rows;
        columns[name] = sums.attr("reindex")(term_dates).attr("to_numpy")();
    }
    py::object portfolio_attribution_terms = bridge::pandas().attr("DataFrame")(columns, "index"_a = term_dates);

    // Buckets: each return date's weights with that date's ratings, spreads and the previous
    // trading day's modified duration (the duration the position carried into the day).
    const std::vector<std::int64_t> data_col = bridge::positions_in(by_date.columns(), bond_ids);
    const core::Panel spread = core::gather(bridge::labelled_frame(spread_table).cells.view(), spread_row,
                                            bridge::positions_in(spread_table.attr("columns"), bond_ids));
    const core::Panel duration =
        core::gather(by_date.panel(chinabond_data["previous_modified_duration"]).cells.view(), data_row, data_col);

    const Coded ratings = coded(chinabond_data["implied_credit_rate"], kNoRating);
    const std::vector<std::int64_t> rating_cells = core::scatter_codes(by_date.layout(), ratings.codes, -1);
    std::vector<std::int64_t> rating_labels(n_returns * every_bond.size(), -1);
    for (std::size_t b = 0; b < every_bond.size(); ++b) {
        if (data_col[b] < 0) continue;
        for (std::size_t t = 0; t < n_returns; ++t) {
            const std::int64_t code =
                rating_cells[static_cast<std::size_t>(data_col[b]) * by_date.layout().rows + static_cast<std::size_t>(data_row[t])];
            rating_labels[b * n_returns + t] = code < 0 ? ratings.missing : code;
        }
    }

    // The bonds of the data in order of first appearance.
    const bridge::LevelCodes bond_codes = bridge::complete_level_codes(chinabond_data.attr("index"), 0);
    std::vector<char> seen(bond_codes.n_labels(), 0);
    std::vector<std::int64_t> first_seen;
    for (const std::int64_t code : bond_codes.span()) {
        if (seen[static_cast<std::size_t>(code)]) continue;
        seen[static_cast<std::size_t>(code)] = 1;
        first_seen.push_back(code);
    }
    py::object ids = bond_codes.labels().attr("take")(
        bridge::positions_array(first_seen));
    py::object level_1_sector = get_bonds_sector(ids);
    const Coded sectors = coded(level_1_sector, kNoSector);
    const std::vector<std::int64_t> sector_of = bridge::positions_in(ids, bond_ids);
    std::vector<std::int64_t> sector_labels(n_returns * every_bond.size(), -1);
    for (std::size_t b = 0; b < every_bond.size(); ++b) {
        if (sector_of[b] < 0) continue;
        std::fill_n(sector_labels.begin() + static_cast<std::ptrdiff_t>(b * n_returns), n_returns,
                    sectors.codes[static_cast<std::size_t>(sector_of[b])]);
    }

    const core::PanelView held = shifted_weights.cells.view();
    const core::Buckets by_rating = core::bucket_accumulation(held, rating_labels, py::len(ratings.labels),
                                                              spread.view(), duration.view());
    const core::Buckets by_sector = core::bucket_accumulation(held, sector_labels, py::len(sectors.labels),
                                                              spread.view(), duration.view());
    py::dict tirvesh_dict = bucket_tables(by_rating, ratings, true, return_dates, "implied_rate");
    for (auto [key, table] : bucket_tables(by_sector, sectors, false, return_dates, "sector")) tirvesh_dict[key] = table;
    return py::make_tuple(portfolio_attribution_terms, tirvesh_dict);
}

}  // namespace kestrum::campisi
