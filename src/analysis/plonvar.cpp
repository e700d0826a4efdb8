// kestrum.analysis.plonvar: the credit sector score of rating, sector and summary labels.
#include <memory>
#include <mutex>
#include <string_view>

#include "analysis/common/module.hpp"
#include "core/credit_score.hpp"

namespace {

// Labels that are not text, or text without a UTF-8 form (lone surrogates): missing values score 0;
// anything else is scored through its own count() and len(), which fail for values that have
// neither.
py::object score_of_object(py::handle r) {
    // Before the summary labels: a missing value such as pd.NA has no truth value for ==.
    if (py::bool_(bridge::imported_attr<"pandas", "isnull">()(r))) return py::int_(0);
    for (const char* summary : {"total", "汇总"}) {
        if (r.equal(py::str(summary))) return py::int_(-3);
    }
    for (const char* summary : {"other", "其他", "无评级"}) {
        if (r.equal(py::str(summary))) return py::int_(-2);
    }
    for (const char* summary : {"cash", "现金"}) {
        if (r.equal(py::str(summary))) return py::int_(-1);
    }
    py::object total = py::int_(0);
    py::object count = r.attr("count");
    total = total + py::int_(200000) * count("A");
    total = total + py::int_(20000) * count("B");
    total = total + py::int_(2000) * count("C");
    total = total + py::int_(200) * count("D");
    total = total + py::int_(100) * count("+");
    total = total - py::int_(100) * count("-");
    return total + py::int_(100000) - py::int_(py::len(r));
}

py::object score(py::handle r) {
    if (PyUnicode_Check(r.ptr())) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(r.ptr(), &size)) {
            return py::int_(kestrum::core::credit_sector_score({utf8, static_cast<std::size_t>(size)}));
        }
        PyErr_Clear();
    }
    return score_of_object(r);
}

}  // namespace

PYBIND11_MODULE(plonvar, m) {
    const analysis::ModuleSetup setup(m);
    // The standard untyped least-recently-used cache: equal arguments of different types (1 and 1.0)
    // share an entry.
    constexpr const char* doc = "信用评级/板块标签的排序分数: 评级越高分数越高, 汇总类标签为负数";
    py::object cached = bridge::imported_attr<"functools", "lru_cache">()("maxsize"_a = 128)(
        py::cpp_function(&score, py::name("credit_sector_score"), py::arg("r"), doc));
    // That cache breaks when comparing keys runs Python code: code that lets another thread into it
    // mid-lookup crashes the process, and an equality that is not symmetric (text of a str subclass
    // that other text equals but that equals no other text) makes it drop the wrong entry. So text
    // goes in as exact str, compared in C, and one thread at a time goes in (the same thread may
    // re-enter), waiting for its turn without the GIL, which the thread inside may need.
    auto turn = std::make_shared<std::recursive_mutex>();
    m.def(
        "credit_sector_score",
        [cached, turn](py::handle r) {
            auto key = py::reinterpret_borrow<py::object>(r);
            if (PyUnicode_Check(r.ptr()) && !PyUnicode_CheckExact(r.ptr())) {
                // The text is what is scored; an unhashable argument still fails as the cache fails.
                if (PyObject_Hash(r.ptr()) == -1) throw py::error_already_set();
                key = py::reinterpret_steal<py::object>(PyUnicode_FromObject(r.ptr()));
                if (!key) throw py::error_already_set();
            }
            std::unique_lock<std::recursive_mutex> inside(*turn, std::try_to_lock);
            if (!inside.owns_lock()) {
                py::gil_scoped_release waiting;
                inside.lock();
            }
            return cached(key);
        },
        py::arg("r"), doc);
}
