// FakeKeyCore.cpp - a stand-in libkeycore.so for the binding tests: every
// bound name, recording the calls the binding tests look at. Built twice:
// whole, and without QXGetAppFlags (FAKE_WITHOUT_LAST).
#include <cstring>
#include <string>
#include <vector>

#include "FakeKeyCore.h"
#include "KeyCoreBinding.h"

namespace {
std::vector<std::string> g_calls;
std::vector<unsigned char> g_lastCommand;
std::vector<unsigned long> g_lastArgs;
FakeKey g_key;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) std::vector<std::string>* FakeCalls() { return &g_calls; }
__attribute__((visibility("default"))) std::vector<unsigned char>* FakeLastCommand() { return &g_lastCommand; }
__attribute__((visibility("default"))) std::vector<unsigned long>* FakeLastArgs() { return &g_lastArgs; }

__attribute__((visibility("default"))) unsigned long NDTransmit(long, unsigned char* cmd, unsigned long len,
                                                                unsigned char*, unsigned long* respLen)
{
    g_calls.push_back("NDTransmit");
    g_lastCommand.assign(cmd, cmd + len);
    g_key.commands.push_back(g_lastCommand);
    if (respLen) *respLen = 0;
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
    g_lastArgs = {static_cast<unsigned long>(h), id, static_cast<unsigned long>(alg), fid, len};
    return 0;
}

#define FAKE_DEFINE(name) \
    __attribute__((visibility("default"))) unsigned long name() { g_calls.push_back(#name); return 0; }
#define FAKE_OTHERS(X)                                                                                        \
    X(NDEstablishContext) X(NDReleaseContext) X(NDOpen) X(NDClose) X(NDGetSlotList) X(NDGetSlotName)         \
    X(NDOpenByName) X(NDWaitForDevEvent) X(NDCancelWaitForDevEvent) X(NDBeginTransaction) X(QXVerifyPIN)      \
    X(QXVerifyPINSetMode) X(QXChangePIN) X(QXUnlockUserPIN) X(QXGetPINRemainTimes) X(QXIsDefaultPINChanged)   \
    X(QXSCardGetPINStatus) X(QXIsEnablePinCache) X(NDSetPINCache) X(QXExternAuth) X(QXVerifyDevAuthKey)       \
    X(QXChangeDevAuthKey) X(QXClearPINCache) X(QXEnumContainer) X(QXOpenContainer) X(QXNewContainer)          \
    X(QXDelContainer) X(QXDelIncompleteContainers) X(QXDeleteFileInContainer) X(QXBindPriKeyToContainer)      \
    X(QXWriteFileToContainer) X(QXReadFileFromContainer) X(QXGetContainerName) X(QXGetContainerInfo)         \
    X(QXGetContainersCount) X(QXGetFreePriKeyFID) X(QXGetRelativeFIDInContainer) X(QXCheckKeyPairWithCert)    \
    X(QXCreateFile) X(QXReadFile) X(QXWriteFile) X(QXGetFileSize) X(QXSelectFile) X(QXDeleteFile)            \
    X(QXInitADF) X(QXInitMF) X(QXCreateADF) X(QXSCardEraseEF)                                              \
    X(QXPrepareBinFile) X(QXGetFreeDataObjectFID) X(QXRegisterDataObject) X(QXGetDataObjectsList)            \
    X(QXAsymGenerateKeyPair) X(QXAsymSign) X(QXAsymVerify) X(QXAsymEncrypt) X(QXAsymDecrypt)                  \
    X(QXAsymExchange) X(QXAsymImportKey) X(QXAsymImportKeyNoSymmParam) X(QXAsymExportKey) X(QXSymmInitKey)    \
    X(QXSymmEncrypt) X(QXSymmDecrypt) X(QXReadSN) X(QXWriteSN) X(QXReadLabel) X(QXWriteLabel)                 \
    X(QXReadTokenInfo) X(QXWriteTokenInfo) X(QXGetRandom) X(QXGetFreeSpace) X(QXGetLifeCycle)                \
    X(QXSetLifeCycle) X(QXGetATR) X(QXGetProviderName) X(QXSetAppFlags)
FAKE_OTHERS(FAKE_DEFINE)
#ifndef FAKE_WITHOUT_LAST
FAKE_DEFINE(QXGetAppFlags)
#endif
}
