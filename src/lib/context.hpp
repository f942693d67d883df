// The process-wide operator context, its option bits and the window rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace algo {

// Option bits of Context::flags. No other bit is read anywhere.
inline constexpr std::uint64_t SKIP_NAN = 1;
inline constexpr std::uint64_t FULL_WINDOW = 2;

// A plain value: copying it is how a call takes its snapshot.
struct Context {
    std::uint32_t groups = 0;  // number of instruments a flat array holds
    std::uint64_t flags = 0;   // option bits
    // The name a kernel's messages give it ("ta_cc_mean"), set by the call
    // path from the function table; not part of the context's value.
    const char* kernel = "";

    bool skip_nan() const { return flags & SKIP_NAN; }
    bool full_window() const { return flags & FULL_WINDOW; }
    std::string to_string() const {
        return "Context { groups: " + std::to_string(groups) + ", flags: " + std::to_string(flags) + " }";
    }
};

// A copy of the current context; hands the "current Context { ... }" debug
// record to the logger.
Context current_ctx();

// Store the given fields (or the defaults) under the write lock.
void store_ctx(std::optional<std::uint32_t> groups, std::optional<std::uint64_t> flags);
void clear_ctx();

// Whether a rolling operator may write a value for a window of length `len`
// (of size `periods`) holding `nans` NaN positions. Operators add their own
// conditions (current value valid, minimum count) on top.
constexpr bool admit_window(std::uint64_t len, std::uint64_t periods, std::uint64_t nans,
                            std::uint64_t flags, bool short_windows) {
    if (flags & FULL_WINDOW) return len == periods && nans == 0;
    if (flags & SKIP_NAN) return true;
    return nans == 0 && (short_windows || len == periods);
}

}  // namespace algo
