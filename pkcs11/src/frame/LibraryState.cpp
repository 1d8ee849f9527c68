// LibraryState.cpp - initialized and usage_count.
#include "LibraryState.h"

#include <atomic>

namespace p11 {

namespace {
std::atomic<bool> g_initialized{false};
std::atomic<uint64_t> g_usageCount{0};
}  // namespace

bool st_Initialized()
{
    return g_initialized.load();
}

void MarkInitialized()
{
    ++g_usageCount;
    g_initialized = true;
}

void MarkFinalized()
{
    if (g_usageCount.load() > 0) --g_usageCount;
    if (g_usageCount.load() == 0) g_initialized = false;
}

uint64_t UsageCount()
{
    return g_usageCount.load();
}

}  // namespace p11
