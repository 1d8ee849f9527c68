// FilePrimitives.cpp - SELECT and CREATE FILE.
#include "FilePrimitives.h"

#include <string.h>

#include "PluginState.h"
#include "SecureBuffer.h"

namespace {
constexpr std::size_t kRespBufferLen = 2048 + 7;
constexpr unsigned long kMaxCreateData = 255;
}  // namespace

unsigned long SelectFile(long hDev, unsigned long fid, unsigned long* size)
{
    if (!CheckedSlot(hDev)) return CKR_ARGUMENTS_BAD;
    unsigned char cmd[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8),
                            static_cast<unsigned char>(fid)};
    qx::SecureBytes resp(kRespBufferLen);
    unsigned long respLen = 0;
    const unsigned long sw = PluginTransmit(hDev, cmd, sizeof cmd, resp.data(), &respLen);
    if (sw != SW_SUCCESS || !size) return sw;
    if (respLen != 3) return 0x6D00;
    *size = static_cast<unsigned long>(resp[1]) << 8 | resp[2];
    return sw;
}

unsigned long CreateFile(long hDev, unsigned long fid, const unsigned char* data, unsigned long length)
{
    if (!CheckedSlot(hDev) || !data || length == 0 || length > kMaxCreateData) return CKR_ARGUMENTS_BAD;
    unsigned char cmd[5 + kMaxCreateData] = {0x80, 0xE0, static_cast<unsigned char>(fid >> 8),
                                             static_cast<unsigned char>(fid), static_cast<unsigned char>(length)};
    memcpy(cmd + 5, data, length);
    qx::SecureBytes resp(kRespBufferLen);
    unsigned long respLen = 0;
    unsigned long sw = PluginTransmit(hDev, cmd, 5 + length, resp.data(), &respLen);
    // Not enough memory: the key accepts the file with the other access byte.
    if (sw == 0x6A84 && length >= 7) {
        cmd[5 + 6] = cmd[5 + 6] == 0x9F ? 0xDF : 0x9F;
        sw = PluginTransmit(hDev, cmd, 5 + length, resp.data(), &respLen);
    }
    return sw;
}
