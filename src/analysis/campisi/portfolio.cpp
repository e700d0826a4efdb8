// The portfolio's daily Campisi terms and the spread buckets by implied rating and by sector.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "analysis/campisi/campisi.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/labelled_panels.hpp"
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"
#include "core/interpolation.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"
#include "core/reshape.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;
using bridge::LabelledPanel;

constexpr const char* kNoRating = "other";
constexpr const char* kNoSector = "其他";
constexpr const char* kValuationLabel = "中债估值数据";
constexpr const char* kCurveLabel = "中债国债收益率曲线";
constexpr const char* kRating = "implied_credit_rate";
constexpr const char* kRatedC = "C";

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

// The valuation records of one side, prepared as chinabond_data_preprocessing prepares its table:
// the day-over-day changes, the rule for "C" and the downgrade fill, record by record in the
// table's order, with ratings as codes into `rating_labels` (-1: none).
struct Records {
    bridge::LevelCodes bonds;
    bridge::LevelCodes days;
    std::vector<double> ytm;
    std::vector<double> period_of_repayment;
    core::ValuationChanges changes;
    std::vector<std::int64_t> rating;
    py::list rating_labels;
};

Records prepared_records(const py::object& table) {
    const py::object index = table.attr("index");
    Records r{bridge::complete_level_codes(index, 0), bridge::complete_level_codes(index, 1), {}, {}, {}, {}, py::list()};
    const auto values = [&](const char* name) { return bridge::SeriesValues(table[name]); };
    const bridge::SeriesValues ytm = values("ytm"), duration = values("modified_duration");
    const bridge::SeriesValues term = values("period_of_repayment");
    const auto previous = core::previous_in_group(r.bonds.span(), r.bonds.n_labels());
    r.changes = core::valuation_changes(previous, ytm.span(), duration.span(), values("dirty_price_eod").span(),
                                        values("accrued_interest_eod").span());
    r.ytm.assign(ytm.span().begin(), ytm.span().end());
    r.period_of_repayment.assign(term.span().begin(), term.span().end());
    std::vector<double> md(duration.span().begin(), duration.span().end());
    ObjectCodes ratings = factorize(table[kRating], cleaned_rating);
    r.rating = std::move(ratings.codes);
    r.rating_labels = std::move(ratings.labels);

    std::vector<double>& accrued = r.changes.accrued_interest_change;
    for (std::size_t k = 0; k < py::len(r.rating_labels); ++k) {
        if (!py::object(r.rating_labels[k]).equal(py::str(kRatedC))) continue;
        for (std::size_t i = 0; i < r.rating.size(); ++i) {
            if (r.rating[i] != static_cast<std::int64_t>(k)) continue;
            r.ytm[i] = md[i] = accrued[i] = r.period_of_repayment[i] = 0.0;
        }
    }
    const std::size_t n = r.rating.size(), n_bonds = r.bonds.n_labels();
    std::vector<char> candidates(n_bonds, 0);
    bool gaps = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(r.ytm[i]) || std::isnan(md[i]) || std::isnan(accrued[i]) || std::isnan(r.period_of_repayment[i]))
            candidates[static_cast<std::size_t>(r.bonds.span()[i])] = gaps = true;
    }
    if (!gaps) return r;

    const bridge::Int64Values level_dates = bridge::nanoseconds(r.days.labels());
    std::vector<std::int64_t> dates(n);
    for (std::size_t i = 0; i < n; ++i) dates[i] = level_dates.span()[static_cast<std::size_t>(r.days.span()[i])];
    core::CompletedRatings completed = core::complete_ratings(r.bonds.span(), n_bonds, dates, r.rating, candidates);
    if (std::find(completed.completed.begin(), completed.completed.end(), 1) == completed.completed.end()) return r;
    std::vector<std::int64_t> scores(py::len(r.rating_labels), 0);
    std::vector<char> scored(scores.size(), 0);
    const py::object score = global("credit_sector_score");
    for (std::size_t i = 0; i < n; ++i) {
        if (!completed.completed[static_cast<std::size_t>(r.bonds.span()[i])]) continue;
        const auto code = static_cast<std::size_t>(completed.ratings[i]);
        if (scored[code]) continue;
        scores[code] = score(r.rating_labels[code]).cast<std::int64_t>();
        scored[code] = 1;
    }
    const std::vector<char> downgraded = core::downgraded_groups(r.bonds.span(), n_bonds, dates, completed, scores);
    r.rating = std::move(completed.ratings);
    // Every gap of a downgraded bond becomes 0.
    for (std::vector<double>* field : {&r.ytm, &r.period_of_repayment, &accrued, &r.changes.delta_ytm,
                                       &r.changes.previous_dirty_price, &r.changes.previous_modified_duration}) {
        for (std::size_t i = 0; i < n; ++i)
            if (downgraded[static_cast<std::size_t>(r.bonds.span()[i])] && std::isnan((*field)[i])) (*field)[i] = 0.0;
    }
    return r;
}

// Dates-by-bonds cells of a record field: row k, column j read record cell(k, j) (-1: missing).
core::Panel cells_of(std::span<const double> field, const std::vector<std::int64_t>& record, std::size_t rows,
                     std::size_t cols) {
    core::Panel panel(rows, cols, core::kMissing);
    for (std::size_t i = 0; i < record.size(); ++i)
        if (record[i] >= 0) panel.values[i] = field[static_cast<std::size_t>(record[i])];
    return panel;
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
    const py::object bond = bond_client();
    py::object shifted_end_date = bridge::pandas().attr("Timestamp")(bond.attr("get_next_trading_date")(end_date));
    const py::object bond_ids = portfolio_weight.attr("columns");
    const py::list bond_list = bond_ids.attr("tolist")();

    // The valuations from the trading date before the window, on every trading date when some
    // date has none.
    start_date = bridge::date_argument(start_date, "start_date");
    const py::object end = bridge::date_argument(shifted_end_date, "end_date");
    const py::object previous_start_date = bond.attr("get_previous_trading_date")(start_date);
    const py::list fields = py::cast(std::vector<std::string>{
        "ytm", "modified_duration", "dirty_price_eod", "accrued_interest_eod", "period_of_repayment", kRating});
    py::object table = bond_data().attr("get_chinabond_valuation")(bond_list, fields, previous_start_date, end);
    const py::object trading_dates = bond.attr("get_trading_dates")(previous_start_date, end);
    const py::object dates = bridge::date_index(trading_dates, "the trading dates");
    if (table.is_none() || py::len(table) == 0)
        bridge::raise_missing_data(kValuationLabel, py::list(bond_list), py::list(dates));
    {
        const py::object index = table.attr("index");
        if (!dates.attr("isin")(index.attr("get_level_values")(1)).attr("all")().cast<bool>()) {
            const py::object bonds = index.attr("get_level_values")(0).attr("unique")();
            const py::object full = bridge::pandas().attr("MultiIndex").attr("from_product")(
                py::make_tuple(bonds, dates), "names"_a = index.attr("names"));
            table = on_grid(table, bonds, dates, full);
        }
    }
    Records records = prepared_records(table);
    const std::size_t n_records = records.rating.size(), n_level_bonds = records.bonds.n_labels();

    // Each trading date needs valuations and a treasury curve; the first date lacking either is
    // reported. Records on a trading date are laid on a bonds-by-dates grid.
    const py::object yield_curve_df = bond_data().attr("get_treasury_bond_yield")(trading_dates);
    const std::size_t n_dates = py::len(dates);
    const std::vector<std::int64_t> day_of = bridge::positions_in(records.days.labels(), dates);
    const std::vector<std::int64_t> date_of_day = bridge::positions_in(dates, records.days.labels());
    std::vector<std::size_t> rows_on_day(records.days.n_labels(), 0);
    for (const std::int64_t d : records.days.span()) ++rows_on_day[static_cast<std::size_t>(d)];
    const std::vector<std::int64_t> curve_row = bridge::positions_in(yield_curve_df.attr("index"), dates);
    for (std::size_t p = 0; p < n_dates; ++p) {
        if (day_of[p] < 0 || rows_on_day[static_cast<std::size_t>(day_of[p])] == 0)
            bridge::raise_missing_data(kValuationLabel, py::none(), py::list(py::make_tuple(dates[py::int_(p)])));
        if (curve_row[p] < 0)
            bridge::raise_missing_data(kCurveLabel, py::none(), py::list(py::make_tuple(dates[py::int_(p)])));
    }
    std::vector<std::int64_t> record_at(n_level_bonds * n_dates, -1);
    std::vector<char> valued_bond(n_level_bonds, 0);
    for (std::size_t i = 0; i < n_records; ++i) {
        const std::int64_t p = date_of_day[static_cast<std::size_t>(records.days.span()[i])];
        if (p < 0) continue;
        const auto b = static_cast<std::size_t>(records.bonds.span()[i]);
        std::int64_t& cell = record_at[b * n_dates + static_cast<std::size_t>(p)];
        if (cell >= 0) throw py::value_error("chinabond_data holds a bond twice on one date");
        cell = static_cast<std::int64_t>(i);
        valued_bond[b] = 1;
    }
    // The day-over-day change of the treasury yield at each record's remaining term.
    std::vector<double> rate(n_records, core::kMissing);
    {
        const bridge::SeriesValues tenors(yield_curve_df.attr("columns"));
        const bridge::FrameValues curves(yield_curve_df);
        std::vector<double> yields(curves.view().cols);
        for (std::size_t p = 0; p < n_dates; ++p) {
            for (std::size_t j = 0; j < yields.size(); ++j) yields[j] = curves.view()(static_cast<std::size_t>(curve_row[p]), j);
            const core::LinearCurve curve(tenors.span(), yields);
            for (std::size_t b = 0; b < n_level_bonds; ++b) {
                const std::int64_t i = record_at[b * n_dates + p];
                if (i >= 0) rate[static_cast<std::size_t>(i)] = curve(records.period_of_repayment[static_cast<std::size_t>(i)]);
            }
        }
    }
    bridge::require_ascending(yield_curve_df.attr("index"), "yield_curve_df");

    // The window's dates (the day before only based the changes) on the caller's bonds, labelled
    // as the per-bond tables label them.
    const py::object window = from_position(dates, 1);
    const py::object grid = bridge::pandas().attr("MultiIndex").attr("from_product")(
        py::make_tuple(bond_list, window), "names"_a = py::make_tuple("order_book_ids", "date"));
    const py::object levels = grid.attr("levels");
    const py::object grid_bonds = levels[py::int_(0)], later_dates = from_position(levels[py::int_(1)], 1);
    const std::size_t n_bonds = py::len(bond_ids);
    if (n_bonds != py::len(grid_bonds)) throw py::value_error("Index contains duplicate entries, cannot reshape");
    const std::size_t n_window = n_dates == 0 ? 0 : n_dates - 1;
    const std::size_t n_later = n_window == 0 ? 0 : n_window - 1;

    // Each position earns the return of the next position date; the last one that of the next
    // trading date, whose row the caller's table gains (missing weights). Every return date is
    // checked first: the caller's table gains its row only once the call has succeeded.
    const bool end_listed = position_index.attr("__contains__")(shifted_end_date).cast<bool>();
    const py::object extended_index =
        end_listed ? position_index : position_index.attr("insert")(n_positions, shifted_end_date);
    const py::object return_dates = from_position(extended_index, 1);
    const std::size_t n_returns = py::len(return_dates);
    const std::vector<std::int64_t> later_of_return = bridge::positions_in(later_dates, return_dates);
    const std::vector<std::int64_t> window_of_return = bridge::positions_in(levels[py::int_(1)], return_dates);
    for (std::size_t t = 0; t < n_returns; ++t) {
        if (later_of_return[t] < 0 || window_of_return[t] < 0) bridge::raise_key_error(return_dates[py::int_(t)]);
    }

    // Record of each window date (rows) and caller bond (columns), column by column.
    const std::vector<std::int64_t> level_of_bond = bridge::positions_in(records.bonds.labels(), bond_ids);
    std::vector<std::int64_t> record(n_window * n_bonds, -1);
    for (std::size_t j = 0; j < n_bonds; ++j) {
        if (level_of_bond[j] < 0) continue;
        const std::int64_t* cells = record_at.data() + static_cast<std::size_t>(level_of_bond[j]) * n_dates;
        std::copy(cells + 1, cells + n_dates, record.begin() + static_cast<std::ptrdiff_t>(j * n_window));
    }
    const std::vector<double> years = accrual_years(bridge::nanoseconds(dates).span());
    std::vector<double> static_return(n_records);
    for (std::size_t i = 0; i < n_records; ++i) {
        const std::int64_t p = date_of_day[static_cast<std::size_t>(records.days.span()[i])];
        static_return[i] = p > 0 ? records.ytm[i] * years[static_cast<std::size_t>(p) - 1] : core::kMissing;
    }
    // Rate changes on the window's dates against the previous trading date, whatever its record.
    std::vector<double> rate_change(n_window * n_bonds, core::kMissing);
    for (std::size_t j = 0; j < n_bonds; ++j) {
        if (level_of_bond[j] < 0) continue;
        const std::int64_t* cells = record_at.data() + static_cast<std::size_t>(level_of_bond[j]) * n_dates;
        for (std::size_t k = 0; k < n_window; ++k) {
            const std::int64_t now = cells[k + 1], before = cells[k];
            rate_change[j * n_window + k] = (now < 0 ? core::kMissing : rate[static_cast<std::size_t>(now)]) -
                                            (before < 0 ? core::kMissing : rate[static_cast<std::size_t>(before)]);
        }
    }
    const auto window_cells = [&](std::span<const double> field) {
        return cells_of(field, record, n_window, n_bonds);
    };
    const std::vector<std::int64_t> every_bond = counting(n_bonds);
    const auto later_rows = [&](core::PanelView cells) {
        std::vector<std::int64_t> later(n_later);
        std::iota(later.begin(), later.end(), 1);
        return core::gather(cells, later, every_bond);
    };
    const core::Panel duration = window_cells(records.changes.previous_modified_duration);
    const core::Panel later_duration = later_rows(duration.view());
    const core::Panel later_rate_change =
        later_rows({rate_change.data(), n_window, n_bonds});
    core::IncomeTerms income = core::income_terms(window_cells(static_return).view(),
                                                  window_cells(records.changes.accrued_interest_change).view(),
                                                  window_cells(records.changes.previous_dirty_price).view());
    core::Panel yield_curve = core::price_effect(later_duration.view(), later_rate_change.view());
    const bridge::SeriesValues shift_values(
        from_position(yield_curve_df.attr("diff")().attr("mean")(py::arg("axis") = 1), 2).attr("reindex")(later_dates));
    core::Panel shift = core::shift_effect(later_duration.view(), shift_values.span());
    core::Panel twist = core::filled_difference(yield_curve.view(), shift.view());
    core::Panel spread = core::price_effect(
        later_duration.view(),
        core::difference(later_rows(window_cells(records.changes.delta_ytm).view()).view(), later_rate_change.view())
            .view());

    // Position rows moved down one date: row t holds the weights that earn return date t. A row
    // already labelled with the next trading date holds no position once the table gains it.
    const bridge::FrameValues weights(portfolio_weight, "portfolio_weight");
    std::vector<std::int64_t> earning_row = counting(n_returns);
    if (end_listed) {
        const auto blanked = position_index.attr("get_loc")(shifted_end_date).cast<std::size_t>();
        if (blanked < n_returns) earning_row[blanked] = -1;
    }
    const core::Panel held = core::gather(weights.view(), earning_row, every_bond);

    // Each term's sum over bonds of held weight times the bond's term, bonds in the order of the
    // per-bond tables' columns joined with the caller's (the order pandas would sum in).
    std::vector<std::int64_t> valued_codes;
    for (std::size_t b = 0; b < n_level_bonds; ++b)
        if (valued_bond[b]) valued_codes.push_back(static_cast<std::int64_t>(b));
    const py::object valued_bonds = records.bonds.labels().attr("take")(bridge::positions_array(valued_codes));
    const py::object curve_bonds = bridge::aligned_labels(grid_bonds, valued_bonds);
    const auto summed_in_order = [&](py::handle term_bonds) {
        return bridge::positions_in(bond_ids, bridge::aligned_labels(term_bonds, bond_ids));
    };
    const std::vector<std::int64_t> by_bond = summed_in_order(grid_bonds);
    const std::vector<std::int64_t> by_curve_bond = summed_in_order(curve_bonds);
    const std::vector<std::int64_t> by_twist_bond = summed_in_order(bridge::aligned_labels(curve_bonds, grid_bonds));
    const std::vector<std::int64_t> by_spread_bond = summed_in_order(bridge::aligned_labels(grid_bonds, curve_bonds));
    const py::object term_dates = bridge::aligned_labels(later_dates, return_dates);
    const std::vector<std::int64_t> weight_row = bridge::positions_in(return_dates, term_dates);
    const std::vector<std::int64_t> term_row = bridge::positions_in(later_dates, term_dates);
    py::dict columns;
    const auto sum_term = [&](const char* name, const core::Panel& term, const std::vector<std::int64_t>& order) {
        std::vector<std::int64_t> kept;
        for (const std::int64_t c : order)
            if (c >= 0) kept.push_back(c);
        columns[name] = bridge::to_array(core::ordered_weighted_sums(held.view(), term.view(), weight_row, term_row, kept));
    };
    sum_term("income_return", income.income, by_bond);
    sum_term("coupon_return", income.coupon, by_bond);
    sum_term("premium_discount_return", income.premium_discount, by_bond);
    sum_term("yield_curve_return", yield_curve, by_curve_bond);
    sum_term("shift_return", shift, by_bond);
    sum_term("twist_return", twist, by_twist_bond);
    sum_term("spread_return", spread, by_spread_bond);
    py::object portfolio_attribution_terms = bridge::pandas().attr("DataFrame")(columns, "index"_a = term_dates);

    // Buckets: each return date's weights with that date's ratings, spreads and the previous
    // trading day's modified duration (the duration the position carried into the day).
    const core::Panel bucket_spread = core::gather(spread.view(), later_of_return, every_bond);
    const core::Panel bucket_duration = core::gather(duration.view(), window_of_return, every_bond);
    Coded ratings{records.rating_labels, {}, -1};
    for (std::size_t k = 0; k < py::len(ratings.labels); ++k)
        if (py::object(ratings.labels[k]).equal(py::str(kNoRating))) ratings.missing = static_cast<std::int64_t>(k);
    if (ratings.missing < 0) {
        ratings.missing = static_cast<std::int64_t>(py::len(ratings.labels));
        ratings.labels.append(kNoRating);
    }
    std::vector<std::int64_t> rating_labels(n_returns * n_bonds, ratings.missing);
    for (std::size_t j = 0; j < n_bonds; ++j) {
        for (std::size_t t = 0; t < n_returns; ++t) {
            const std::int64_t i = record[j * n_window + static_cast<std::size_t>(window_of_return[t])];
            if (i >= 0 && records.rating[static_cast<std::size_t>(i)] >= 0)
                rating_labels[j * n_returns + t] = records.rating[static_cast<std::size_t>(i)];
        }
    }

    const py::object ids = bonds_in_order(grid);
    const Coded sectors = coded(get_bonds_sector(ids), kNoSector);
    const std::vector<std::int64_t> sector_of = bridge::positions_in(ids, bond_ids);
    std::vector<std::int64_t> sector_labels(n_returns * n_bonds, -1);
    for (std::size_t b = 0; b < n_bonds; ++b) {
        if (sector_of[b] < 0) continue;
        std::fill_n(sector_labels.begin() + static_cast<std::ptrdiff_t>(b * n_returns), n_returns,
                    sectors.codes[static_cast<std::size_t>(sector_of[b])]);
    }

    const core::PanelView w = held.view();
    const core::Buckets by_rating = core::bucket_accumulation(w, rating_labels, py::len(ratings.labels),
                                                              bucket_spread.view(), bucket_duration.view());
    const core::Buckets by_sector = core::bucket_accumulation(w, sector_labels, py::len(sectors.labels),
                                                              bucket_spread.view(), bucket_duration.view());
    py::dict tirvesh_dict = bucket_tables(by_rating, ratings, true, return_dates, "implied_rate");
    for (auto [key, table] : bucket_tables(by_sector, sectors, false, return_dates, "sector")) tirvesh_dict[key] = table;

    bridge::set_item(portfolio_weight.attr("loc"), shifted_end_date, py::float_(core::kMissing));
    return py::make_tuple(portfolio_attribution_terms, tirvesh_dict);
}

}  // namespace kestrum::campisi
