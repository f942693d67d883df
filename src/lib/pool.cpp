#include "lib/pool.hpp"

#include <pthread.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace algo::pool {
namespace {

using Clock = std::chrono::steady_clock;

// How long a worker that finished a job keeps watching for the next one before
// it sleeps. Waking a sleeping thread costs the caller a system call and the
// worker several microseconds (more in a virtual machine), as much as a whole
// small call's work; operator calls tend to come in runs, so a worker that is
// still watching joins the next one at once.
constexpr auto kWorkerWatch = std::chrono::microseconds(100);
// How long the calling thread watches for the workers' last ranges before it
// sleeps until they end. Ranges are shared out so that threads end together,
// so a short watch mostly suffices; and when the scheduler put a worker on the
// caller's own processor (another process busy on the other), only the
// caller's sleep lets that worker finish.
constexpr auto kCallerWatch = std::chrono::microseconds(20);

std::size_t available_processors() {
#if defined(__linux__)
    // The processors this process may run on, which a container or taskset
    // may make fewer than the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return std::size_t(n);
    }
#endif
#if defined(_SC_NPROCESSORS_ONLN)
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return std::size_t(online);
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls ready() for at most `limit`, or until give_up(); whether ready()
// turned true. The thread keeps its processor meanwhile: yielding it would
// hand it to another process on a busy machine, and the answer would wait for
// the next time slice.
template <class Ready, class GiveUp>
bool watch(Ready&& ready, Clock::duration limit, GiveUp&& give_up) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (unsigned i = 1;; ++i) {
        if (ready()) return true;
        relax();
        if (i % 64 == 0 && (Clock::now() >= deadline || give_up())) return ready();
    }
}

// The processor the calling thread runs on, or -1 where that is unknown.
int current_processor() {
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

thread_local bool t_in_task = false;
thread_local InterruptCheck t_interrupt = nullptr;

// Ranges a call is cut into when it may be interrupted: the most work done
// after an interrupt is one range per thread, a small share of the call.
constexpr std::size_t kRangesPerThread = 16;

// One job at a time; the calling thread works on it too, so the pool starts
// one thread fewer than there are processors and every processor is busy.
//
// A job is open while `open_` holds its number (0: none). A worker enters by
// raising `active_` and only then checking that the job it saw is still open,
// and the caller closes a job before it waits for `active_` to drop to 0, so
// no worker can touch a job's fields after its call returned. The job's
// `seats_` bound how many workers work on it: those a call's size is worth.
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
        // One thread per whole min_batch of tasks, at most one per processor.
        const std::size_t threads = std::min(workers_ + 1, count / min_batch);
        if (!call.owns_lock() || threads < 2) {
            // Too little work to share, or another thread's job is running
            // (only possible without the interpreter lock): do it here rather
            // than wait.
            run_inline(count, min_batch, fn, ctx);
            return;
        }
        // Several ranges per thread, so that a thread that starts late or is
        // held up costs at most one range and an interrupt is answered after
        // a small share of the work; a multiple of the threads, so that
        // threads that start together end together; none below min_batch.
        std::size_t ranges = std::min(count / min_batch, threads * kRangesPerThread);
        ranges -= ranges % threads;
        fn_ = fn;
        ctx_ = ctx;
        count_ = count;
        batch_ = (count + ranges - 1) / ranges;
        next_.store(0, std::memory_order_relaxed);
        fault_ = nullptr;
        interrupted_ = false;
        seats_.store(std::ptrdiff_t(threads - 1), std::memory_order_relaxed);
        caller_processor_.store(current_processor(), std::memory_order_relaxed);
        open_.store(++generation_, std::memory_order_seq_cst);
        // Workers still watching take their seats at once; one sleeper is
        // woken here and each worker that enters wakes the next, so the
        // caller makes at most one system call before it starts working.
        if (sleepers_.load(std::memory_order_seq_cst) > 0) wake_one();
        work(t_interrupt);
        open_.store(0, std::memory_order_seq_cst);  // workers that enter from now on skip this job
        wait_until_idle();
        if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
        if (interrupted_) throw Interrupted();
    }

    // On the calling thread alone; cut into ranges only where an interrupt
    // check asks for it (the results do not depend on the cut).
    static void run_inline(std::size_t count, std::size_t min_batch, RangeFn fn, void* ctx) {
        const InterruptCheck check = t_in_task ? nullptr : t_interrupt;
        bool outer = t_in_task;
        t_in_task = true;
        try {
            if (!check) {
                fn(ctx, 0, count);
            } else {
                const std::size_t step = std::max(min_batch, (count + kRangesPerThread - 1) / kRangesPerThread);
                for (std::size_t b = 0; b < count; b += step) {
                    fn(ctx, b, std::min(count, b + step));
                    if (b + step < count && check()) throw Interrupted();
                }
            }
        } catch (...) {
            t_in_task = outer;
            throw;
        }
        t_in_task = outer;
    }

private:
    // `check`: the calling thread's interrupt check (workers have none).
    void work(InterruptCheck check = nullptr) {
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
            if (check && e < count_ && check()) {
                interrupted_ = true;
                next_.store(count_, std::memory_order_relaxed);
            }
        }
        t_in_task = outer;
    }

    void worker() {
        std::uint64_t seen = 0;
        for (;;) {
            const std::uint64_t job = await_job(seen);
            seen = job;
            active_.fetch_add(1, std::memory_order_seq_cst);
            if (open_.load(std::memory_order_seq_cst) == job &&
                seats_.fetch_sub(1, std::memory_order_relaxed) > 0) {
                if (seats_.load(std::memory_order_relaxed) > 0 && sleepers_.load(std::memory_order_seq_cst) > 0)
                    wake_one();
                work();
            }
            if (active_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                caller_sleeps_.load(std::memory_order_seq_cst)) {
                std::lock_guard lk(lock_);
                done_.notify_one();
            }
        }
    }

    // The number of an open job other than `seen`: watched for a while, then
    // waited for asleep.
    std::uint64_t await_job(std::uint64_t seen) {
        std::uint64_t job = 0;
        auto fresh = [&] {
            job = open_.load(std::memory_order_seq_cst);
            return job != 0 && job != seen;
        };
        // A worker that finds itself on the last caller's processor (the
        // others busy with other processes) sleeps at once: watching there
        // would take the caller's own time, and a sleeper that is woken may
        // be placed on a processor that has become free.
        auto beside_caller = [&] {
            const int mine = current_processor();
            return mine >= 0 && mine == caller_processor_.load(std::memory_order_relaxed);
        };
        if (watch(fresh, kWorkerWatch, beside_caller)) return job;
        std::unique_lock lk(lock_);
        // Raised before the last look at open_, and the caller opens a job
        // before it reads sleepers_: either this look sees the job or the
        // caller sees a sleeper and wakes it.
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        wake_.wait(lk, fresh);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        return job;
    }

    void wake_one() {
        { std::lock_guard lk(lock_); }  // a worker between its last look and its sleep is asleep after this
        wake_.notify_one();
    }

    void wait_until_idle() {
        auto idle = [&] { return active_.load(std::memory_order_seq_cst) == 0; };
        if (watch(idle, kCallerWatch, [] { return false; })) return;
        caller_sleeps_.store(true, std::memory_order_seq_cst);
        {
            std::unique_lock lk(lock_);
            done_.wait(lk, idle);
        }
        caller_sleeps_.store(false, std::memory_order_relaxed);
    }

    std::size_t workers_ = 0;
    std::mutex call_lock_;
    std::uint64_t generation_ = 0;  // numbers jobs; the caller's, under call_lock_

    // Sleeping workers and a sleeping caller.
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::atomic<std::size_t> sleepers_{0};
    std::atomic<bool> caller_sleeps_{false};

    alignas(64) std::atomic<std::uint64_t> open_{0};
    std::atomic<std::ptrdiff_t> seats_{0};
    std::atomic<int> caller_processor_{-1};
    alignas(64) std::atomic<std::size_t> active_{0};
    // The job; written before it opens, read-only while it is open.
    alignas(64) RangeFn fn_ = nullptr;
    void* ctx_ = nullptr;
    std::size_t count_ = 0;
    std::size_t batch_ = 1;
    alignas(64) std::atomic<std::size_t> next_{0};
    std::mutex fault_lock_;
    std::exception_ptr fault_;
    bool interrupted_ = false;  // the caller's alone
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
    // Calls too small to share and tasks started from inside a task stay on
    // this thread, without touching the pool.
    if (count / min_batch < 2 || t_in_task) {
        Pool::run_inline(count, min_batch, fn, ctx);
        return;
    }
    instance().run(count, min_batch, fn, ctx);
}

std::size_t concurrency() { return instance().concurrency(); }

InterruptScope::InterruptScope(InterruptCheck check) : outer_(t_interrupt) { t_interrupt = check; }
InterruptScope::~InterruptScope() { t_interrupt = outer_; }

}  // namespace algo::pool
