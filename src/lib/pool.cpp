#include "lib/pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace algo::pool {
namespace {

std::size_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return std::size_t(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

thread_local bool t_in_task = false;

// One job at a time; the calling thread works on it too, so the pool starts
// one thread fewer than there are processors and every processor is busy.
class Pool {
public:
    Pool() {
        std::size_t want = available_processors();
        for (std::size_t i = 1; i < want; ++i) {
            try {
                std::thread(&Pool::worker, this).detach();
                ++workers_;
            } catch (const std::system_error&) {
                break;  // fewer threads only costs speed
            }
        }
    }

    std::size_t concurrency() const { return workers_ + 1; }

    void run(std::size_t count, std::size_t min_batch, RangeFn fn, void* ctx) {
        std::unique_lock call(call_lock_, std::try_to_lock);
        if (!call.owns_lock() || workers_ == 0) {
            // Another thread's job is running (only possible without the
            // interpreter lock): do this one here rather than wait.
            run_inline(count, fn, ctx);
            return;
        }
        std::size_t threads = workers_ + 1;
        std::size_t batch = std::max(min_batch, (count + threads * 4 - 1) / (threads * 4));
        {
            std::lock_guard lk(lock_);
            fn_ = fn;
            ctx_ = ctx;
            count_ = count;
            batch_ = batch;
            next_.store(0, std::memory_order_relaxed);
            fault_ = nullptr;
            open_ = true;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::exception_ptr fault;
        {
            std::unique_lock lk(lock_);
            open_ = false;  // workers that wake from now on skip this job
            done_.wait(lk, [&] { return active_ == 0; });
            fault = std::exchange(fault_, nullptr);
        }
        if (fault) std::rethrow_exception(fault);
    }

    static void run_inline(std::size_t count, RangeFn fn, void* ctx) {
        bool outer = t_in_task;
        t_in_task = true;
        try {
            fn(ctx, 0, count);
        } catch (...) {
            t_in_task = outer;
            throw;
        }
        t_in_task = outer;
    }

private:
    void work() {
        bool outer = t_in_task;
        t_in_task = true;
        for (;;) {
            std::size_t b = next_.fetch_add(batch_, std::memory_order_relaxed);
            if (b >= count_) break;
            std::size_t e = std::min(count_, b + batch_);
            try {
                fn_(ctx_, b, e);
            } catch (...) {
                std::lock_guard lk(fault_lock_);
                if (!fault_) fault_ = std::current_exception();
                next_.store(count_, std::memory_order_relaxed);  // hand out nothing more
            }
        }
        t_in_task = outer;
    }

    void worker() {
        std::uint64_t seen = 0;
        std::unique_lock lk(lock_);
        for (;;) {
            wake_.wait(lk, [&] { return generation_ != seen; });
            seen = generation_;
            if (!open_) continue;
            ++active_;
            lk.unlock();
            work();
            lk.lock();
            if (--active_ == 0) done_.notify_one();
        }
    }

    std::size_t workers_ = 0;
    std::mutex call_lock_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::uint64_t generation_ = 0;
    bool open_ = false;
    std::size_t active_ = 0;
    // The job; written under lock_ before the wake-up, read-only afterwards.
    RangeFn fn_ = nullptr;
    void* ctx_ = nullptr;
    std::size_t count_ = 0;
    std::size_t batch_ = 1;
    std::atomic<std::size_t> next_{0};
    std::mutex fault_lock_;
    std::exception_ptr fault_;
};

// Never destroyed: detached workers may still wait on it while the process
// exits, and destroying it then would hang or crash.
std::atomic<Pool*> g_pool{nullptr};
std::once_flag g_atfork_once;

void forget_pool_in_child() {
    // The child has none of the parent's threads; a fresh pool is built on
    // first use. The old one is left unreleased on purpose: its mutexes may
    // be in any state.
    g_pool.store(nullptr, std::memory_order_relaxed);
}

Pool& instance() {
    Pool* p = g_pool.load(std::memory_order_acquire);
    if (p) return *p;
    static std::mutex create_lock;
    std::lock_guard lk(create_lock);
    p = g_pool.load(std::memory_order_acquire);
    if (!p) {
        std::call_once(g_atfork_once, [] { pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
        p = new Pool;
        g_pool.store(p, std::memory_order_release);
    }
    return *p;
}

}  // namespace

void run(std::size_t count, std::size_t min_batch, RangeFn fn, void* ctx) {
    if (count == 0) return;
    if (min_batch == 0) min_batch = 1;
    // Tiny calls and tasks started from inside a task stay on this thread.
    if (count <= min_batch || t_in_task) {
        Pool::run_inline(count, fn, ctx);
        return;
    }
    instance().run(count, min_batch, fn, ctx);
}

std::size_t concurrency() { return instance().concurrency(); }

}  // namespace algo::pool
