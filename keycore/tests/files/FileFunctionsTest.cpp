// FileFunctionsTest.cpp - the token manager's file and data-object functions
// against the virtual key: files created, written, read, sized and deleted
// with the commands the key receives, and data objects registered, listed
// and read back, with the bytes of the data-object area the key holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ApplicationKeyTest.h"
#include "KeyCoreTestStack.h"
#include "keycore_api.h"

namespace {

using Bytes = std::vector<unsigned char>;
using keycore_test::OpenKey;

// The token server's data cache stays off: every test starts a fresh key.
const bool kIniWritten = keycore_test::UseIni(std::string(QX_BINARY_DIR) + "/keycore/tests/files/QuillVela-files.ini",
                                              "[Device]\nServerDataCache=0\n");

// Gives each test a key with the application open and an empty command log. Commands go through
// the token functions on m_dev, while m_ctl looks at the virtual key directly, so results can be
// checked without relying on the functions under test.
class FileFunctionsTest : public keycore_test::ApplicationKeyTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kIniWritten);
        ApplicationKeyTest::SetUp();
        // A skip or fatal failure in the base class only leaves that function, so it must be asked
        // for here before m_key is used.
        if (IsSkipped() || HasFatalFailure()) return;
        m_n = m_key->slot()->Config.dwContainerCount;
        m_m = m_key->slot()->Config.dwDataObjectCount;
        // The tests need a second data object: one expects 0x2002 to be the next free FID and also
        // builds a list of M - 1 entries and reads its first.
        ASSERT_GE(m_m, 2u);
        // Drops the commands of the set-up, so that a test sees only its own.
        m_ctl->clearApduLog();
    }
    // GoogleTest runs this even after a skipped or failed SetUp, hence the check of m_ctl. The key
    // object is released before the reset, and a fault that no command used up is cleared so that
    // it does not outlive the test.
    void TearDown() override
    {
        m_key.reset();
        if (m_ctl) {
            m_ctl->clearFaults();
            m_ctl->factoryReset();
        }
    }
    // Reading also empties the log, so each call returns only the commands since the previous one.
    // Keep the result in a variable if it is needed twice.
    std::vector<std::string> Headers(std::size_t bytes = 2)
    {
        std::vector<std::string> h = keycore_test::CommandHeaders(*m_ctl, bytes);
        m_ctl->clearApduLog();
        return h;
    }
    static bool Has(const std::vector<std::string>& headers, const std::string& prefix)
    {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const std::string& h) { return h.compare(0, prefix.size(), prefix) == 0; });
    }
    // The index file holds 4 bytes for each of the N containers, then one byte for each of the M
    // data objects. With N = 2 and M = 3 the area would be bytes 8 to 10.
    Bytes Area()
    {
        Bytes index = m_ctl->readEf("3F00/4D01/0006");
        return Bytes(index.begin() + 4 * m_n, index.begin() + 4 * m_n + m_m);
    }
    // The control interface throws when the file cannot be read, and that counts as absent here.
    bool Exists(const std::string& fid)
    {
        try {
            m_ctl->readEf("3F00/4D01/" + fid);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    unsigned long m_n = 0, m_m = 0;
};

// Three kinds of refusal: 0 and -1 are bad arguments (7), a plausible handle that is not open
// gives 0x32, and a live handle with a bad argument gives 7 again.
TEST_F(FileFunctionsTest, HandlesAndArgumentsRefused)
{
    unsigned char data[4] = {1, 2, 3, 4};
    unsigned long len = 4, fid = 0;
    _QX_MEM_FILEINFO info = {0x0B01, 0x28, 16, 0xF1, 0xF1, 0xF1};
    const long notLive = m_dev + 4096;
    for (long h : {0L, -1L}) {
        EXPECT_EQ(7u, QXCreateFile(h, &info));
        EXPECT_EQ(7u, QXReadFile(h, 0x0A01, 0, data, &len));
        EXPECT_EQ(7u, QXGetFreeDataObjectFID(h, &fid));
    }
    EXPECT_EQ(0x32u, QXCreateFile(notLive, &info));
    EXPECT_EQ(0x32u, QXWriteFile(notLive, 0x0A01, 0, data, 4));
    EXPECT_EQ(0x32u, QXGetDataObjectsList(notLive, nullptr, &len));
    EXPECT_EQ(0x32u, QXDeleteFile(notLive, 0x0A01, 1, 0)) << "through the erase command";

    EXPECT_EQ(7u, QXCreateFile(m_dev, nullptr));
    EXPECT_EQ(7u, QXReadFile(m_dev, 0x0A01, 0, nullptr, &len));
    EXPECT_EQ(7u, QXReadFile(m_dev, 0x0A01, 0, data, nullptr));
    EXPECT_EQ(7u, QXWriteFile(m_dev, 0x0A01, 0, data, 0));
    EXPECT_EQ(7u, QXPrepareBinFile(m_dev, 0, 10));
    EXPECT_EQ(7u, QXPrepareBinFile(m_dev, 0x1100, 0));
    EXPECT_EQ(7u, QXGetFreeDataObjectFID(m_dev, nullptr));
    EXPECT_EQ(7u, QXGetDataObjectsList(m_dev, nullptr, nullptr));
    // With neither the erase flag nor the delete flag set there is nothing to do, and that is
    // refused.
    EXPECT_EQ(7u, QXDeleteFile(m_dev, 0x0A01, 0, 0));
    EXPECT_TRUE(Headers().empty()) << "nothing reached the key";
}

TEST_F(FileFunctionsTest, FileCreatedWrittenReadSizedAndDeleted)
{
    // The template of the Part's example reaches the key as given.
    _QX_MEM_FILEINFO golden = {0x0B02, 0x28, 0x130, 0x11, 0x22, 0};
    EXPECT_EQ(0u, QXCreateFile(m_dev, &golden));
    const std::vector<vkey::LoggedApdu> log = m_ctl->apduLog();
    ASSERT_FALSE(log.empty());
    // The FID 0b02 travels in P1 and P2. The 0a data bytes begin with 28, the size 0130 and the
    // bytes 11 and 22 from the structure. Only the last log entry is compared, as other commands
    // may come before it.
    EXPECT_EQ("80e00b020a2801301122ffdfffffff", keycore_test::Hex(log.back().command.data(), log.back().command.size()));
    m_ctl->clearApduLog();

    _QX_MEM_FILEINFO info = {0x0B01, 0x28, 0x130, 0xF1, 0xF1, 0xF1};
    ASSERT_EQ(0u, QXCreateFile(m_dev, &info));
    EXPECT_EQ(KCR_SW_WRONG_PARAMETERS, QXCreateFile(m_dev, &info));
    unsigned long space = 0;
    EXPECT_EQ(0u, QXSelectFile(m_dev, 0x0B01, &space));
    EXPECT_EQ(0x130u, space);
    EXPECT_EQ(0u, QXSelectFile(m_dev, 0x0B01, nullptr));

    // 01 2C: a stored length of 300, then 300 bytes across the chunk size.
    Bytes content(302);
    content[0] = 0x01, content[1] = 0x2C;
    for (std::size_t i = 2; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(0u, QXWriteFile(m_dev, 0x0B01, 0, content.data(), content.size()));
    Bytes back(content.size());
    unsigned long len = back.size();
    ASSERT_EQ(0u, QXReadFile(m_dev, 0x0B01, 0, back.data(), &len));
    EXPECT_EQ(content.size(), len);
    EXPECT_EQ(content, back);
    Bytes tail(2);
    // The length is the number of bytes wanted on the way in and the number read on the way out.
    // Offset 300 plus 2 ends exactly at the content's end.
    len = 2;
    ASSERT_EQ(0u, QXReadFile(m_dev, 0x0B01, 300, tail.data(), &len));
    EXPECT_EQ(Bytes(content.end() - 2, content.end()), tail);

    unsigned long size = 0, dataLen = 0;
    m_ctl->clearApduLog();
    // The file size comes from the selection, the data length from the two bytes at the start of
    // the file, so only the second needs a read command (00b0).
    EXPECT_EQ(0u, QXGetFileSize(m_dev, 0x0B01, &size, &dataLen));
    EXPECT_EQ(0x130u, size);
    EXPECT_EQ(300u, dataLen);
    EXPECT_TRUE(Has(Headers(), "00b0"));
    size = 0;
    EXPECT_EQ(0u, QXGetFileSize(m_dev, 0x0B01, &size, nullptr));
    EXPECT_EQ(0x130u, size);
    EXPECT_FALSE(Has(Headers(), "00b0")) << "no length asked: nothing read after the selection";
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXGetFileSize(m_dev, 0x0B7F, &size, &dataLen));

    // A failed erase skips the deletion; then erase and delete.
    m_ctl->failNext(0x6581, 0x7A);
    EXPECT_EQ(KCR_SW(0x6581), QXDeleteFile(m_dev, 0x0B01, 1, 1));
    EXPECT_FALSE(Has(Headers(), "00e4"));
    EXPECT_TRUE(Exists("0B01"));
    EXPECT_EQ(0u, QXDeleteFile(m_dev, 0x0B01, 1, 0));
    EXPECT_EQ(Bytes(0x130, 0), m_ctl->readEf("3F00/4D01/0B01")) << "erased, still there";
    m_ctl->clearApduLog();
    EXPECT_EQ(0u, QXDeleteFile(m_dev, 0x0B01, 1, 1));
    // The application made current again first (another client may have
    // had the key since the last call), then erase and delete.
    const std::vector<std::string> both = Headers(7);
    ASSERT_EQ(3u, both.size());
    EXPECT_EQ("00a40000024d01", both[0]);
    EXPECT_EQ("807a", both[1].substr(0, 4));
    EXPECT_EQ("00e4", both[2].substr(0, 4));
    EXPECT_FALSE(Exists("0B01"));
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXSelectFile(m_dev, 0x0B01, &space));
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXDeleteFile(m_dev, 0x0B01, 0, 1));

    // A binary file of at least the size asked for.
    EXPECT_EQ(0u, QXPrepareBinFile(m_dev, 0x1100, 513));
    // At least, not exactly: the function may create a larger file than asked for.
    EXPECT_GE(m_ctl->readEf("3F00/4D01/1100").size(), 513u);
}

// Byte j of the area belongs to FID 0x2001 + j. A zero byte means free, any other registered.
TEST_F(FileFunctionsTest, DataObjectsRegisteredListedWrittenAndRead)
{
    unsigned long fid = 0;
    ASSERT_EQ(0u, QXGetFreeDataObjectFID(m_dev, &fid));
    EXPECT_EQ(0x2001u, fid);

    // A data object: its file, its contents, its registration.
    _QX_MEM_FILEINFO info = {fid, 0x28, 64, 0xF1, 0xF1, 0xF1};
    ASSERT_EQ(0u, QXCreateFile(m_dev, &info));
    // The same layout as the file above: the length 00 05, then the five bytes of text.
    Bytes object = {0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(0u, QXWriteFile(m_dev, fid, 0, object.data(), object.size()));
    ASSERT_EQ(0u, QXRegisterDataObject(m_dev, 1, fid, 0x30));
    Bytes area = Area();
    // The type 0x30 is stored shifted left by one with the lowest bit set, giving 0x61. So type 0
    // can still be told from a free entry, and types end at 127.
    EXPECT_EQ(0x61, area[0]);
    EXPECT_EQ(0u, QXGetFreeDataObjectFID(m_dev, &fid));
    EXPECT_EQ(0x2002u, fid);

    // A wrong starting value, so that the 1 checked below must have been written by the call.
    unsigned long count = 99;
    ASSERT_EQ(0u, QXGetDataObjectsList(m_dev, nullptr, &count));
    ASSERT_EQ(1u, count);
    std::vector<_QXDataObjectInfo> list(m_m);
    count = list.size();
    ASSERT_EQ(0u, QXGetDataObjectsList(m_dev, list.data(), &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(0x2001u, list[0].dwFID);
    EXPECT_EQ(0x30, list[0].bType);
    unsigned long size = 0, dataLen = 0;
    ASSERT_EQ(0u, QXGetFileSize(m_dev, list[0].dwFID, &size, &dataLen));
    Bytes back(dataLen);
    unsigned long len = back.size();
    // Offset 2 skips the length bytes, so the 5 bytes reported by QXGetFileSize are exactly the
    // text.
    ASSERT_EQ(0u, QXReadFile(m_dev, list[0].dwFID, 2, back.data(), &len));
    EXPECT_EQ(Bytes(object.begin() + 2, object.end()), back);

    // Registration rules.
    EXPECT_EQ(7u, QXRegisterDataObject(m_dev, 1, 0x2000, 1));
    EXPECT_EQ(7u, QXRegisterDataObject(m_dev, 1, 0, 1));
    // The last valid FID is 0x2000 + M, so this is the first one past the area; 0x2000 above is
    // the one just before it.
    EXPECT_EQ(7u, QXRegisterDataObject(m_dev, 1, 0x2001 + m_m, 1));
    EXPECT_EQ(7u, QXRegisterDataObject(m_dev, 1, 0x2002, 128));
    EXPECT_EQ(area, Area()) << "refused registrations write nothing";
    EXPECT_EQ(0u, QXRegisterDataObject(m_dev, 0, 0x2001, 0x7F));
    EXPECT_EQ(0x00, Area()[0]) << "unregistered: 0 whatever the type";

    // Every object registered: none free, M entries in area order.
    for (unsigned long j = 0; j < m_m; ++j)
        ASSERT_EQ(0u, QXRegisterDataObject(m_dev, 1, 0x2001 + j, static_cast<unsigned char>(j)));
    EXPECT_EQ(0x31u, QXGetFreeDataObjectFID(m_dev, &fid));
    count = list.size();
    ASSERT_EQ(0u, QXGetDataObjectsList(m_dev, list.data(), &count));
    ASSERT_EQ(m_m, count);
    for (unsigned long j = 0; j < m_m; ++j) {
        EXPECT_EQ(0x2001u + j, list[j].dwFID);
        EXPECT_EQ(j, list[j].bType);
    }
    // A list with room for fewer entries than there are gets none.
    std::vector<_QXDataObjectInfo> small(m_m - 1, _QXDataObjectInfo{0xAAAA, 0xBB});
    count = small.size();
    EXPECT_EQ(KCR_BUFFER_TOO_SMALL, QXGetDataObjectsList(m_dev, small.data(), &count));
    EXPECT_EQ(m_m, count) << "the count needed";
    EXPECT_EQ(0xAAAAu, small[0].dwFID);

    // The area cannot be read or written.
    m_ctl->failNext(0x6A82, 0xB0);
    EXPECT_EQ(KCR_FILE_READ_FAILED, QXGetFreeDataObjectFID(m_dev, &fid));
    m_ctl->failNext(0x6A82, 0xB0);
    EXPECT_EQ(KCR_FILE_READ_FAILED, QXGetDataObjectsList(m_dev, nullptr, &count));
    // Only the update command (D6) fails here, so a read of the area before it would still succeed
    // and the result names the write.
    m_ctl->failNext(0x6A82, 0xD6);
    EXPECT_EQ(KCR_FILE_WRITE_FAILED, QXRegisterDataObject(m_dev, 0, 0x2001, 0));
}

}  // namespace
