// request_count.cpp - counts the requests that this process sends to the
// token server. The device access library sends each request (header and
// data) with one send(); the benchmark program defines send() and exports
// it (see CMakeLists.txt), so the library's calls, and the key-model
// plug-in's through the same library, pass here first and then on to the C
// library's send().
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstring>

#include "op_profile.h"

namespace keycore_bench {
namespace {

// Request codes are 0x8010 to 0x80F8: the low byte indexes the table.
constexpr uint32_t kCodeBase = 0x8000;
constexpr size_t kHeaderSize = 12;
std::atomic<bool> g_counting{false};
std::atomic<long> g_counts[256];

void Count(const void* buf, size_t len)
{
    if (!g_counting.load(std::memory_order_relaxed) || len < kHeaderSize) return;
    uint32_t code = 0, dataLen = 0;
    std::memcpy(&code, buf, 4);
    std::memcpy(&dataLen, static_cast<const char*>(buf) + 8, 4);
    if (code < kCodeBase + 0x10 || code > kCodeBase + 0xFF || dataLen != len - kHeaderSize) return;
    g_counts[code - kCodeBase].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void StartCountingRequests()
{
    for (auto& c : g_counts) c.store(0);
    g_counting.store(true);
}

std::map<uint32_t, long> StopCountingRequests()
{
    g_counting.store(false);
    std::map<uint32_t, long> counts;
    for (uint32_t i = 0; i < 256; ++i)
        if (long n = g_counts[i].load()) counts[kCodeBase + i] = n;
    return counts;
}

const char* RequestName(uint32_t code)
{
    switch (code) {
    case 0x8010: return "EstablishContext";
    case 0x8020: return "ReleaseContext";
    case 0x8030: return "GetDevList";
    case 0x8040: return "Connect";
    case 0x8050: return "Disconnect";
    case 0x8060: return "BeginTransaction";
    case 0x8070: return "EndTransaction";
    case 0x8080: return "TransmitAPDU";
    case 0x8090: return "IsDevPresent";
    case 0x80A0: return "GetDevDescription";
    case 0x80B0: return "GetPINCache";
    case 0x80C0: return "SetPINCache";
    case 0x80D0: return "SetCurrentADF";
    case 0x80E0: return "ClearADFPinCache";
    case 0x80F0: return "GetCurrentADF";
    case 0x80F1: return "ClearAllDataCache";
    case 0x80F2: return "ClearADFDataCache";
    case 0x80F3: return "GetDataCache";
    case 0x80F4: return "SetDataCache";
    case 0x80F5: return "DelDataCache";
    case 0x80F6: return "SearchLineID";
    case 0x80F7: return "RegisterLineID";
    case 0x80F8: return "ReleaseLineID";
    default: return "unknown";
    }
}

}  // namespace keycore_bench

extern "C" __attribute__((visibility("default"))) ssize_t send(int fd, const void* buf, size_t len, int flags)
{
    using SendFunction = ssize_t (*)(int, const void*, size_t, int);
    static const SendFunction next = reinterpret_cast<SendFunction>(dlsym(RTLD_NEXT, "send"));
    keycore_bench::Count(buf, len);
    return next(fd, buf, len, flags);
}
