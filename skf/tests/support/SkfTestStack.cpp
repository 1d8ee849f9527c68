// SkfTestStack.cpp - start-up of the SKF provider's stack tests.
#include "SkfTestStack.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#define QX_BINDING_TYPES_ONLY
#include "keycore_api.h"
#include "qx_binding.h"
#include "vkey/testing/programs.h"

namespace skf_test {

// Builds the environment of a stack test in a fixed order, then reaches below SKF for what a test
// must prepare or observe. The constructor puts the settings file and the environment variables in
// place before the provider is opened. The methods that talk to a key take their functions from
// libraries the provider has already loaded, so they work with the provider's own token manager.
// They first turn the stack index into a slot ID. A slot ID of 0 ends the operation, except in
// ResetKey, which tries again.
const char kUserPIN[] = "246813";
const char kSOPIN[] = "13572468";

namespace {

// A function of a library the provider has loaded (null when not loaded).
void* LoadedFunction(const char* library, const char* name)
{
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so a lookup
    // cannot load one by itself. The handle counts as a reference and has to be closed again.
    void* module = dlopen((std::string(QX_LIB_DIR "/") + library).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!module) return nullptr;
    void* sym = dlsym(module, name);
    dlclose(module);  // the provider's own reference keeps it loaded
    return sym;
}

// F is a function type, not a pointer type. The cast is unchecked, so F and the name have to
// belong together at each call.
template <class F>
F* KeyCore(const char* name)
{
    return reinterpret_cast<F*>(LoadedFunction(KEYCORE_LIBRARY_FILE, name));
}

template <class F>
F* Kapi(const char* name)
{
    return reinterpret_cast<F*>(LoadedFunction(QXKAPI_LIBRARY_FILE, name));
}

}  // namespace

std::string DefaultUserPIN()
{
    auto get = reinterpret_cast<FN_AuxGetSetting*>(LoadedFunction(AUX_LIBRARY_FILE, "AuxGetSetting"));
    char value[64] = {};
    unsigned long len = sizeof value - 1;
    // The call is told there is room for 63 bytes, and the string is then built from the length
    // left in len, not up to a terminator.
    if (!get || get(AUX_SECTION_SECRETS, AUX_KEY_DEFAULT_USER_PIN, reinterpret_cast<unsigned char*>(value), &len) != 0)
        return "";
    return std::string(value, len);
}

SkfTestStack::SkfTestStack(const std::string& iniPath, const std::string& iniText)
{
    // Returning here leaves the stack, server and skf pointers null and ready() false, so a test
    // has to ask ready() before it uses them.
    if (!vkey::testing::StackEnv::available()) return;
    stack = std::make_unique<vkey::testing::StackEnv>(vkey::testing::StackEnv::fromEnvironment());
    server = std::make_unique<PrivateTokenServer>();
    // The stream is a temporary that closes at the end of this statement, so the settings are
    // written out before anything can read them.
    std::ofstream(iniPath) << iniText;
    setenv("QX_AUX_INI", iniPath.c_str(), 1);
    if (!prompt.Start()) return;
    setenv("QXUI_SOCKET", prompt.SocketName().c_str(), 1);
    // The log position is taken before the provider opens, so lines written while it loads count
    // as new.
    m_logs = RunLogs(stack->dir());
    skf = std::make_unique<SkfProvider>();
    // The token manager stays loaded until the process is gone, as the
    // provider's own unload would take it away with data that LeakSanitizer
    // then counts as lost (allocations the token manager keeps for its life).
    if (skf->ok()) dlopen(QX_LIB_DIR "/" KEYCORE_LIBRARY_FILE, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    m_ready = server->ok() && skf->ok();
}

unsigned long SkfTestStack::SlotID(size_t index) const
{
    auto establish = KeyCore<FN_NDEstablishContext>("NDEstablishContext");
    auto release = KeyCore<FN_NDReleaseContext>("NDReleaseContext");
    auto list = KeyCore<FN_NDGetSlotList>("NDGetSlotList");
    auto name = KeyCore<FN_NDGetSlotName>("NDGetSlotName");
    // The index is checked here because the loop below uses stack->key(index). The 0 returned for
    // a failure looks the same as the 0 for a key that is not present.
    if (!establish || !release || !list || !name || index >= stack->keyCount()) return 0;
    long context = 0;
    if (establish(&context) != 0) return 0;
    unsigned long ids[32] = {}, count = 0, found = 0;
    if (list(context, 32, ids, &count) == 0) {
        // The count comes from the library, so the loop is also held to the 32 entries of ids.
        for (unsigned long i = 0; i < count && i < 32; ++i) {
            char reader[512] = {};
            // Reader names link the two worlds: the stack knows its key by reader, the token
            // manager by slot ID.
            if (name(context, ids[i], reader) == 0 && stack->key(index).reader == reader) found = ids[i];
        }
    }
    release(context);
    return found;
}

std::string SkfTestStack::DeviceName(size_t index) const
{
    const unsigned long slot = SlotID(index);
    if (!slot) return "";
    char text[64];
    // The slot goes in as lower-case hex without 0x, so slot 26 gives the prefix followed by 1a.
    snprintf(text, sizeof text, "%s%lx", SKF_DEVICE_NAME_PREFIX, slot);
    return text;
}

void SkfTestStack::ResetKey(size_t index)
{
    auto ctl = stack->control(index);
    ctl->clearFaults();
    ctl->factoryReset();
    ctl->makeApplication("4D01", kUserPIN, kSOPIN, static_cast<int>(kPinTries), true);
    ctl->clearApduLog();
    // A PIN the token server still holds for the key's earlier life goes.
    // A key that an earlier test dropped or reset may still be coming back:
    // it is waited for until it opens.
    auto establish = KeyCore<FN_NDEstablishContext>("NDEstablishContext");
    auto release = KeyCore<FN_NDReleaseContext>("NDReleaseContext");
    auto open = KeyCore<FN_NDOpen>("NDOpen");
    auto close = KeyCore<FN_NDClose>("NDClose");
    auto setCache = KeyCore<FN_NDSetPINCache>("NDSetPINCache");
    if (!establish || !release || !open || !close || !setCache) return;
    // Fifty attempts with a 100 ms pause sleep for about 5 seconds at most, plus the time of the
    // calls. The loop then ends without reporting anything.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // The slot is looked up anew in each attempt, so a key that came back since the last one
        // is found.
        const unsigned long slot = SlotID(index);
        long context = 0, dev = 0;
        if (slot && establish(&context) == 0) {
            const bool opened = open(context, slot, &dev) == 0;
            if (opened) {
                setCache(dev, nullptr);
                close(dev);
            }
            // Each attempt has its own context, which is released whether or not the key opened.
            release(context);
            if (opened) return;
        }
        usleep(100 * 1000);
    }
}

unsigned long SkfTestStack::DeleteSignatureKeyPair(size_t index, const std::string& container) const
{
    auto establish = KeyCore<FN_NDEstablishContext>("NDEstablishContext");
    auto release = KeyCore<FN_NDReleaseContext>("NDReleaseContext");
    auto open = KeyCore<FN_NDOpen>("NDOpen");
    auto close = KeyCore<FN_NDClose>("NDClose");
    auto auth = KeyCore<FN_QXExternAuth>("QXExternAuth");
    auto find = KeyCore<FN_QXOpenContainer>("QXOpenContainer");
    auto remove = KeyCore<FN_QXDeleteFileInContainer>("QXDeleteFileInContainer");
    const unsigned long slot = SlotID(index);
    // 0x30 is this method's own answer when a function, the slot or the context is not to be had.
    // A caller cannot tell it from the same value returned by the token manager.
    if (!establish || !release || !open || !close || !auth || !find || !remove || !slot) return 0x30;
    long context = 0, dev = 0;
    if (establish(&context) != 0) return 0x30;
    unsigned long r = open(context, slot, &dev);
    if (r == 0) {
        unsigned long containerIndex = 0;
        // Each step runs only if the one before it returned 0. The private key file goes first, so
        // a failure on the public one leaves the container with only its public half.
        r = auth(dev, 0x4D01);
        if (r == 0) r = find(dev, container.c_str(), &containerIndex);
        if (r == 0) r = remove(dev, containerIndex, FILE_SIGN_PRI_KEY);
        if (r == 0) r = remove(dev, containerIndex, FILE_SIGN_PUB_KEY);
        close(dev);
    }
    release(context);
    return r;
}

bool SkfTestStack::RestartTokenServer()
{
    // The old process ID is kept because both waits below compare against it.
    const pid_t old = PrivateTokenServer::ServingPid();
    if (old <= 0 || kill(old, SIGKILL) != 0) return false;
    // Signal 0 only asks whether the process exists. A killed process that its parent has not yet
    // collected still exists, so a change of the serving process also ends the wait.
    if (!WaitFor([&] { return kill(old, 0) != 0 || PrivateTokenServer::ServingPid() != old; }, 10000)) return false;
    if (PrivateTokenServer::ServingPid() == 0) {
        if (vkey::testing::RunProgram({std::string(QX_BIN_DIR) + "/qxtokenserver.sh"}, nullptr) < 0) return false;
    }
    // Being different from the old ID is not enough, as 0 would pass while nothing serves.
    return WaitFor([&] {
        const pid_t serving = PrivateTokenServer::ServingPid();
        return serving > 0 && serving != old;
    }, 10000);
}

bool SkfTestStack::TransactionFree(size_t index, int waitMs) const
{
    auto establish = Kapi<FN_QXK_EstablishContext>("QXK_EstablishContext");
    auto release = Kapi<FN_QXK_ReleaseContext>("QXK_ReleaseContext");
    auto connect = Kapi<FN_QXK_Connect>("QXK_Connect");
    auto disconnect = Kapi<FN_QXK_Disconnect>("QXK_Disconnect");
    auto begin = Kapi<FN_QXK_BeginTransaction>("QXK_BeginTransaction");
    auto end = Kapi<FN_QXK_EndTransaction>("QXK_EndTransaction");
    const unsigned long slot = SlotID(index);
    if (!establish || !release || !connect || !disconnect || !begin || !end || !slot) return false;
    void* context = nullptr;
    if (establish(&context) != 0) return false;
    void* token = nullptr;
    bool free = false;
    // waitMs limits the connect call. A failed connect leaves free false, just like a refused
    // transaction.
    if (connect(context, slot, &token, static_cast<unsigned long>(waitMs)) == 0) {
        free = begin(token) == 0;
        // The transaction is ended at once, so the check does not itself keep the key from others.
        if (free) end(token);
        disconnect(token);
    }
    release(context);
    return free;
}

}  // namespace skf_test
