// FakeKeyCore.cpp - a stand-in libkeycore.so for the binding tests: the
// functions whose arguments the tests look at. Every other bound name is a
// stub of FakeKeyCoreStubs.cpp.
#include <cstring>
#include <string>
#include <vector>

#include "FakeKeyCore.h"
#include "KeyCoreBinding.h"

namespace {
// Plays the token manager from state that the tests both read and write. The C functions note
// their names and arguments here, and the accessors hand out pointers to the same objects, which a
// test finds with dlsym. Nothing is cleared between calls, so a test empties or replaces what it
// is going to compare.
std::vector<std::string> g_calls;
std::vector<unsigned char> g_lastCommand;
std::vector<unsigned long> g_lastArgs;
FakeKey g_key;
}  // namespace

// Lets code outside this file add to the same list, so the order of calls stays complete across
// both.
void FakeRecordCall(const char* name) { g_calls.push_back(name); }

extern "C" {
// C linkage and default visibility let dlsym find the accessor by its plain name.
__attribute__((visibility("default"))) std::vector<std::string>* FakeCalls() { return &g_calls; }
__attribute__((visibility("default"))) std::vector<unsigned char>* FakeLastCommand() { return &g_lastCommand; }
__attribute__((visibility("default"))) std::vector<unsigned long>* FakeLastArgs() { return &g_lastArgs; }

__attribute__((visibility("default"))) unsigned long NDTransmit(long, unsigned char* cmd, unsigned long len,
                                                                unsigned char*, unsigned long* respLen)
{
    g_calls.push_back("NDTransmit");
    g_lastCommand.assign(cmd, cmd + len);
    g_key.commands.push_back(g_lastCommand);
    // No response data is ever given; the status is the return value alone.
    if (respLen) *respLen = 0;
    // With the answers 0x9000 and 0x6A82, the first command succeeds, the second is refused and
    // the third succeeds again.
    if (g_key.answers.empty()) return 0x9000;
    const unsigned long sw = g_key.answers.front();
    g_key.answers.erase(g_key.answers.begin());
    return sw;
}
__attribute__((visibility("default"))) FakeKey* FakeKeyState() { return &g_key; }
__attribute__((visibility("default"))) unsigned long QXGetCurrentADF(long, unsigned short* pwADF)
{
    g_calls.push_back("QXGetCurrentADF");
    if (pwADF) *pwADF = g_key.recordedADF;
    return 0;
}
__attribute__((visibility("default"))) unsigned long QXSetCurrentADF(long, unsigned short wADF)
{
    g_calls.push_back("QXSetCurrentADF");
    g_key.recordedADF = wADF;
    return 0;
}
__attribute__((visibility("default"))) unsigned long NDEndTransaction(long)
{
    g_calls.push_back("NDEndTransaction");
    return 0;
}
__attribute__((visibility("default"))) unsigned long QXImportSessionKey(long h, SymmKeyID id, QXA_AsymAID alg,
                                                                        unsigned long fid, unsigned char*,
                                                                        unsigned long len)
{
    g_calls.push_back("QXImportSessionKey");
    // The order is that of the parameters, with the key data left out.
    g_lastArgs = {static_cast<unsigned long>(h), id, static_cast<unsigned long>(alg), fid, len};
    return 0;
}

}
