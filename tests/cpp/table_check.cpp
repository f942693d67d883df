// The load-time checks of the function table, on small tables of made-up
// rows: a table the call path can honour passes and parses as bound, and each
// kind of broken row is refused with its function's name and the problem.
// Built and run by tests/test_surface.py.
#include <cstdio>
#include <string>
#include <vector>

#include "check.hpp"
#include "lib/table.hpp"

using namespace algo;
using call::Function;
using call::op;

// Stub kernels that only return success; table::check reads their parameter lists after the
// Context and matches them against each row's text signature: unary takes three, crossing four.
template <class T, class I>
Status unary(const Context&, std::span<T>, std::span<const T>, std::uint64_t) { return success; }
template <class T, class I>
Status crossing(const Context&, call::MutBoolSpan, std::span<const T>, std::span<const T>, T) { return success; }
// input_first puts a read-only input before the writable span, and two_results has two writable
// spans, the two layouts the cases below refuse.
template <class T, class I>
Status input_first(const Context&, std::span<const T>, std::span<T>) { return success; }
template <class T, class I>
Status two_results(const Context&, std::span<T>, std::span<T>) { return success; }
// nothing takes no parameter beyond the Context, so it has no result array.
template <class T, class I>
Status nothing(const Context&) { return success; }

// The handler of rows that bind their own arguments; no test here calls it.
PyObject* own(const binding::Signature&, PyObject* const*, Py_ssize_t, PyObject*) { return nullptr; }

// op builds a row from a generic lambda giving the kernel for each T and I; the docstring is the
// text signature, a line "--", an empty line and the text.
constexpr Function kUnary = op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, input, periods)\n--\n\nA.");
constexpr Function kCrossing = op<[]<class T, class I> { return crossing<T, I>; }>("ts_b(r, a, b, ratio)\n--\n\nB.");
// A hand-built row whose declared parameter count of 2 matches set_ctx's two parameters, with own
// as its handler.
constexpr Function kSetCtx = {"set_ctx(groups=None, flags=None)\n--\n\nSet.", 2, {}, {}, {}, own};
// reset_ctx declares 0 parameters, an empty signature that still passes.
constexpr Function kResetCtx = {"reset_ctx()\n--\n\nReset.", 0, {}, {}, {}, own};

// Gives every row an empty Signature to fill and returns table::check's message; an empty message
// means the table was accepted.
std::string check(std::vector<Function> rows) {
    std::vector<binding::Signature> sigs(rows.size());
    return table::check(rows, sigs);
}

int main() {
    {
        // Operator rows and self-binding rows mixed; each Signature is filled in row order.
        std::vector<Function> rows = {kUnary, kSetCtx, kResetCtx, kCrossing};
        std::vector<binding::Signature> sigs(rows.size());
        CHECK(table::check(rows, sigs).empty());
        CHECK(sigs[0].name == "ts_a");
        CHECK((sigs[0].params == std::vector<std::string>{"r", "input", "periods"}));
        // Every operator parameter is required, while set_ctx's two defaults leave none required.
        CHECK(sigs[0].required == 3);
        CHECK(sigs[1].name == "set_ctx");
        CHECK((sigs[1].params == std::vector<std::string>{"groups", "flags"}));
        CHECK(sigs[1].required == 0);
        CHECK(sigs[2].name == "reset_ctx" && sigs[2].params.empty());
        // crossing's boolean result, two inputs and ratio make its four parameters.
        CHECK(sigs[3].params.size() == 4 && sigs[3].params[3] == "ratio");
    }

    struct Case {
        std::vector<Function> rows;
        const char* problem;
    };
    // Each case holds one broken row or pair of rows and the whole expected message, in which rows
    // are counted from 1.
    const Case cases[] = {
        // what call_operator would otherwise meet at a call
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, input, periods=1)\n--\n\n")},
         "ts_a: parameter 'periods' has a default, but every argument of an operator is required"},
        {{kSetCtx, op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, input)\n--\n\n")},
         "ts_a: the text signature names 2 parameters but the kernels take 3"},
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, input, periods, k)\n--\n\n")},
         "ts_a: the text signature names 4 parameters but the kernels take 3"},
        {{op<[]<class T, class I> { return input_first<T, I>; }>("ts_c(input, r)\n--\n\n")},
         "ts_c: the kernels take an input array first, not the result array"},
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(out, input, periods)\n--\n\n")},
         "ts_a: the result array is named 'out', not 'r'"},
        {{op<[]<class T, class I> { return two_results<T, I>; }>("ts_d(r, out)\n--\n\n")},
         "ts_d: the kernels write parameter 'out' as well; only 'r' may be written"},
        {{op<[]<class T, class I> { return nothing<T, I>; }>("ts_e()\n--\n\n")},
         "ts_e: an operator takes the result array 'r' first, but this one takes no parameters"},
        {{Function{"ts_f(r)\n--\n\n", 1, {}, {}, {}, nullptr}},
         "ts_f: an operator row needs both a float64 and a float32 kernel"},
        // names: the ones the binding uses must be the ones Python shows
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, input, periods)\nA.")},
         "ts_a: the text signature must be followed by a line \"--\" and an empty line"},
        {{kUnary, kCrossing, kUnary}, "ts_a: registered twice (rows 1 and 3)"},
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, r, periods)\n--\n\n")}, "ts_a: parameter 'r' appears twice"},
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, in put, periods)\n--\n\n")},
         "ts_a: parameter 2 'in put' is not a valid name"},
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, lambda, periods)\n--\n\n")},
         "ts_a: parameter 2 'lambda' is not a valid name"},
        {{op<[]<class T, class I> { return unary<T, I>; }>("ts_a(r, , periods)\n--\n\n")}, "ts_a: parameter 2 '' is not a valid name"},
        {{kSetCtx, Function{"Adds things.", 0, {}, {}, {}, own}},
         "row 2: the docstring does not begin with a text signature \"name(params)\""},
        {{Function{"ts a(r)\n--\n\n", 0, {}, {}, {}, own}},
         "row 1: the docstring does not begin with a text signature \"name(params)\""},
        {{Function{nullptr, 0, {}, {}, {}, own}}, "row 1: no docstring"},
        // rows that bind their own arguments
        {{Function{"set_ctx(groups=None, flags)\n--\n\n", 2, {}, {}, {}, own}},
         "set_ctx: parameter 'flags' has no default but follows one that has"},
        {{Function{"set_ctx(groups=None)\n--\n\n", 2, {}, {}, {}, own}},
         "set_ctx: the text signature names 1 parameter but the row declares 2"},
        {{Function{"f(a, b, c, d, e, f, g, h, i)\n--\n\n", 9, {}, {}, {}, own}},
         "f: 9 parameters, more than the 8 a call can bind"},
    };
    for (const Case& c : cases) {
        const std::string got = check(c.rows);
        // Both strings are printed before CHECK so a mismatch shows what was received.
        if (got != c.problem) std::fprintf(stderr, "expected: %s\n     got: %s\n", c.problem, got.c_str());
        CHECK(got == c.problem);
    }
    std::puts("table ok");
    return 0;
}
