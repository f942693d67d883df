// Rolling entropy: the Shannon entropy (in nats) of the window's values cut
// into equal-width buckets over [min, max].
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_entropy(const Context& ctx, std::span<T> r, std::span<const T> input, std::uint64_t periods,
                  std::uint64_t bins);

}  // namespace algo
