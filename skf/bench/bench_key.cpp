// bench_key.cpp - the SKF benchmarks' key, PIN and signer before a run.
#include "bench_key.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace skf_bench {

using qxskf_tools::SkfLibrary;

namespace {

// Pairs the failing call's name with its return code; a Step built without values reports success.
Step FailedAt(const char* call, ULONG rv)
{
    return Step{call, rv};
}

// Overwrites the characters but keeps the length, so wiping the same string twice is harmless.
void Wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
}

}  // namespace

// Reads the old PIN from the first input line and the new one from the second; a missing line
// leaves that PIN empty.
BenchPins BenchPins::FromInput()
{
    BenchPins pins;
    std::getline(std::cin, pins.oldPin);
    std::getline(std::cin, pins.newPin);
    return pins;
}

// Covers the runs in which TakeUserPin was not reached or returned before its own wipe.
BenchPins::~BenchPins()
{
    Wipe(oldPin);
    Wipe(newPin);
}

Step OpenFirstKey(const SkfLibrary& lib, DEVHANDLE* dev, HAPPLICATION* app)
{
    auto EnumDev = SKF_FN(lib, SKF_EnumDev);
    auto ConnectDev = SKF_FN(lib, SKF_ConnectDev);
    auto OpenApplication = SKF_FN(lib, SKF_OpenApplication);
    char names[1024] = {};
    ULONG size = sizeof names;
    // Fills the buffer with names that each end in a NUL, so passing the buffer itself to
    // ConnectDev below names the first key.
    ULONG rv = EnumDev(1, names, &size);
    if (rv != SAR_OK) return FailedAt("SKF_EnumDev", rv);
    // An empty list is a successful enumeration, so it is turned into a failure here.
    if (!names[0]) return FailedAt("SKF_EnumDev", SAR_FAIL);
    if ((rv = ConnectDev(names, dev)) != SAR_OK) return FailedAt("SKF_ConnectDev", rv);
    char appName[] = SKF_APPLICATION_NAME;
    if ((rv = OpenApplication(*dev, appName, app)) != SAR_OK) return FailedAt("SKF_OpenApplication", rv);
    return Step{};
}

Step TakeUserPin(const SkfLibrary& lib, HAPPLICATION app, BenchPins& pins)
{
    auto ChangePIN = SKF_FN(lib, SKF_ChangePIN);
    auto VerifyPIN = SKF_FN(lib, SKF_VerifyPIN);
    ULONG retry = 0;
    ULONG rv = ChangePIN(app, USER_TYPE, &pins.oldPin[0], &pins.newPin[0], &retry);
    if (rv != SAR_OK) return FailedAt("SKF_ChangePIN", rv);
    // Wiped as soon as the change has succeeded, so the PINs do not stay in memory during the
    // benchmark.
    Wipe(pins.oldPin);
    Wipe(pins.newPin);
    char noPin[] = "";
    if ((rv = VerifyPIN(app, USER_TYPE, noPin, &retry)) != SAR_OK) return FailedAt("SKF_VerifyPIN", rv);
    return Step{};
}

Step MakeSm2Signer(const SkfLibrary& lib, HAPPLICATION app, const char* name, HCONTAINER* container)
{
    auto CreateContainer = SKF_FN(lib, SKF_CreateContainer);
    auto GenECCKeyPair = SKF_FN(lib, SKF_GenECCKeyPair);
    // The call takes a non-const char pointer, hence the copy; the + 1 takes the closing NUL
    // along.
    std::vector<char> writableName(name, name + std::char_traits<char>::length(name) + 1);
    ULONG rv = CreateContainer(app, writableName.data(), container);
    if (rv != SAR_OK) return FailedAt("SKF_CreateContainer", rv);
    ECCPUBLICKEYBLOB publicKey{};
    // The public key has to be received but is not used further; the caller works with the
    // container handle.
    if ((rv = GenECCKeyPair(*container, SGD_SM2_1, &publicKey)) != SAR_OK) return FailedAt("SKF_GenECCKeyPair", rv);
    return Step{};
}

}  // namespace skf_bench
