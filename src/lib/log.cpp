#include "lib/log.hpp"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/pyref.hpp"

namespace algo::log {
namespace {

// 0 until installed; then the numeric threshold (Debug). Python levels are
// larger for more severe records, so a record passes when level >= threshold.
std::atomic<int> g_threshold{0};

struct Bridge {
    py::Ref is_enabled_for;  // interned method names
    py::Ref make_record;
    py::Ref handle;
    py::Ref get_logger;      // logging.getLogger
    // Loggers by target; a handful at most, so a list beats a map.
    std::vector<std::pair<std::string, py::Ref>> loggers;
};
Bridge* g_bridge = nullptr;  // never freed: records may come until the very end

PyObject* logger_for(const char* target) {
    for (auto& [name, logger] : g_bridge->loggers)
        if (name == target) return logger.get();
    std::string dotted;
    for (const char* p = target; *p; ++p) {
        if (p[0] == ':' && p[1] == ':') {
            dotted += '.';
            ++p;
        } else {
            dotted += *p;
        }
    }
    py::Ref name = py::Ref::steal(PyUnicode_FromStringAndSize(dotted.data(), Py_ssize_t(dotted.size())));
    if (!name) return nullptr;
    py::Ref logger = py::Ref::steal(PyObject_CallOneArg(g_bridge->get_logger.get(), name.get()));
    if (!logger) return nullptr;
    g_bridge->loggers.emplace_back(target, std::move(logger));
    return g_bridge->loggers.back().second.get();
}

// Steps of one record; false with a Python error set when something raised.
bool forward(Level level, const char* target, std::string (*format)(const void*), const void* arg,
             const std::source_location& where) {
    PyObject* logger = logger_for(target);
    if (!logger) return false;
    py::Ref lvl = py::Ref::steal(PyLong_FromLong(long(level)));
    if (!lvl) return false;
    // Asked every time: Python caches the answer itself and clears that cache
    // when a level changes, so a level set later takes effect at once.
    PyObject* args1[] = {logger, lvl.get()};
    py::Ref enabled = py::Ref::steal(PyObject_VectorcallMethod(
        g_bridge->is_enabled_for.get(), args1, 2, nullptr));
    if (!enabled) return false;
    int yes = PyObject_IsTrue(enabled.get());
    if (yes <= 0) return yes == 0;

    std::string message = format(arg);
    const char* file = where.file_name();
    // Report the path from the project's source root, not the build machine's.
    if (const char* s = std::strstr(file, "src/")) file = s;
    py::Ref name = py::Ref::steal(PyObject_GetAttrString(logger, "name"));
    py::Ref path = py::Ref::steal(PyUnicode_FromString(file));
    py::Ref line = py::Ref::steal(PyLong_FromUnsignedLong(where.line()));
    py::Ref msg = py::Ref::steal(PyUnicode_FromStringAndSize(message.data(), Py_ssize_t(message.size())));
    py::Ref no_args = py::Ref::steal(PyTuple_New(0));
    if (!name || !path || !line || !msg || !no_args) return false;
    PyObject* args2[] = {logger, name.get(), lvl.get(), path.get(), line.get(), msg.get(), no_args.get(), Py_None};
    py::Ref rec = py::Ref::steal(PyObject_VectorcallMethod(
        g_bridge->make_record.get(), args2, 8, nullptr));
    if (!rec) return false;
    PyObject* args3[] = {logger, rec.get()};
    py::Ref done = py::Ref::steal(PyObject_VectorcallMethod(
        g_bridge->handle.get(), args3, 2, nullptr));
    return bool(done);
}

}  // namespace

void install() {
    if (g_bridge) throw InternalFault("failed to install the logging bridge: a logger is already set");
    py::Ref logging = py::Ref::steal(PyImport_ImportModule("logging"));
    if (!logging) {
        PyErr_Clear();
        throw InternalFault("failed to install the logging bridge: cannot import logging");
    }
    auto* b = new Bridge;
    b->get_logger = py::Ref::steal(PyObject_GetAttrString(logging.get(), "getLogger"));
    b->is_enabled_for = py::Ref::steal(PyUnicode_InternFromString("isEnabledFor"));
    b->make_record = py::Ref::steal(PyUnicode_InternFromString("makeRecord"));
    b->handle = py::Ref::steal(PyUnicode_InternFromString("handle"));
    if (!b->get_logger || !b->is_enabled_for || !b->make_record || !b->handle) {
        PyErr_Clear();
        delete b;
        throw InternalFault("failed to install the logging bridge: logging.getLogger is missing");
    }
    g_bridge = b;
    g_threshold.store(int(Level::Debug), std::memory_order_relaxed);
}

bool threshold_admits(Level level) {
    int t = g_threshold.load(std::memory_order_relaxed);
    return t != 0 && int(level) >= t;
}

void emit(Level level, const char* target, std::string (*format)(const void*), const void* arg,
          const std::source_location& where) {
    if (!g_bridge) return;
    // An exception already pending (none should be) must survive the record.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!forward(level, target, format, arg, where)) {
        // A failing handler must not turn a successful operator call into an error.
        PyErr_WriteUnraisable(nullptr);
    }
    PyErr_Restore(type, value, tb);
}

}  // namespace algo::log
