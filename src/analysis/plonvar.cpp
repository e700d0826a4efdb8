// kestrum.analysis.plonvar: the credit sector score of rating, sector and summary labels.
#include <list>
#include <string_view>
#include <unordered_map>

#include <pybind11/pybind11.h>

#include "bridge/modules.hpp"
#include "core/credit_score.hpp"

namespace py = pybind11;
namespace bridge = kestrum::bridge;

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

// Untyped least-recently-used cache of scores keyed by Python equality and hash, so that equal
// arguments of different types (1 and 1.0) share one entry.
class ScoreCache {
public:
    static constexpr std::size_t kCapacity = 128;

    py::object get(py::handle argument) {
        // Hashing and comparing run the argument's own Python code, which may call back in here or
        // let another thread in; such a call is served without the cache rather than touching
        // tables in the middle of an update.
        if (busy_) return score(argument);
        Key key{py::reinterpret_borrow<py::object>(argument), py::hash(argument)};
        {
            const Busy busy(busy_);
            if (auto found = index_.find(key); found != index_.end()) {
                order_.splice(order_.begin(), order_, found->second);
                return found->second->second;
            }
        }
        py::object value = score(argument);
        if (busy_) return value;
        const Busy busy(busy_);
        if (auto found = index_.find(key); found != index_.end()) return found->second->second;
        order_.emplace_front(key, value);
        index_.emplace(std::move(key), order_.begin());
        if (order_.size() > kCapacity) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return value;
    }

private:
    struct Key {
        py::object value;
        Py_hash_t hash;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const { return static_cast<std::size_t>(key.hash); }
    };
    struct KeyEqual {
        bool operator()(const Key& a, const Key& b) const {
            if (a.value.is(b.value)) return true;
            const int equal = PyObject_RichCompareBool(a.value.ptr(), b.value.ptr(), Py_EQ);
            if (equal < 0) throw py::error_already_set();
            return equal == 1;
        }
    };
    using Entry = std::pair<Key, py::object>;
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    };

    bool busy_ = false;
    std::list<Entry> order_;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash, KeyEqual> index_;
};

}  // namespace

PYBIND11_MODULE(plonvar, m) {
    py::options options;
    options.disable_function_signatures();
    // Lives as long as the process: dropping Python objects at interpreter exit is not worth a hook.
    auto* cache = new ScoreCache();
    m.def("credit_sector_score", [cache](py::object r) { return cache->get(r); }, py::arg("r"),
          "信用评级/板块标签的排序分数: 评级越高分数越高, 汇总类标签为负数");
}
