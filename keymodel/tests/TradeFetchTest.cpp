// TradeFetchTest.cpp - the fetch loop of transaction signing against a
// scripted key and a scripted wait dialog: when the dialog opens, which
// answers end the wait, the single retry of an unexpected status word, the
// pacing of the polls and the bound on the signature's copy.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

#include "PluginState.h"
#include "TradeSign.h"
#include "qx_binding.h"

namespace {

// Drives AsymSignGetTradeSignature with no key and no dialog: fake functions stand in for the
// transport and the wait dialog's calls. The fakes are plain functions without a context argument,
// so they reach the running test's Script through g_script. A test fills the script with status
// words or a closing poll, calls the fetch, then compares the result and the counters the fakes
// kept. SetUp must install the fakes and the pointer before the first fetch.
struct Script {
    std::deque<unsigned long> fetchAnswers;  // status words of the fetches, in order
    std::vector<unsigned char> signature = std::vector<unsigned char>(64, 0x5A);
    unsigned fetches = 0, cancels = 0, shows = 0, closeAfterPolls = 0, polls = 0;
};
Script* g_script = nullptr;

// Tells commands apart by the tag at cmd[5], which follows four header bytes and a one-byte
// length; the length check comes first so that this byte exists. Tag 07 counts as a cancel and 09
// as a fetch, while anything else just succeeds.
unsigned long FakeTransmit(long, unsigned char* cmd, unsigned long len, unsigned char* resp, unsigned long* respLen)
{
    *respLen = 0;
    if (len < 6 || cmd[1] != 0x2A) return 0x9000;
    if (cmd[5] == 0x07) {
        ++g_script->cancels;
        return 0x9000;
    }
    if (cmd[5] != 0x09) return 0x9000;  // display language
    ++g_script->fetches;
    // Once the scripted answers run out, each further fetch reports "pending", so an empty script
    // waits until the dialog is closed.
    unsigned long sw = 0xD100;
    if (!g_script->fetchAnswers.empty()) {
        sw = g_script->fetchAnswers.front();
        g_script->fetchAnswers.pop_front();
    }
    if (sw == 0x9000) {
        memcpy(resp, g_script->signature.data(), g_script->signature.size());
        *respLen = g_script->signature.size();
    }
    return sw;
}

unsigned long FakeBegin(uint64_t, int) { return 0; }
unsigned long FakeEnd() { return 0; }
unsigned long FakeShow(uint32_t, const char*, size_t)
{
    ++g_script->shows;
    return 0;
}
// Reports command 6, the closed dialog, from poll number closeAfterPolls onwards. With
// closeAfterPolls at 0 the dialog stays open.
unsigned long FakeGetCmd(uint64_t* cmd)
{
    ++g_script->polls;
    *cmd = g_script->closeAfterPolls && g_script->polls >= g_script->closeAfterPolls ? 6 : 0;
    return 0;
}
unsigned long FakeFinish() { return 0; }

class TradeFetch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_slot = std::make_unique<_SlotInfo>();
        memset(m_slot.get(), 0, sizeof(_SlotInfo));
        // Set after the memset, which would otherwise wipe the tag and the fields below.
        m_slot->dwTag = SLOTINFO_TAG;
        m_slot->bDisplayKey = 1;
        m_slot->dwTradeTimeout = 30;
        g_callbackFunction.NDTransmit = FakeTransmit;
        UI_BeginSession = FakeBegin;
        UI_EndSession = FakeEnd;
        UI_Waiting_Show = FakeShow;
        UI_Waiting_GetCmd = FakeGetCmd;
        UI_Waiting_Finish = FakeFinish;
        g_script = &m_script;
    }
    // The script is a member of the fixture and dies with it, so the global pointers are cleared
    // before they could reach a destroyed object.
    void TearDown() override
    {
        g_callbackFunction.NDTransmit = nullptr;
        UI_BeginSession = nullptr;
        UI_EndSession = nullptr;
        UI_Waiting_Show = nullptr;
        UI_Waiting_GetCmd = nullptr;
        UI_Waiting_Finish = nullptr;
        g_script = nullptr;
    }
    // The handle is the slot's address as a number, valid only while m_slot lives.
    long Handle() const { return reinterpret_cast<long>(m_slot.get()); }

    std::unique_ptr<_SlotInfo> m_slot;
    Script m_script;
};

}  // namespace

TEST_F(TradeFetch, AnswersThatEndTheWait)
{
    struct Case {
        const char* name;
        std::deque<unsigned long> answers;
        unsigned long result;
        unsigned fetches, shows;
    };
    // The counts follow from the answers: D100, D101, 9000 takes three fetches and opens the
    // dialog at the first pending one. In the last row the pending answer between 6F00 and 6A80
    // does not renew the retry, so the fourth fetch ends the wait with the second word's error.
    const Case cases[] = {
        {"signed at once: no dialog", {0x9000}, 0, 1, 0},
        {"pending, then signed: the dialog once", {0xD100, 0xD101, 0x9000}, 0, 3, 1},
        {"cancelled on the key", {0xD100, 0xD102}, CKR_CANCEL, 2, 1},
        {"timed out on the key", {0xD100, 0xD107}, KCR_KEY_TIMEOUT, 2, 1},
        {"no confirmation", {0x6201}, KCR_KEY_TIMEOUT, 1, 0},
        {"one unexpected word is retried", {0xD100, 0x6F00, 0x9000}, 0, 3, 1},
        {"a second one ends the wait", {0xD100, 0x6F00, 0xD100, 0x6A80}, TransSCardSW(0x6A80), 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place clears the counters of the previous row while g_script keeps pointing
        // at the same object.
        m_script = Script();
        m_script.fetchAnswers = c.answers;
        unsigned char sig[64];
        unsigned long sigLen = sizeof sig;
        EXPECT_EQ(c.result, AsymSignGetTradeSignature(Handle(), sig, &sigLen));
        EXPECT_EQ(c.fetches, m_script.fetches);
        EXPECT_EQ(c.shows, m_script.shows);
        if (c.result == 0) {
            EXPECT_EQ(64u, sigLen);
        }
    }
}

TEST_F(TradeFetch, PollsArePacedAndClosingTheDialogCancels)
{
    // No answers are scripted, so the key stays pending. Fetch 1 opens the wait, polls 1 to 3 are
    // each followed by a fetch, and poll 4 closes the dialog, giving four fetches.
    m_script.closeAfterPolls = 4;
    const auto start = std::chrono::steady_clock::now();
    unsigned long sigLen = 64;
    unsigned char sig[64];
    EXPECT_EQ(CKR_CANCEL, AsymSignGetTradeSignature(Handle(), sig, &sigLen));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(1u, m_script.cancels);
    EXPECT_EQ(4u, m_script.fetches) << "the first fetch and one per poll before the close";
    EXPECT_GE(took, std::chrono::milliseconds(3 * 180)) << "three paced pauses, no busy loop";
}

TEST_F(TradeFetch, SignatureLongerThanTheRoomIsNotCopied)
{
    m_script.fetchAnswers = {0x9000};
    m_script.signature.assign(200, 0x77);
    std::vector<unsigned char> sig(80, 0);
    // The length passed in states the room, 64 bytes, though the vector holds 80. The 200-byte
    // answer must be refused and the zeroed first byte left untouched.
    unsigned long sigLen = 64;
    EXPECT_EQ(CKR_ARGUMENTS_BAD, AsymSignGetTradeSignature(Handle(), sig.data(), &sigLen));
    EXPECT_EQ(0, sig[0]);
}
