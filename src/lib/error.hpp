// The error value of every kernel, and the one exception type for broken invariants.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace algo {

// What a kernel returns instead of success. Kernels never throw for bad input:
// every check happens before the first write, so an error leaves `r` as it was.
class OperatorError {
public:
    enum class Kind { LengthMismatch, InvalidParameter, InvalidPeriod };

    static OperatorError length_mismatch(std::uint64_t result_len, std::uint64_t input_len) {
        return OperatorError(Kind::LengthMismatch, result_len, input_len, {});
    }
    static OperatorError invalid_parameter(std::string text) {
        return OperatorError(Kind::InvalidParameter, 0, 0, std::move(text));
    }
    static OperatorError invalid_period(std::string text) {
        return OperatorError(Kind::InvalidPeriod, 0, 0, std::move(text));
    }

    // The text the Python caller sees in its ValueError.
    std::string message() const {
        switch (kind_) {
        case Kind::LengthMismatch:
            return "result length (" + std::to_string(result_len_) +
                   ") should be the same as as input length (" + std::to_string(input_len_) + ")";
        case Kind::InvalidParameter:
            return "invalid parameter: " + text_;
        case Kind::InvalidPeriod:
            return "invalid period: " + text_;
        }
        return text_;
    }

private:
    OperatorError(Kind k, std::uint64_t a, std::uint64_t b, std::string t)
        : kind_(k), result_len_(a), input_len_(b), text_(std::move(t)) {}

    Kind kind_;
    std::uint64_t result_len_;
    std::uint64_t input_len_;
    std::string text_;
};

// Success is the empty state.
using Status = std::optional<OperatorError>;
inline constexpr std::nullopt_t success = std::nullopt;

// A broken invariant (overlapping or read-only result, a failure inside a
// worker task). Caught at the Python boundary and raised there as
// `_algo.InternalFault`, which derives from BaseException.
class InternalFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace algo
