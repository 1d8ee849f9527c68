// LibraryUnloadTest.cpp - libkeycore.so loaded, used for one context and
// unloaded again, twice, the way a provider that is itself unloaded uses it:
// the token manager and the device access library it bound are gone after
// dlclose, and (in the sanitizer build) nothing they allocated is left behind.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "StackSupport.h"
#include "vkey/testing/stack_env.h"
#include "vkey/testing/stack_gate.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QX_TEST_LEAK_CHECK 1
#endif

namespace {

typedef unsigned long FnEstablish(long*);
typedef unsigned long FnRelease(long);

bool Loaded(const char* path)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(LibraryUnload, ContextReleasedThenLibraryUnloadedLeavesNothing)
{
    if (!vkey::testing::StackEnv::available()) QX_STACK_MISSING("no test stack");
    PrivateTokenServer server;
    ASSERT_TRUE(server.ok());
    const std::string ini = std::string(QX_BINARY_DIR) + "/keycore/tests/QuillVela-unload-test.ini";
    std::ofstream(ini) << "[Device]\nServerDataCache=0\n";
    setenv("QX_AUX_INI", ini.c_str(), 1);

    const char* keycore = QX_LIB_DIR "/libkeycore.so";
    const char* kapi = QX_LIB_DIR "/libqxkapi.so";
    // The second round loads everything afresh after a full unload.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        void* lib = dlopen(keycore, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, lib) << dlerror();
        ASSERT_TRUE(Loaded(kapi)) << "the token manager binds the device access library when loaded";
        auto* establish = reinterpret_cast<FnEstablish*>(dlsym(lib, "NDEstablishContext"));
        auto* release = reinterpret_cast<FnRelease*>(dlsym(lib, "NDReleaseContext"));
        ASSERT_TRUE(establish && release);
        long context = 0;
        ASSERT_EQ(0u, establish(&context));
        EXPECT_NE(0, context);
        EXPECT_EQ(0u, release(context));
        EXPECT_EQ(0, dlclose(lib));
        EXPECT_FALSE(Loaded(keycore)) << "libkeycore stays loaded";
        EXPECT_FALSE(Loaded(kapi)) << "libqxkapi stays loaded";
#ifdef QX_TEST_LEAK_CHECK
        EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "memory of the unloaded libraries was not freed";
#endif
    }
}

}  // namespace
