// BindingTest.cpp - the binding of the token manager against stand-in
// libraries: every name bound in its order, a missing last name, the
// forwarders that differ from a plain pass-through, and the DF selection.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AuxDll.h"
#include "FakeKeyCore.h"
#include "TokenDll.h"

namespace {

// A function of the loaded stand-in (the whole one).
void* FakeSymbol(const char* name)
{
    void* module = dlopen(FAKE_WHOLE_DIR "/libkeycore.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!module) return nullptr;
    void* sym = dlsym(module, name);
    dlclose(module);
    return sym;
}

std::vector<std::string>& Calls()
{
    void* sym = FakeSymbol("FakeCalls");
    static std::vector<std::string> none;
    return sym ? *reinterpret_cast<std::vector<std::string>* (*)()>(sym)() : none;
}

std::vector<unsigned char> LastCommand()
{
    void* sym = FakeSymbol("FakeLastCommand");
    return sym ? *reinterpret_cast<std::vector<unsigned char>* (*)()>(sym)() : std::vector<unsigned char>{};
}

// LoadLib_KeyCore takes a writable char*, which a literal is not. The buffer is shared, so a
// returned pointer is good only until the next call of Dir.
char* Dir(const char* path)
{
    static std::string dir;
    dir = path;
    return &dir[0];
}

TEST(SkfBinding, AMissingLastNameFailsTheLoadWithTheOthersBound)
{
    EXPECT_EQ(0, LoadLib_KeyCore(0, Dir(FAKE_PARTIAL_DIR "/")));
    // The failed load keeps what it bound before the missing name, so the test still has to call
    // FreeLib_KeyCore.
    EXPECT_EQ(82, skfkc::BoundFunctionCount());
    EXPECT_NE(nullptr, skfkc::pQXSetAppFlags);
    EXPECT_EQ(nullptr, skfkc::pQXGetAppFlags);
    // An unbound function answers a failure instead of being called.
    CTokenDll token;
    unsigned char flag = 0;
    EXPECT_EQ(CTokenDll::kUnbound, token.QXGetAppFlagsEx(1L, APPFLG_PIN_CACHE, &flag));
    FreeLib_KeyCore();
    EXPECT_EQ(nullptr, skfkc::pNDOpen);
}

// The forwarders come from the binding's name list: each calls its bound
// function, and one that is not bound answers kUnbound (or, returning
// nothing, does nothing) instead of being called.
TEST(SkfBinding, GeneratedForwardersCallTheBoundFunctionOrAnswerUnbound)
{
    CTokenDll token;
    char serial[64] = {};
    // Freeing first makes sure nothing is bound, whatever an earlier test left behind.
    FreeLib_KeyCore();
    EXPECT_EQ(CTokenDll::kUnbound, token.QXReadSNEx(1L, serial));
    token.QXClearPINCacheEx(1L, static_cast<unsigned short>(0x4D01));
    EXPECT_EQ(0, token.QXIsEnablePinCacheEx(1L)) << "an unbound answer never reads as allowed";

    ASSERT_EQ(1, LoadLib_KeyCore(0, Dir(FAKE_WHOLE_DIR "/")));
    // The list lives in the library, so it can be emptied only after the load. From here it holds
    // just the two calls below.
    Calls().clear();
    EXPECT_EQ(0u, token.QXReadSNEx(1L, serial));
    token.QXClearPINCacheEx(1L, static_cast<unsigned short>(0x4D01));
    EXPECT_EQ((std::vector<std::string>{"QXReadSN", "QXClearPINCache"}), Calls());
    FreeLib_KeyCore();
}

TEST(SkfBinding, PathsThatDoNotFitAreRefused)
{
    // With the slash this makes 251 characters before the library's file name is added.
    std::string longDir(250, 'd');
    longDir += "/";
    EXPECT_EQ(0, LoadLib_KeyCore(0, &longDir[0]));
    EXPECT_EQ(0, LoadLib_KeyCore(0, Dir("/nonexistent/")));
}

TEST(SkfBinding, ForwardersPassTheirArgumentsAsTheTokenManagerTakesThem)
{
    ASSERT_EQ(1, LoadLib_KeyCore(0, Dir(FAKE_WHOLE_DIR "/")));
    EXPECT_EQ(KEYCORE_BOUND_FUNCTION_COUNT, skfkc::BoundFunctionCount());
    CTokenDll token;
    ASSERT_NE(nullptr, FakeSymbol("FakeCalls"));
    Calls().clear();
    EXPECT_EQ(0u, token.NDEndTransactionEx(0));
    EXPECT_TRUE(Calls().empty()) << "a zero handle ends nothing";

    unsigned char data[0x80] = {};
    // The caller gives no key slot; the forwarder adds it. The recorded arguments are handle 5,
    // slot 1, algorithm 10, file ID 0x11 and length 0x80.
    EXPECT_EQ(0u, token.QXImportSessionKeyEx(5L, QXA_ASYM_SM2, 0x11, data, 0x80));
    void* sym = FakeSymbol("FakeLastArgs");
    ASSERT_NE(nullptr, sym);
    const auto& args = *reinterpret_cast<std::vector<unsigned long>* (*)()>(sym)();
    EXPECT_EQ((std::vector<unsigned long>{5, 1, 10, 0x11, 0x80}), args) << "session-key slot 1 goes second";

    // With a file ID and no name, the select command carries length 2 and the ID high byte first,
    // 4D 01.
    unsigned short fid = 0x4D01;
    Calls().clear();
    EXPECT_EQ(0u, token.QXSelectADFEx(5L, &fid, nullptr));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0xA4, 0x00, 0x00, 0x02, 0x4D, 0x01}), LastCommand());
    char name[] = "QuillVELA";
    // A file ID of 0 makes the name count: the third byte becomes 04 and the length is 9, the
    // letters of the name without its terminator.
    fid = 0;
    EXPECT_EQ(0u, token.QXSelectADFEx(5L, &fid, name));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0xA4, 0x04, 0x00, 9, 'Q', 'u', 'i', 'l', 'l', 'V', 'E', 'L', 'A'}),
              LastCommand());
    Calls().clear();
    EXPECT_EQ(0u, token.QXSelectADFEx(5L, &fid, nullptr));
    EXPECT_TRUE(Calls().empty()) << "neither a file ID nor a name: nothing is sent";
    FreeLib_KeyCore();
}

FakeKey& Key()
{
    void* sym = FakeSymbol("FakeKeyState");
    static FakeKey none;
    return sym ? *reinterpret_cast<FakeKey* (*)()>(sym)() : none;
}

std::vector<unsigned char> SelectFID(unsigned short fid)
{
    // The ID is split high byte first, so 0x3F00 becomes 3F 00.
    return {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid)};
}

// A DF probe that the key accepts leaves the key in the directory the token
// server records; when it cannot be put back, the server learns where it is.
TEST(SkfBinding, AnAcceptedProbeLeavesTheKeyInTheRecordedDirectory)
{
    ASSERT_EQ(1, LoadLib_KeyCore(0, Dir(FAKE_WHOLE_DIR "/")));
    ASSERT_NE(nullptr, FakeSymbol("FakeKeyState"));
    CTokenDll token;
    char name[] = "App";
    const std::vector<unsigned char> byName = {0x00, 0xA4, 0x04, 0x00, 3, 'A', 'p', 'p'};
    struct Case {
        const char* what;
        unsigned short recorded;
        unsigned short fid;  // 0: the probe goes by name
        // Answers are used up one per command, and a command without one gets 0x9000. An empty
        // list therefore means that the key accepts everything.
        std::vector<unsigned long> answers;
        unsigned long result;
        std::vector<std::vector<unsigned char>> commands;
        unsigned short recordedAfter;
    };
    // In "left in the MF" the name is accepted, 4D02 is refused, 3F00 is accepted and 4D02 is
    // refused again, so 3F00 is recorded. When 3F00 is refused too, the key is still in the probed
    // DF: its file ID is recorded if the probe used one, and 0 if it went by name. A refused probe
    // moves nothing, so no command follows it.
    const std::vector<Case> cases = {
        {"found, MF recorded", 0x3F00, 0x4D01, {}, 0, {SelectFID(0x4D01), SelectFID(0x3F00)}, 0x3F00},
        {"not found", 0x3F00, 0x4D02, {0x6A82}, 0x80000104, {SelectFID(0x4D02)}, 0x3F00},
        {"the recorded DF itself", 0x4D01, 0x4D01, {}, 0, {SelectFID(0x4D01)}, 0x4D01},
        {"nothing recorded", 0, 0x4D01, {}, 0, {SelectFID(0x4D01)}, 0},
        {"by name, put back", 0x4D02, 0, {}, 0, {byName, SelectFID(0x4D02)}, 0x4D02},
        {"put back through the MF", 0x4D02, 0, {0x9000, 0x6A82}, 0,
         {byName, SelectFID(0x4D02), SelectFID(0x3F00), SelectFID(0x4D02)}, 0x4D02},
        {"left in the MF", 0x4D02, 0, {0x9000, 0x6A82, 0x9000, 0x6A82}, 0,
         {byName, SelectFID(0x4D02), SelectFID(0x3F00), SelectFID(0x4D02)}, 0x3F00},
        {"left in the probed DF", 0x4D02, 0x4D01, {0x9000, 0x6A82, 0x6A82}, 0,
         {SelectFID(0x4D01), SelectFID(0x4D02), SelectFID(0x3F00)}, 0x4D01},
        {"left where unknown", 0x4D02, 0, {0x9000, 0x6A82, 0x6A82}, 0,
         {byName, SelectFID(0x4D02), SelectFID(0x3F00)}, 0},
    };
    for (const Case& c : cases) {
        // The command list starts empty for each case, so the comparison below covers the whole
        // exchange in order.
        Key() = FakeKey{c.answers, {}, c.recorded};
        Calls().clear();
        // The forwarder takes a pointer to a writable ID, so it gets a copy and the case stays as
        // it is.
        unsigned short fid = c.fid;
        EXPECT_EQ(c.result, token.QXSelectADFEx(5L, &fid, c.fid ? nullptr : name)) << c.what;
        EXPECT_EQ(c.commands, Key().commands) << c.what;
        EXPECT_EQ(c.recordedAfter, Key().recordedADF) << c.what;
        // Probe and restoration within one transaction of the key.
        ASSERT_FALSE(Calls().empty()) << c.what;
        // First and last place in the list also put the reading and setting of the recorded
        // directory inside the transaction.
        EXPECT_EQ("NDBeginTransaction", Calls().front()) << c.what;
        EXPECT_EQ("NDEndTransaction", Calls().back()) << c.what;
    }
    // Answers left over would reach a later test. This has to come before the library is freed, as
    // Key() could no longer find its state afterwards.
    Key() = FakeKey{};
    FreeLib_KeyCore();
}

}  // namespace
