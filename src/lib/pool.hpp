// The process-wide worker pool that runs the tasks of every operator call.
#pragma once

#include <cstddef>
#include <exception>
#include <utility>

namespace algo::pool {

using RangeFn = void (*)(void* ctx, std::size_t begin, std::size_t end);

// Runs fn(ctx, b, e) over consecutive ranges [b, e) covering [0, count) and
// returns when all are done. `min_batch` tasks are the least work worth handing
// to another thread: ranges hold at least that many (except the last), so
// thousands of short tasks cost a few hand-offs, and a call works on at most
// count / min_batch threads, so a call with fewer than 2 * min_batch tasks runs
// on the calling thread alone and never touches the pool. An exception thrown
// by a task is rethrown here, on the calling thread, after every running range
// ended.
void run(std::size_t count, std::size_t min_batch, RangeFn fn, void* ctx);

template <class F>
void parallel_for(std::size_t count, std::size_t min_batch, F&& f) {
    using Fn = std::remove_reference_t<F>;
    run(count, min_batch,
        [](void* c, std::size_t b, std::size_t e) { (*static_cast<Fn*>(c))(b, e); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

// Asked on the calling thread between the ranges it runs, while an
// InterruptScope is alive there; true stops the call: no range is handed out
// any more, the running ones end, and run() throws Interrupted. Python calls
// install a check for pending signals, so a long call answers Ctrl-C; the
// ranges already run have written their part of the result, the rest has not.
using InterruptCheck = bool (*)();

class InterruptScope {
public:
    explicit InterruptScope(InterruptCheck check);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    InterruptCheck outer_;
};

struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// Threads that work on one call: the pool's workers plus the calling thread.
std::size_t concurrency();

}  // namespace algo::pool
