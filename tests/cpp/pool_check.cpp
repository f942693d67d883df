// Checks of the worker pool that Python cannot reach: faults thrown inside
// tasks, nested calls, batching, sleeping and waking, concurrent callers and
// fork. Built and run by tests/test_pool.py.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/error.hpp"
#include "lib/pool.hpp"
#include "check.hpp"

using namespace algo;

// Every task runs once, in ranges of at least min_batch tasks (the last may be
// shorter), on at most count / min_batch threads (one when that is below 2:
// the calling thread).
static void every_task_runs_once(std::size_t count, std::size_t min_batch) {
    std::vector<std::atomic<int>> hits(count);
    std::mutex lock;
    std::set<std::thread::id> threads;
    pool::parallel_for(count, min_batch, [&](std::size_t b, std::size_t e) {
        CHECK(b < e && e <= count);
        CHECK(e - b >= min_batch || e == count);
        for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
        std::lock_guard lk(lock);
        threads.insert(std::this_thread::get_id());
    });
    for (auto& h : hits) CHECK(h.load() == 1);
    const std::size_t most = std::max<std::size_t>(1, std::min(pool::concurrency(), count / std::max<std::size_t>(min_batch, 1)));
    CHECK(threads.size() <= most);
    if (most == 1 && count > 0) CHECK(threads.count(std::this_thread::get_id()) == 1);
}

// Calls back to back, while the workers still watch for work, and after
// they fell asleep; tasks that outlast the caller's watch for the end.
static void calls_find_workers_awake_and_asleep() {
    for (int round = 0; round < 2000; ++round) every_task_runs_once(std::size_t(2 + round % 97), 1);
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        every_task_runs_once(64, 1);
    }
    std::atomic<int> slept{0};
    pool::parallel_for(8, 1, [&](std::size_t b, std::size_t e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        slept += int(e - b);
    });
    CHECK(slept.load() == 8);
}

// Several threads calling at once (only C++ callers can, the interpreter lock
// serialises Python's): a call that finds the pool busy runs on its own thread.
static void concurrent_callers() {
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([] {
            for (int round = 0; round < 300; ++round) every_task_runs_once(std::size_t(50 + round % 13), 2);
        });
    for (auto& c : callers) c.join();
}

static void fault_in_a_task_reaches_the_caller() {
    for (int round = 0; round < 50; ++round) {
        bool caught = false;
        try {
            pool::parallel_for(1000, 1, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i)
                    if (i == 997) throw InternalFault("task 997 failed");
            });
        } catch (const InternalFault& f) {
            caught = std::string(f.what()) == "task 997 failed";
        }
        CHECK(caught);
    }
    every_task_runs_once(1000, 1);  // the pool is healthy afterwards
}

static void nested_calls_run_inline() {
    std::atomic<long> total{0};
    pool::parallel_for(64, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            pool::parallel_for(100, 1, [&](std::size_t b2, std::size_t e2) { total += long(e2 - b2); });
    });
    CHECK(total.load() == 6400);
}

static void tiny_calls_stay_on_the_calling_thread() {
    auto self = pthread_self();
    bool same = false;
    pool::parallel_for(3, 8, [&](std::size_t, std::size_t) { same = pthread_equal(self, pthread_self()); });
    CHECK(same);
}

// An interrupt check that answers true stops a call after a share of its
// ranges, on the pool and on the calling thread alone; without a scope, or
// inside a task, nothing is checked.
static std::atomic<int> g_checks{0};
static int g_stop_at = 1;
static bool interrupt_at_some_check() { return ++g_checks >= g_stop_at; }

static void interrupt_stops_a_call(std::size_t count, std::size_t min_batch, int stop_at) {
    g_stop_at = stop_at;
    g_checks = 0;
    std::atomic<std::size_t> ran{0};
    bool stopped = false;
    {
        pool::InterruptScope scope(interrupt_at_some_check);
        try {
            pool::parallel_for(count, min_batch, [&](std::size_t b, std::size_t e) {
                pool::parallel_for(10, 1, [](std::size_t, std::size_t) {});  // nested: never checked
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ran += e - b;
            });
        } catch (const pool::Interrupted&) {
            stopped = true;
        }
    }
    CHECK(stopped);
    CHECK(g_checks.load() == stop_at);
    CHECK(ran.load() < count);
    every_task_runs_once(count, min_batch);  // no scope: runs to the end
    CHECK(g_checks.load() == stop_at);
}

static void child_after_fork_builds_its_own_pool() {
    every_task_runs_once(5000, 1);  // the parent's pool exists and has run
    pid_t pid = fork();
    CHECK(pid >= 0);
    if (pid == 0) {
        every_task_runs_once(5000, 1);
        every_task_runs_once(7, 1);
        std::_Exit(0);
    }
    int status = 0;
    CHECK(waitpid(pid, &status, 0) == pid);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int main() {
    CHECK(pool::concurrency() >= 1);
    for (std::size_t count : {0, 1, 2, 7, 100, 10007})
        for (std::size_t batch : {1, 3, 64}) every_task_runs_once(count, batch);
    fault_in_a_task_reaches_the_caller();
    calls_find_workers_awake_and_asleep();
    concurrent_callers();
    nested_calls_run_inline();
    tiny_calls_stay_on_the_calling_thread();
    interrupt_stops_a_call(100000, 1, 3);
    interrupt_stops_a_call(100000, 60000, 1);  // too small to share: the call runs inline
    child_after_fork_builds_its_own_pool();
    std::puts("pool ok");
    return 0;  // exit with idle workers alive: must not hang
}
