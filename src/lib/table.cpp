/*
 * Turns the docstring of each function row into a parsed signature and checks the row against what
 * registration and the call path need. `check` goes through the rows in order, writing `sigs[i]`
 * and checking its name before `check_row`, so the duplicate test only compares with earlier rows
 * and the first problem found stops the walk. `check_row` first checks what every row needs (the
 * docstring marker, valid and distinct names, defaults only at the end, the parameter count).
 * Then, for rows without a special handler, it checks what `call_operator` needs: both kernel
 * sets, every argument required, and the result array first and named 'r'.
 */
#include "lib/table.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace algo {

// Reads "name(a, b=None, ...)" up to the closing parenthesis. Each parameter
// keeps its text as written, spaces inside included, so that a malformed list
// shows up as a malformed name in table::check rather than as a different one.
binding::Signature binding::Signature::parse(const char* text) {
    Signature s;
    const char* open = text ? std::strchr(text, '(') : nullptr;
    const char* close = open ? std::strchr(open, ')') : nullptr;
    // With no '(' or no ')', the name stays empty, which `check` reports as a missing text
    // signature.
    if (!open || !close) return s;
    // The name is not trimmed: "f (x)" gives "f ", which fails `is_identifier`.
    s.name.assign(text, open);
    auto trim = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return v;
    };
    // For "f(r, n=None)" the list is "r, n=None"; for "f( )" it is empty, so the signature has no
    // parameters.
    const std::string_view list = trim(std::string_view(open + 1, std::size_t(close - open - 1)));
    if (list.empty()) return s;
    std::size_t start = 0;
    while (true) {
        // `find` yields npos after the last comma; clamping it to the size makes the last item run
        // to the end and ends the loop.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string_view item = list.substr(start, comma - start);
        const std::size_t eq = item.find('=');
        // For " n=None", '=' is at 2, giving " n", trimmed to "n". Without '=', `substr(0, npos)`
        // keeps the whole item. "f(a,,b)" yields an empty name that `check_row` rejects.
        s.params.emplace_back(trim(item.substr(0, eq)));
        s.defaulted.push_back(eq != std::string_view::npos);
        // `required` counts the parameters written without '='.
        if (eq == std::string_view::npos) ++s.required;
        if (comma == list.size()) break;
        start = comma + 1;
    }
    return s;
}

namespace table {
namespace {

using call::Kind;

bool is_identifier(const std::string& s) {
    // Only ASCII letters, digits and '_' are accepted, so any other byte makes the name invalid.
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (s.empty() || !alpha(s[0])) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// Names Python cannot take as keyword arguments (nor inspect.signature as parameters).
bool is_keyword(const std::string& s) {
    static constexpr const char* kKeywords[] = {
        "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class", "continue", "def",
        "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
        "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield"};
    return std::any_of(std::begin(kKeywords), std::end(kKeywords), [&](const char* k) { return s == k; });
}

const char* describe(Kind k) {
    switch (k) {
    case Kind::Result: return "the result array";
    case Kind::ResultBool: return "a bool result array";
    case Kind::Input: return "an input array";
    case Kind::InputBool: return "a bool input array";
    case Kind::Unsigned: return "an unsigned integer";
    case Kind::Float: return "a float";
    }
    // Reached only for a value outside the enumerators listed above.
    return "an unknown kind";
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string parameters(std::size_t n) { return std::to_string(n) + (n == 1 ? " parameter" : " parameters"); }

// The problem of one row whose signature parsed to a valid name, or empty.
std::string check_row(const call::Function& f, const binding::Signature& sig) {
    const std::size_t n = sig.params.size();
    // Python reads __text_signature__ only up to this marker; without it the
    // names the binding uses would not be the ones help() shows.
    const char* close = std::strchr(f.doc, ')');
    // `check` calls this only after the name parsed as an identifier. That means parse found a
    // ')', and no ')' can come before the '(' inside a valid name. So `close` is the signature's
    // own ')' and is never null.
    if (std::strncmp(close, ")\n--\n\n", 6) != 0)
        return "the text signature must be followed by a line \"--\" and an empty line";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& p = sig.params[i];
        if (!is_identifier(p) || is_keyword(p))
            return "parameter " + std::to_string(i + 1) + " " + quoted(p) + " is not a valid name";
        for (std::size_t j = 0; j < i; ++j)
            if (sig.params[j] == p) return "parameter " + quoted(p) + " appears twice";
        // Python's own rule: "f(a=None, b)" is rejected at "b".
        if (i > 0 && sig.defaulted[i - 1] && !sig.defaulted[i])
            return "parameter " + quoted(p) + " has no default but follows one that has";
    }
    // Tested after the names, so a bad name is reported first even in an overlong list.
    if (n > std::size_t(binding::kMaxParams))
        return parameters(n) + ", more than the " + std::to_string(binding::kMaxParams) + " a call can bind";
    if (n != f.nparams)
        return "the text signature names " + parameters(n) + " but the " +
               (f.special ? "row declares " : "kernels take ") + std::to_string(f.nparams);
    // Rows with a special handler are run by that handler, so the operator rules below do not
    // apply to them.
    if (f.special) return {};

    // An operator: everything below is what call_operator relies on.
    const auto missing = [](const auto& kernels) {
        // A null entry in either kernel set counts as missing.
        for (const auto k : kernels)
            if (!k) return true;
        return false;
    };
    if (missing(f.f64) || missing(f.f32)) return "an operator row needs both a float64 and a float32 kernel";
    if (n == 0) return "an operator takes the result array 'r' first, but this one takes no parameters";
    for (std::size_t i = 0; i < n; ++i)
        if (sig.defaulted[i])
            return "parameter " + quoted(sig.params[i]) + " has a default, but every argument of an operator "
                   "is required";
    if (!call::is_result(f.kinds[0]))
        return std::string("the kernels take ") + describe(f.kinds[0]) + " first, not the result array";
    if (sig.params[0] != "r") return "the result array is named " + quoted(sig.params[0]) + ", not 'r'";
    for (std::size_t i = 1; i < n; ++i)
        if (call::is_result(f.kinds[i]))
            return "the kernels write parameter " + quoted(sig.params[i]) + " as well; only 'r' may be written";
    return {};
}

}  // namespace

std::string check(std::span<const call::Function> rows, std::span<binding::Signature> sigs) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // One-based, and used until the row's name has been read.
        const std::string row = "row " + std::to_string(i + 1);
        if (!rows[i].doc) return row + ": no docstring";
        // Written before the name is checked, so `sigs` is filled up to and including the failing
        // row.
        sigs[i] = binding::Signature::parse(rows[i].doc);
        const std::string& name = sigs[i].name;
        if (!is_identifier(name) || is_keyword(name))
            return row + ": the docstring does not begin with a text signature \"name(params)\"";
        // Both row numbers are one-based, e.g. "f: registered twice (rows 2 and 5)".
        for (std::size_t j = 0; j < i; ++j)
            if (sigs[j].name == name)
                return name + ": registered twice (rows " + std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                       ")";
        std::string problem = check_row(rows[i], sigs[i]);
        if (!problem.empty()) return name + ": " + problem;
    }
    return {};
}

}  // namespace table
}  // namespace algo
