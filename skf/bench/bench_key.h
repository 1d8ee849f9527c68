// bench_key.h - what the SKF benchmarks do before they measure: take the
// provider's first key with its application open, give it the run's user
// PIN (changed from the run script's old PIN, then verified through the
// prompt service) and make a container with a fresh SM2 key pair to sign
// with.
#pragma once

#include <string>

#include "SkfLibrary.h"

namespace skf_bench {

// How a set-up step went: the SKF call that failed and its answer, or no
// call when every call succeeded.
struct Step {
    const char* failedCall = nullptr;
    ULONG rv = SAR_OK;
    bool Failed() const { return failedCall != nullptr; }
};

// The PINs the run script pipes in, OLD_PIN and NEW_PIN a line each on
// standard input; wiped when they go.
class BenchPins {
public:
    static BenchPins FromInput();
    ~BenchPins();
    BenchPins(BenchPins&&) = default;
    BenchPins(const BenchPins&) = delete;
    BenchPins& operator=(const BenchPins&) = delete;

    std::string oldPin, newPin;

private:
    BenchPins() = default;
};

// Connects the first device the provider lists and opens its application.
// An empty list fails as SKF_EnumDev with SAR_FAIL.
Step OpenFirstKey(const qxskf_tools::SkfLibrary& lib, DEVHANDLE* dev, HAPPLICATION* app);

// Changes the user PIN from pins.oldPin to pins.newPin, wipes both, and
// verifies the user with an empty PIN, for which the provider asks the
// prompt service (the run script scripts its answer).
Step TakeUserPin(const qxskf_tools::SkfLibrary& lib, HAPPLICATION app, BenchPins& pins);

// Creates the container `name` in the application and an SM2 key pair in
// it; the container stays open in `container`.
Step MakeSm2Signer(const qxskf_tools::SkfLibrary& lib, HAPPLICATION app, const char* name, HCONTAINER* container);

}  // namespace skf_bench
