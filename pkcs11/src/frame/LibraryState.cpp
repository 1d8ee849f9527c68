// LibraryState.cpp - initialized and usage_count, kept per process: a child
// forked after C_Initialize is not initialised until it calls C_Initialize.
#include "frame/LibraryState.h"

#include <unistd.h>

#include <atomic>

namespace p11 {

namespace {
std::atomic<bool> g_initialized{false};
std::atomic<uint64_t> g_usageCount{0};
std::atomic<pid_t> g_initializedBy{0};  // the process that called C_Initialize
}  // namespace

bool st_Initialized()
{
    return g_initialized.load() && g_initializedBy.load() == getpid();
}

bool InitializedByParent()
{
    return g_initialized.load() && g_initializedBy.load() != getpid();
}

void MarkInitialized()
{
    ++g_usageCount;
    g_initializedBy = getpid();
    g_initialized = true;
}

void MarkFinalized()
{
    if (g_usageCount.load() > 0) --g_usageCount;
    if (g_usageCount.load() == 0) g_initialized = false;
}

void ForgetParentInitialization()
{
    g_usageCount = 0;
    g_initialized = false;
}

uint64_t UsageCount()
{
    return g_usageCount.load();
}

}  // namespace p11
