#include "lib/context.hpp"

#include <mutex>
#include <shared_mutex>

#include "lib/log.hpp"

namespace algo {
namespace {

// The one holder of the current Context. Writers only assign plain fields
// under the lock, so they cannot fail half-way.
struct OperatorContext {
    std::shared_mutex lock;
    Context value;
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
        snapshot = h.value;
    }
    // Emitted after the read lock is released: a logging handler may call set_ctx.
    log::record(log::Level::Debug, "varquill::algo_impl", [&] { return "current " + snapshot.to_string(); });
    return snapshot;
}

void store_ctx(std::optional<std::uint32_t> groups, std::optional<std::uint64_t> flags) {
    OperatorContext& h = holder();
    std::unique_lock guard(h.lock);
    if (groups) h.value.groups = *groups;
    if (flags) h.value.flags = *flags;
}

void clear_ctx() {
    OperatorContext& h = holder();
    std::unique_lock guard(h.lock);
    h.value = Context{};
}

}  // namespace algo
