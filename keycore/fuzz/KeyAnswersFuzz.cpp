// KeyAnswersFuzz.cpp - the device layer and the command builders against a
// key whose every answer comes from the fuzzer: no answer, however long,
// short or strange, may write past a buffer or loop for ever.
//
// Input: a sequence of answers, each a 2-byte big-endian length and that
// many bytes (data and status word), handed out in order; when they run out
// every further exchange fails as a lost connection would.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "commands/device/DeviceCommands.h"
#include "commands/device/DirectoryAccess.h"
#include "commands/files/FileCommands.h"
#include "commands/keys/KeyCommands.h"
#include "core/KeyCoreGlobals.h"
#include "device/DeviceTable.h"
#include "device/SlotRecordArena.h"
#include "keycore_api.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "qx_binding.h"
#include "qxk_results.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_left = 0;

unsigned long ScriptedExchange(void*, unsigned char*, int, unsigned char* resp, int* respLen, unsigned long, short)
{
    if (g_left < 2) return TSR_COMM_ERROR;
    size_t n = static_cast<size_t>(g_data[0]) << 8 | g_data[1];
    g_data += 2;
    g_left -= 2;
    if (n > g_left) n = g_left;
    if (n > 8192) n = 8192;  // the device access library's own bound
    memcpy(resp, g_data, n);
    *respLen = static_cast<int>(n);
    g_data += n;
    g_left -= n;
    return 0;
}

unsigned long Ok(void*) { return 0; }
unsigned long CacheMiss(void*, unsigned long, unsigned long, unsigned long, unsigned long, void*, unsigned long*)
{
    return ERR_CACHE_ADF_DISMATCH;
}
unsigned long CacheStore(void*, unsigned long, unsigned long, unsigned long, const void*, unsigned long) { return 0; }
unsigned long CacheDrop(void*, unsigned long) { return 0; }
unsigned long CurrentADF(void*, unsigned long* adf)
{
    *adf = QX_DEFAULT_APP_FID;
    return 0;
}

unsigned long SelectFile(long hDev, unsigned long fid, unsigned long* size)
{
    unsigned char cmd[7] = {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<unsigned char>(fid >> 8),
                            static_cast<unsigned char>(fid)};
    unsigned char resp[KEYCORE_MAX_RESPONSE_DATA];
    unsigned long len = 0;
    unsigned long sw = NDTransmit(hDev, cmd, sizeof(cmd), resp, &len);
    if (sw == 0x9000 && size) {
        if (len != 3) return 0x6D00;
        *size = static_cast<unsigned long>(resp[1]) << 8 | resp[2];
    }
    return sw;
}

short Always(long) { return 1; }

struct Setup {
    Setup()
    {
        QXK_TransmitAPDUwithRetryMech = ScriptedExchange;
        QXK_BeginTransaction = Ok;
        QXK_EndTransaction = Ok;
        QXK_GetDataCache = CacheMiss;
        QXK_SetDataCache = CacheStore;
        QXK_DelDataCache = CacheDrop;
        QXK_GetCurrentADF = CurrentADF;
        SetContainerSlot<KM_CON___SCardSelectFile>(container, &SelectFile);
        SetContainerSlot<KM_CON___ProbeContainer>(container, &Always);
        config = QuillVelaConfig();
        config.dwServerDataCache = 1;
        g_pConfig = &config;
    }
    ExternContainerFunction container{};
    QuillVelaConfig config;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    g_data = data;
    g_left = size;

    _SlotInfo* slot = keycore::AllocateSlotRecord();
    if (!slot) return 0;
    const long h = reinterpret_cast<long>(slot);
    slot->dwTag = SLOTINFO_TAG;
    slot->hToken = 1;
    slot->wFIPS = 1;
    slot->dwCurrentADF = QX_DEFAULT_APP_FID;
    memcpy(slot->szCOSVersion, "V5", 3);
    slot->pContainer = &setup.container;
    RegisterHandle(h);

    // Outputs sized exactly, so that an overrun is seen at once.
    std::vector<unsigned char> challenge(8), sn(64), info(64), atr(SLOTINFO_ATR_SIZE), file(300), big(5000);
    unsigned long len = 0;
    unsigned char byte = 0;
    SCardGetChallenge(h, challenge.size(), challenge.data());
    len = sn.size();
    SCardGetSN(h, sn.data(), &len);
    len = info.size();
    SCardGetDevInfo(h, info.data(), &len);
    len = atr.size();
    SCardGetATR(h, atr.data(), &len);
    SCardReset(h, atr.data(), nullptr);
    SCardGetFreeSpace(h, 0, &len);
    SCardGetLifeCycle(h, &byte);
    SCardGetFIPSMode(h, &byte, &byte, &byte);
    len = file.size();
    SCardReadBin(h, 0x0A01, 0, file.data(), &len);
    len = 40;
    SCardReadBin(h, 0x1001, 17, file.data(), &len);
    len = big.size();
    SCardReadBin(h, 0x0A02, 0, big.data(), &len);
    len = file.size();
    SCardReadMFBin(h, 0x0002, 0, file.data(), &len);
    len = 64;
    SCardExportSessionKey(h, 0x11, 1, file.data(), &len);
    SCardUpdateBin(h, 0x1001, 0, big.data(), 3000);

    UnregisterHandle(h);
    keycore::ReleaseSlotRecord(slot);
    return 0;
}
