// SlotStackTest.cpp - the four slots and their keys: slot lists and their
// sizes, slot and token information, a key pulled and put back while
// sessions are open on both keys, and slot events (blocking, not blocking,
// ended by C_Finalize).
#include <string.h>

#include <future>
#include <map>
#include <string>

#include "P11StackFixture.h"

namespace p11_test {
namespace {

// Checks what the library reports about its four slots, two of which hold a key, and how it
// follows keys that leave and return. Text turns the fixed-width, blank-padded PKCS#11 fields into
// strings of their full width, so padding is compared as well. The later tests pull a key with
// PulledKey, use WaitForKeys to let the library catch up, and only then look at slots and
// sessions. Blocking waits run in std::async, because the test's own thread has to cause the event
// or the C_Finalize that ends them.
std::string Text(const CK_UTF8CHAR* field, size_t size)
{
    return std::string(reinterpret_cast<const char*>(field), size);
}

class SlotStackTest : public P11StackTest {};

TEST_F(SlotStackTest, SlotListsAndTheirSizes)
{
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(4u, count) << "four slots whatever keys are present";
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(2u, count);

    CK_SLOT_ID slots[4] = {};
    // Room for one slot where two hold keys: the call fails and raises count to the 2 it needs,
    // but still fills the one entry it was given.
    count = 1;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, p11()->C_GetSlotList(CK_TRUE, slots, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(1u, slots[0]) << "the first slot is written";
    count = 4;
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_FALSE, slots, &count));
    EXPECT_EQ(4u, count);
    // Slot numbers start at 1, so entry 0 holds slot 1 and entry 3 holds slot 4.
    for (CK_SLOT_ID i = 0; i < 4; ++i) EXPECT_EQ(i + 1, slots[i]);
}

TEST_F(SlotStackTest, SlotInformation)
{
    CK_SLOT_INFO info{};
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11()->C_GetSlotInfo(7, &info));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11()->C_GetSlotInfo(0, &info));
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotInfo(3, &info));
    EXPECT_EQ(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT, info.flags) << "an empty slot";
    const std::string description = Text(info.slotDescription, sizeof info.slotDescription);
    EXPECT_EQ("Quillonix IC CARD Reader/Writer 3", description.substr(0, 33));
    // The field is 64 bytes: 33 characters of text, ending in the slot's number, and 31 blanks.
    EXPECT_EQ(std::string(64 - 33, ' '), description.substr(33));
    EXPECT_EQ("Quillonix System Co.,Ltd" + std::string(8, ' '), Text(info.manufacturerID, sizeof info.manufacturerID));
    EXPECT_EQ(1, info.hardwareVersion.major);
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotInfo(2, &info));
    EXPECT_EQ(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT, info.flags);
}

TEST_F(SlotStackTest, TokenInformation)
{
    CK_TOKEN_INFO first{}, second{};
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &first));
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(2, &second));
    // Two keys of one label: the second slot's gets its number.
    EXPECT_EQ("QuillVela Ultimate" + std::string(14, ' '), Text(first.label, sizeof first.label));
    // The added number takes its three characters from the padding: 18 + 14 and 21 + 11 both fill
    // the 32-byte label.
    EXPECT_EQ("QuillVela Ultimate(2)" + std::string(11, ' '), Text(second.label, sizeof second.label));
    EXPECT_EQ("Quillonix System Co.,Ltd" + std::string(8, ' '), Text(first.manufacturerID, 32));
    EXPECT_NE(std::string::npos, Text(first.serialNumber, 16).find_first_not_of(' '));
    EXPECT_EQ(std::string::npos, Text(first.model, 16).find('\0')) << "blank-padded";
    EXPECT_EQ(61440u, first.ulTotalPublicMemory);
    EXPECT_EQ(61440u, first.ulTotalPrivateMemory);
    EXPECT_EQ(first.ulFreePublicMemory, first.ulFreePrivateMemory);
    EXPECT_EQ(0u, first.ulMaxSessionCount);
    EXPECT_TRUE(first.flags & CKF_PROTECTED_AUTHENTICATION_PATH) << "the configuration leaves the protected path on";
    EXPECT_TRUE(first.flags & CKF_TOKEN_INITIALIZED);

    // One read-write and one read-only session make a total of 2, of which 1 is read-write.
    Open(1);
    Open(1, CKF_SERIAL_SESSION);
    ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(1, &first));
    EXPECT_EQ(2u, first.ulSessionCount);
    EXPECT_EQ(1u, first.ulRwSessionCount);

    // A slot that exists but is empty gives a device error; a number outside 1 to 4 is an invalid
    // slot.
    EXPECT_EQ(CKR_DEVICE_ERROR, p11()->C_GetTokenInfo(3, &first)) << "no key in the slot";
    EXPECT_EQ(CKR_SLOT_ID_INVALID, p11()->C_GetTokenInfo(5, &first));
}

TEST_F(SlotStackTest, EventsWithoutWaiting)
{
    CK_SLOT_ID slot = 99;
    // The keys found at initialisation count as no event, so there is nothing to report while no
    // key has moved.
    EXPECT_EQ(CKR_NO_EVENT, p11()->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr));
}

// A key leaves while sessions are open on both keys: the pulled key's
// sessions end (first CKR_DEVICE_REMOVED, then closed handles), the other
// key's sessions live on, and the key that comes back into its slot is
// reached only through new sessions.
TEST_F(SlotStackTest, KeysLeavingAndComingBackWhileSessionsAreOpen)
{
    std::map<CK_SLOT_ID, std::vector<CK_SESSION_HANDLE>> before;
    for (CK_SLOT_ID slot : {CK_SLOT_ID(1), CK_SLOT_ID(2)})
        before[slot] = {Open(slot), Open(slot, CKF_SERIAL_SESSION)};
    // The wait is started before the key is pulled, and its result is collected only afterwards;
    // called on this thread it would block before the pull.
    auto wait = std::async(std::launch::async, [&] {
        CK_SLOT_ID slot = 0;
        const CK_RV rv = p11()->C_WaitForSlotEvent(0, &slot, nullptr);
        return std::make_pair(rv, slot);
    });
    PulledKey pulled(1);
    const auto event = wait.get();
    ASSERT_TRUE(WaitForKeys(1));
    // PulledKey's index is not taken for a slot number. The slot still listed is the present one,
    // and the other of 1 and 2 is the one that lost its key.
    const CK_SLOT_ID present = PresentSlots().at(0), empty = present == 1 ? 2 : 1;
    EXPECT_EQ(CKR_OK, event.first) << "a blocking wait reports the removal";
    EXPECT_EQ(empty, event.second) << "of the slot whose key left";

    CK_SESSION_INFO info{};
    CK_BYTE random[8];
    for (CK_SESSION_HANDLE session : before[empty]) {
        // The order of the two calls matters: the first call on a session of the pulled key
        // reports the removal, and from the second on its handle is closed.
        EXPECT_EQ(CKR_DEVICE_REMOVED, p11()->C_GetSessionInfo(session, &info));
        EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GenerateRandom(session, random, sizeof random)) << "then it is closed";
    }
    for (CK_SESSION_HANDLE session : before[present]) {
        ASSERT_EQ(CKR_OK, p11()->C_GetSessionInfo(session, &info)) << "the other key's sessions live on";
        EXPECT_EQ(present, info.slotID);
        EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(session, random, sizeof random));
    }
    // Starts at a value no test expects, so that CK_INVALID_HANDLE afterwards shows that the
    // failing call wrote it.
    CK_SESSION_HANDLE none = 77;
    EXPECT_EQ(CKR_DEVICE_ERROR, p11()->C_OpenSession(empty, CKF_SERIAL_SESSION, nullptr, nullptr, &none))
        << "a slot without a key opens no session, and leaves none behind";
    EXPECT_EQ(CK_INVALID_HANDLE, none);
    const CK_SESSION_HANDLE during = Open(present);
    EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(during, random, sizeof random));

    pulled.PutBack();
    ASSERT_TRUE(WaitForKeys(2));
    for (CK_SESSION_HANDLE session : before[empty])
        EXPECT_EQ(CKR_SESSION_CLOSED, p11()->C_GetSessionInfo(session, &info)) << "never bound to the key that came";
    for (CK_SESSION_HANDLE session : before[present])
        EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(session, random, sizeof random)) << "still on the key that stayed";
    for (CK_SLOT_ID slot : {CK_SLOT_ID(1), CK_SLOT_ID(2)}) {
        const CK_SESSION_HANDLE fresh = Open(slot);
        EXPECT_EQ(CKR_OK, p11()->C_GenerateRandom(fresh, random, sizeof random)) << "slot " << slot;
        CK_TOKEN_INFO token{};
        ASSERT_EQ(CKR_OK, p11()->C_GetTokenInfo(slot, &token));
        // The slot that was emptied has only its fresh session. The other still has its two old
        // ones, the one opened during the absence and the fresh one, which makes 4.
        const CK_ULONG expected = slot == empty ? 1 : before[present].size() + 2;
        EXPECT_EQ(expected, token.ulSessionCount) << "sessions counted on slot " << slot;
    }
}

TEST_F(SlotStackTest, FinalizeOnAnotherThreadEndsABlockingWait)
{
    auto wait = std::async(std::launch::async, [&] {
        CK_SLOT_ID slot = 0;
        return p11()->C_WaitForSlotEvent(0, &slot, nullptr);
    });
    // Whether the wait is already running or still pausing, C_Finalize ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    // Keeps the fixture's flag in step with the C_Finalize this test has already made.
    m_initialized = false;
    // get() returns only when the waiting call does, so a wait that C_Finalize failed to end would
    // hang here.
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, wait.get());
}

TEST_F(SlotStackTest, AKeyInsertedAfterInitialisationIsAttachedByASizeQuery)
{
    // The key must be gone before C_Initialize runs again, so that the library starts with one key
    // and has to discover the other by itself.
    PulledKey pulled(0);
    ASSERT_TRUE(WaitForKeys(1));
    ASSERT_EQ(CKR_OK, p11()->C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, p11()->C_Initialize(nullptr));
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(1u, count);
    pulled.PutBack();
    EXPECT_TRUE(WaitForKeys(2)) << "size queries follow the keys";
    CK_SLOT_ID slots[4];
    count = 4;
    ASSERT_EQ(CKR_OK, p11()->C_GetSlotList(CK_TRUE, slots, &count));
    EXPECT_EQ(2u, count);
}

}  // namespace
}  // namespace p11_test
