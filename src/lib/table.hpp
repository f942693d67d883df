// The rules a row of the function table must meet before the module registers
// it. A row the call path cannot honour (a defaulted operator parameter, a
// parameter list that does not match the kernels, a result array that is not
// first) fails the import with the function's name, instead of failing at
// some later call. Nothing here calls the interpreter, so a plain C++ program
// can drive the checks (tests/cpp/table_check.cpp).
#pragma once

#include <span>
#include <string>

#include "lib/binding.hpp"
#include "lib/call.hpp"

namespace algo::table {

// Parses the text signature of every row into `sigs[i]` (same length as
// `rows`) and checks each row. Empty when every row passes, else the first
// problem, led by the function's name (or "row i" when no name can be read).
std::string check(std::span<const call::Function> rows, std::span<binding::Signature> sigs);

}  // namespace algo::table
