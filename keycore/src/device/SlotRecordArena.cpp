// SlotRecordArena.cpp - page-backed device records whose addresses are not reused.
#include "device/SlotRecordArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include "SecureBuffer.h"

namespace keycore {
namespace {

size_t RecordBytes()
{
    static const size_t bytes = [] {
        long page = sysconf(_SC_PAGESIZE);
        size_t p = page > 0 ? static_cast<size_t>(page) : 4096u;
        return (sizeof(_SlotInfo) + p - 1) / p * p;
    }();
    return bytes;
}

}  // namespace

_SlotInfo* AllocateSlotRecord()
{
    void* p = mmap(nullptr, RecordBytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    return static_cast<_SlotInfo*>(p);  // anonymous pages are zero-filled
}

void ReleaseSlotRecord(_SlotInfo* record)
{
    if (!record) return;
    qx::SecureWipe(record, RecordBytes());
    // Replace the pages by an inaccessible reservation: the memory goes back
    // to the system, the address range stays taken.
    void* p = mmap(record, RecordBytes(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        // Keep the (wiped) pages rather than letting the address be reused.
        return;
    }
}

}  // namespace keycore
