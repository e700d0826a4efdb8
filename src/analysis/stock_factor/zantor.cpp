// kestrum.analysis.stock_factor.zantor: daily factor exposures of stock holdings, their industry
// part and the industry returns earned.
#include <string>
#include <utility>
#include <vector>

#include "analysis/common/module.hpp"
#include "bridge/arguments.hpp"
#include "bridge/dates.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/factor_exposure.hpp"
#include "core/grouping.hpp"

using bridge::global;
using bridge::movarex;

namespace {

// Text naming the kind of missing data, handed to raise_missing_data.
constexpr const char* kMissingExposure = "因子暴露度数据";

// Converts a date the client returned, naming it in any conversion error.
py::object timestamp(py::handle date) { return bridge::date_argument(date, "a trading date of the client"); }
py::object datetime_index(py::handle dates) { return bridge::pandas().attr("DatetimeIndex")(dates); }

// The exposure table of the stocks over the window; MissingData, with the window's trading dates,
// when the client has none (it answers None or raises ValueError).
py::object fetch_exposures(const py::list& order_book_ids, py::handle start, py::handle end, py::handle model,
                           py::handle industry_mapping) {
    // Stays a null handle when the client raises ValueError.
    py::object table;
    try {
        table = movarex().attr("get_zantor")(order_book_ids, start, end, "model"_a = model,
                                             "industry_mapping"_a = industry_mapping);
    } catch (py::error_already_set& e) {
        // Any other Python error propagates unchanged.
        if (!e.matches(PyExc_ValueError)) throw;
    }
    // One test covers both the caught ValueError (null handle) and a None answer.
    if (!table || table.is_none()) {
        py::object exposure_dates = movarex().attr("get_trading_dates")(start, end);
        bridge::raise_missing_data(kMissingExposure, order_book_ids, exposure_dates);
    }
    return table;
}

// Exposure rows moved from the day they were reported for to the next trading day, whose return
// they serve.
struct RedatedExposures {
    // Codes with no exposure row stay -1, so they map to no rank.
    std::vector<std::int64_t> rank_of_code;  // per date-level code: rank of its date, ascending
    py::object return_days;                  // per rank: the next trading day
};

// The exchange trading day after each of the ascending `dates`: one read of the calendar over
// them, and one question for each date past its last day.
py::object next_trading_days(py::handle dates) {
    const std::size_t n = py::len(dates);
    // An empty input returns a copy without asking the calendar, which would need a first and last
    // date.
    if (n == 0) return dates.attr("copy")();
    py::object calendar =
        datetime_index(movarex().attr("get_trading_dates")(dates[py::int_(0)], dates[py::int_(-1)]));
    // side="right" gives, for each date, the position of the first calendar day strictly after it:
    // calendar [Mon, Tue] and dates [Mon, Tue] give [1, 2], so Mon maps to Tue, while 2 is past
    // the calendar and Tue goes to get_next_trading_date.
    const bridge::Int64Values after(calendar.attr("searchsorted")(dates, "side"_a = "right"));
    const std::size_t n_calendar = py::len(calendar);
    std::vector<std::int64_t> inside;
    py::list beyond;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t at = after.span()[k];
        if (static_cast<std::size_t>(at) < n_calendar) {
            inside.push_back(at);
        } else {
            beyond.append(timestamp(movarex().attr("get_next_trading_date")(dates[py::int_(k)])));
        }
    }
    // Calendar days come first and client answers after; this keeps the input order because
    // ascending dates put every date past the calendar at the end.
    return calendar.attr("take")(bridge::positions_array(inside)).attr("append")(datetime_index(beyond));
}

// Ranks only the date codes that have rows, so each return day belongs to a reported date actually
// present.
RedatedExposures redate(const bridge::LevelCodes& reported) {
    const std::vector<std::int64_t> used = core::used_codes(reported.span(), reported.n_labels());
    py::object dates = datetime_index(reported.labels().attr("take")(bridge::positions_array(used)));
    py::object order = dates.attr("argsort")();
    // The k-th entry is the position, in dates and in used, of the k-th earliest date.
    const bridge::Int64Values ascending(order);
    RedatedExposures r;
    r.rank_of_code.assign(reported.n_labels(), -1);
    for (std::size_t k = 0; k < ascending.size(); ++k) {
        const auto position = static_cast<std::size_t>(ascending.span()[k]);
        r.rank_of_code[static_cast<std::size_t>(used[position])] = static_cast<std::int64_t>(k);
    }
    // Sorted first because next_trading_days needs ascending dates; return_days[k] then serves
    // rank k.
    r.return_days = datetime_index(next_trading_days(dates.attr("take")(order)));
    return r;
}

// Requires exactly two level names, not just any MultiIndex.
bool is_two_level_index(py::handle index) {
    return py::isinstance(index, bridge::imported_attr<"pandas", "MultiIndex">()) &&
           py::len(index.attr("names")) == 2;
}

py::dict factor_equity_daily_attribution(py::object stock_weights, py::object stock_returns, py::object dates,
                                         py::object model, py::object industry_mapping) {
    bridge::require_str(industry_mapping, "industry_mapping");
    bridge::require_series(stock_weights, "stock_weights");
    bridge::require_series(stock_returns, "stock_returns");
    // dates becomes a date index; its first and last entries set the exposure window below.
    dates = bridge::date_index(dates, "dates");
    py::object index = stock_weights.attr("index");
    py::object returns_index = stock_returns.attr("index");
    global("assert_index_equal")(index, returns_index, "check_names"_a = false);
    // The check above belongs to the debugging module; the loops below rely on equal indexes.
    if (!bridge::same_labels(index, returns_index))
        throw py::value_error("stock_returns must have the index of stock_weights");
    if (!is_two_level_index(index))
        throw py::value_error("stock_weights must be indexed by two levels: the date and the stock");

    // Unused levels are dropped before the level codes are taken, so labels without rows do not
    // become stocks sent to the client or holding days.
    index = index.attr("remove_unused_levels")();
    const bridge::LevelCodes held_days = bridge::complete_level_codes(index, 0);
    const bridge::LevelCodes held_stocks = bridge::complete_level_codes(index, 1);

    // The window runs from the trading day before the first date to the trading day before the
    // last, because an exposure serves the next trading day's return.
    py::object start = timestamp(movarex().attr("get_previous_trading_date")(dates[py::int_(0)]));
    py::object end = timestamp(movarex().attr("get_previous_trading_date")(dates[py::int_(-1)]));
    py::list order_book_ids = held_stocks.labels().attr("tolist")();
    py::object table = fetch_exposures(order_book_ids, start, end, model, industry_mapping);

    py::object exposure_index = table.attr("index");
    // Levels are found by the names "date" and "order_book_id", not by position.
    const bridge::LevelCodes reported =
        bridge::complete_level_codes(exposure_index, bridge::level_number(exposure_index, "date"));
    const bridge::LevelCodes exposed_stocks =
        bridge::complete_level_codes(exposure_index, bridge::level_number(exposure_index, "order_book_id"));
    const RedatedExposures redated = redate(reported);

    // The days of the computation: every holding day and every day an exposure serves.
    py::object held_dates = datetime_index(held_days.labels());
    // Holding dates united with the distinct return days, named "date" for the output frames.
    py::object days =
        held_dates.attr("union")(redated.return_days.attr("unique")()).attr("rename")("date");
    const std::vector<std::int64_t> day_of_held = bridge::positions_in(days, held_dates);
    const std::vector<std::int64_t> day_of_rank = bridge::positions_in(days, redated.return_days);
    // Each exposure row maps through its reported date's rank to the day it serves: a row reported
    // on Monday gets rank 0, rank 0's return day is Tuesday, and exposure_day holds Tuesday's
    // position in days.
    const std::vector<std::int64_t> exposure_rank = core::remap(reported.span(), redated.rank_of_code);
    const std::vector<std::int64_t> exposure_day = core::remap(exposure_rank, day_of_rank);
    // Each exposure row's stock as a position among the held stocks, the numbering the holdings
    // use.
    const std::vector<std::int64_t> exposure_stock = core::remap(
        exposed_stocks.span(), bridge::positions_in(held_stocks.labels(), exposed_stocks.labels()));
    // Each holding row's day as a position in days.
    const std::vector<std::int64_t> holding_day = core::remap(held_days.span(), day_of_held);

    py::object columns = table.attr("columns");
    const py::object style = global("STYLE_FACTORS"), country = global("COUNTRY_FACTORS");
    std::vector<std::size_t> industry_positions;
    py::list industries;
    // A column that is neither a style nor a country factor counts as an industry, kept in the
    // table's column order; industry_positions holds those column positions.
    for (std::size_t k = 0; k < py::len(columns); ++k) {
        py::object name = columns[py::int_(k)];
        if (style.contains(name) || country.contains(name)) continue;
        industry_positions.push_back(k);
        industries.append(name);
    }

    core::DailyFactorSums sums;
    {
        const bridge::FrameValues values(table);
        const bridge::SeriesValues weights(stock_weights, "stock_weights"), returns(stock_returns, "stock_returns");
        // Exposure rows carry stock, day, rank and values; holding rows carry stock, day, weight
        // and return; the sizes give the stock and day counts.
        sums = core::daily_factor_sums({exposure_stock, exposure_day, exposure_rank, values.view()},
                                       {held_stocks.span(), holding_day, weights.span(), returns.span()},
                                       held_stocks.n_labels(), py::len(days), industry_positions);
    }

    // A requested date without a row of its own takes the latest earlier day's sums.
    py::object requested = datetime_index(dates).attr("unique")();
    py::object all_days = days.attr("union")(requested);
    // Each panel becomes a frame on days, is laid on the union with the requested dates,
    // forward-filled, then reindexed to dates in the caller's order, duplicates included; with
    // days Tue and Wed, a requested Thu gets Wednesday's row, and a date before every day stays
    // empty.
    const auto on_requested_dates = [&](core::Panel&& panel) {
        py::object frame = bridge::make_frame(std::move(panel), days, columns);
        return frame.attr("reindex")(all_days).attr("ffill")().attr("reindex")(dates);
    };
    py::object exposure = on_requested_dates(std::move(sums.exposure));
    py::object normalized = on_requested_dates(std::move(sums.normalized));
    // Industry exposure is the industry columns of the forward-filled exposure.
    py::object industry_exposure = exposure[industries];

    py::object rows = exposure.attr("index");
    core::Panel returns;
    {
        const bridge::FrameValues by_industry(industry_exposure);
        // Industry returns pair the numerator row at each requested date's position in days with
        // that date's industry exposure.
        returns = core::industry_returns(sums.industry_numerator.view(), bridge::positions_in(days, rows),
                                         by_industry.view());
    }

    py::dict result;
    result["exposure"] = exposure;
    result["normalized_exposure"] = normalized;
    result["industry_exposure"] = industry_exposure;
    // Rows follow dates and columns the industries.
    result["industry_returns"] = bridge::make_frame(std::move(returns), rows, industry_exposure.attr("columns"));
    return result;
}

// Weighted exposures per exposure date, laid on `dates` one row late and carried forward.
py::object safe_multiply(py::object weights, py::object zantor, py::object dates) {
    py::object exposure_dates =
        zantor.attr("index").attr("get_level_values")("date").attr("unique")().attr("sort_values")();
    py::object selected = weights[weights.attr("index").attr("get_level_values")(0).attr("isin")(exposure_dates)];
    // mul with axis 0 pairs rows by index label.
    py::object sums = zantor.attr("mul")(selected, "axis"_a = 0).attr("groupby")("level"_a = "date").attr("sum")();
    // shift(-1) moves each date's sums onto the prior exposure date; after reindexing to dates and
    // forward-filling, shift(1) moves every row one date later.
    py::object table = sums.attr("shift")(-1).attr("reindex")(dates).attr("ffill")().attr("shift")(1);
    // The last row is set to the last exposure date's sums whatever the steps above gave.
    table.attr("iloc")[py::int_(-1)] = sums.attr("iloc")[py::int_(-1)];
    py::object first_cell = table.attr("iloc")[py::make_tuple(0, 0)];
    // Only the first cell is tested; when it is missing the whole first row takes the first
    // exposure date's sums.
    if (bridge::pandas().attr("isna")(first_cell).cast<bool>())
        table.attr("iloc")[py::int_(0)] = sums.attr("iloc")[py::int_(0)];
    return table;
}

constexpr const char* kAttributionDoc =
    R"(factor_equity_daily_attribution(stock_weights: pd.Series, stock_returns: pd.Series, dates, model: StockFactorModel, industry_mapping: str) -> Dict

股票持仓的每日因子暴露度、行业暴露度与行业收益率

holding weights 的日期是 shift 之后的日期, 可以和 return 直接相乘

T 日的暴露度取 T 日的持仓权重与 T 的前一交易日的因子暴露度；某日缺少暴露度的股票
取该股票在此日及之前最近一次的暴露度。

:param stock_weights: 股票持仓权重, index 为 (date, order_book_id)
:param stock_returns: 股票日收益率, index 同 stock_weights
:param dates: 关注的日期
:param model: 因子模型版本
:param industry_mapping: 行业分类
:return: dict, 键为
    exposure: 因子暴露度
    normalized_exposure: 权重归一后的因子暴露度
    industry_exposure: 行业暴露度
    industry_returns: 行业收益率
)";

}  // namespace

PYBIND11_MODULE(zantor, m) {
    const analysis::ModuleSetup setup(m);

    analysis::import_module(m, "pd", "pandas");
    analysis::import_module(m, "movarex", "movarex");
    // STYLE_FACTORS and COUNTRY_FACTORS are read by name at each call, so they decide which
    // columns count as industries.
    analysis::import_from(m, "kestrum.analysis.stock_factor.const", {"STYLE_FACTORS", "COUNTRY_FACTORS"});
    analysis::import_from(m, "kestrum.exceptions", {"MissingData"});
    // Used by the debug check at the top of factor_equity_daily_attribution.
    analysis::import_from(m, "kestrum.utils.debug", {"assert_index_equal"});
    analysis::import_from(m, "kestrum.const", {"StockFactorModel"});

    m.def("factor_equity_daily_attribution", &factor_equity_daily_attribution, py::arg("stock_weights"),
          py::arg("stock_returns"), py::arg("dates"), py::arg("model"), py::arg("industry_mapping"),
          kAttributionDoc);
    m.def("_safe_multiply", &safe_multiply, py::arg("weights"), py::arg("zantor"), py::arg("dates"));
}
