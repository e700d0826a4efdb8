#include "bridge/modules.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kestrum::bridge {

using namespace pybind11::literals;

namespace {

using py::detail::function_record;

// Internal linkage: a slot per shared object, never one merged across the loaded modules.
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::module_> this_module_slot;

// The pybind11 record behind a function, a method or an unbound instance method; null for anything
// else (a builtin of another library, a partial, a class instance).
function_record* record_of(py::handle callable) {
    py::handle function = py::detail::get_function(callable);
    if (!function || !PyCFunction_Check(function.ptr())) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(function.ptr());
    return self == nullptr ? nullptr : py::detail::function_record_ptr_from_PyObject(self);
}

// "(a, b=1, /, c, *, d=None, **kwargs)" as the interpreter parses a text signature. A method keeps
// `self` as an ordinary first parameter, so that the bound method drops it as a Python method's does.
std::string parameters_of(const function_record& rec, bool without_self) {
    std::vector<std::string> parameters;
    const std::size_t n = rec.nargs;
    const bool star_args = rec.has_args, star_kwargs = rec.has_kwargs;
    for (std::size_t i = 0; i < n; ++i) {
        const bool named = i < rec.args.size() && rec.args[i].name != nullptr && rec.args[i].name[0] != '\0';
        if (!star_args && i == rec.nargs_pos && i < n - (star_kwargs ? 1 : 0)) parameters.emplace_back("*");
        std::string parameter;
        if (star_args && i == rec.nargs_pos) {
            parameter = "*" + std::string(named ? rec.args[i].name : "args");
        } else if (star_kwargs && i == n - 1) {
            parameter = "**" + std::string(named ? rec.args[i].name : "kwargs");
        } else {
            parameter = named ? rec.args[i].name
                        : (i == 0 && rec.is_method) ? "self"
                                                    : "arg" + std::to_string(i - (rec.is_method ? 1 : 0));
            if (i < rec.args.size() && rec.args[i].value) {
                parameter += "=" + py::repr(rec.args[i].value).cast<std::string>();
            }
        }
        parameters.push_back(std::move(parameter));
        if (rec.nargs_pos_only > 0 && i + 1 == rec.nargs_pos_only) parameters.emplace_back("/");
    }
    if (without_self && rec.is_method && !parameters.empty()) parameters.erase(parameters.begin());
    std::string text = "(";
    for (std::size_t k = 0; k < parameters.size(); ++k) text += (k == 0 ? "" : ", ") + parameters[k];
    return text + ")";
}

constexpr const char* kSignatureEnd = "\n--\n\n";

// One function: its internal docstring gains the signature line, unless it has one already (an
// imported function of another module, or a function defined twice) or is an overload chain,
// which no single signature describes.
void sign_function(py::handle callable) {
    function_record* rec = record_of(callable);
    if (rec == nullptr || rec->next != nullptr || rec->def == nullptr) return;
    py::handle function = py::detail::get_function(callable);
    if (!py::getattr(function, "__text_signature__", py::none()).is_none()) return;
    const char* doc = rec->def->ml_doc;
    const std::string internal =
        std::string(rec->name) + parameters_of(*rec, false) + kSignatureEnd + (doc != nullptr ? doc : "");
    std::free(const_cast<char*>(rec->def->ml_doc));
    rec->def->ml_doc = PYBIND11_COMPAT_STRDUP(internal.c_str());
}

// A class of this module: its methods, and the class itself with the signature of its constructor.
// A heap type keeps its `__doc__` in its dictionary, so only the internal `tp_doc` changes.
void sign_class(py::handle cls) {
    py::dict members = cls.attr("__dict__").attr("copy")();
    for (py::handle member : members.attr("values")()) {
        if (PyObject_TypeCheck(member.ptr(), &PyStaticMethod_Type)) {
            sign_function(member.attr("__func__"));
        } else {
            sign_function(member);
        }
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    function_record* init = members.contains("__init__") ? record_of(members["__init__"]) : nullptr;
    if (init == nullptr || init->next != nullptr) return;
    if (!py::getattr(cls, "__text_signature__", py::none()).is_none()) return;
    const char* dot = std::strrchr(type->tp_name, '.');
    const std::string internal = std::string(dot != nullptr ? dot + 1 : type->tp_name) + parameters_of(*init, true) +
                                 kSignatureEnd + (type->tp_doc != nullptr ? type->tp_doc : "");
    // Allocated as pybind11 allocates it, since the interpreter frees it with the type.
#if PY_VERSION_HEX >= 0x030D0000
    auto* copy = static_cast<char*>(PyMem_Malloc(internal.size() + 1));
#else
    auto* copy = static_cast<char*>(PyObject_Malloc(internal.size() + 1));
#endif
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, internal.c_str(), internal.size() + 1);
#if PY_VERSION_HEX >= 0x030D0000
    PyMem_Free(const_cast<char*>(type->tp_doc));
#else
    PyObject_Free(const_cast<char*>(type->tp_doc));
#endif
    type->tp_doc = copy;
}

bool is_pybind11_class(py::handle value) {
    return PyType_Check(value.ptr()) && py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) != nullptr;
}

}  // namespace

void install_text_signatures(const py::module_& m) {
    const py::object name = m.attr("__name__");
    py::list values = m.attr("__dict__").attr("values")();
    for (py::handle value : values) {
        if (is_pybind11_class(value)) {
            // A class this module defines, not one it imports.
            if (py::getattr(value, "__module__", py::none()).equal(name)) sign_class(value);
        } else {
            sign_function(value);
        }
    }
}

void install_text_signature(py::handle function) { sign_function(function); }

void sign_callable(py::handle instance) {
    sign_class(py::type::handle_of(instance));
    py::object signature = imported_attr<"inspect", "signature">()(instance.attr("__call__"));
    const py::dict annotations = py::getattr(instance, "__annotations__", py::dict());
    if (!annotations.empty()) {
        py::list parameters;
        for (py::handle parameter : signature.attr("parameters").attr("values")()) {
            py::str name = parameter.attr("name");
            parameters.append(annotations.contains(name)
                                  ? parameter.attr("replace")("annotation"_a = annotations[name])
                                  : py::reinterpret_borrow<py::object>(parameter));
        }
        py::object returned = annotations.contains("return") ? py::object(annotations["return"])
                                                             : signature.attr("return_annotation");
        signature = signature.attr("replace")("parameters"_a = parameters, "return_annotation"_a = returned);
    }
    instance.attr("__signature__") = signature;
}

void record_this_module(const py::module_& m) {
    this_module_slot.call_once_and_store_result([&] { return m; });
}

const py::module_& this_module() { return this_module_slot.get_stored(); }

}  // namespace kestrum::bridge
