// Guarded values: a replaced value is destroyed outside the lock, so its destructor may use the
// same Guarded (a card object that asks whether it is still the current card).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "common/Guarded.h"

using namespace varolan;

namespace {

struct Holder;

// Reads (or replaces) the Guarded that holds it while it is destroyed.
struct SelfChecking {
    Holder* holder;
    bool replaceOnDestroy;
    ~SelfChecking();
};

struct Holder {
    Guarded<std::shared_ptr<SelfChecking>> current;
    bool stillCurrentSeen = true;
};

SelfChecking::~SelfChecking() {
    holder->stillCurrentSeen = holder->current.get().get() == this;
    if (replaceOnDestroy)
        holder->current.set(nullptr);
}

// Runs f on a thread and reports whether it finished within the time: a deadlock keeps the
// thread (and the objects it uses, which are leaked on purpose) blocked for good.
template <class F>
bool FinishesWithin(std::chrono::seconds limit, F f) {
    std::packaged_task<void()> task(std::move(f));
    std::future<void> done = task.get_future();
    std::thread(std::move(task)).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace

TEST(Guarded, ReplacedValueIsDestroyedAfterTheLockIsReleased) {
    for (bool replaceOnDestroy : {false, true}) {
        auto* holder = new Holder;  // leaked only when the set deadlocks
        holder->current.set(std::make_shared<SelfChecking>(holder, replaceOnDestroy));
        ASSERT_TRUE(FinishesWithin(std::chrono::seconds(5), [holder] {
            holder->current.set(std::make_shared<SelfChecking>(holder, false));
        })) << "set deadlocks when the old value's destructor reads the value";
        // The destructor saw the new value already in place.
        EXPECT_FALSE(holder->stillCurrentSeen);
        if (replaceOnDestroy)
            EXPECT_EQ(holder->current.get(), nullptr);  // its own set came last
        else
            EXPECT_NE(holder->current.get(), nullptr);
        holder->current.set(nullptr);
        delete holder;
    }
}

TEST(Guarded, GetSetExchangeAndWith) {
    Guarded<std::string> value("a");
    EXPECT_EQ(value.get(), "a");
    value.set("b");
    EXPECT_EQ(value.exchange("c"), "b");
    EXPECT_EQ(value.with([](std::string& v) {
        v += "d";
        return v.size();
    }),
              2u);
    EXPECT_EQ(value.get(), "cd");
}
