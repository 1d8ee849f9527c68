// Line-ID registry of a token and its delayed-release worker.
#include "LineRegistry.h"

#include <mutex>
#include <system_error>

#include "QXKLog.h"
#include "QXKProtocol.h"

// Keeps, for each line process ID, the open line and the command that closes it, and closes
// released lines after a delay. Register stores a record, Release queues a PendingRelease and
// starts the worker on first use, and Search marks the record so that the worker drops the waiting
// release. Otherwise WorkerLoop passes it to Finish, which sends the close command. Requests and
// worker share m_lines and m_pending under the token lock, and the registration number ties a
// release to the record it was made for.
unsigned long CLineRegistry::s_dwReleaseDelayMs = 1000;

CLineRegistry::CLineRegistry(CCriticalSection& tokenLock, CloseSender sender)
    : m_tokenLock(tokenLock), m_send(std::move(sender))
{
}

CLineRegistry::~CLineRegistry()
{
    Stop();
}

// The lock is let go before the join, because the worker needs it to finish the waiting releases;
// holding it here would block both threads for good.
void CLineRegistry::Stop()
{
    {
        std::lock_guard<CCriticalSection> guard(m_tokenLock);
        m_stop = true;
        m_event.notify_all();
    }
    if (m_worker.joinable())
        m_worker.join();
}

// An unknown procID counts as not owned by another, so callers that need a record must look for it
// themselves. Ownership goes by process, not by user.
bool CLineRegistry::OwnedByOther(const QXKClient& client, unsigned long procID) const
{
    auto it = m_lines.find(procID);
    return it != m_lines.end() && it->second.ownerPid != client.pid;
}

size_t CLineRegistry::LinesOf(uid_t uid) const
{
    size_t n = 0;
    for (const auto& line : m_lines)
        n += line.second.ownerUid == uid ? 1 : 0;
    return n;
}

unsigned long CLineRegistry::Search(const QXKClient& client, unsigned long procID,
                                    unsigned long* lineID)
{
    *lineID = 0;
    unsigned long result = TSR_NO_CHANNEL;
    auto it = m_lines.find(procID);
    if (it != m_lines.end() && !OwnedByOther(client, procID)) {
        it->second.wQuitThrdFlag = 1;
        *lineID = it->second.dwLineID;
        result = TSR_OK;
        m_event.notify_all();  // a waiting release leaves the line open
    }
    ServerLog().Printf("                    SearchLineID dwProcID=0x%08lx *pdwLineID=0x%08lx  dwRet=0x%lx\n",
                       procID, *lineID, result);
    return result;
}

unsigned long CLineRegistry::Register(const QXKClient& client, unsigned long procID,
                                      unsigned long lineID, const unsigned char* command,
                                      unsigned long length)
{
    if (length > TS_MAX_CLOSE_CMD_LEN || (length && !command) || OwnedByOther(client, procID))
        return TSR_CHANNEL_REGISTER_FAILED;
    // A line ID belongs to one process only: the key has given it anew.
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (it->second.dwLineID == lineID) {
            m_lines.erase(it);
            break;
        }
    }
    // Must be read before m_lines[procID] below creates the entry. An update is allowed even for a
    // user who already holds 64 records.
    const bool update = m_lines.count(procID) != 0;
    if (!update && LinesOf(client.uid) >= kMaxLinesPerUser)
        return TSR_CHANNEL_REGISTER_FAILED;
    LineIDInfo& info = m_lines[procID];
    info.dwLineID = lineID;
    info.wQuitThrdFlag = 0;
    qx::Wipe(info.closeCmd);
    if (length)
        info.closeCmd.assign(command, command + length);
    info.ownerPid = client.pid;
    info.ownerUid = client.uid;
    // Counting starts at 1, which leaves 0 to mean that a release found no record.
    info.registration = ++m_registrations;
    // The close command gives away keystream bytes: only its length is logged.
    ServerLog().Printf(update ? "                    RegisterLineID  update dwProcID=0x%08lx dwLineID=0x%08lx cmd=(%lu bytes) \n"
                              : "                    RegisterLineID new dwProcID=0x%08lx dwLineID=0x%08lx cmd=(%lu bytes) \n",
                       procID, lineID, length);
    return TSR_OK;
}

unsigned long CLineRegistry::Release(const QXKClient& client, unsigned long procID,
                                     unsigned long lineID)
{
    if (OwnedByOther(client, procID))
        return TSR_CHANNEL_RELEASE_FAILED;
    uint64_t registration = 0;
    auto it = m_lines.find(procID);
    if (it != m_lines.end() && it->second.dwLineID == lineID) {
        // Cancels the mark of an earlier Search; only a look-up after this release keeps the line
        // open.
        it->second.wQuitThrdFlag = 0;
        registration = it->second.registration;
    }
    ServerLog().Printf("                    ReleaseLineID  dwProcID=0x%08lx dwLineID=0x%08lx \n", procID,
                       lineID);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(s_dwReleaseDelayMs);
    // A second release of the same line waits from now on; it is not queued twice.
    for (auto p = m_pending.begin(); p != m_pending.end(); ++p) {
        // Released at 0 ms and again at 600 ms, the line is due at 1600 ms with the default delay.
        if (p->procID == procID && p->lineID == lineID) {
            m_pending.erase(p);
            break;
        }
    }
    if (m_pending.size() >= kMaxPendingReleases || !StartWorker())
        return TSR_CHANNEL_RELEASE_FAILED;  // the line stays open
    // Appending keeps the queue in deadline order as long as the delay is the same for all
    // entries; WorkerLoop takes its next deadline from the front only.
    m_pending.push_back({procID, lineID, registration, deadline});
    ServerLog().Printf("                    Entry thread DelayReleaseLineID  dwProcID=0x%08lx dwLineID=0x%08lx \n",
                       procID, lineID);
    m_event.notify_all();
    return TSR_OK;
}

// The new thread first waits for the token lock that the caller of Release holds, so it starts its
// work with the release already queued.
bool CLineRegistry::StartWorker()
{
    if (m_worker.joinable())
        return !m_stop;
    try {
        m_worker = std::thread([this] { WorkerLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CLineRegistry::WorkerLoop()
{
    std::unique_lock<CCriticalSection> lock(m_tokenLock);  // m_event lets it go while waiting
    for (;;) {
        // Lines looked up again since their release stay open.
        for (auto p = m_pending.begin(); p != m_pending.end();) {
            const LineIDInfo* record = RecordOf(*p);
            if (record && record->wQuitThrdFlag == 1) {
                ServerLog().Printf("                    Exit thread DelayReleaseLineID Break dwProcID=0x%08lx dwLineID=0x%08lx apdu=(%lu bytes)\n",
                                   p->procID, p->lineID,
                                   static_cast<unsigned long>(record->closeCmd.size()));
                p = m_pending.erase(p);
            } else {
                ++p;
            }
        }
        if (m_pending.empty()) {
            if (m_stop)
                return;
            m_event.wait(lock);
            continue;
        }
        // A copy, since pop_front destroys the element that Finish still needs.
        const PendingRelease next = m_pending.front();
        // Once m_stop is set the deadline no longer counts, and the loop returns when the queue is
        // empty.
        if (m_stop || std::chrono::steady_clock::now() >= next.deadline) {
            m_pending.pop_front();
            Finish(next);
            continue;
        }
        m_event.wait_until(lock, next.deadline);
    }
}

// m_registrations keeps counting, so records made after the reset never share a number with an
// older release.
void CLineRegistry::ForgetAll()
{
    m_lines.clear();
    m_pending.clear();
    m_event.notify_all();
}

// After a record with registration 5 is dropped and the same process and line ID come back as 6, a
// release carrying 5 gets null.
CLineRegistry::LineIDInfo* CLineRegistry::RecordOf(const PendingRelease& release)
{
    auto it = m_lines.find(release.procID);
    if (release.registration == 0 || it == m_lines.end() || it->second.dwLineID != release.lineID ||
        it->second.registration != release.registration)
        return nullptr;
    return &it->second;
}

// A release that a card reset overtook (its record dropped) finds no record
// of its own: the line the process opened since, even under the same line
// ID, is not the one it released.
void CLineRegistry::Finish(const PendingRelease& release)
{
    const LineIDInfo* record = RecordOf(release);
    if (!record || record->closeCmd.empty()) {
        ServerLog().Printf("                    Exit thread DelayReleaseLineID dwProcID=0x%08lx dwLineID=0x%08lx no apdu\n",
                           release.procID, release.lineID);
        return;
    }
    // A copy: the send may take the lock recursively and the record may change.
    const qx::SecureBytes command = record->closeCmd;
    unsigned char sw[2] = {0, 0};
    const unsigned long rv = m_send(command.data(), command.size(), sw);
    // Only the status 0x9000 drops the record; after another answer it stays.
    if (rv == TSR_OK && sw[0] == 0x90 && sw[1] == 0x00) {
        // Looked up again because the map may have changed during m_send: erasing by procID alone
        // could drop a newer record.
        if (RecordOf(release))
            m_lines.erase(release.procID);
    } else if (rv != TSR_OK) {
        sw[0] = sw[1] = 0;
    }
    ServerLog().Printf("                    Exit thread DelayReleaseLineID dwProcID=0x%08lx dwLineID=0x%08lx apdu=(%lu bytes)  res=0x%02x%02x\n",
                       release.procID, release.lineID, static_cast<unsigned long>(command.size()), sw[0], sw[1]);
}
