// CriticalSectionTest.cpp - CCriticalSection is recursive and excludes other threads.
#include <cerrno>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

#include "CriticalSection.h"

TEST(CriticalSection, OwnerMayTakeItAgainAndOthersWaitForTheLastUnlock)
{
    CCriticalSection section;
    ASSERT_EQ(section.Lock(), 0);
    ASSERT_EQ(section.Lock(), 0); // recursive: no deadlock, no error
    ASSERT_EQ(section.Unlock(), 0);

    std::future<int> other = std::async(std::launch::async, [&section] {
        int locked = section.Lock();
        section.Unlock();
        return locked;
    });
    // Still held once by this thread: the other thread cannot get in yet.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    ASSERT_EQ(section.Unlock(), 0);
    EXPECT_EQ(other.get(), 0);

    // Every Lock has had its Unlock: one more is refused, not undefined.
    EXPECT_EQ(section.Unlock(), EPERM);
}
