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
#include "bridge/pandas.hpp"
#include "core/campisi.hpp"
#include "core/interpolation.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

namespace kestrum::campisi {

namespace {

using namespace pybind11::literals;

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

// The records on the trading dates: bonds (level codes) by dates, with the treasury yield at each
// record's remaining term. Each trading date needs valuations and a curve; the first date lacking
// either is reported.
struct TradingDateGrid {
    std::size_t n_bonds = 0, n_dates = 0;
    std::vector<std::int64_t> record;  // bond b, date p: record[b * n_dates + p], -1 for none
    std::vector<std::int64_t> date_of_record;  // position among the trading dates, -1 off them
    std::vector<char> valued;  // bonds with a record on some trading date
    std::vector<double> rate;  // per record, missing off the trading dates
};

TradingDateGrid on_trading_dates(const Records& records, const py::object& dates, const py::object& yield_curve_df) {
    TradingDateGrid g;
    g.n_bonds = records.bonds.n_labels();
    g.n_dates = py::len(dates);
    const std::size_t n_records = records.rating.size();
    const std::vector<std::int64_t> day_of = bridge::positions_in(records.days.labels(), dates);
    const std::vector<std::int64_t> date_of_day = bridge::positions_in(dates, records.days.labels());
    std::vector<std::size_t> rows_on_day(records.days.n_labels(), 0);
    for (const std::int64_t d : records.days.span()) ++rows_on_day[static_cast<std::size_t>(d)];
    const std::vector<std::int64_t> curve_row = bridge::positions_in(yield_curve_df.attr("index"), dates);
    for (std::size_t p = 0; p < g.n_dates; ++p) {
        if (day_of[p] < 0 || rows_on_day[static_cast<std::size_t>(day_of[p])] == 0)
            bridge::raise_missing_data(kValuationLabel, py::none(), py::list(py::make_tuple(dates[py::int_(p)])));
        if (curve_row[p] < 0)
            bridge::raise_missing_data(kCurveLabel, py::none(), py::list(py::make_tuple(dates[py::int_(p)])));
    }
    g.record.assign(g.n_bonds * g.n_dates, -1);
    g.date_of_record.resize(n_records);
    g.valued.assign(g.n_bonds, 0);
    for (std::size_t i = 0; i < n_records; ++i) {
        const std::int64_t p = date_of_day[static_cast<std::size_t>(records.days.span()[i])];
        g.date_of_record[i] = p;
        if (p < 0) continue;
        const auto b = static_cast<std::size_t>(records.bonds.span()[i]);
        std::int64_t& cell = g.record[b * g.n_dates + static_cast<std::size_t>(p)];
        if (cell >= 0) throw py::value_error("chinabond_data holds a bond twice on one date");
        cell = static_cast<std::int64_t>(i);
        g.valued[b] = 1;
    }
    const bridge::SeriesValues tenors(yield_curve_df.attr("columns"));
    const bridge::FrameValues curves(yield_curve_df);
    std::vector<core::LinearCurve> curve_on;
    curve_on.reserve(g.n_dates);
    std::vector<double> yields(curves.view().cols);
    for (std::size_t p = 0; p < g.n_dates; ++p) {
        for (std::size_t j = 0; j < yields.size(); ++j)
            yields[j] = curves.view()(static_cast<std::size_t>(curve_row[p]), j);
        curve_on.emplace_back(tenors.span(), yields);
    }
    g.rate.assign(n_records, core::kMissing);
    for (std::size_t i = 0; i < n_records; ++i) {
        const std::int64_t p = g.date_of_record[i];
        if (p >= 0) g.rate[i] = curve_on[static_cast<std::size_t>(p)](records.period_of_repayment[i]);
    }
    return g;
}

// The seven Campisi terms of the caller's bonds on the window's dates after the first, dates by
// bonds in the caller's order, cell by cell as calc_attribution_terms computes them; with the
// previous modified duration on every window date, which the buckets read.
struct BondTerms {
    std::vector<std::int64_t> record;  // window date k, caller bond j: record[j * n_window + k]
    core::Panel duration;
    core::IncomeTerms income;
    core::Panel yield_curve, shift, twist, spread;
};

BondTerms bond_terms(const Records& records, const TradingDateGrid& g, const std::vector<std::int64_t>& level_of_bond,
                     const std::vector<double>& years, std::span<const double> curve_shift) {
    const std::size_t n_bonds = level_of_bond.size();
    const std::size_t n_window = g.n_dates == 0 ? 0 : g.n_dates - 1;
    const std::size_t n_later = n_window == 0 ? 0 : n_window - 1;
    BondTerms t;
    t.record.assign(n_window * n_bonds, -1);
    // Rate changes against the previous trading date, whatever the bond's record there.
    std::vector<double> rate_change(n_window * n_bonds, core::kMissing);
    const auto rate_of = [&](std::int64_t i) { return i < 0 ? core::kMissing : g.rate[static_cast<std::size_t>(i)]; };
    for (std::size_t j = 0; j < n_bonds; ++j) {
        if (level_of_bond[j] < 0) continue;
        const std::int64_t* cells = g.record.data() + static_cast<std::size_t>(level_of_bond[j]) * g.n_dates;
        std::copy(cells + 1, cells + g.n_dates, t.record.begin() + static_cast<std::ptrdiff_t>(j * n_window));
        for (std::size_t k = 0; k < n_window; ++k) rate_change[j * n_window + k] = rate_of(cells[k + 1]) - rate_of(cells[k]);
    }
    std::vector<double> static_return(records.ytm.size());
    for (std::size_t i = 0; i < static_return.size(); ++i) {
        const std::int64_t p = g.date_of_record[i];
        static_return[i] = p > 0 ? records.ytm[i] * years[static_cast<std::size_t>(p) - 1] : core::kMissing;
    }
    const auto window_cells = [&](std::span<const double> field) {
        core::Panel panel(n_window, n_bonds, core::kMissing);
        for (std::size_t c = 0; c < t.record.size(); ++c)
            if (t.record[c] >= 0) panel.values[c] = field[static_cast<std::size_t>(t.record[c])];
        return panel;
    };
    std::vector<std::int64_t> later(n_later);
    std::iota(later.begin(), later.end(), 1);
    const auto later_rows = [&](core::PanelView cells) { return core::gather_rows(cells, later, core::kMissing); };

    t.duration = window_cells(records.changes.previous_modified_duration);
    const core::Panel later_duration = later_rows(t.duration.view());
    const core::Panel later_rate_change = later_rows({rate_change.data(), n_window, n_bonds});
    t.income = core::income_terms(window_cells(static_return).view(),
                                  window_cells(records.changes.accrued_interest_change).view(),
                                  window_cells(records.changes.previous_dirty_price).view());
    t.yield_curve = core::price_effect(later_duration.view(), later_rate_change.view());
    t.shift = core::shift_effect(later_duration.view(), curve_shift);
    t.twist = core::filled_difference(t.yield_curve.view(), t.shift.view());
    const core::Panel spread_change =
        core::difference(later_rows(window_cells(records.changes.delta_ytm).view()).view(), later_rate_change.view());
    t.spread = core::price_effect(later_duration.view(), spread_change.view());
    return t;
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
    const py::list bond_list = bond_ids.attr("tolist")();

    // The steps of chinabond_data_preprocessing and calc_attribution_terms on the records, joined
    // by codes: the same values without their tables.
    const Valuations valuations = fetch_valuations(bond_list, start_date, shifted_end_date);
    const py::object& dates = valuations.dates;
    const Records records = prepared_records(valuations.table);
    const py::object yield_curve_df = bond_data().attr("get_treasury_bond_yield")(valuations.trading_dates);
    const TradingDateGrid grid = on_trading_dates(records, dates, yield_curve_df);
    bridge::require_ascending(yield_curve_df.attr("index"), "yield_curve_df");

    // The window's dates (the day before only based the changes) and the caller's bonds, labelled
    // as the per-bond tables label them.
    const py::object window_grid = bridge::pandas().attr("MultiIndex").attr("from_product")(
        py::make_tuple(bond_list, from_position(dates, 1)), "names"_a = py::make_tuple("order_book_ids", "date"));
    const py::object levels = window_grid.attr("levels");
    const py::object grid_bonds = levels[py::int_(0)], window_dates = levels[py::int_(1)];
    const py::object later_dates = from_position(window_dates, 1);
    const std::size_t n_bonds = py::len(bond_ids);
    if (n_bonds != py::len(grid_bonds)) throw py::value_error("Index contains duplicate entries, cannot reshape");

    // Each position earns the return of the next position date; the last one that of the next
    // trading date, whose row the caller's table gains (missing weights). Every return date is
    // checked first: the caller's table gains its row only once the call has succeeded.
    const bool end_listed = position_index.attr("__contains__")(shifted_end_date).cast<bool>();
    const py::object extended_index =
        end_listed ? position_index : position_index.attr("insert")(n_positions, shifted_end_date);
    const py::object return_dates = from_position(extended_index, 1);
    const std::size_t n_returns = py::len(return_dates);
    const std::vector<std::int64_t> later_of_return = bridge::positions_in(later_dates, return_dates);
    const std::vector<std::int64_t> window_of_return = bridge::positions_in(window_dates, return_dates);
    for (std::size_t t = 0; t < n_returns; ++t) {
        if (later_of_return[t] < 0 || window_of_return[t] < 0) bridge::raise_key_error(return_dates[py::int_(t)]);
    }

    const std::vector<std::int64_t> level_of_bond = bridge::positions_in(records.bonds.labels(), bond_ids);
    const bridge::SeriesValues curve_shift(
        from_position(yield_curve_df.attr("diff")().attr("mean")(py::arg("axis") = 1), 2).attr("reindex")(later_dates));
    const BondTerms terms =
        bond_terms(records, grid, level_of_bond, accrual_years(bridge::nanoseconds(dates).span()), curve_shift.span());

    // Position rows moved down one date: row t holds the weights that earn return date t. A row
    // already labelled with the next trading date holds no position once the table gains it.
    const bridge::FrameValues weights(portfolio_weight, "portfolio_weight");
    std::vector<std::int64_t> earning_row = counting(n_returns);
    if (end_listed) {
        const auto blanked = position_index.attr("get_loc")(shifted_end_date).cast<std::size_t>();
        if (blanked < n_returns) earning_row[blanked] = -1;
    }
    const std::vector<std::int64_t> every_bond = counting(n_bonds);
    const core::Panel held = core::gather(weights.view(), earning_row, every_bond);

    // Each term's sum over bonds of held weight times the bond's term, over the bonds of the
    // per-bond table's columns joined with the caller's, in that order (pandas' order of summing).
    std::vector<std::int64_t> valued_codes;
    for (std::size_t b = 0; b < grid.n_bonds; ++b)
        if (grid.valued[b]) valued_codes.push_back(static_cast<std::int64_t>(b));
    const py::object valued_bonds = records.bonds.labels().attr("take")(bridge::positions_array(valued_codes));
    const py::object curve_bonds = bridge::aligned_labels(grid_bonds, valued_bonds);
    const py::object term_dates = bridge::aligned_labels(later_dates, return_dates);
    const std::vector<std::int64_t> weight_row = bridge::positions_in(return_dates, term_dates);
    const std::vector<std::int64_t> term_row = bridge::positions_in(later_dates, term_dates);
    py::dict columns;
    const auto sum_term = [&](const char* name, const core::Panel& term, py::handle term_bonds) {
        std::vector<std::int64_t> order;
        for (const std::int64_t j : bridge::positions_in(bond_ids, bridge::aligned_labels(term_bonds, bond_ids)))
            if (j >= 0) order.push_back(j);
        columns[name] =
            bridge::to_array(core::ordered_weighted_sums(held.view(), term.view(), weight_row, term_row, order));
    };
    sum_term("income_return", terms.income.income, grid_bonds);
    sum_term("coupon_return", terms.income.coupon, grid_bonds);
    sum_term("premium_discount_return", terms.income.premium_discount, grid_bonds);
    sum_term("yield_curve_return", terms.yield_curve, curve_bonds);
    sum_term("shift_return", terms.shift, grid_bonds);
    sum_term("twist_return", terms.twist, bridge::aligned_labels(curve_bonds, grid_bonds));
    sum_term("spread_return", terms.spread, bridge::aligned_labels(grid_bonds, curve_bonds));
    py::object portfolio_attribution_terms = bridge::pandas().attr("DataFrame")(columns, "index"_a = term_dates);

    // Buckets: each return date's weights with that date's ratings, spreads and the previous
    // trading day's modified duration (the duration the position carried into the day).
    const core::Panel bucket_spread = core::gather(terms.spread.view(), later_of_return, every_bond);
    const core::Panel bucket_duration = core::gather(terms.duration.view(), window_of_return, every_bond);
    Coded ratings{records.rating_labels, {}, -1};
    for (std::size_t k = 0; k < ratings.labels.size(); ++k)
        if (py::object(ratings.labels[k]).equal(py::str(kNoRating))) ratings.missing = static_cast<std::int64_t>(k);
    if (ratings.missing < 0) {
        ratings.missing = static_cast<std::int64_t>(ratings.labels.size());
        ratings.labels.append(kNoRating);
    }
    const std::size_t n_window = terms.duration.rows;
    std::vector<std::int64_t> rating_labels(n_returns * n_bonds, ratings.missing);
    for (std::size_t j = 0; j < n_bonds; ++j) {
        for (std::size_t t = 0; t < n_returns; ++t) {
            const std::int64_t i = terms.record[j * n_window + static_cast<std::size_t>(window_of_return[t])];
            if (i >= 0 && records.rating[static_cast<std::size_t>(i)] >= 0)
                rating_labels[j * n_returns + t] = records.rating[static_cast<std::size_t>(i)];
        }
    }

    const py::object ids = bonds_in_order(window_grid);
    const Coded sectors = coded(get_bonds_sector(ids), kNoSector);
    const std::vector<std::int64_t> sector_of = bridge::positions_in(ids, bond_ids);
    std::vector<std::int64_t> sector_labels(n_returns * n_bonds, -1);
    for (std::size_t b = 0; b < n_bonds; ++b) {
        if (sector_of[b] < 0) continue;
        std::fill_n(sector_labels.begin() + static_cast<std::ptrdiff_t>(b * n_returns), n_returns,
                    sectors.codes[static_cast<std::size_t>(sector_of[b])]);
    }

    const core::PanelView w = held.view();
    const core::Buckets by_rating = core::bucket_accumulation(w, rating_labels, ratings.labels.size(),
                                                              bucket_spread.view(), bucket_duration.view());
    const core::Buckets by_sector = core::bucket_accumulation(w, sector_labels, sectors.labels.size(),
                                                              bucket_spread.view(), bucket_duration.view());
    py::dict tirvesh_dict = bucket_tables(by_rating, ratings, true, return_dates, "implied_rate");
    for (auto [key, table] : bucket_tables(by_sector, sectors, false, return_dates, "sector")) tirvesh_dict[key] = table;

    bridge::set_item(portfolio_weight.attr("loc"), shifted_end_date, py::float_(core::kMissing));
    return py::make_tuple(portfolio_attribution_terms, tirvesh_dict);
}

}  // namespace kestrum::campisi
