// kestrum.analysis.linking: linking coefficients that turn daily attribution terms into period terms.
#include "analysis/common/module.hpp"
#include "bridge/arguments.hpp"
#include "bridge/errors.hpp"
#include "bridge/pandas.hpp"
#include "core/linking.hpp"

namespace {

constexpr const char* kLinkingCoefDoc = R"(计算连接系数，用于将单日收益率连接成完整时间段的收益率

多期归因收益 = SUM(单期i归因的收益 * 连接系数)

:param p_returns: 组合日收益率
:param b_returns: 基准日收益率
:return: 连接系数
)";

// Pairs a portfolio and a benchmark daily return Series and passes their values to
// core::linking_coefficients, returning the coefficients as a Series on the portfolio's index
// after any alignment.
py::object linking_coef(py::object p_returns, py::object b_returns) {
    bridge::require_series({{p_returns, "p_returns"}, {b_returns, "b_returns"}});
    // Dates are matched by label, as pandas arithmetic would.
    if (!bridge::same_labels(p_returns.attr("index"), b_returns.attr("index"))) {
        // Series.align defaults to an outer join, so both sides get the union of the labels with
        // NaN where a side had no value, and their values then line up position by position.
        py::tuple aligned = p_returns.attr("align")(b_returns);
        p_returns = aligned[0];
        b_returns = aligned[1];
    }
    const bridge::SeriesValues p(p_returns, "p_returns"), b(b_returns, "b_returns");
    bridge::require_same_length(p, b);
    // After alignment the portfolio index is also the benchmark's, so either one could label the
    // result.
    return bridge::make_series(core::linking_coefficients(p.span(), b.span()), p_returns.attr("index"),
                               bridge::shared_name(p_returns, b_returns));
}

}  // namespace

PYBIND11_MODULE(linking, m) {
    const analysis::ModuleSetup setup(m);
    m.def("linking_coef", &linking_coef, py::arg("p_returns"), py::arg("b_returns"),
          kLinkingCoefDoc);
}
