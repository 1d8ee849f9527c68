// TokenInfoFlags.cpp - reading, updating and writing the token-information flags word.
#include "commands/pin/TokenInfoFlags.h"

#include <string.h>

#include "commands/files/FileCommands.h"
#include "qx_app_files.h"
#include "slot_info.h"

namespace {

// Keeps a four-byte flags word on the key in step with PIN outcomes: read it, compute the next
// value, write it back. The COS version picks the place, QX_EF_TOKENINFO at 96 for V5 and file
// 0x0040 at 104 otherwise, and the reader and writer must pick alike. Both return the card's
// status word, which the update turns into a result code.
constexpr unsigned long kTokenInfoOffset = 96;
constexpr unsigned long kOlderFID = 0x0040;
constexpr unsigned long kOlderOffset = 104;

bool IsV5(long hDev) { return strncmp(SlotFromHandle(hDev)->szCOSVersion, "V5", SLOTINFO_COSVERSION_SIZE) == 0; }

}  // namespace

unsigned long get_tokeninfo_flag(long hDev, uint32_t* pFlags)
{
    unsigned char word[4] = {};
    unsigned long len = sizeof word;
    const unsigned long sw = IsV5(hDev) ? SCardReadBin(hDev, QX_EF_TOKENINFO, kTokenInfoOffset, word, &len)
                                        : SCardReadBin(hDev, kOlderFID, kOlderOffset, word, &len);
    // On a failed read *pFlags keeps whatever the caller put there.
    if (sw != SW_SUCCESS) return sw;
    *pFlags = static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
              static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    return sw;
}

unsigned long set_tokeninfo_flag(long hDev, uint32_t flags)
{
    // Low byte first, as the reader rebuilds it: 0x00030000 goes out as 00 00 03 00.
    const unsigned char word[4] = {static_cast<unsigned char>(flags), static_cast<unsigned char>(flags >> 8),
                                   static_cast<unsigned char>(flags >> 16), static_cast<unsigned char>(flags >> 24)};
    return IsV5(hDev) ? SCardUpdateBin(hDev, QX_EF_TOKENINFO, kTokenInfoOffset, word, sizeof word)
                      : SCardUpdateBin(hDev, kOlderFID, kOlderOffset, word, sizeof word);
}

unsigned long update_tokeninfo_flag(long hDev, RoleofUser role, unsigned long r, unsigned long remain,
                                    TokenInfoUpdateKind kind)
{
    uint32_t flags = 0;
    if (get_tokeninfo_flag(hDev, &flags) != SW_SUCCESS) return KCR_FILE_READ_FAILED;
    const uint32_t next = NextTokenInfoFlags(flags, role, r, remain, kind);
    // An unchanged word costs no write, as when a verification succeeds with the role's retry bits
    // already clear.
    if (next == flags) return CKR_OK;
    return set_tokeninfo_flag(hDev, next) == SW_SUCCESS ? CKR_OK : KCR_FILE_WRITE_FAILED;
}
