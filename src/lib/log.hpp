// The bridge that hands the library's log records to Python's `logging`.
#pragma once

#include <source_location>
#include <string>

namespace algo::log {

enum class Level { Error = 40, Warn = 30, Info = 20, Debug = 10, Trace = 5 };

// Installs the bridge with the threshold Debug. Throws InternalFault when
// Python's logging cannot be imported or a bridge is already installed in this
// process. Needs the interpreter lock.
void install();

// Whether the process-wide threshold admits `level` at all (cheap, no Python).
bool threshold_admits(Level level);

// Hands one record to the Python logger named after `target` ("a::b" -> "a.b").
// `format` is called only when that logger is enabled for the level, so a
// dropped record costs one `isEnabledFor` call and no formatting.
// Needs the interpreter lock; Python errors raised by handlers are reported as
// unraisable and never reach the operator call.
void emit(Level level, const char* target, std::string (*format)(const void*), const void* arg,
          const std::source_location& where);

template <class F>
void record(Level level, const char* target, const F& format,
            const std::source_location& where = std::source_location::current()) {
    if (!threshold_admits(level)) return;
    emit(level, target,
         [](const void* f) -> std::string { return (*static_cast<const F*>(f))(); },
         &format, where);
}

}  // namespace algo::log
