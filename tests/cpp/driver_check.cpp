// The window and scan drivers against plain loops, with toy policies of the
// shapes future operators take: a rolling maximum on a double-ended queue of
// positions (ties to the latest), a two-input rolling sum of products with
// pairwise validity, and an exponential average carried along each series.
// Random series with NaN and infinities, uneven chunks, every option mode.
// Built and run by tests/test_drivers.py.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "algo/drivers/scan.hpp"
#include "algo/drivers/window.hpp"
#include "check.hpp"

using namespace algo;

// Highest value of the window and its position, on a ring buffer of
// positions sized once per task.
template <class T>
struct Highest {
    // The reference loops mirror these: min_count as width - nans >= 1, short_windows as
    // admit_window's last argument.
    static constexpr bool short_windows = true;
    static constexpr std::uint64_t min_count = 1;
    // A double-ended queue of positions and their values, size entries from head; values fall
    // strictly from head, so head holds the maximum.
    std::vector<std::size_t> ring;
    std::vector<T> vals;
    std::size_t head = 0, size = 0;
    // The spare slot keeps at(size) off head while at most capacity entries are live.
    explicit Highest(std::size_t capacity) : ring(capacity + 1), vals(capacity + 1) {}
    void reset() { head = size = 0; }
    std::size_t at(std::size_t i) const { return (head + i) % ring.size(); }
    // Tail entries <= x can never be the maximum again: with vals 5, 2 at positions 3, 4, adding 5
    // at position 5 leaves position 5 alone.
    void add(std::size_t pos, T x) {
        while (size > 0 && vals[at(size - 1)] <= x) --size;  // ties go to the latest
        ring[at(size)] = pos;
        vals[at(size)] = x;
        ++size;
    }
    void remove(std::size_t pos, T) {
        // A position not at head was already popped by a later value that was not smaller.
        if (size > 0 && ring[head] == pos) {
            head = (head + 1) % ring.size();
            --size;
        }
    }
    // 1000 per step of age plus the maximum: at pos 7, with head at position 4 holding 1.5, this
    // gives 3001.5.
    T value(std::size_t pos, std::uint64_t, T) const { return T(pos - ring[head]) * T(1000) + vals[head]; }
};

template <class T>
struct Products {
    static constexpr bool short_windows = false;
    static constexpr std::uint64_t min_count = 2;
    T s = 0;
    void reset() { s = 0; }
    void add(std::size_t, T a, T b) { s += a * b; }
    void remove(std::size_t, T a, T b) { s -= a * b; }
    T value(std::size_t, std::uint64_t n, T, T) const { return s / T(n); }
};

template <class T>
struct Ema {
    T alpha, state;
    bool seen;
    void reset() { seen = false; state = kNaN<T>; }
    T step(std::size_t, T x) {
        // NaN leaves the state alone, returning the last average once one exists and NaN before
        // that.
        if (x != x) return seen ? state : kNaN<T>;
        // Inputs 2 then 4 give 2, then 0.25 * 4 + 0.75 * 2 = 2.5.
        state = seen ? alpha * x + (T(1) - alpha) * state : x;
        seen = true;
        return state;
    }
};

bool valid(double x) { return x == x; }

template <class T>
bool same(T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0 || (a != a && b != b); }

template <class T>
void check(std::mt19937_64& rng, std::size_t n, std::uint32_t groups, std::uint64_t periods, std::uint64_t flags) {
    std::vector<T> a(n), b(n), r(n), e(n);
    std::uniform_real_distribution<double> u(-2, 2);
    for (std::size_t i = 0; i < n; ++i) {
        const auto pick = rng() % 20;
        // Quarter steps in [-2, 2] make ties for the maximum common; one draw in 20 is NaN and one
        // is +inf.
        a[i] = pick == 0 ? kNaN<T> : pick == 1 ? T(INFINITY) : T(std::round(u(rng) * 4) / 4);
        b[i] = rng() % 15 == 0 ? kNaN<T> : T(u(rng));
    }
    const Context ctx{groups, flags};
    const frame::SeriesSplit split = frame::series_split(ctx, n);
    std::span<const T> ca(a), cb(b);

    // the maximum, naively
    window::slide(ctx, std::span<T>(r), periods, [](std::size_t c) { return Highest<T>(c); }, ca);
    for (std::size_t c = 0; c < split.count(); ++c) {
        const std::size_t s0 = split.begin(c), len = split.length(c);
        for (std::size_t j = 0; j < len; ++j) {
            // Window start, clamped at 0 without wrapping, also for periods UINT64_MAX; j = 4 with
            // periods = 2 gives 3.
            const std::size_t from = j + 1 > periods ? j + 1 - periods : 0;
            std::uint64_t nans = 0;
            T best = kNaN<T>;
            std::size_t where = 0;
            for (std::size_t k = from; k <= j; ++k) {
                const T x = a[s0 + k];
                if (x != x) ++nans;
                else if (best != best || x >= best) best = x, where = k;
            }
            const std::uint64_t width = j - from + 1;
            // Written only for a valid current input, at least one valid value, and a window that
            // admit_window accepts for these flags.
            const bool write = valid(a[s0 + j]) && width - nans >= 1 && admit_window(width, periods, nans, flags, true);
            e[s0 + j] = write ? T(j - where) * T(1000) + best : kNaN<T>;
        }
    }
    for (std::size_t i = 0; i < n; ++i) CHECK(same(r[i], e[i]));

    // the mean product of two inputs, valid where both are
    window::slide(ctx, std::span<T>(r), periods, [](std::size_t) { return Products<T>{}; }, ca, cb);
    for (std::size_t c = 0; c < split.count(); ++c) {
        const std::size_t s0 = split.begin(c), len = split.length(c);
        // The expected sum comes from the same add and remove calls, in order, not from a fresh
        // sum per window.
        Products<T> p;
        std::uint64_t nans = 0;
        for (std::size_t j = 0; j < len; ++j) {
            const bool ok = valid(a[s0 + j]) && valid(b[s0 + j]);
            if (ok) p.add(j, a[s0 + j], b[s0 + j]);
            else ++nans;
            // From j = periods on, position j - periods leaves: with periods 2, step 2 drops step
            // 0; a leaving invalid pair takes one off nans instead.
            if (j >= periods) {
                const std::size_t k = s0 + j - periods;
                if (valid(a[k]) && valid(b[k])) p.remove(0, a[k], b[k]);
                else --nans;
            }
            const std::uint64_t width = std::min<std::uint64_t>(j + 1, periods);
            const bool write = ok && width - nans >= 2 && admit_window(width, periods, nans, flags, false);
            e[s0 + j] = write ? p.value(j, width - nans, a[s0 + j], b[s0 + j]) : kNaN<T>;
        }
    }
    for (std::size_t i = 0; i < n; ++i) CHECK(same(r[i], e[i]));

    // an exponential average, restarting at every series
    scan::run(ctx, std::span<T>(r), [] { return Ema<T>{T(0.25), 0, false}; }, ca);
    for (std::size_t c = 0; c < split.count(); ++c) {
        Ema<T> m{T(0.25), 0, false};
        // With seen false, step never reads state, so this reset changes no output.
        m.reset();
        for (std::size_t j = 0; j < split.length(c); ++j) e[split.begin(c) + j] = m.step(j, a[split.begin(c) + j]);
    }
    for (std::size_t i = 0; i < n; ++i) CHECK(same(r[i], e[i]));
}

int main() {
    std::mt19937_64 rng(7);
    const std::size_t sizes[] = {0, 1, 10, 257, 3001};
    const std::uint32_t groups[] = {0, 1, 3, 7, 64};
    const std::uint64_t periods[] = {1, 2, 5, 40, UINT64_MAX};
    // flags takes 0 to 3, every combination of its two lowest bits; one seeded generator feeds
    // every call, so each call draws fresh data.
    for (std::size_t n : sizes)
        for (std::uint32_t g : groups)
            for (std::uint64_t p : periods)
                for (std::uint64_t flags = 0; flags < 4; ++flags) {
                    check<double>(rng, n, g, p, flags);
                    check<float>(rng, n, g, p, flags);
                }
    std::puts("drivers ok");
}
