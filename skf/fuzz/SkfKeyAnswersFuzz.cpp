// SkfKeyAnswersFuzz.cpp - the SKF file directory and the capability answer
// as the key may return them: parsed, looked up, re-encoded and parsed again.
#include <cstdint>
#include <cstring>

#include "device/DeviceCapabilities.h"
#include "files/SkfDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const skf::SkfDirectory dir = skf::ParseSkfDirectory(data, size);
    for (size_t i = 0; i < dir.size(); ++i) {
        const skf::SkfFileEntry& entry = dir[i];
        if (entry.name.size() > skf::kSkfFileNameMax) __builtin_trap();
        const auto bytes = skf::EncodeSkfEntry(entry);
        const skf::SkfDirectory again = skf::ParseSkfDirectory(bytes.data(), bytes.size());
        if (again[0].InUse() != entry.InUse()) __builtin_trap();
        if (entry.InUse() && skf::FindSkfFile(dir, entry.name.data(), entry.name.size()) > static_cast<int>(i))
            __builtin_trap();
    }
    if (dir.size() > skf::kSkfDirEntryCount || skf::FreeSkfEntry(dir) >= static_cast<int>(dir.size()))
        __builtin_trap();
    (void)skf::device::CapabilitiesFromAnswer(data, size);
    return 0;
}
