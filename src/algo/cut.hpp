// ts_cut: aggregates of both ends of each window's key order, combined.
#pragma once

#include <cstdint>
#include <span>

#include "lib/context.hpp"
#include "lib/error.hpp"

namespace algo {

template <class T, class Isa>
Status ts_cut(const Context& ctx, std::span<T> r, std::span<const T> a, std::span<const T> b,
              std::uint64_t periods, T ratio, std::uint64_t style, std::uint64_t agg);

}  // namespace algo
