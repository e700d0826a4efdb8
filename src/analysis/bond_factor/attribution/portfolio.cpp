// The portfolio daily layer: per-bond daily terms weighted by the holdings, bucket weights and
// bucket spread returns, and the portfolio's key-rate durations.
#include <algorithm>
#include <numeric>

#include <pybind11/numpy.h>

#include "analysis/bond_factor/attribution/bond_frames.hpp"
#include "analysis/bond_factor/attribution/distinct_labels.hpp"
#include "analysis/bond_factor/attribution/engine.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/modules.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/bond_weighting.hpp"

namespace kestrum::attribution {

using namespace pybind11::literals;

namespace {

// The bond service client, looked up anew on each call.
py::object bond_client() { return bridge::movarex().attr("bond"); }

// The weights with every position date replaced by the next date of the weights' own date list,
// the last one by the next bond-market trading date after it.
py::object moved_weights(py::handle daily_weights) {
    py::object index = daily_weights.attr("index");
    // levels[1] holds the distinct dates, not one per row, so replacing a level value moves every
    // row on that date.
    py::object level = index.attr("levels")[py::int_(1)];
    const bridge::Int64Values dates = bridge::nanoseconds(level);
    const std::size_t n = dates.size();
    if (n == 0) throw py::value_error("daily_weights holds no position date");
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Level values need not be sorted, so `order` ranks them by time.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dates.span()[a] < dates.span()[b]; });
    py::object last = bridge::pandas().attr("Timestamp")(dates.span()[order.back()]);
    const std::int64_t after =
        bridge::nanoseconds_of(bond_client().attr("get_next_trading_date")(last), "the next trading date");
    std::vector<std::int64_t> moved(n);
    // Example: levels [d1, d2, d3] become [d2, d3, t], where t is the next bond-market trading
    // date after d3.
    for (std::size_t i = 0; i + 1 < n; ++i) moved[order[i]] = dates.span()[order[i + 1]];
    moved[order.back()] = after;
    py::object shifted = daily_weights.attr("copy")();
    py::object new_level = bridge::pandas().attr("DatetimeIndex")(
        py::array_t<std::int64_t>(static_cast<py::ssize_t>(n), moved.data()).attr("view")("datetime64[ns]"),
        "name"_a = level.attr("name"));
    // set_levels keeps the codes, so each row's bond and position pairing is unchanged and only
    // its date moves.
    shifted.attr("index") = index.attr("set_levels")(new_level, "level"_a = 1);
    return shifted;
}

// Rows of the chosen dates of a dates-by-columns panel on the axes' dates.
py::object date_frame(const core::Panel& panel, const std::vector<std::size_t>& rows, const BondDateAxes& axes,
                      py::handle columns) {
    // A copy of the chosen rows, with rows[i] landing on output row i under the date
    // axes.dates[rows[i]].
    core::Panel picked(rows.size(), panel.cols);
    std::vector<std::int64_t> dates;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dates.push_back(axes.dates[rows[i]]);
        for (std::size_t k = 0; k < panel.cols; ++k) picked(i, k) = panel(rows[i], k);
    }
    return bridge::make_frame(std::move(picked), date_level(dates), columns);
}

// The date codes that occur among the keys of the tables, ascending.
std::vector<std::size_t> observed_dates(const BondDateAxes& axes, std::initializer_list<std::size_t> tables) {
    std::vector<std::uint8_t> seen(axes.n_dates(), 0);
    for (const std::size_t t : tables) {
        for (const core::RowKey key : axes.keys[t]) {
            // Keys whose date or bond is unknown (-1) are skipped.
            if (key.date >= 0 && key.bond >= 0) seen[static_cast<std::size_t>(key.date)] = 1;
        }
    }
    std::vector<std::size_t> dates;
    for (std::size_t d = 0; d < seen.size(); ++d) {
        if (seen[d]) dates.push_back(d);
    }
    return dates;
}

// Parallel vectors, one entry per union key.
struct Joined {
    std::vector<std::int64_t> date;
    std::vector<std::int64_t> row;
    std::vector<double> weight;
};

// The union rows of a value table (0) and a weight table (1): each one's date, value row and weight.
Joined join_weights(const BondDateAxes& axes, const std::vector<core::RowKey>& keys, std::span<const double> weights) {
    Joined joined;
    for (const core::RowKey key : keys) {
        // A key without a weight row gets kMissing instead of a weight.
        const std::int64_t w = axes.row(1, key);
        joined.date.push_back(key.date);
        joined.row.push_back(axes.row(0, key));
        joined.weight.push_back(w < 0 ? core::kMissing : weights[static_cast<std::size_t>(w)]);
    }
    return joined;
}

void require_weights(py::handle weights, const char* parameter) {
    bridge::require_series(weights, parameter);
    require_bond_date_index(weights, parameter);
}

}  // namespace

py::tuple calc_sector_spread_return(py::object bond_weights, py::object classification_exposures,
                                    py::object spread_returns) {
    require_weights(bond_weights, "bond_weights");
    bridge::require_frame(classification_exposures, "classification_exposures");
    require_bond_date_index(classification_exposures, "classification_exposures");
    require_weights(spread_returns, "spread_returns");
    // Table numbers used by axes.row below: 0 exposures, 1 weights, 2 spread returns.
    const BondDateAxes axes = bond_date_axes(
        {classification_exposures.attr("index"), bond_weights.attr("index"), spread_returns.attr("index")},
        "the bucket inputs");
    const std::vector<core::RowKey> keys = axes.union_of({0, 1, 2});
    const bridge::SeriesValues weights(bond_weights, "bond_weights"), spreads(spread_returns, "spread_returns");
    std::vector<std::int64_t> date, exposure_row;
    std::vector<double> weight, spread;
    for (const core::RowKey key : keys) {
        const std::int64_t w = axes.row(1, key), s = axes.row(2, key);
        date.push_back(key.date);
        exposure_row.push_back(axes.row(0, key));
        weight.push_back(w < 0 ? core::kMissing : weights.span()[static_cast<std::size_t>(w)]);
        // A key without a spread row gets kMissing.
        spread.push_back(s < 0 ? core::kMissing : spreads.span()[static_cast<std::size_t>(s)]);
    }
    const bridge::FrameValues exposures(classification_exposures, "classification_exposures");
    const core::BucketTables tables =
        core::bucket_tables(date, exposure_row, weight, spread, exposures.view(), axes.n_dates());
    py::object columns = classification_exposures.attr("columns");
    // Bucket weights are reported on dates where exposures or weights occur, and spread returns
    // also on dates where only spreads occur.
    return py::make_tuple(date_frame(tables.weights, observed_dates(axes, {0, 1}), axes, columns),
                          date_frame(tables.spread_returns, observed_dates(axes, {0, 1, 2}), axes, columns));
}

py::tuple daily_holding_factor_attribution(py::object daily_weights, py::object start_date, py::object end_date) {
    require_weights(daily_weights, "daily_weights");
    start_date = bridge::date_argument(start_date, "start_date");
    end_date = bridge::date_argument(end_date, "end_date");
    const LevelOrder bonds(daily_weights.attr("index"), 0);
    // unique() lists a missing identifier too, where its first row stands.
    py::object bond_lists = bonds.labels;
    // When the bond level has a missing label, unique() is used so that label is still passed on,
    // in first-row order.
    if (bonds.missing) bond_lists = daily_weights.attr("index").attr("get_level_values")(0).attr("unique")().attr("tolist")();
    py::tuple terms = global("daily_bond_factor_attribution_terms")(bond_lists, start_date, end_date);
    if (py::len(terms) != 3) throw py::value_error("daily_bond_factor_attribution_terms must answer three tables");
    py::object return_terms = terms[0], classification_exposures = terms[1], krd = terms[2];
    bridge::require_frame(return_terms, "the daily terms");
    require_bond_date_index(return_terms, "the daily terms");
    bridge::require_frame(krd, "the key-rate durations");
    require_bond_date_index(krd, "the key-rate durations");
    // Weights held on one date are applied to the next date's terms.
    py::object shift_weights = moved_weights(daily_weights);
    const bridge::SeriesValues weights(daily_weights, "daily_weights"), moved(shift_weights);

    // Key-rate durations of each date's holdings, reported on the next date of the list.
    const BondDateAxes krd_axes = bond_date_axes({krd.attr("index"), daily_weights.attr("index")}, "the key-rate inputs");
    const std::vector<core::RowKey> krd_keys = krd_axes.union_of({0, 1});
    const Joined held = join_weights(krd_axes, krd_keys, weights.span());
    const bridge::FrameValues krd_values(krd);
    // One row of weighted sums per date code of krd_axes.
    const core::Panel sums = core::weighted_date_sums(held.date, held.row, held.weight, krd_values.view(), krd_axes.n_dates());
    const std::vector<std::size_t> krd_dates = observed_dates(krd_axes, {0, 1});
    // Each observed date's sums are reported on the following observed date. Example: dates
    // d1,d2,d3 give rows d2 (sums of d1) and d3 (sums of d2); the last date's sums are dropped,
    // and no observed date gives zero rows.
    core::Panel shifted(krd_dates.empty() ? 0 : krd_dates.size() - 1, sums.cols);
    std::vector<std::int64_t> reported;
    for (std::size_t i = 1; i < krd_dates.size(); ++i) {
        reported.push_back(krd_axes.dates[krd_dates[i]]);
        for (std::size_t k = 0; k < sums.cols; ++k) shifted(i - 1, k) = sums(krd_dates[i - 1], k);
    }
    py::object krd_duration = bridge::make_frame(std::move(shifted), date_level(reported), krd.attr("columns"));

    // Buckets are computed from the shifted weights and the terms' spread_return column.
    py::tuple buckets = calc_sector_spread_return(shift_weights, classification_exposures, return_terms[py::str("spread_return")]);

    const BondDateAxes axes = bond_date_axes({return_terms.attr("index"), shift_weights.attr("index")}, "the daily terms");
    const std::vector<core::RowKey> keys = axes.union_of({0, 1});
    const Joined joined = join_weights(axes, keys, moved.span());
    const bridge::FrameValues term_values(return_terms);
    // One output row per union key, from each key's term row and its moved weight.
    py::object return_attributions = bridge::make_frame(core::weighted_rows(joined.row, joined.weight, term_values.view()),
                                                        axes.index(keys), return_terms.attr("columns"));
    // Order: weighted terms, bucket weights, bucket spread returns, key-rate durations.
    return py::make_tuple(return_attributions, buckets[0], buckets[1], krd_duration);
}

}  // namespace kestrum::attribution
