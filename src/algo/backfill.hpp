// Filling missing values from earlier ones.
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_backfill(const Context& ctx, std::span<T> r, std::span<const T> input);

}  // namespace algo
