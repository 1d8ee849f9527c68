// Tests of the shared handle registry, the wiping buffer and the entry
// point guard.
#include "Guarded.h"
#include "HandleRegistry.h"
#include "SecureBuffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Tests three small helpers: a registry that hands out numeric handles for shared objects, wiping
// of buffers and strings, and a guard that turns exceptions into return codes. Item is the
// registry's sample object; its value identifies it and its parent lets a group be removed
// together. The registry tests follow handles through Add, Get and Remove, where 0 means no
// handle. The wiping tests look at the storage itself, not only at the size.
struct Item {
    int value;
    int parent;
};

TEST(HandleRegistry, HandlesAreNeverReused)
{
    qx::HandleRegistry<Item> registry(0x100);
    auto first = registry.Add(std::make_shared<Item>(Item{1, 0}));
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(registry.Remove(first));
    auto second = registry.Add(std::make_shared<Item>(Item{2, 0}));
    EXPECT_NE(second, first);
    // A caller still holding the old number must get nothing, not the object added later.
    EXPECT_EQ(registry.Get(first), nullptr);  // the closed handle stays dead
    ASSERT_NE(registry.Get(second), nullptr);
    EXPECT_EQ(registry.Get(second)->value, 2);
    EXPECT_EQ(registry.Get(0), nullptr);
    EXPECT_EQ(registry.Add(nullptr), 0u);
}

TEST(HandleRegistry, HolderKeepsObjectAliveAfterRemove)
{
    qx::HandleRegistry<Item> registry;
    auto handle = registry.Add(std::make_shared<Item>(Item{7, 0}));
    // Get returns a share in the object, so Remove drops only the registry's own share and the
    // value stays readable.
    auto held = registry.Get(handle);
    registry.Remove(handle);
    EXPECT_EQ(held->value, 7);  // no use-after-free for a caller mid-call
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(HandleRegistry, ExhaustedCounterRefusesInsteadOfWrapping)
{
    // An 8-bit handle type makes exhaustion reachable: starting at 254, the adds give 254 and 255,
    // and the third returns 0, the failure value. Restarting the count would hand out old numbers
    // again.
    qx::HandleRegistry<Item, std::uint8_t> registry(254);
    EXPECT_EQ(registry.Add(std::make_shared<Item>(Item{1, 0})), 254);
    EXPECT_EQ(registry.Add(std::make_shared<Item>(Item{2, 0})), 255);
    EXPECT_EQ(registry.Add(std::make_shared<Item>(Item{3, 0})), 0);
}

TEST(HandleRegistry, RemoveIfTakesDependants)
{
    qx::HandleRegistry<Item> registry;
    registry.Add(std::make_shared<Item>(Item{1, 9}));
    auto keep = registry.Add(std::make_shared<Item>(Item{2, 8}));
    registry.Add(std::make_shared<Item>(Item{3, 9}));
    // The removed objects are returned to the caller. Items 1 and 3 have parent 9 and go; the one
    // with parent 8 keeps its handle.
    auto removed = registry.RemoveIf([](const Item& i) { return i.parent == 9; });
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(registry.Size(), 1u);
    EXPECT_NE(registry.Get(keep), nullptr);
}

TEST(HandleRegistry, ConcurrentAddGetRemove)
{
    qx::HandleRegistry<Item> registry;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The registry is shared by reference, but t is copied because the loop changes it while
        // earlier threads run.
        threads.emplace_back([&registry, t] {
            for (int i = 0; i < 2000; ++i) {
                auto h = registry.Add(std::make_shared<Item>(Item{i, t}));
                auto item = registry.Get(h);
                ASSERT_TRUE(item);
                ASSERT_EQ(item->value, i);
                ASSERT_TRUE(registry.Remove(h));
            }
        });
    }
    // All threads must finish before the size is read; each removes what it added, so nothing may
    // remain.
    for (auto& th : threads) th.join();
    EXPECT_EQ(registry.Size(), 0u);
}

// Wipe() zeroes the storage at once and keeps it for reuse.
TEST(SecureBuffer, WipeZeroesStorage)
{
    qx::SecureBytes bytes(16, 0x5A);
    qx::Wipe(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_GE(bytes.capacity(), 16u);
    // The size is already 0, so the old bytes are reached through data(); the capacity check shows
    // that the storage is still held.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(bytes.data()[i], 0);
}

// WipeString() zeroes every character the string's storage held, short
// (in-object) and long (heap) strings alike.
TEST(SecureBuffer, WipeStringZeroesTheWholeCapacity)
{
    for (std::size_t length : {std::size_t(7), std::size_t(100)}) {
        std::string text(length, 'p');
        qx::WipeString(text);
        EXPECT_TRUE(text.empty());
        for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(text.data()[i], 0) << length << " at " << i;
    }
}

TEST(SecureBuffer, ScopedWipeClearsAtScopeEnd)
{
    // Seven digits and the NUL fill all 8 bytes. The inner block ends the wiper's life before the
    // array is inspected.
    char pin[8] = "1234567";
    {
        qx::ScopedWipe wipe(pin, sizeof pin);
    }
    for (char c : pin) EXPECT_EQ(c, 0);
}

// The body's result passes; an exception becomes the caller's code, memory
// apart when the caller names one for it.
TEST(Guarded, ExceptionsBecomeTheCallersCodes)
{
    const unsigned long kFailure = 5, kNoMemory = 2;
    EXPECT_EQ(7ul, qx::Guarded([] { return 7ul; }, kFailure, kNoMemory));
    EXPECT_EQ(kNoMemory, qx::Guarded([]() -> unsigned long { throw std::bad_alloc(); }, kFailure, kNoMemory));
    EXPECT_EQ(kFailure, qx::Guarded([]() -> unsigned long { throw std::runtime_error("x"); }, kFailure, kNoMemory));
    // An int is not derived from std::exception, so the guard must catch every type.
    EXPECT_EQ(kFailure, qx::Guarded([]() -> unsigned long { throw 1; }, kFailure, kNoMemory));
    // Without a separate memory code, bad_alloc falls back to the general failure code.
    EXPECT_EQ(kFailure, qx::Guarded([]() -> unsigned long { throw std::bad_alloc(); }, kFailure));
    // The template argument fixes the result type as short, although the code is given as an int
    // literal.
    EXPECT_EQ(short(0), qx::Guarded<short>([]() -> short { throw std::logic_error("x"); }, 0));
}

}  // namespace
