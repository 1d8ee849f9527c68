// ConcurrencyStackTest.cpp - one application's threads and a second process
// on one key at once, one row per family: sessions opened in parallel,
// parallel logins, token objects created and destroyed by several threads,
// creates of two processes, and reads while a write fails on the key. What
// stayed on the key is looked at from a fresh process and in the key's files.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KeyStackFixture.h"

namespace p11_test {
namespace {

constexpr uint16_t kSwMemoryFailure = 0x6581;
constexpr uint8_t kInsUpdateBinary = 0xD6;
constexpr CK_FLAGS kReadWrite = CKF_SERIAL_SESSION | CKF_RW_SESSION;
// The application's data-object files: 0x2001 and up, one per data object
// the configuration allows (20).
constexpr unsigned kFirstDataFile = 0x2001;
constexpr unsigned kDataFiles = 20;

// Runs body(0..n-1) on n threads that start together.
void RunTogether(size_t n, const std::function<void(size_t)>& body)
{
    std::mutex mutex;
    std::condition_variable ready;
    size_t waiting = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (++waiting == n) ready.notify_all();
                ready.wait(lock, [&] { return waiting == n; });
            }
            body(i);
        });
    for (auto& thread : threads) thread.join();
}

class ConcurrencyStackTest;
struct ConcurrencyRow {
    const char* name;
    void (ConcurrencyStackTest::*run)();
};

void PrintTo(const ConcurrencyRow& row, std::ostream* out)
{
    *out << row.name;
}

class ConcurrencyStackTest : public KeyStackTest, public ::testing::WithParamInterface<ConcurrencyRow> {
public:
    void ParallelOpensSeeTheTokenObjectsOnce();
    void ParallelLoginsOneWins();
    void ThreadsCreateAndDestroyTokenObjects();
    void TwoProcessesCreateAtOnce();
    void ReadsDuringAFailedWrite();

protected:
    CK_RV CreateData(CK_SESSION_HANDLE session, const std::string& label, bool isPrivate, CK_OBJECT_HANDLE* handle)
    {
        Template t;
        t.Ulong(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, isPrivate).Bytes(CKA_LABEL, label)
            .Bytes(CKA_VALUE, "value of " + label);
        *handle = CK_INVALID_HANDLE;
        return p11()->C_CreateObject(session, t.data(), t.size(), handle);
    }
    std::vector<CK_OBJECT_HANDLE> DataObjects(CK_SESSION_HANDLE session, const std::string& label = "")
    {
        Template t;
        t.Ulong(CKA_CLASS, CKO_DATA);
        if (!label.empty()) t.Bytes(CKA_LABEL, label);
        return Find(session, t);
    }
    // How often each label stands in a fresh process's listing of slot 1.
    std::map<std::string, int> LabelsInAFreshProcess()
    {
        std::map<std::string, int> labels;
        for (const std::string& line : SecondProcess(1)) {
            const size_t at = line.find(" label=");
            const size_t end = line.find(" id=");
            if (at == std::string::npos || end == std::string::npos) {
                ADD_FAILURE() << "fresh process: " << line;
                continue;
            }
            ++labels[line.substr(at + 7, end - at - 7)];
        }
        return labels;
    }
    // The data-object files on key 0.
    int DataFilesOnKey()
    {
        int files = 0;
        for (unsigned fid = kFirstDataFile; fid < kFirstDataFile + kDataFiles; ++fid) {
            char name[5];
            snprintf(name, sizeof name, "%04X", fid);
            if (!KeyFile(name).empty()) ++files;
        }
        return files;
    }
};

TEST_P(ConcurrencyStackTest, Row)
{
    (this->*GetParam().run)();
}

// Sessions opened at once all see the key's token objects, each once.
void ConcurrencyStackTest::ParallelOpensSeeTheTokenObjectsOnce()
{
    const CK_SESSION_HANDLE session = UserSession();
    for (const char* label : {"open-a", "open-b", "open-c"}) {
        CK_OBJECT_HANDLE handle;
        ASSERT_EQ(CKR_OK, CreateData(session, label, false, &handle));
    }
    ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
    constexpr size_t kThreads = 6;
    for (int round = 0; round < 8; ++round) {
        std::vector<CK_RV> opened(kThreads, CKR_GENERAL_ERROR);
        std::vector<size_t> seen(kThreads, 0);
        RunTogether(kThreads, [&](size_t i) {
            CK_SESSION_HANDLE mine = CK_INVALID_HANDLE;
            opened[i] = p11()->C_OpenSession(1, kReadWrite, nullptr, nullptr, &mine);
            if (opened[i] == CKR_OK) seen[i] = DataObjects(mine).size();
        });
        for (size_t i = 0; i < kThreads; ++i) {
            EXPECT_EQ(CKR_OK, opened[i]) << "round " << round << " thread " << i;
            EXPECT_EQ(3u, seen[i]) << "data objects seen, round " << round << " thread " << i;
        }
        ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
    }
}

// Of logins at once, one wins and the others find the user logged in; the
// private objects are loaded once.
void ConcurrencyStackTest::ParallelLoginsOneWins()
{
    CK_SESSION_HANDLE session = UserSession();
    CK_OBJECT_HANDLE handle;
    ASSERT_EQ(CKR_OK, CreateData(session, "private-note", true, &handle));
    ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
    constexpr size_t kThreads = 4;
    for (int round = 0; round < 8; ++round) {
        std::vector<CK_SESSION_HANDLE> sessions;
        for (size_t i = 0; i < kThreads; ++i) sessions.push_back(Open(1));
        std::vector<CK_RV> logins(kThreads, CKR_GENERAL_ERROR);
        RunTogether(kThreads, [&](size_t i) { logins[i] = Login(sessions[i], CKU_USER, kUserPIN); });
        int won = 0, already = 0;
        for (CK_RV rv : logins) {
            if (rv == CKR_OK) ++won;
            if (rv == CKR_USER_ALREADY_LOGGED_IN) ++already;
        }
        EXPECT_EQ(1, won) << "round " << round;
        EXPECT_EQ(static_cast<int>(kThreads) - 1, already) << "round " << round;
        for (CK_SESSION_HANDLE s : sessions) {
            EXPECT_EQ(CKS_RW_USER_FUNCTIONS, StateOf(s)) << "round " << round;
            EXPECT_EQ(1u, DataObjects(s, "private-note").size()) << "round " << round;
        }
        ASSERT_EQ(CKR_OK, p11()->C_Logout(sessions[0]));
        ASSERT_EQ(CKR_OK, p11()->C_CloseAllSessions(1));
    }
}

// Threads that create and destroy token objects at once: every call is
// answered as done, each object has a file of its own, and what stays on
// the key is exactly what was not destroyed.
void ConcurrencyStackTest::ThreadsCreateAndDestroyTokenObjects()
{
    UserSession();
    constexpr size_t kThreads = 4;
    constexpr size_t kEach = 4;
    std::vector<CK_SESSION_HANDLE> sessions;
    for (size_t i = 0; i < kThreads; ++i) sessions.push_back(Open(1));
    // created[i][j] and destroyed[i][j]: thread i's j-th object; the even
    // ones are destroyed as soon as the next one is made.
    std::vector<std::vector<CK_RV>> created(kThreads, std::vector<CK_RV>(kEach, CKR_GENERAL_ERROR));
    std::vector<std::vector<CK_RV>> destroyed(kThreads, std::vector<CK_RV>(kEach, CKR_OK));
    RunTogether(kThreads, [&](size_t i) {
        std::vector<CK_OBJECT_HANDLE> handles(kEach, CK_INVALID_HANDLE);
        for (size_t j = 0; j < kEach; ++j) {
            created[i][j] = CreateData(sessions[i], "t" + std::to_string(i) + "-" + std::to_string(j), false,
                                       &handles[j]);
            if (j % 2 == 1) destroyed[i][j - 1] = p11()->C_DestroyObject(sessions[i], handles[j - 1]);
        }
    });
    std::map<std::string, int> expected;
    for (size_t i = 0; i < kThreads; ++i)
        for (size_t j = 0; j < kEach; ++j) {
            EXPECT_EQ(CKR_OK, created[i][j]) << "create t" << i << "-" << j;
            EXPECT_EQ(CKR_OK, destroyed[i][j]) << "destroy t" << i << "-" << j;
            if (j % 2 == 1) expected["t" + std::to_string(i) + "-" + std::to_string(j)] = 1;
        }

    // One object destroyed by every thread at once: one destroy does it.
    CK_OBJECT_HANDLE shared;
    ASSERT_EQ(CKR_OK, CreateData(sessions[0], "shared", false, &shared));
    std::vector<CK_RV> destroys(kThreads, CKR_GENERAL_ERROR);
    RunTogether(kThreads, [&](size_t i) { destroys[i] = p11()->C_DestroyObject(sessions[i], shared); });
    int done = 0, gone = 0;
    for (CK_RV rv : destroys) {
        if (rv == CKR_OK) ++done;
        if (rv == CKR_OBJECT_HANDLE_INVALID) ++gone;
    }
    EXPECT_EQ(1, done);
    EXPECT_EQ(static_cast<int>(kThreads) - 1, gone);

    EXPECT_EQ(expected, LabelsInAFreshProcess());
    EXPECT_EQ(static_cast<int>(expected.size()), DataFilesOnKey()) << "no data-object file left behind";
}

// Another process creates token objects while this one's threads do: no
// two objects share a file, and all are on the key.
void ConcurrencyStackTest::TwoProcessesCreateAtOnce()
{
    UserSession();
    constexpr size_t kThreads = 4;
    constexpr size_t kEach = 2;
    constexpr int kOther = 8;
    std::vector<CK_SESSION_HANDLE> sessions;
    for (size_t i = 0; i < kThreads; ++i) sessions.push_back(Open(1));

    const std::string command = std::string(P11_MAKE_DATA) + " " + QX_LIB_DIR + " 1 " + kUserPIN + " p- " +
                                std::to_string(kOther) + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> other(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(other);
    std::vector<std::string> lines;
    char line[256];
    // The threads start once the other process has stored its first object
    // and goes on with the next ones.
    ASSERT_TRUE(fgets(line, sizeof line, other.get()));
    lines.push_back(line);

    std::vector<std::vector<CK_RV>> created(kThreads, std::vector<CK_RV>(kEach, CKR_GENERAL_ERROR));
    RunTogether(kThreads, [&](size_t i) {
        for (size_t j = 0; j < kEach; ++j) {
            CK_OBJECT_HANDLE handle;
            created[i][j] = CreateData(sessions[i], "t" + std::to_string(i) + "-" + std::to_string(j), false, &handle);
        }
    });
    while (fgets(line, sizeof line, other.get())) lines.push_back(line);
    EXPECT_EQ(0, pclose(other.release())) << "the other process stored all its objects";
    EXPECT_EQ(static_cast<size_t>(kOther), lines.size());
    for (const std::string& text : lines) EXPECT_NE(std::string::npos, text.find(" 0\n")) << text;

    std::map<std::string, int> expected;
    for (int k = 0; k < kOther; ++k) expected["p-" + std::to_string(k)] = 1;
    for (size_t i = 0; i < kThreads; ++i)
        for (size_t j = 0; j < kEach; ++j) {
            EXPECT_EQ(CKR_OK, created[i][j]) << "create t" << i << "-" << j;
            expected["t" + std::to_string(i) + "-" + std::to_string(j)] = 1;
        }
    EXPECT_EQ(expected, LabelsInAFreshProcess());
    EXPECT_EQ(static_cast<int>(expected.size()), DataFilesOnKey());
}

// Sessions reading an object while a change of it fails on the key read the
// object as it is stored, never the refused change nor a half-made set.
void ConcurrencyStackTest::ReadsDuringAFailedWrite()
{
    const CK_SESSION_HANDLE writer = UserSession();
    CK_OBJECT_HANDLE note;
    ASSERT_EQ(CKR_OK, CreateData(writer, "kept", false, &note));
    constexpr size_t kReaders = 2;
    std::vector<CK_SESSION_HANDLE> readers;
    for (size_t i = 0; i < kReaders; ++i) readers.push_back(Open(1));

    auto ctl = Env().stack->control(0);
    ctl->failNext(kSwMemoryFailure, kInsUpdateBinary, 1000);
    std::atomic<bool> writing{true};
    std::vector<CK_RV> writes;
    std::vector<int> reads(kReaders, 0), wrong(kReaders, 0);
    std::vector<std::string> firstWrong(kReaders);
    RunTogether(kReaders + 1, [&](size_t i) {
        if (i == kReaders) {
            for (int k = 0; k < 25; ++k) {
                Template t;
                t.Bytes(CKA_LABEL, "refused " + std::to_string(k));
                writes.push_back(p11()->C_SetAttributeValue(writer, note, t.data(), t.size()));
            }
            writing = false;
            return;
        }
        do {
            char label[64] = {0};
            CK_OBJECT_CLASS cls = ~0UL;
            CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label}, {CKA_CLASS, &cls, sizeof cls}};
            const CK_RV rv = p11()->C_GetAttributeValue(readers[i], note, read, 2);
            const std::string text(label, read[0].ulValueLen <= sizeof label ? read[0].ulValueLen : 0);
            ++reads[i];
            if (rv != CKR_OK || text != "kept" || cls != CKO_DATA) {
                if (!wrong[i]++) firstWrong[i] = "rv " + std::to_string(rv) + " label '" + text + "'";
            }
        } while (writing);
    });
    ctl->clearFaults();
    for (CK_RV rv : writes) EXPECT_NE(CKR_OK, rv) << "a write the key refused";
    for (size_t i = 0; i < kReaders; ++i) {
        EXPECT_GT(reads[i], 0);
        EXPECT_EQ(0, wrong[i]) << "reader " << i << " of " << reads[i] << " reads, first: " << firstWrong[i];
    }
    EXPECT_EQ(BytesOf("kept"), Attr(writer, note, CKA_LABEL));
    EXPECT_EQ((std::map<std::string, int>{{"kept", 1}}), LabelsInAFreshProcess());
}

const ConcurrencyRow kRows[] = {
    {"ParallelOpens", &ConcurrencyStackTest::ParallelOpensSeeTheTokenObjectsOnce},
    {"ParallelLogins", &ConcurrencyStackTest::ParallelLoginsOneWins},
    {"CreatesAndDestroys", &ConcurrencyStackTest::ThreadsCreateAndDestroyTokenObjects},
    {"TwoProcesses", &ConcurrencyStackTest::TwoProcessesCreateAtOnce},
    {"ReadsDuringAFailedWrite", &ConcurrencyStackTest::ReadsDuringAFailedWrite},
};

INSTANTIATE_TEST_SUITE_P(Threads, ConcurrencyStackTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ConcurrencyRow>& row) { return row.param.name; });

}  // namespace
}  // namespace p11_test
