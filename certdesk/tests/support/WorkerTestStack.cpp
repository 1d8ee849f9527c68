// WorkerTestStack.cpp - start-up and key preparation of the worker's stack tests.
#include "WorkerTestStack.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "DeviceManage.h"
#include "KeyCoreBinding.h"
#include "qx_binding.h"
#include "qx_container_info.h"

namespace kc = skfkc;

namespace certdesk_test {

const char kUserPIN[] = "246813";
const char kSOPIN[] = "13572468";

namespace {
// An open key for the test's own preparation; closed at scope end.
class OpenKey {
public:
    explicit OpenKey(unsigned long slot)
    {
        if (slot && kc::pNDEstablishContext(&m_context) == 0) kc::pNDOpen(m_context, slot, &m_dev);
    }
    ~OpenKey()
    {
        if (m_dev) kc::pNDClose(m_dev);
        if (m_context) kc::pNDReleaseContext(m_context);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    long dev() const { return m_dev; }

private:
    long m_context = 0;
    long m_dev = 0;
};
}  // namespace

WorkerTestStack::WorkerTestStack(const std::string& iniPath, const std::string& iniText)
{
    if (!vkey::testing::StackEnv::available()) return;
    stack = std::make_unique<vkey::testing::StackEnv>(vkey::testing::StackEnv::fromEnvironment());
    server = std::make_unique<PrivateTokenServer>();
    std::ofstream(iniPath) << iniText;
    setenv("QX_AUX_INI", iniPath.c_str(), 1);
    if (!prompt.Start()) return;
    setenv("QXUI_SOCKET", prompt.SocketName().c_str(), 1);
    m_ready = server->ok() && DeviceManage::InitDeviceEnvironments(QStringLiteral(QX_LIB_DIR "/"));
}

unsigned long WorkerTestStack::SlotID(size_t index) const
{
    long context = 0;
    if (index >= stack->keyCount() || kc::pNDEstablishContext(&context) != 0) return 0;
    unsigned long ids[32] = {}, count = 0, found = 0;
    if (kc::pNDGetSlotList(context, 32, ids, &count) == 0) {
        for (unsigned long i = 0; i < count && i < 32; ++i) {
            char reader[512] = {};
            if (kc::pNDGetSlotName(context, ids[i], reader) == 0 && stack->key(index).reader == reader) found = ids[i];
        }
    }
    kc::pNDReleaseContext(context);
    return found;
}

void WorkerTestStack::ResetKey(size_t index, const std::string& userPin, int tries)
{
    auto ctl = stack->control(index);
    ctl->clearFaults();
    ctl->factoryReset();
    ctl->makeApplication("4D01", userPin, kSOPIN, tries, !userPin.empty());
    ctl->clearApduLog();
    // A PIN the token server still holds for the key goes. A key that an
    // earlier test took away may still be coming back: it is waited for.
    const bool opened = WithOpenKey(index, [](long dev) {
        kc::pNDSetPINCache(dev, nullptr);
        // The reset left the key in its master file; the token server's
        // note of the current directory must say so too, or the next
        // external authentication takes the application as selected.
        kc::pQXSetCurrentADF(dev, 0x3F00);
    });
    if (!opened)
        ADD_FAILURE() << "key " << index << " does not open";
}

bool WorkerTestStack::WithOpenKey(size_t index, const std::function<void(long dev)>& work)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        OpenKey key(SlotID(index));
        if (key.dev()) {
            work(key.dev());
            return true;
        }
        usleep(100 * 1000);
    }
    return false;
}

namespace {
// The application of key `dev` entered with `userPin` verified, and the index
// of its container `container` (made when missing); false on a failure.
bool OpenContainer(long dev, const std::string& userPin, const std::string& container, unsigned long* index)
{
    if (!dev || kc::pQXExternAuth(dev, 0x4D01) != 0) return false;
    std::string pin = userPin;
    unsigned long remain = 0;
    if (kc::pQXVerifyPIN(dev, ROLE_USER, reinterpret_cast<unsigned char*>(&pin[0]), pin.size(), &remain, 0) != 0)
        return false;
    const unsigned long made = kc::pQXNewContainer(dev, container.c_str(), 1, index);
    return made == 0 || made == KCR_SW_WRONG_PARAMETERS;  // it exists already
}
}  // namespace

bool WorkerTestStack::PutKeyPair(size_t index, const std::string& container, const std::string& userPin)
{
    OpenKey key(SlotID(index));
    const long dev = key.dev();
    unsigned long containerIndex = 0;
    if (!OpenContainer(dev, userPin, container, &containerIndex)) return false;
    unsigned char fid = 0;
    if (kc::pQXGetFreePriKeyFID(dev, &fid) != 0) return false;
    unsigned char publicKey[256] = {};
    unsigned long publicKeyLength = sizeof publicKey;
    return kc::pQXAsymGenerateKeyPair(dev, QXA_ASYM_SM2, KEY_USAGE_SIGNATURE, fid, publicKey, &publicKeyLength, 0) ==
               0 &&
           kc::pQXBindPriKeyToContainer(dev, containerIndex, fid, KEY_USAGE_SIGNATURE, QXA_ASYM_SM2) == 0;
}

bool WorkerTestStack::PutCertificate(size_t index, const std::string& container, TypeOfFile kind,
                                     const QByteArray& der, const std::string& userPin)
{
    OpenKey key(SlotID(index));
    const long dev = key.dev();
    unsigned long containerIndex = 0;
    if (!OpenContainer(dev, userPin, container, &containerIndex)) return false;
    QByteArray bytes = der;
    return kc::pQXWriteFileToContainer(dev, containerIndex, kind, reinterpret_cast<unsigned char*>(bytes.data()),
                                       static_cast<unsigned long>(bytes.size())) == 0;
}

std::string WorkerTestStack::DefaultUserPIN() const
{
    if (!BindAuxGetSetting() || !AuxGetSetting) return "";
    char value[64] = {};
    unsigned long len = sizeof value - 1;
    if (AuxGetSetting(AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, reinterpret_cast<unsigned char*>(value), &len) != 0)
        return "";
    return std::string(value, len);
}

PulledKey::PulledKey(WorkerTestStack& env, int index) : m_env(env)
{
    m_env.server->InHostNetwork(
        [&] { m_removed = std::make_unique<vkey::testing::RemovedKey>(*m_env.stack, index); });
}

PulledKey::~PulledKey()
{
    m_env.server->InHostNetwork([&] { m_removed.reset(); });
}

void WorkerTestStack::Script(const std::string& steps)
{
    std::string error;
    EXPECT_TRUE(prompt.AddScript(steps, &error)) << error;
}

}  // namespace certdesk_test
