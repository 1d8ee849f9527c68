// Token list, PC/SC reader enumeration and the background threads.
#include "TokenManager.h"

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>
#include <system_error>
#include <unistd.h>

#include "QXKLog.h"
#include "QXKProtocol.h"
#include "ReaderWatch.h"

namespace {

// A card connection through PC/SC Lite, in a PC/SC context of its own: the
// client library runs the calls of one context one at a time, so keys that
// shared a context could not exchange APDUs at the same time.
class CPcscCardLink : public ICardLink {
public:
    // Makes no PC/SC call: the context is opened by the first Connect, so building a link cannot
    // fail for want of a reader service.
    explicit CPcscCardLink(const std::string& reader)
        : m_context(0), m_haveContext(false), m_reader(reader), m_card(0), m_protocol(0)
    {
    }

    ~CPcscCardLink() override
    {
        // The card handle belongs to the context, so it is closed before the context is released.
        Disconnect();
        if (m_haveContext)
            SCardReleaseContext(m_context);
    }

    long Connect() override
    {
        // The context is kept when connecting to the card fails, and a later Connect uses it
        // again. The flag records its existence, so no context value has to serve as "none".
        if (!m_haveContext) {
            const LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &m_context);
            // The step through uint32_t prevents sign extension: where long has 64 bits,
            // 0x8010000C stays that positive number instead of turning into 0xFFFFFFFF8010000C.
            // The other methods convert their error codes the same way.
            if (rv != SCARD_S_SUCCESS)
                return static_cast<long>(static_cast<uint32_t>(rv));
            m_haveContext = true;
        }
        LONG rv = SCARD_E_NO_SMARTCARD;
        // The card may still be settling after the reader appeared.
        for (int attempt = 0; attempt <= 10; ++attempt) {
            // No pause before the first attempt: 11 attempts with 10 pauses of 200 ms make about 2
            // s at most, apart from the time of the calls themselves.
            if (attempt)
                usleep(200 * 1000);
            DWORD protocol = 0;
            rv = SCardConnect(m_context, m_reader.c_str(), SCARD_SHARE_SHARED,
                              SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &m_card, &protocol);
            if (rv == SCARD_S_SUCCESS) {
                m_protocol = protocol;
                return 0;
            }
            // Only a missing card is worth waiting for; any other error ends the loop at once and
            // is returned.
            if (rv != SCARD_E_NO_SMARTCARD)
                break;
        }
        // Zero marks "no connection" for Reconnect, Reset, Status and Disconnect, so a failed
        // attempt must not leave a handle value behind.
        m_card = 0;
        return static_cast<long>(static_cast<uint32_t>(rv));
    }

    long Reconnect() override
    {
        if (!m_card)
            return static_cast<long>(static_cast<uint32_t>(SCARD_E_INVALID_HANDLE));
        DWORD protocol = 0;
        // Makes the existing handle usable again after the card was reset elsewhere.
        // SCARD_LEAVE_CARD asks for no further reset, in contrast to Reset below.
        const LONG rv = SCardReconnect(m_card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                       SCARD_LEAVE_CARD, &protocol);
        if (rv != SCARD_S_SUCCESS)
            return static_cast<long>(static_cast<uint32_t>(rv));
        // The protocol is negotiated anew and may differ from before; Transmit picks its send
        // header by this field, so it has to follow each reconnection.
        m_protocol = protocol;
        return 0;
    }

    long Reset() override
    {
        if (!m_card)
            return static_cast<long>(static_cast<uint32_t>(SCARD_E_INVALID_HANDLE));
        DWORD protocol = 0;
        // SCARD_RESET_CARD is what clears the card's session state, such as verified PINs. The
        // handle stays open, so no new Connect is needed afterwards.
        const LONG rv = SCardReconnect(m_card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                       SCARD_RESET_CARD, &protocol);
        if (rv != SCARD_S_SUCCESS)
            return static_cast<long>(static_cast<uint32_t>(rv));
        m_protocol = protocol;
        return 0;
    }

    void Disconnect() override
    {
        if (m_card)
            SCardDisconnect(m_card, SCARD_LEAVE_CARD);
        m_card = 0;
    }

    long Status() override
    {
        if (!m_card)
            return static_cast<long>(static_cast<uint32_t>(SCARD_E_INVALID_HANDLE));
        DWORD state = 0, protocol = 0, atrLen = MAX_ATR_SIZE;
        BYTE atr[MAX_ATR_SIZE];
        // Only the return code is used: a card that was reset or removed shows up there as an
        // error. State, protocol and ATR are fetched but not passed on.
        const LONG rv = SCardStatus(m_card, nullptr, nullptr, &state, &protocol, atr, &atrLen);
        return rv == SCARD_S_SUCCESS ? 0 : static_cast<long>(static_cast<uint32_t>(rv));
    }

    long Transmit(const unsigned char* cmd, size_t cmdLen, unsigned char* resp,
                  size_t* respLen) override
    {
        const SCARD_IO_REQUEST* sendPci =
            m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
        SCARD_IO_REQUEST recvPci;
        memset(&recvPci, 0, sizeof recvPci);
        // respLen works both ways: on entry the capacity of resp, on success the number of bytes
        // received. On failure it keeps the capacity, so callers must not take it for a length
        // then.
        DWORD got = static_cast<DWORD>(*respLen);
        LONG rv = SCardTransmit(m_card, sendPci, cmd, static_cast<DWORD>(cmdLen), &recvPci, resp, &got);
        if (rv != SCARD_S_SUCCESS)
            return static_cast<long>(static_cast<uint32_t>(rv));
        *respLen = got;
        return 0;
    }

private:
    SCARDCONTEXT m_context;
    bool m_haveContext;
    std::string m_reader;
    SCARDHANDLE m_card;
    DWORD m_protocol;
};

bool StartsWith(const std::string& text, const char* prefix)
{
    // compare clips to the length of the text, so a name shorter than the prefix, even an empty
    // one, is simply unequal.
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// A reader whose card has left holds no key: its token goes as when the
// reader goes, and the key that comes back gets a new one. A state that
// could not be read keeps the reader.
bool HoldsCard(DWORD state)
{
    // SCARD_STATE_UNAWARE is 0 and has no bit to test, hence the separate comparison. A state of
    // 0x0020 (present) counts as holding a card, 0x0010 (empty) does not.
    return state == SCARD_STATE_UNAWARE || (state & SCARD_STATE_PRESENT) != 0;
}

}  // namespace

CTokenManager::CTokenManager(TickSource clock)
    : m_bReady(0), m_hCardContext(-1), m_hEventContext(-1), m_dwLastTokenID(TOKEN_ID_BASE),
      m_clock(std::move(clock))
{
    m_linkFactory = [](const std::string& reader) -> std::unique_ptr<ICardLink> {
        return std::unique_ptr<ICardLink>(new CPcscCardLink(reader));
    };
}

CTokenManager::~CTokenManager()
{
    // The process ends through _exit while the threads run; a manager that is
    // destroyed (tests) has no threads.
    if (m_eventThread.joinable())
        m_eventThread.detach();
    if (m_sweepThread.joinable())
        m_sweepThread.detach();
    // Declared outside the locked block so that the tokens are let go after the list lock: a
    // token's destructor stops a worker and closes a card, which can take time.
    std::vector<std::shared_ptr<CToken>> tokens;
    {
        CAutoCriticalSection guard(&m_csTokenList);
        tokens.swap(m_tokens);
    }
}

void CTokenManager::SetLinkFactory(LinkFactory factory)
{
    // The event thread reads the factory without a lock, so it has to be set before Init starts
    // that thread.
    m_linkFactory = std::move(factory);
}

bool CTokenManager::Init()
{
    try {
        m_eventThread = std::thread([this] { DeviceEventThread(); });
        m_sweepThread = std::thread([this] { SchemingTaskThread(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CTokenManager::IsReady()
{
    std::lock_guard<std::mutex> lock(m_readyMutex);
    return m_bReady != 0;
}

void CTokenManager::WaitReady()
{
    std::unique_lock<std::mutex> lock(m_readyMutex);
    // The condition is checked before the first wait too, so a caller that comes after SetReady
    // returns at once, and a spurious wake-up goes back to waiting.
    m_readyCond.wait(lock, [this] { return m_bReady != 0; });
}

void CTokenManager::SetReady()
{
    {
        std::lock_guard<std::mutex> lock(m_readyMutex);
        // The flag is not cleared again when PC/SC goes away later; repeated calls from the event
        // thread change nothing.
        m_bReady = 1;
    }
    m_readyCond.notify_all();
}

unsigned long CTokenManager::LastTokenID()
{
    CAutoCriticalSection guard(&m_csTokenList);
    return m_dwLastTokenID;
}

std::shared_ptr<CToken> CTokenManager::getTokenByID(unsigned long id)
{
    CAutoCriticalSection guard(&m_csTokenList);
    for (const auto& token : m_tokens)
        if (token->getID() == id)
            return token;
    return nullptr;
}

bool CTokenManager::isTokenValid(CToken* token)
{
    // Null and the all-ones pointer are refused outright. Otherwise only addresses are compared
    // and the argument is not dereferenced, so a pointer to a token that no longer exists may be
    // passed.
    if (!token || token == reinterpret_cast<CToken*>(~uintptr_t(0)))
        return false;
    CAutoCriticalSection guard(&m_csTokenList);
    for (const auto& t : m_tokens)
        if (t.get() == token)
            return true;
    return false;
}

std::vector<std::shared_ptr<CToken>> CTokenManager::Snapshot()
{
    CAutoCriticalSection guard(&m_csTokenList);
    return m_tokens;
}

int CTokenManager::getTokenList(const std::string& match, unsigned long* ids, int size)
{
    if (!ids || ids == reinterpret_cast<unsigned long*>(~uintptr_t(0)) || size < 8)
        return 0;
    // The size is in bytes, with 8 for each ID: a size of 20 gives room for 2 IDs, and anything
    // below 8 was answered with 0 above.
    const int maxIDs = size / 8;
    const std::string needle = strToLower(match);
    // Reader names and IDs never change: no token lock is needed.
    CAutoCriticalSection guard(&m_csTokenList);
    int count = 0;
    for (const auto& token : m_tokens) {
        if (!needle.empty() &&
            strToLower(token->getTokenDescription()).find(needle) == std::string::npos)
            continue;
        if (count >= maxIDs)
            break;
        ids[count++] = token->getID();
    }
    return count;
}

std::shared_ptr<CToken> CTokenManager::FindToken(const std::string& name)
{
    CAutoCriticalSection guard(&m_csTokenList);
    for (const auto& token : m_tokens)
        if (token->MatchDescription(name))
            return token;
    return nullptr;
}

bool CTokenManager::AddToken(const std::string& name)
{
    if (name.empty())
        return false;
    if (!StartsWith(name, TOKEN_READER_PREFIX)) {
        ServerLog().Printf("无效设备: %s\n", name.c_str());
        return false;
    }
    unsigned long id = 0;
    {
        CAutoCriticalSection guard(&m_csTokenList);
        // FindToken locks the list again, which works because the mutex is recursive. Search,
        // check of m_connecting and reservation happen under one hold of the lock, so two callers
        // cannot both start the same reader.
        if (FindToken(name))
            return false;
        for (const std::string& busy : m_connecting)
            if (strToLower(busy) == strToLower(name))
                return false;
        // The first token gets 0x20000010, the next attempt 0x20000020. A key that is pulled and
        // put back has a new ID, so a client's old ID does not reach the new token.
        m_dwLastTokenID += TOKEN_ID_STEP;  // consumed even when the connection fails
        id = m_dwLastTokenID;
        m_connecting.push_back(name);
    }
    // The card connection (up to about 2 s for a reader without a card) is
    // made without the list lock: requests for the other keys go on meanwhile.
    std::shared_ptr<CToken> token = std::make_shared<CToken>(id, name, m_linkFactory(name), m_clock);
    const bool connected = token->Connect() == TSR_OK;
    CAutoCriticalSection guard(&m_csTokenList);
    // The reservation goes whether or not the connection succeeded, or the name would be refused
    // from then on. On success the token is added under this same hold of the lock, so no other
    // caller finds the name in neither list.
    for (auto it = m_connecting.begin(); it != m_connecting.end(); ++it) {
        if (*it == name) {
            m_connecting.erase(it);
            break;
        }
    }
    // The guard was created after the token, so on this return the list lock is released first and
    // the failed token destroyed after it.
    if (!connected)
        return false;
    m_tokens.push_back(std::move(token));
    return true;
}

// A request may still be working on a token that has just left the list:
// it keeps the token alive and finishes; later requests are refused.
void CTokenManager::Retire(std::shared_ptr<CToken> token)
{
    // Called without the list lock. The reference ends with this call, and whoever holds the last
    // one, perhaps a request still running, destroys the token.
    token->MarkRemoved();
}

bool CTokenManager::RemoveToken(const std::string& name)
{
    std::shared_ptr<CToken> removed;
    {
        CAutoCriticalSection guard(&m_csTokenList);
        for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it) {
            if ((*it)->MatchDescription(name)) {
                removed = *it;
                m_tokens.erase(it);
                // The loop has to stop here: erase has invalidated the iterator.
                break;
            }
        }
    }
    if (!removed)
        return false;
    Retire(std::move(removed));
    return true;
}

void CTokenManager::RemoveAllTokens()
{
    std::vector<std::shared_ptr<CToken>> removed;
    {
        CAutoCriticalSection guard(&m_csTokenList);
        removed.swap(m_tokens);
    }
    for (auto& token : removed)
        Retire(std::move(token));
}

// Both take their turn with the clients' requests (CRequestTurns), so a key
// kept busy by other connections still gets to them.
void CTokenManager::LogoffThread(unsigned long connID)
{
    for (const auto& token : Snapshot()) {
        auto work = [&] {
            // Ends nested transactions too, which frees the key and wakes its waiters if this
            // connection held it. For tokens where it held nothing the result does not matter, and
            // the remaining steps run regardless.
            token->EndTransaction(connID, true);
            token->ClientDisconnect(connID, true);
            token->ForgetConnection(connID);
        };
        token->Turns().Run(work);
    }
}

void CTokenManager::SweepPINCache()
{
    // Read once, so every token in this pass is judged against the same moment, even if the turn
    // on an earlier one took a while.
    const unsigned long now = m_clock();
    for (const auto& token : Snapshot()) {
        auto work = [&] { token->SweepPINCache(now); };
        token->Turns().Run(work);
    }
}

// ---- PC/SC ------------------------------------------------------------------------

void CTokenManager::ReleasePcsc()
{
    // A context may have become invalid since it was made, for instance when the reader service
    // restarted; only one that is still valid is released. Both fields go back to -1 in either
    // case.
    if (m_hCardContext != -1 && SCardIsValidContext(static_cast<SCARDCONTEXT>(m_hCardContext)) == SCARD_S_SUCCESS)
        SCardReleaseContext(static_cast<SCARDCONTEXT>(m_hCardContext));
    if (m_hEventContext != -1 && SCardIsValidContext(static_cast<SCARDCONTEXT>(m_hEventContext)) == SCARD_S_SUCCESS)
        SCardReleaseContext(static_cast<SCARDCONTEXT>(m_hEventContext));
    m_hCardContext = -1;
    m_hEventContext = -1;
}

bool CTokenManager::ConnectPcsc(bool* told)
{
    SCARDCONTEXT card = 0, event = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &card);
    if (rv == SCARD_S_SUCCESS) {
        rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &event);
        // Both contexts or neither: the first is given back when the second fails, and the members
        // are stored only once both exist.
        if (rv != SCARD_S_SUCCESS)
            SCardReleaseContext(card);
    }
    if (rv != SCARD_S_SUCCESS) {
        SetReaderServiceAnswers(false);
        // Once per outage: the loop tries again every second.
        if (!*told)
            ServerLog().Printf("没有读卡器服务应答 (pcscd 0x%08X): 不提供任何设备, 每秒重试\n",
                               static_cast<unsigned>(rv));
        *told = true;
        return false;
    }
    m_hCardContext = static_cast<long>(card);
    m_hEventContext = static_cast<long>(event);
    SetReaderServiceAnswers(true);
    return true;
}

bool CTokenManager::listReaders(std::vector<std::string>& readers)
{
    readers.clear();
    std::vector<char> buffer(32768, '\0');
    DWORD len = static_cast<DWORD>(buffer.size());
    LONG rv = SCardListReaders(static_cast<SCARDCONTEXT>(m_hEventContext), nullptr, buffer.data(), &len);
    CQXKLog& log = ServerLog();
    if (rv == SCARD_E_NO_READERS_AVAILABLE || (rv == SCARD_S_SUCCESS && len <= 1)) {
        log.Printf("listReaders: SCardListReaders return 0x%x = SCARD_E_NO_READERS_AVAILABLE(0x%x) or dwcchReaders(%d) < 1\n",
                   static_cast<unsigned>(rv), static_cast<unsigned>(SCARD_E_NO_READERS_AVAILABLE),
                   static_cast<int>(len));
        // No readers is a valid, empty list, so the event thread goes on and drops its tokens one
        // by one. False is kept for real failures, which make it set up PC/SC again from the
        // start.
        return true;
    }
    if (rv != SCARD_S_SUCCESS) {
        log.Printf("listReaders: SCardListReaders failed return 0x%x\n", static_cast<unsigned>(rv));
        return false;
    }
    // The length is clamped and the last byte set to zero, so the walk below stays inside the
    // buffer whatever length was reported.
    if (len > buffer.size())
        len = static_cast<DWORD>(buffer.size());
    buffer[buffer.size() - 1] = '\0';
    const char* p = buffer.data();
    const char* end = buffer.data() + len;
    // The names lie one after another, each ending in a zero byte, with an empty name as the end.
    // For "A", "BC" and the end mark, 6 bytes in all, p moves by 2, then by 3, and stops at the
    // last zero.
    while (p < end && *p) {
        const size_t n = strnlen(p, static_cast<size_t>(end - p));
        readers.emplace_back(p, n);
        log.Printf("listReaders: push %s\n", readers.back().c_str());
        p += n + 1;
    }
    return true;
}

// Back-off after a failed wait or state query: a wait that fails at once
// (pcsc-lite refusing it, a reader that left between listing and wait) must
// not turn the loop into a spin.
std::chrono::milliseconds CTokenManager::NextBackOff(std::chrono::milliseconds last)
{
    const std::chrono::milliseconds first(100), most(2000);
    // Starting from 0, the pauses run 100, 200, 400, 800, 1600 and then 2000 ms for as long as the
    // failures last.
    if (last < first)
        return first;
    return std::min(most, last * 2);
}

void CTokenManager::DeviceEventThread()
{
    CQXKLog& log = ServerLog();
    for (;;) {
        log.Printf("准备连接到pcscd......\n");
        // Each fresh start drops the whole list first: tokens found through the old contexts are
        // retired before new ones are made, and keys still plugged in come back under new IDs.
        RemoveAllTokens();
        ReleasePcsc();
        for (bool told = false; !ConnectPcsc(&told);) {
            SetReady();  // serve clients (with no tokens) while PC/SC is away
            sleep(1);
        }
        log.Printf("已连接到pcscd\n");

        const SCARDCONTEXT events = static_cast<SCARDCONTEXT>(m_hEventContext);
        CReaderWatch watch([events](SCARD_READERSTATE* states, DWORD count, DWORD timeoutMs) {
            return SCardGetStatusChange(events, timeoutMs, states, count);
        });
        // Every listed reader with its state, and those that hold a key.
        std::vector<std::string> listed, previous;
        std::vector<DWORD> states;
        auto withCards = [&](std::vector<std::string>& holding) {
            // States are matched to readers by position, so listed must not change between this
            // call and the loop. The result is returned for the caller to decide whether the
            // states can be waited on.
            const LONG read = watch.ReadStates(listed, states);
            holding.clear();
            for (size_t i = 0; i < listed.size(); ++i)
                if (HoldsCard(states[i]))
                    holding.push_back(listed[i]);
            return read;
        };
        if (!listReaders(listed))
            continue;
        LONG statesRead = withCards(previous);
        for (const std::string& reader : previous)
            AddToken(reader);
        SetReady();

        std::chrono::milliseconds backOff(0);
        for (;;) {
            // A change of the reader list or of a listed reader's card ends
            // the wait, or 5 s pass; then the readers are listed again.
            const LONG rv = statesRead == SCARD_S_SUCCESS ? watch.WaitForChange(listed, states) : statesRead;
            if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
                // Logs only the first failure of a series; backOff returns to 0 after a change or
                // a timeout, so a new series is logged again.
                if (backOff.count() == 0)
                    log.Printf("SCardGetStatusChange failed 0x%x (%zu readers): waiting before the next look\n",
                               static_cast<unsigned>(rv), listed.size());
                backOff = NextBackOff(backOff);
                std::this_thread::sleep_for(backOff);
            } else {
                backOff = std::chrono::milliseconds(0);
            }

            std::vector<std::string> current;
            if (!listReaders(listed))
                break;
            statesRead = withCards(current);
            // Runs for all current readers each round, not just new ones. Those with a token are
            // turned away by FindToken, while one whose card connection failed earlier gets
            // another try here.
            for (const std::string& reader : current)
                AddToken(reader);
            for (const std::string& reader : previous) {
                bool still = false;
                for (const std::string& r : current)
                    still = still || r == reader;
                // A reader that was listed but never got a token ends up here as well; RemoveToken
                // finds nothing and returns false.
                if (!still)
                    RemoveToken(reader);
            }
            previous.swap(current);
        }
    }
}

void CTokenManager::SchemingTaskThread()
{
    for (;;) {
        // Sleeps first, so the first sweep comes about 5 s after the start; later ones are 5 s
        // apart plus the time a pass takes.
        sleep(5);
        SweepPINCache();
    }
}
