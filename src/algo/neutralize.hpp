// Category neutralisation: each value less its category's mean at its time
// index, ranked across the whole cross-section (cc_neutralize).
#pragma once

#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status cc_neutralize(const Context& ctx, std::span<T> r, std::span<const T> category, std::span<const T> input);

}  // namespace algo
