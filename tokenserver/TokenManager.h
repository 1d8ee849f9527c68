// The token list: reader enumeration through PC/SC, token IDs, the device
// list matching, the device-event thread and the cache-sweep thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Token.h"
#include "util.h"

#define TOKEN_READER_PREFIX "QXTokenServerV5"
#define TOKEN_ID_BASE       0x20000000ul
#define TOKEN_ID_STEP       16ul

class CTokenManager {
public:
    // Makes the card link of a reader (PC/SC by default).
    using LinkFactory = std::function<std::unique_ptr<ICardLink>(const std::string& reader)>;

    explicit CTokenManager(TickSource clock = GetTickCount);
    ~CTokenManager();
    CTokenManager(const CTokenManager&) = delete;
    CTokenManager& operator=(const CTokenManager&) = delete;

    // Starts the device-event and the cache-sweep thread; false when either fails.
    bool Init();
    void SetLinkFactory(LinkFactory factory);

    // Set after the first reader listing or the first failure to reach PC/SC.
    bool IsReady();
    void WaitReady();
    void SetReady();

    // False while PC/SC cannot be reached: the device list is empty then,
    // and its reply says why (the device-event thread keeps it current).
    bool ReaderServiceAnswers() const { return m_readerServiceAnswers.load(); }
    void SetReaderServiceAnswers(bool answers) { m_readerServiceAnswers.store(answers); }

    // The token list lock (one recursive mutex for readers and writers).
    CCriticalSection* TokenListLock() { return &m_csTokenList; }
    void beginReadTokenList() { m_csTokenList.lock(); }
    void endReadTokenList() { m_csTokenList.unlock(); }
    void beginWriteTokenList() { m_csTokenList.lock(); }
    void endWriteTokenList() { m_csTokenList.unlock(); }

    // Tokens are owned jointly: a request keeps the token it found alive
    // after the list lock is let go, and a token taken out of the list is
    // marked removed, so its later requests answer TSR_INVALID_TOKEN_ID.
    std::shared_ptr<CToken> getTokenByID(unsigned long id);
    bool isTokenValid(CToken* token);
    // IDs of the tokens whose lower-cased reader name contains the lower-cased
    // match text (empty: all), at most size/8 of them; returns their number.
    int getTokenList(const std::string& match, unsigned long* ids, int size);
    std::shared_ptr<CToken> FindToken(const std::string& name);
    // A copy of the list, taken under the list lock; the callers lock each
    // token after the list lock is let go, so a key busy with a long APDU
    // exchange holds up no request for another key.
    std::vector<std::shared_ptr<CToken>> Snapshot();

    bool AddToken(const std::string& name);
    bool RemoveToken(const std::string& name);
    void RemoveAllTokens();

    // A connection ended: its transactions end and its connections are dropped.
    // The card of a new reader is connected outside the list lock.
    void LogoffThread(unsigned long connID);
    void SweepPINCache();

    unsigned long LastTokenID();

private:
    void Retire(std::shared_ptr<CToken> token);

    void DeviceEventThread();
    void SchemingTaskThread();
    // Both PC/SC contexts; on failure says once (*told) that no reader service answers.
    bool ConnectPcsc(bool* told);
    static std::chrono::milliseconds NextBackOff(std::chrono::milliseconds last);
    void ReleasePcsc();
    bool listReaders(std::vector<std::string>& readers);

    std::mutex m_readyMutex;
    std::condition_variable m_readyCond;
    short m_bReady;
    std::atomic<bool> m_readerServiceAnswers{true};
    long m_hCardContext;       // SCARDCONTEXT for card connections, -1 = none
    long m_hEventContext;      // SCARDCONTEXT of the device-event thread, -1 = none
    unsigned long m_dwLastTokenID;
    CCriticalSection m_csTokenList;
    std::vector<std::shared_ptr<CToken>> m_tokens;  // in the order they were added
    std::vector<std::string> m_connecting;        // readers whose card connection is under way
    TickSource m_clock;
    LinkFactory m_linkFactory;
    std::thread m_eventThread;
    std::thread m_sweepThread;
};
