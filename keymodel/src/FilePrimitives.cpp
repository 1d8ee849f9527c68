// FilePrimitives.cpp - SELECT and CREATE FILE.
#include "FilePrimitives.h"

#include <string.h>

#include "PluginState.h"
#include "SecureBuffer.h"

namespace {
// Builds the commands that select and create files on the key and returns the key's status word,
// or CKR_ARGUMENTS_BAD before anything is sent. The limit here keeps a CREATE body within a
// one-byte length field.
constexpr unsigned long kMaxCreateData = 255;
}  // namespace

unsigned long SelectFile(long hDev, unsigned long fid, unsigned long* size)
{
    if (!CheckedSlot(hDev)) return CKR_ARGUMENTS_BAD;
    keycore::Command cmd(0x00, 0xA4, 0x00, 0x00);
    cmd.Length(2);
    cmd.AppendWord(fid);
    keycore::Response resp;
    const unsigned long sw = PluginTransmit(hDev, cmd, resp);
    if (sw != SW_SUCCESS || !size) return sw;
    // Bytes 1 and 2 are big-endian: 00 01 20 gives 0x0120, 288 bytes. On an error *size stays
    // untouched.
    if (resp.len != 3) return 0x6D00;
    *size = static_cast<unsigned long>(resp.data[1]) << 8 | resp.data[2];
    return sw;
}

unsigned long CreateFile(long hDev, unsigned long fid, const unsigned char* data, unsigned long length)
{
    if (!CheckedSlot(hDev) || !data || length == 0 || length > kMaxCreateData) return CKR_ARGUMENTS_BAD;
    keycore::Command cmd(0x80, 0xE0, static_cast<unsigned char>(fid >> 8), static_cast<unsigned char>(fid));
    cmd.Body(data, length);
    keycore::Response resp;
    unsigned long sw = PluginTransmit(hDev, cmd, resp);
    // Not enough memory: the key accepts the file with the other access byte.
    if (sw == 0x6A84 && length >= 7) {
        // Five header bytes precede the body, so index 11 is data[6]; the caller's own buffer is
        // not changed.
        unsigned char& access = cmd.bytes[5 + 6];
        access = access == 0x9F ? 0xDF : 0x9F;
        sw = PluginTransmit(hDev, cmd, resp);
    }
    return sw;
}
