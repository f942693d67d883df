#include "lib/context.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "lib/error.hpp"
#include "lib/log.hpp"

namespace algo {
namespace {

// The one holder of the current Context. Writers cannot fail while they hold
// the lock, so the poisoned mark stays clear in practice; it exists so that a
// future writer that can fail does not leave a half-written context behind.
struct OperatorContext {
    std::shared_mutex lock;
    Context value;
    std::atomic<bool> poisoned{false};
};

OperatorContext& holder() {
    // Created on first use (thread-safe), never destroyed: calls may come from
    // threads that outlive static destruction.
    static OperatorContext* h = new OperatorContext;
    return *h;
}

}  // namespace

Context current_ctx() {
    OperatorContext& h = holder();
    Context snapshot;
    {
        std::shared_lock guard(h.lock);
        if (h.poisoned.load(std::memory_order_relaxed))
            throw InternalFault("global algo context lock poisoned");
        snapshot = h.value;
    }
    // Emitted after the read lock is released: a logging handler may call set_ctx.
    log::record(log::Level::Debug, "varquill::algo_impl", [&] { return "current " + snapshot.to_string(); });
    return snapshot;
}

bool store_ctx(std::optional<std::uint32_t> groups, std::optional<std::uint64_t> flags) {
    OperatorContext& h = holder();
    std::unique_lock guard(h.lock);
    if (h.poisoned.load(std::memory_order_relaxed)) return false;
    if (groups) h.value.groups = *groups;
    if (flags) h.value.flags = *flags;
    return true;
}

bool clear_ctx() {
    OperatorContext& h = holder();
    std::unique_lock guard(h.lock);
    if (h.poisoned.load(std::memory_order_relaxed)) return false;
    h.value = Context{};
    return true;
}

}  // namespace algo
