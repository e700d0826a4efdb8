// The portfolio's daily Campisi terms and the spread buckets by implied rating and by sector.
#include <numeric>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "analysis/campisi/campisi.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/labelled_panels.hpp"
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"
#include "core/reshape.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;
using bridge::LabelledPanel;

constexpr const char* kNoRating = "other";
constexpr const char* kNoSector = "其他";

std::vector<std::int64_t> counting(std::size_t n) {
    std::vector<std::int64_t> positions(n);
    std::iota(positions.begin(), positions.end(), 0);
    return positions;
}

// Bucket labels as codes: the distinct labels, the code of each item, and the code of the label
// that missing items take (shared with that label where it occurs itself).
struct Coded {
    py::list labels;
    std::vector<std::int64_t> codes;
    std::int64_t missing;
};

Coded coded(py::handle items, const char* missing_label) {
    ObjectCodes factorized = factorize(items);
    Coded out{std::move(factorized.labels), std::move(factorized.codes), -1};
    for (std::size_t k = 0; k < py::len(out.labels); ++k)
        if (py::object(out.labels[k]).equal(py::str(missing_label))) out.missing = static_cast<std::int64_t>(k);
    if (out.missing < 0) {
        out.missing = static_cast<std::int64_t>(py::len(out.labels));
        out.labels.append(missing_label);
    }
    for (auto& code : out.codes)
        if (code < 0) code = out.missing;
    return out;
}

// The buckets some bond carries, in the order the tables show them: ratings best first by credit
// score, sectors by label.
std::vector<std::int64_t> shown_buckets(const Coded& coded, const std::vector<char>& present, bool by_score) {
    std::vector<std::int64_t> shown;
    py::list keys;
    for (std::size_t k = 0; k < present.size(); ++k) {
        if (!present[k]) continue;
        shown.push_back(static_cast<std::int64_t>(k));
        py::object label = coded.labels[k];
        keys.append(by_score ? py::tuple(py::make_tuple(-global("credit_sector_score")(label), label))
                             : py::tuple(py::make_tuple(label)));
    }
    const py::module_& builtins = bridge::builtins();
    const py::list order =
        builtins.attr("sorted")(builtins.attr("range")(shown.size()), "key"_a = keys.attr("__getitem__"));
    std::vector<std::int64_t> out;
    for (py::handle i : order) out.push_back(shown[i.cast<std::size_t>()]);
    return out;
}

py::dict bucket_tables(const core::Buckets& buckets, const Coded& coded, bool by_score, py::handle dates,
                       const std::string& kind) {
    const std::vector<std::int64_t> shown = shown_buckets(coded, buckets.present, by_score);
    py::list labels;
    for (const std::int64_t k : shown) labels.append(coded.labels[static_cast<std::size_t>(k)]);
    const py::object columns = bridge::pandas().attr("Index")(labels, "dtype"_a = "O");
    const std::vector<std::int64_t> rows = counting(buckets.weight.rows);
    const auto table = [&](const core::Panel& panel) {
        return bridge::make_frame(core::gather(panel.view(), rows, shown), dates, columns);
    };
    py::dict out;
    out[py::str(kind + "_modified_duration")] = table(buckets.modified_duration);
    out[py::str(kind + "_weight")] = table(buckets.weight);
    out[py::str(kind + "_spread_return")] = table(buckets.spread_return);
    return out;
}

// Each term's sum over bonds of held weight times the bond's term, dates matched by label; the
// first term's dates make the table's index.
py::object weighted_terms(const py::dict& terms, const LabelledPanel& held) {
    py::dict columns;
    py::object term_dates = py::none(), weight_rows = py::none(), weight_bonds = py::none();
    core::Panel weight_storage, term_storage;
    core::PanelView w;
    for (auto [name, table] : terms) {
        const py::object rows = bridge::aligned_labels(table.attr("index"), held.rows);
        const py::object bonds = bridge::aligned_labels(table.attr("columns"), held.columns);
        if (weight_rows.is_none() || !bridge::same_labels(rows, weight_rows) ||
            !bridge::same_labels(bonds, weight_bonds)) {
            w = bridge::view_on(held, rows, bonds, weight_storage);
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
    return bridge::pandas().attr("DataFrame")(columns, "index"_a = term_dates);
}

// The distinct identifiers of a table's first index level, in order of first appearance.
py::object bonds_in_order(py::handle index) {
    const bridge::LevelCodes codes = bridge::complete_level_codes(index, 0);
    std::vector<char> seen(codes.n_labels(), 0);
    std::vector<std::int64_t> first_seen;
    for (const std::int64_t code : codes.span()) {
        if (seen[static_cast<std::size_t>(code)]) continue;
        seen[static_cast<std::size_t>(code)] = 1;
        first_seen.push_back(code);
    }
    return codes.labels().attr("take")(bridge::positions_array(first_seen));
}

}  // namespace

py::tuple calc_portfolio_attribution_terms(py::object portfolio_weight) {
    require_frame(portfolio_weight, "portfolio_weight");
    const py::object position_index = portfolio_weight.attr("index");
    const std::size_t n_positions = py::len(position_index);
    if (n_positions == 0) throw py::index_error("index 0 is out of bounds for axis 0 with size 0");
    // Each row's weights earn the return of the row after it.
    bridge::require_ascending(position_index, "portfolio_weight");
    py::object start_date = position_index[py::int_(0)];
    py::object end_date = position_index[py::int_(n_positions - 1)];
    py::object shifted_end_date = bridge::pandas().attr("Timestamp")(
        bond_client().attr("get_next_trading_date")(end_date));

    const py::object bond_ids = portfolio_weight.attr("columns");
    const py::tuple data = chinabond_data_preprocessing(bond_ids.attr("tolist")(), start_date, shifted_end_date);
    const py::object chinabond_data = data[0];
    const py::dict terms = calc_attribution_terms(chinabond_data, data[1], data[2]);

    // Each position earns the return of the next position date; the last one that of the next
    // trading date, whose row the caller's table gains (missing weights).
    const bool end_listed = position_index.attr("__contains__")(shifted_end_date).cast<bool>();
    const py::object extended_index =
        end_listed ? position_index : position_index.attr("insert")(n_positions, shifted_end_date);
    const py::object return_dates = from_position(extended_index, 1);
    const std::size_t n_returns = py::len(return_dates);

    // Every lookup of a return date is checked first: the caller's table gains its row only once
    // the call has succeeded.
    const bridge::Unstacking by_date(chinabond_data.attr("index"), 1, 0);
    const py::object spread_table = terms["spread_return"];
    const std::vector<std::int64_t> data_row = bridge::positions_in(by_date.rows(), return_dates);
    const std::vector<std::int64_t> spread_row = bridge::positions_in(spread_table.attr("index"), return_dates);
    for (std::size_t t = 0; t < n_returns; ++t) {
        if (data_row[t] < 0 || spread_row[t] < 0) bridge::raise_key_error(return_dates[py::int_(t)]);
    }
    // Position rows moved down one date: row t holds the weights that earn return date t. A row
    // already labelled with the next trading date holds no position once the table gains it.
    const bridge::FrameValues weights(portfolio_weight, "portfolio_weight");
    std::vector<std::int64_t> earning_row = counting(n_returns);
    if (end_listed) {
        const auto blanked = position_index.attr("get_loc")(shifted_end_date).cast<std::size_t>();
        if (blanked < n_returns) earning_row[blanked] = -1;
    }
    const std::vector<std::int64_t> every_bond = counting(py::len(bond_ids));
    const LabelledPanel held{return_dates, bond_ids, core::gather(weights.view(), earning_row, every_bond)};
    py::object portfolio_attribution_terms = weighted_terms(terms, held);

    // Buckets: each return date's weights with that date's ratings, spreads and the previous
    // trading day's modified duration (the duration the position carried into the day).
    const std::vector<std::int64_t> data_col = bridge::positions_in(by_date.columns(), bond_ids);
    const core::Panel spread = core::gather(bridge::FrameValues(spread_table).view(), spread_row,
                                            bridge::positions_in(spread_table.attr("columns"), bond_ids));
    const core::Panel duration =
        core::gather(by_date.panel(chinabond_data["previous_modified_duration"]).cells.view(), data_row, data_col);

    const Coded ratings = coded(chinabond_data["implied_credit_rate"], kNoRating);
    const std::vector<std::int64_t> rating_cells = core::scatter_codes(by_date.layout(), ratings.codes, -1);
    const std::size_t n_data_dates = by_date.layout().rows;
    std::vector<std::int64_t> rating_labels(n_returns * every_bond.size(), -1);
    for (std::size_t b = 0; b < every_bond.size(); ++b) {
        if (data_col[b] < 0) continue;
        const std::int64_t* bond_ratings = rating_cells.data() + static_cast<std::size_t>(data_col[b]) * n_data_dates;
        for (std::size_t t = 0; t < n_returns; ++t) {
            const std::int64_t code = bond_ratings[static_cast<std::size_t>(data_row[t])];
            rating_labels[b * n_returns + t] = code < 0 ? ratings.missing : code;
        }
    }

    const py::object ids = bonds_in_order(chinabond_data.attr("index"));
    const Coded sectors = coded(get_bonds_sector(ids), kNoSector);
    const std::vector<std::int64_t> sector_of = bridge::positions_in(ids, bond_ids);
    std::vector<std::int64_t> sector_labels(n_returns * every_bond.size(), -1);
    for (std::size_t b = 0; b < every_bond.size(); ++b) {
        if (sector_of[b] < 0) continue;
        std::fill_n(sector_labels.begin() + static_cast<std::ptrdiff_t>(b * n_returns), n_returns,
                    sectors.codes[static_cast<std::size_t>(sector_of[b])]);
    }

    const core::PanelView w = held.cells.view();
    const core::Buckets by_rating =
        core::bucket_accumulation(w, rating_labels, py::len(ratings.labels), spread.view(), duration.view());
    const core::Buckets by_sector =
        core::bucket_accumulation(w, sector_labels, py::len(sectors.labels), spread.view(), duration.view());
    py::dict tirvesh_dict = bucket_tables(by_rating, ratings, true, return_dates, "implied_rate");
    for (auto [key, table] : bucket_tables(by_sector, sectors, false, return_dates, "sector")) tirvesh_dict[key] = table;

    bridge::set_item(portfolio_weight.attr("loc"), shifted_end_date,
                     py::float_(core::kMissing));
    return py::make_tuple(portfolio_attribution_terms, tirvesh_dict);
}

}  // namespace kestrum::campisi
