// kestrum.analysis.hedging.hedging: a hedged portfolio's holding return split into the residual
// return of each derivative against its underlying, hedged alpha, market timing and other return.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/common/module.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/index.hpp"
#include "bridge/pandas.hpp"
#include "bridge/services.hpp"
#include "core/grouping.hpp"
#include "core/hedging.hpp"
#include "core/panel.hpp"
#include "core/panel_ops.hpp"

using bridge::imported_attr;

namespace {

constexpr const char* kPriceData = "价格数据";

// Per row of a level, the position of its label among `targets` (-1 where absent).
std::vector<std::int64_t> row_positions(const bridge::LevelCodes& level, py::handle targets) {
    return core::remap(level.span(), bridge::positions_in(targets, level.labels()));
}

// The labels of a level that some row carries, ascending.
py::object used_labels_sorted(const bridge::LevelCodes& level) {
    const auto used = core::used_codes(level.span(), level.n_labels());
    return level.labels().attr("take")(bridge::positions_array(used)).attr("sort_values")();
}

// The prices a decomposition reads, with the labels of their rows and derivatives. The views stay
// valid as long as the tables they were taken from.
struct PricedDerivatives {
    py::object rows;             // price dates, ascending
    py::object labels;           // derivative identifiers, in derivative order
    py::list underlying_labels;  // each derivative's underlying identifier
    core::DerivativePrices prices;
};

// The weighted residual table and the two legs of the underlyings.
struct Decomposition {
    core::Panel daily_residual;
    py::object residual_rows;
    py::object residual_columns;
    py::object dates;  // the distinct position dates, ascending: the dates of the legs
    core::UnderlyingLegs legs;
};

[[noreturn]] void raise_zero_prices(const std::vector<core::ZeroPrice>& zeros, const PricedDerivatives& priced) {
    py::list identifiers, dates;
    for (const core::ZeroPrice& z : zeros) {
        py::object id = z.of_underlying ? py::object(priced.underlying_labels[z.derivative])
                                        : py::object(priced.labels[py::int_(z.derivative)]);
        py::object date = priced.rows[py::int_(z.row)];
        if (!identifiers.contains(id)) identifiers.append(id);
        if (!dates.contains(date)) dates.append(date);
    }
    bridge::raise_missing_data(kPriceData, identifiers, imported_attr<"builtins", "sorted">()(dates));
}

// The residual of each position weighted by the position, on every position date and every price
// date after the first, and the underlyings' moves summed per date over long and short positions.
Decomposition decompose(py::handle asset_weight, const PricedDerivatives& priced) {
    py::object index = asset_weight.attr("index");
    const bridge::LevelCodes dates_codes =
        bridge::complete_level_codes(index, bridge::level_number(index, "date"));
    const bridge::LevelCodes ids = bridge::complete_level_codes(index, bridge::level_number(index, "order_book_id"));
    const bridge::SeriesValues weights(asset_weight);

    Decomposition out;
    out.dates = used_labels_sorted(dates_codes);
    const core::LinearReturns returns = core::linear_returns(priced.prices);
    py::object return_rows = priced.rows[py::slice(1, {}, {})];

    const std::vector<std::int64_t> date = row_positions(dates_codes, out.dates);
    const std::vector<std::int64_t> row = row_positions(dates_codes, return_rows);
    const std::vector<std::int64_t> derivative = row_positions(ids, priced.labels);
    const core::DerivativePositions positions{date, row, derivative, weights.span()};

    // A return measured from a price of 0 is no return: refused before anything is built.
    const auto zeros = core::zero_previous_prices(positions, priced.prices);
    if (!zeros.empty()) raise_zero_prices(zeros, priced);
    out.legs = core::underlying_legs(positions, returns.underlying.view(), py::len(out.dates));
    if (!out.legs.without_return.empty()) {
        // A position on or before the first price date has no previous price: the prices start too late.
        if (py::len(priced.rows) > 0) {
            py::object first_price_date = priced.rows[py::int_(0)];
            for (const std::size_t i : out.legs.without_return) {
                py::object date = dates_codes.labels()[py::int_(dates_codes.span()[i])];
                bool too_early = false;
                try {
                    too_early = date <= first_price_date;
                } catch (py::error_already_set&) {
                    // Labels that do not compare: the lookup's own error below says enough.
                }
                if (!too_early) continue;
                bridge::raise_key_error(py::str(
                    "asset_prices must start at least one trading day before the first position date " +
                    bridge::text_of(date) + ", so that every position has a previous price; its first row is " +
                    bridge::text_of(first_price_date)));
            }
        }
        py::list missing;
        for (const std::size_t i : out.legs.without_return) missing.append(index[py::int_(i)]);
        bridge::raise_not_in_index(missing);
    }

    // Positions as a table of dates by derivatives, laid over the return table as pandas aligns two
    // tables; a cell that only one of them has, like a cell without a position, weighs nothing.
    py::object table = asset_weight.attr("unstack")("level"_a = "order_book_id");
    out.residual_rows = bridge::aligned_labels(table.attr("index"), return_rows);
    out.residual_columns = bridge::aligned_labels(table.attr("columns"), priced.labels);
    if (!out.residual_columns.attr("is_monotonic_increasing").cast<bool>())
        out.residual_columns = out.residual_columns.attr("sort_values")();
    py::object on_grid = table.attr("reindex")("index"_a = out.residual_rows, "columns"_a = out.residual_columns);
    const bridge::FrameValues cells(on_grid);
    out.daily_residual = core::weighted_cells(cells.view(), returns.residual.view(),
                                              bridge::positions_in(return_rows, out.residual_rows),
                                              bridge::positions_in(priced.labels, out.residual_columns));
    return out;
}

py::tuple get_linear_derivative_dastrel(py::object asset_weight, py::object asset_prices,
                                        py::object underlying_prices, py::object derivative_underlying_mapping) {
    bridge::require_multiindex_series(asset_weight, "asset_weight");
    bridge::require_frame(asset_prices, "asset_prices");
    bridge::require_frame(underlying_prices, "underlying_prices");
    // Each row's change is taken against the row before it.
    bridge::require_ascending(asset_prices.attr("index"), "asset_prices");
    bridge::require_ascending(underlying_prices.attr("index"), "underlying_prices");

    // A repeated underlying column is read once: its first occurrence.
    py::object repeated = underlying_prices.attr("columns").attr("duplicated")();
    if (repeated.attr("any")().cast<bool>())
        underlying_prices = underlying_prices.attr("iloc")[py::make_tuple(py::slice(0, {}, {}), repeated.attr("__invert__")())];
    py::object rows = bridge::aligned_labels(asset_prices.attr("index"), underlying_prices.attr("index"));
    asset_prices = bridge::reindexed_unless_same(asset_prices, rows);
    underlying_prices = bridge::reindexed_unless_same(underlying_prices, rows);

    PricedDerivatives priced;
    priced.rows = rows;
    priced.labels = asset_prices.attr("columns");
    for (auto label : priced.labels) priced.underlying_labels.append(derivative_underlying_mapping[label]);
    std::vector<std::int64_t> underlying_col = bridge::positions_in(underlying_prices.attr("columns"), priced.underlying_labels);
    for (std::size_t j = 0; j < underlying_col.size(); ++j)
        if (underlying_col[j] < 0) bridge::raise_key_error(priced.underlying_labels[j]);
    std::vector<std::int64_t> derivative_col(underlying_col.size());
    for (std::size_t j = 0; j < derivative_col.size(); ++j) derivative_col[j] = static_cast<std::int64_t>(j);

    const bridge::FrameValues prices(asset_prices, "asset_prices"), underlying(underlying_prices, "underlying_prices");
    priced.prices = {prices.view(), derivative_col, underlying.view(), underlying_col};
    Decomposition d = decompose(asset_weight, priced);
    return py::make_tuple(
        bridge::make_frame(std::move(d.daily_residual), d.residual_rows, d.residual_columns),
        bridge::make_series(std::move(d.legs.long_leg), d.dates),
        bridge::make_series(std::move(d.legs.short_leg), d.dates));
}

// ---------------------------------------------------------------------------------------------

// Per date of the result, the value a per-label series holds there (NaN where it has none).
std::vector<double> on_result_dates(const std::vector<double>& values, py::handle labels, py::handle result_dates) {
    const std::vector<std::int64_t> at = bridge::positions_in(labels, result_dates);
    std::vector<double> out(at.size(), core::kMissing);
    for (std::size_t i = 0; i < at.size(); ++i)
        if (at[i] >= 0) out[i] = values[static_cast<std::size_t>(at[i])];
    return out;
}

// The prices of the decomposed derivatives and of their underlyings, all columns of one table.
// Only the columns read are converted, so unrelated columns may hold anything.
class DerivativePriceTable {
public:
    DerivativePriceTable(py::handle asset_prices, const py::list& decomposed, py::handle underlying_map) {
        py::object columns = asset_prices.attr("columns");
        priced_.labels = bridge::pandas().attr("Index")(decomposed);
        for (auto id : decomposed) priced_.underlying_labels.append(underlying_map[id]);
        derivative_col_ = bridge::positions_in(columns, decomposed);
        py::list unpriced;
        for (std::size_t j = 0; j < derivative_col_.size(); ++j)
            if (derivative_col_[j] < 0) unpriced.append(decomposed[j]);
        if (!unpriced.empty()) bridge::raise_not_in_index(unpriced);
        underlying_col_ = bridge::positions_in(columns, priced_.underlying_labels);

        std::vector<std::int64_t> read = derivative_col_;
        read.insert(read.end(), underlying_col_.begin(), underlying_col_.end());
        const std::vector<std::int64_t> read_columns = core::used_codes(read, py::len(columns));
        std::vector<std::int64_t> position_of(py::len(columns), -1);
        for (std::size_t k = 0; k < read_columns.size(); ++k)
            position_of[static_cast<std::size_t>(read_columns[k])] = static_cast<std::int64_t>(k);
        derivative_col_ = core::remap(derivative_col_, position_of);
        underlying_col_ = core::remap(underlying_col_, position_of);
        values_.emplace(asset_prices.attr("iloc")[py::make_tuple(py::slice(0, {}, {}),
                                                                 bridge::positions_array(read_columns))]);
        priced_.rows = asset_prices.attr("index");
        priced_.prices = {values_->view(), derivative_col_, values_->view(), underlying_col_};
    }
    DerivativePriceTable(const DerivativePriceTable&) = delete;
    DerivativePriceTable& operator=(const DerivativePriceTable&) = delete;

    const PricedDerivatives& priced() const { return priced_; }

private:
    std::vector<std::int64_t> derivative_col_, underlying_col_;
    std::optional<bridge::FrameValues> values_;
    PricedDerivatives priced_;
};

// Per date label of the holdings: the stocks' weight x return, whatever the sign of the weight
// (missing on a date without stocks), and the sums of the long and of the short weights.
struct HoldingSums {
    std::vector<double> stock;
    core::SignedWeightSums exposure;
};

HoldingSums holding_sums(py::handle weights, py::handle returns, const bridge::LevelCodes& dates,
                         const bridge::LevelCodes& types) {
    const bridge::SeriesValues w(weights), r(bridge::reindexed_unless_same(returns, weights.attr("index")));
    py::list stock;
    stock.append(bridge::asset_types().attr("STOCK"));
    const std::int64_t stock_code = bridge::positions_in(types.labels(), stock)[0];
    std::vector<std::int64_t> stock_date(dates.span().begin(), dates.span().end());
    for (std::size_t i = 0; i < stock_date.size(); ++i)
        if (stock_code < 0 || types.span()[i] != stock_code) stock_date[i] = -1;
    return {core::group_sums(stock_date, w.span(), r.span(), dates.n_labels()).products_or(core::kMissing),
            core::signed_weight_sums(dates.span(), w.span(), dates.n_labels())};
}

py::object get_daily_hedging_attribution(py::object weights, py::object returns, py::object asset_prices,
                                         py::object p_daily_holding_return, py::object underlying_map,
                                         py::object brunelt) {
    bridge::require_multiindex_series(weights, "weights");
    bridge::require_multiindex_series(returns, "returns");
    bridge::require_frame(asset_prices, "asset_prices");
    bridge::require_series(p_daily_holding_return, "p_daily_holding_return");
    const bool look_through = py::bool_(brunelt);

    // Derivatives whose underlying is priced, in identifier order.
    py::object price_columns = asset_prices.attr("columns");
    py::list decomposed;
    for (auto item : underlying_map.attr("items")()) {
        py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        if (price_columns.contains(entry[1])) decomposed.append(entry[0]);
    }
    if (decomposed.empty()) {
        py::dict column("other"_a = p_daily_holding_return);
        return bridge::pandas().attr("DataFrame")(column).attr("rename_axis")("date");
    }
    decomposed.attr("sort")();
    bridge::require_ascending(asset_prices.attr("index"), "asset_prices");
    const DerivativePriceTable prices(asset_prices, decomposed, underlying_map);

    py::object index = weights.attr("index");
    const bridge::HoldingsIndex holdings(index, bridge::LevelRule::by_name, bridge::MissingLabels::refused);
    const bridge::LevelCodes& dates = holdings.dates();
    const bridge::LevelCodes& ids = holdings.ids();
    const bridge::LevelCodes& types = holdings.types();

    // The derivatives' positions, of any asset type, keyed by date and identifier.
    const std::vector<std::int64_t> derivative_of_row = row_positions(ids, prices.priced().labels);
    std::vector<std::int64_t> held;
    for (std::size_t i = 0; i < derivative_of_row.size(); ++i)
        if (derivative_of_row[i] >= 0) held.push_back(static_cast<std::int64_t>(i));
    py::object positions = weights.attr("iloc")[bridge::positions_array(held)].attr("droplevel")("asset_type");
    Decomposition d = decompose(positions, prices.priced());
    const HoldingSums sums = holding_sums(weights, returns, dates, types);

    // Everything on the dates of the holding return; dates outside them are left out.
    py::object result_dates = p_daily_holding_return.attr("index");
    core::Panel table = core::gather_rows(d.daily_residual.view(),
                                          bridge::positions_in(d.residual_rows, result_dates), 0.0);
    const std::vector<double> derivative_long = on_result_dates(d.legs.long_leg, d.dates, result_dates);
    const std::vector<double> derivative_short = on_result_dates(d.legs.short_leg, d.dates, result_dates);
    const std::vector<double> stock = on_result_dates(sums.stock, dates.labels(), result_dates);
    const std::vector<double> long_weight = on_result_dates(sums.exposure.long_sum, dates.labels(), result_dates);
    const std::vector<double> short_weight = on_result_dates(sums.exposure.short_sum, dates.labels(), result_dates);
    const bridge::SeriesValues holding(p_daily_holding_return, "p_daily_holding_return");
    const core::HedgingSplit split = core::split_hedged_return(
        {holding.span(), table.view(), derivative_long, derivative_short, stock, long_weight, short_weight},
        look_through);

    // The residual columns, then the split's.
    py::list columns(d.residual_columns);
    for (const auto& [name, part] : {std::pair{"alpha_return", &split.alpha},
                                     std::pair{"market_timing_return", &split.market_timing},
                                     std::pair{"other_return", &split.other}}) {
        if (part->empty()) continue;
        columns.append(name);
        table.values.insert(table.values.end(), part->begin(), part->end());
        ++table.cols;
    }
    return bridge::make_frame(std::move(table), result_dates, bridge::pandas().attr("Index")(columns));
}

constexpr const char* kLinearDoc = R"(线性衍生品收益分解: 衍生品价格收益 = 残差收益 (基差/跟踪误差) + 标的价格变动

残差收益 = [(P_t - U_t) - (P_t-1 - U_t-1)] / P_t-1, 标的收益 = (U_t - U_t-1) / P_t-1, 均按持仓权重加权。

:param asset_weight: 衍生品持仓权重, index=['date', 'order_book_id'], 空头为负
:param asset_prices: 衍生品价格, index=date, columns=order_book_id
:param underlying_prices: 标的价格, index=date, columns=标的代码 (可重复)
:param derivative_underlying_mapping: {衍生品代码: 标的代码}
:return: (每日各衍生品加权残差收益, 多头标的收益, 空头标的收益)
)";

constexpr const char* kHedgingDoc = R"(对冲归因: 组合持仓收益拆分为各衍生品残差收益、对冲 alpha、择时收益与其他收益

:param weights: 持仓权重 (前一日收盘持仓), index=['date', 'order_book_id', 'asset_type']
:param returns: 持仓收益率, index 同上 (只读取股票)
:param asset_prices: 价格, index=date, columns=衍生品及其标的代码
:param p_daily_holding_return: 组合日持仓收益率
:param underlying_map: {衍生品代码: 标的代码}
:param brunelt: 是否考虑穿透效应 (穿透时多空两腿均计为 alpha, 不计择时收益)
:return: 每日对冲归因, index 同 p_daily_holding_return
)";

}  // namespace

PYBIND11_MODULE(hedging, m) {
    const kestrum::analysis::ModuleSetup setup;
    bridge::pandas();
    bridge::asset_types();

    m.def("get_linear_derivative_dastrel", &get_linear_derivative_dastrel, py::arg("asset_weight"),
          py::arg("asset_prices"), py::arg("underlying_prices"), py::arg("derivative_underlying_mapping"),
          kLinearDoc);
    m.def("get_daily_hedging_attribution", &get_daily_hedging_attribution, py::arg("weights"), py::arg("returns"),
          py::arg("asset_prices"), py::arg("p_daily_holding_return"), py::arg("underlying_map"), py::arg("brunelt"),
          kHedgingDoc);
}
