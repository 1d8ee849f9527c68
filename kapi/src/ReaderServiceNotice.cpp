// ReaderServiceNotice.cpp - see ReaderServiceNotice.h.
#include "ReaderServiceNotice.h"

#include <atomic>

#include "DayLog.h"

namespace qxkapi {

namespace {

// Whether this process has already said that the current outage is on.
std::atomic<bool> g_outageTold{false};

}  // namespace

void NoteReaderService(bool readerServiceAway)
{
    if (!readerServiceAway) {
        if (g_outageTold.load(std::memory_order_relaxed))
            g_outageTold.store(false);
        return;
    }
    if (g_outageTold.exchange(true))
        return;
    WriteDayLog("No key can be listed: no reader service (PC/SC, pcscd) answers the token server. "
                "Keys are listed again once pcscd runs (systemctl start pcscd.socket).");
}

}  // namespace qxkapi
