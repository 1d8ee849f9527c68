// PIN cache: owner, processes, lifetime, applications and wiping.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "PINCache.h"
#include "QXKProtocol.h"

namespace {

// User names are eight upper-case hex digits, the form UserNameOf produces: 0x3E8 is user id 1000,
// and kBob is 1001.
const std::string kAlice = "000003E8";
const std::string kBob = "000003E9";

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

// A failure also returns an empty string, so callers have to look at rv to tell the reason.
std::string GetText(CPINCachc& cache, const std::string& user, unsigned long proc, unsigned long* rv)
{
    std::vector<unsigned char> out(TS_MAX_CACHE_BYTES + 1);
    int len = 0;
    *rv = cache.Get(user, proc, out.data(), &len);
    return *rv == TSR_OK ? std::string(out.begin(), out.begin() + len) : std::string();
}

// A failed ASSERT leaves only this helper; the calling test goes on with its next line.
void Put(CPINCachc& cache, const std::string& user, unsigned long proc, const std::string& text,
         unsigned long lifetime = 300000)
{
    std::vector<unsigned char> b = Bytes(text);
    ASSERT_EQ(TSR_OK, cache.Set(user, proc, b.data(), static_cast<int>(b.size()), lifetime));
}

TEST(TSPINCache, PerUserEntryIsSharedByTheUsersProcesses)
{
    CPINCachc cache;
    Put(cache, kAlice, 0, "blob-A");
    unsigned long rv;
    EXPECT_EQ("blob-A", GetText(cache, kAlice, 0, &rv));
    EXPECT_EQ(TSR_OK, rv);
    // Another owner, or a process that never registered, gets nothing.
    GetText(cache, kBob, 0, &rv);
    EXPECT_EQ(TSR_NOT_INITIALIZED, rv);
    GetText(cache, kAlice, 4242, &rv);
    EXPECT_EQ(TSR_NOT_INITIALIZED, rv);
}

TEST(TSPINCache, AnotherUsersSetWipesEveryApplication)
{
    CPINCachc cache;
    cache.SetCurrentADF(0x4D01);
    Put(cache, kAlice, 0, "alice-1");
    cache.SetCurrentADF(0x4D02);
    Put(cache, kAlice, 0, "alice-2");
    Put(cache, kBob, 0, "bob-2");
    unsigned long rv;
    EXPECT_EQ("bob-2", GetText(cache, kBob, 0, &rv));
    cache.SetCurrentADF(0x4D01);
    // Bob asks because he is the owner by now. Alice would be turned away for not being the owner,
    // which would prove nothing about her old entry.
    GetText(cache, kBob, 0, &rv);
    EXPECT_EQ(TSR_NOT_INITIALIZED, rv) << "alice's PIN of 0x4D01 must be gone";
}

TEST(TSPINCache, EntriesFollowTheCurrentApplication)
{
    // Set and Get take no application argument: they work on whichever one SetCurrentADF chose
    // last, so the order of these calls decides which entry is meant.
    CPINCachc cache;
    cache.SetCurrentADF(0x4D01);
    Put(cache, kAlice, 0, "one");
    cache.SetCurrentADF(0x4D02);
    unsigned long rv;
    GetText(cache, kAlice, 0, &rv);
    EXPECT_EQ(TSR_NOT_INITIALIZED, rv);
    Put(cache, kAlice, 0, "two");
    cache.SetCurrentADF(0x4D01);
    EXPECT_EQ("one", GetText(cache, kAlice, 0, &rv));
    cache.ClearADFPinCahce(0x4D01, 0, kAlice);
    GetText(cache, kAlice, 0, &rv);
    EXPECT_EQ(TSR_NOT_INITIALIZED, rv);
    cache.SetCurrentADF(0x4D02);
    EXPECT_EQ("two", GetText(cache, kAlice, 0, &rv));
    unsigned long adf = 0;
    cache.GetCurrentADF(&adf);
    EXPECT_EQ(0x4D02ul, adf);
    // Application 0 is not limited to an entry of that number: "two", stored under 0x4D02, goes as
    // well, and the lifetime falls back to 0.
    cache.ClearADFPinCahce(0, 0, kAlice);
    EXPECT_TRUE(cache.IsEmpty());
    EXPECT_EQ(0ul, cache.GetLifetime());
}

TEST(TSPINCache, SizeLimits)
{
    CPINCachc cache;
    std::vector<unsigned char> big(TS_MAX_CACHE_BYTES, 0x11);
    EXPECT_EQ(TSR_OK, cache.Set(kAlice, 0, big.data(), static_cast<int>(big.size()), 1000));
    big.push_back(0x11);
    EXPECT_EQ(TSR_NO_MEMORY, cache.Set(kAlice, 0, big.data(), static_cast<int>(big.size()), 1000));
    // A null pointer is refused only together with a length; null with length 0 is the release
    // request used in the next test.
    EXPECT_EQ(TSR_NO_MEMORY, cache.Set(kAlice, 0, nullptr, 5, 1000));
    unsigned long rv;
    // The full-size entry is still there, so the two refused calls did not disturb it.
    EXPECT_EQ(TS_MAX_CACHE_BYTES, GetText(cache, kAlice, 0, &rv).size());
}

TEST(TSPINCache, EmptySetRemovesTheProcess)
{
    CPINCachc cache;
    // Both processes share one entry under the empty user name. The second Put replaces its bytes,
    // which is why "p200" is read back after process 100 leaves.
    Put(cache, "", 100, "p100");
    Put(cache, "", 200, "p200");
    // One of two processes leaves; the other keeps the entry.
    EXPECT_EQ(TSR_OK, cache.Set("", 100, nullptr, 0, 0));
    EXPECT_FALSE(cache.HasProcess(100));
    unsigned long rv;
    EXPECT_EQ("p200", GetText(cache, "", 200, &rv));
    // The last process leaves: everything is wiped.
    EXPECT_EQ(TSR_OK, cache.Set("", 200, nullptr, 0, 0));
    EXPECT_TRUE(cache.IsEmpty());

    cache.SetCurrentADF(0x4D01);
    Put(cache, kAlice, 0, "a");
    Put(cache, kAlice, 300, "b");
    // With a named owner the entry goes although process 0 is still registered, unlike the
    // empty-name case above. Entry and process list are separate: process 0 stays listed.
    EXPECT_EQ(TSR_OK, cache.Set(kAlice, 300, nullptr, 0, 0));
    GetText(cache, kAlice, 0, &rv);
    EXPECT_EQ(TSR_NOT_INITIALIZED, rv) << "the owner's release clears the current application";
    EXPECT_TRUE(cache.HasProcess(0));
}

TEST(TSPINCache, TimedSweepOnlyWithoutConnections)
{
    CPINCachc cache;
    Put(cache, kAlice, 0, "x", 1000);
    // The clock values are passed in, so no waiting is needed. With lifetime 1000 and idle since
    // 5000, time 6000 is exactly the lifetime and keeps the entry, while 6001 is past it and wipes
    // it.
    const unsigned long idleSince = 5000;
    EXPECT_FALSE(cache.SweepExpired(1, idleSince, idleSince + 100000)) << "a connection keeps it";
    EXPECT_FALSE(cache.SweepExpired(0, idleSince, idleSince + 1000)) << "not more than the lifetime yet";
    EXPECT_TRUE(cache.SweepExpired(0, idleSince, idleSince + 1001));
    EXPECT_TRUE(cache.IsEmpty());

    Put(cache, kAlice, 0, "y", 0);  // lifetime 0: no expiry
    EXPECT_FALSE(cache.SweepExpired(0, 0, 1u << 30));
}

TEST(TSPINCache, SweepDropsEndedProcesses)
{
    pid_t child = fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // Reaping matters: an ended child that nobody waited for keeps its process id and could still
    // look alive.
    waitpid(child, nullptr, 0);  // now certainly gone

    CPINCachc cache;
    Put(cache, "", static_cast<unsigned long>(getpid()), "mine");
    Put(cache, "", static_cast<unsigned long>(child), "theirs");
    cache.SweepInvalidProcID();
    EXPECT_TRUE(cache.HasProcess(static_cast<unsigned long>(getpid())));
    EXPECT_FALSE(cache.HasProcess(static_cast<unsigned long>(child)));

    // When the only registered process has ended, the sweep wipes the data too, just as when the
    // last process releases itself.
    CPINCachc lone;
    Put(lone, "", static_cast<unsigned long>(child), "theirs");
    lone.SweepInvalidProcID();
    EXPECT_TRUE(lone.IsEmpty());
}

// Bounds: one user cannot make the cache hold more than its share.
TEST(TSPINCache, EntriesAndProcessesAreBounded)
{
    CPINCachc cache;
    const unsigned char blob[] = {1, 2, 3};
    // Each new application number takes one more entry, and the loop includes the limit itself, so
    // the first refusal comes at the limit plus one.
    for (size_t adf = 1; adf <= kMaxPinEntriesPerUser; ++adf) {
        cache.SetCurrentADF(adf);
        ASSERT_EQ(TSR_OK, cache.Set("", 0, blob, sizeof blob, 0));
    }
    cache.SetCurrentADF(kMaxPinEntriesPerUser + 1);
    EXPECT_EQ(TSR_NO_MEMORY, cache.Set("", 0, blob, sizeof blob, 0));
    cache.SetCurrentADF(1);
    EXPECT_EQ(TSR_OK, cache.Set("", 0, blob, sizeof blob, 0)) << "replacing an entry is always allowed";

    // The application is never switched here, so the same entry is rewritten and only the number
    // of processes grows.
    CPINCachc procs;
    for (size_t pid = 1; pid <= kMaxPinProcessesPerUser; ++pid)
        ASSERT_EQ(TSR_OK, procs.Set("", pid, blob, sizeof blob, 0));
    EXPECT_EQ(TSR_NO_MEMORY, procs.Set("", kMaxPinProcessesPerUser + 1, blob, sizeof blob, 0));
    // A refused Set must not leave its process registered.
    EXPECT_FALSE(procs.HasProcess(kMaxPinProcessesPerUser + 1));
}

}  // namespace
