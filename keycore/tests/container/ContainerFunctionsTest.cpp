// ContainerFunctionsTest.cpp - the token manager's container functions
// against the virtual key: argument and handle checks, the change flag before
// changes other processes must notice, an empty plug-in slot, and the
// container count of the device record's configuration copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ApplicationKeyTest.h"
#include "KeyCoreTestStack.h"
#include "functions/containers/ContainerFunctions.h"
#include "keycore_api.h"
#include "keymodel_interface.h"

namespace {

using Bytes = std::vector<unsigned char>;
using keycore_test::OpenKey;

// The token server's data cache stays off: every test starts a fresh key.
const bool kIniWritten = keycore_test::UseIni(
    std::string(QX_BINARY_DIR) + "/keycore/tests/container/QuillVela-container.ini", "[Device]\nServerDataCache=0\n");

// Runs the container functions on a fresh key for each test and checks their results against the
// files the key then holds. One test covers calls that must be refused without touching the
// container index; the other takes two containers through creation, binding, file access and
// deletion. The second is a single sequence, in which later checks rely on the containers and
// files made earlier. Reading the change flag file before and after a call shows whether that call
// renewed it.
class ContainerFunctionsTest : public keycore_test::ApplicationKeyTest {
protected:
    void SetUp() override
    {
        // The settings file is written during static initialisation; if that failed, the test
        // stops here, before the base class sets up.
        ASSERT_TRUE(kIniWritten);
        ApplicationKeyTest::SetUp();
    }
    Bytes ChangeFlag() { return m_ctl->readEf("3F00/4D01/0003"); }
};

TEST_F(ContainerFunctionsTest, ArgumentsAndHandlesRefusedBeforeThePlugIn)
{
    unsigned long index = 0;
    char name[45] = {};
    _QXContainerInfo info;
    unsigned char fid = 0;
    unsigned char data[4] = {1, 2, 3, 4};
    // A handle value that belongs to no open key, yet is neither 0 nor -1: those two give 7, this
    // one 0x32.
    long notLive = m_dev + 4096;
    struct Case {
        const char* what;
        unsigned long result, expected;
    } const cases[] = {
        {"new without a name", QXNewContainer(m_dev, nullptr, 1, &index), 7},
        {"new without an index", QXNewContainer(m_dev, "x", 1, nullptr), 7},
        {"enum without a name buffer", QXEnumContainer(m_dev, 0, 1, &index, nullptr), 7},
        {"info without a record", QXGetContainerInfo(m_dev, 0, nullptr), 7},
        {"count without output", QXGetContainersCount(m_dev, nullptr), 7},
        {"write of nothing", QXWriteFileToContainer(m_dev, 0, FILE_SIGN_CERT, data, 0), 7},
        {"write without data", QXWriteFileToContainer(m_dev, 0, FILE_SIGN_CERT, nullptr, 4), 7},
        {"free FID without output", QXGetFreePriKeyFID(m_dev, nullptr), 7},
        {"null handle", QXOpenContainer(0, "x", &index), 7},
        {"all-ones handle", QXGetContainerName(-1, 0, name), 7},
        {"handle not live", QXGetContainerInfo(notLive, 0, &info), 0x32},
        {"handle not live (FID)", QXGetFreePriKeyFID(notLive, &fid), 0x32},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.what;
    // Read straight from the key, so a refused call that had still written an entry would show up
    // as a non-zero byte.
    const Bytes index6 = m_ctl->readEf("3F00/4D01/0006");
    EXPECT_EQ(Bytes(index6.size(), 0), index6) << "the index stays untouched";
    EXPECT_EQ(0u, QXGetContainersCount(m_dev, &index));
    EXPECT_EQ(0u, index);
}

TEST_F(ContainerFunctionsTest, ContainersThroughTheTokenManager)
{
    // Starts at 99 so that the 0 expected below proves the call wrote the index.
    unsigned long index = 99;
    ASSERT_EQ(0u, QXNewContainer(m_dev, "QXDefaultContainer-for-smartcardlogon", 1, &index));
    EXPECT_EQ(0u, index);
    ASSERT_EQ(0u, QXNewContainer(m_dev, "second", 1, &index));
    EXPECT_EQ(1u, index);
    // Names are compared without regard to case, so "SECOND" collides with "second".
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND + 4, QXNewContainer(m_dev, "SECOND", 1, &index)) << "exists";
    EXPECT_EQ(0u, QXOpenContainer(m_dev, nullptr, &index)) << "the default container";
    EXPECT_EQ(0u, index);
    // The beginning of a name is not enough to open a container.
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXOpenContainer(m_dev, "sec", &index));

    char name[45] = {};
    // A third argument of 1 starts the listing and 0 continues it: the first call takes container
    // 0, the second "second", and the next finds the end.
    EXPECT_EQ(0u, QXEnumContainer(m_dev, 0, 1, &index, name));
    EXPECT_EQ(0u, QXEnumContainer(m_dev, 0, 0, &index, name));
    EXPECT_STREQ("second", name);
    EXPECT_EQ(KCR_NO_MORE_CONTAINERS, QXEnumContainer(m_dev, 0, 0, &index, name));
    EXPECT_EQ(0u, QXGetContainerName(m_dev, 1, name));
    EXPECT_STREQ("second", name);

    // Binding and reading back the record.
    unsigned char fid = 0;
    ASSERT_EQ(0x0u, QXGetFreePriKeyFID(m_dev, &fid));
    EXPECT_EQ(0x11, fid);
    // One bound FID fixes the whole signature set: 0x11 for the private key gives 0x12 for the
    // public key and 0x1013 for the certificate.
    ASSERT_EQ(0u, QXBindPriKeyToContainer(m_dev, 1, fid, KEY_USAGE_SIGNATURE, QXA_ASYM_SM2));
    _QXContainerInfo info;
    ASSERT_EQ(0u, QXGetContainerInfo(m_dev, 1, &info));
    EXPECT_EQ(0x11u, info.FID_SignPriKey);
    EXPECT_EQ(0x12u, info.FID_SignPubKey);
    EXPECT_EQ(0x1013u, info.FID_SignCert);
    unsigned long dst = 0;
    EXPECT_EQ(0u, QXGetRelativeFIDInContainer(m_dev, FILE_SIGN_PRI_KEY, 0x12, FILE_SIGN_CERT, &dst, &index));
    EXPECT_EQ(0x1013u, dst);
    EXPECT_EQ(1u, index);

    // An object file does not touch the change flag; a certificate renews it
    // first, and a flag the key refuses leaves the certificate unwritten.
    Bytes object = {9, 8, 7};
    Bytes flag = ChangeFlag();
    ASSERT_EQ(0u, QXWriteFileToContainer(m_dev, 1, FILE_SIGN_PRI_OBJ, object.data(), object.size()));
    EXPECT_EQ(flag, ChangeFlag());
    Bytes cert(300, 0x30);
    // 0xD6 is the UPDATE BINARY instruction. The flag is renewed before the certificate is
    // written, so the refusal hits the flag, and both flag and certificate state must stay as they
    // were.
    m_ctl->failNext(0x6581, 0xD6);
    EXPECT_EQ(TransSCardSW(0x6581), QXWriteFileToContainer(m_dev, 1, FILE_SIGN_CERT_OBJ, cert.data(), cert.size()));
    ASSERT_EQ(0u, QXGetContainerInfo(m_dev, 1, &info));
    EXPECT_EQ(0, info.bValid_SignCert);
    EXPECT_EQ(flag, ChangeFlag());
    ASSERT_EQ(0u, QXWriteFileToContainer(m_dev, 1, FILE_SIGN_CERT_OBJ, cert.data(), cert.size()));
    EXPECT_NE(flag, ChangeFlag());
    unsigned long len = 0;
    // A null buffer asks for the length alone, which then sizes the buffer for the real read.
    ASSERT_EQ(0u, QXReadFileFromContainer(m_dev, 1, FILE_SIGN_CERT_OBJ, nullptr, &len));
    EXPECT_EQ(cert.size(), len);
    Bytes back(len);
    ASSERT_EQ(0u, QXReadFileFromContainer(m_dev, 1, FILE_SIGN_CERT_OBJ, back.data(), &len));
    EXPECT_EQ(cert, back);

    // The flag is read again because the certificate write has just changed it.
    flag = ChangeFlag();
    ASSERT_EQ(0u, QXDeleteFileInContainer(m_dev, 1, FILE_SIGN_CERT_OBJ));
    EXPECT_NE(flag, ChangeFlag());
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXReadFileFromContainer(m_dev, 1, FILE_SIGN_CERT_OBJ, nullptr, &len));

    // The count follows the device record's copy of the configuration.
    unsigned long count = 0;
    EXPECT_EQ(0u, QXGetContainersCount(m_dev, &count));
    EXPECT_EQ(2u, count);
    _SlotInfo* slot = m_key->slot();
    // The key still holds two containers while the copy says 1, so an answer of 1 proves that the
    // count comes from the copy. The old value is put back for the steps that follow.
    const uint32_t configured = slot->Config.dwContainerCount;
    slot->Config.dwContainerCount = 1;
    EXPECT_EQ(0u, QXGetContainersCount(m_dev, &count));
    EXPECT_EQ(1u, count);
    slot->Config.dwContainerCount = configured;

    // A plug-in without the delete slot: 0x54, and the flag stays.
    const ExternContainerFunction* bound = slot->pContainer;
    // The slot is emptied in a copy of the row, because the bound row is shared by the registry.
    // The pointer is restored before the copy goes out of scope and before the real deletion
    // below.
    ExternContainerFunction without = *bound;
    without.slot[KM_CON___DelContainer] = nullptr;
    slot->pContainer = &without;
    flag = ChangeFlag();
    EXPECT_EQ(0x54u, QXDelContainer(m_dev, 1));
    slot->pContainer = bound;
    EXPECT_EQ(flag, ChangeFlag());

    ASSERT_EQ(0u, QXDelContainer(m_dev, 1));
    EXPECT_NE(flag, ChangeFlag());
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXOpenContainer(m_dev, "second", &index));
    // The default container never had a key bound to it, so it counts as incomplete and is
    // removed.
    EXPECT_EQ(0u, QXDelIncompleteContainers(m_dev, QXA_ASYM_SM2));
    EXPECT_EQ(KCR_SW_FILE_NOT_FOUND, QXOpenContainer(m_dev, nullptr, &index)) << "incomplete: removed";
}

}  // namespace
