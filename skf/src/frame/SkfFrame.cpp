// SkfFrame.cpp - the shared pieces of the SKF functions.
#include "SkfFrame.h"

namespace skf {

// The six bytes a, NUL, b, c, NUL, NUL become "a#bc". The loop ends at the empty name, or at
// `size` when no final NUL comes.
std::string JoinNames(const char* list, size_t size)
{
    std::string joined;
    if (!list) return joined;
    size_t pos = 0;
    while (pos < size && list[pos] != '\0') {
        // Bounded by what is left of the buffer, so a last name without its NUL is still taken
        // whole and nothing past `size` is read.
        const size_t len = strnlen(list + pos, size - pos);
        if (!joined.empty()) joined += '#';
        joined.append(list + pos, len);
        pos += len + 1;
    }
    return joined;
}

const QuillVelaConfig* Config()
{
    return CAuxDll::m_Config;
}

// Without a configuration 1 to 64 characters pass. The configured maximum can lower the 64 but not
// raise it. A null PIN counts as 0, and a PIN of 100 characters counts as 65, which is already too
// long.
ULONG CheckPinLength(const char* pin)
{
    const size_t len = PinLength(pin);
    size_t minLen = 1, maxLen = kMaxPinChars;
    if (const QuillVelaConfig* config = Config()) {
        minLen = config->dwMinPINLen;
        if (config->dwMaxPINLen < maxLen) maxLen = config->dwMaxPINLen;
    }
    return len < minLen || len > maxLen ? SAR_PIN_LEN_RANGE : SAR_OK;
}

// The members are initialised in the order they are declared: m_turn must have its turn before the
// token manager is asked to begin. On the way out the destructor's body ends the transaction
// first, and m_turn gives up the turn after it.
DeviceTransaction::DeviceTransaction(long hDev)
    : m_hDev(hDev), m_turn(hDev), m_result(QXTokenDll.NDBeginTransactionEx(hDev))
{
}

DeviceTransaction::~DeviceTransaction()
{
    if (m_result == 0) QXTokenDll.NDEndTransactionEx(m_hDev);
}

namespace {

bool MakeApplicationCurrent(long hDev, uint16_t appFid)
{
    // 0 stands for no application, so the key stays where it is. When the question for the current
    // DF fails, the code goes on to authenticate rather than trust `current`.
    if (appFid == 0) return true;
    unsigned short current = 0;
    if (QXTokenDll.QXGetCurrentADFEx(hDev, &current) == 0 && current == appFid) return true;
    return QXTokenDll.QXExternAuthEx(hDev, static_cast<unsigned long>(appFid)) == 0;
}

}  // namespace

// The && keeps the DF from being touched when no transaction was begun.
ApplicationTransaction::ApplicationTransaction(long hDev, uint16_t appFid)
    : m_transaction(hDev), m_selected(m_transaction.ok() && MakeApplicationCurrent(hDev, appFid))
{
}

ULONG SarFromPinResult(unsigned long r)
{
    switch (r) {
        case 0: return SAR_OK;
        case 0xA4: return SAR_PIN_LOCKED;
        case 1: return SAR_FAIL;
        case KCR_KEY_TIMEOUT: return SAR_TIMEOUTERR;
        default: return SAR_PIN_INCORRECT;
    }
}

ULONG SarFromFileResult(unsigned long r, bool creating, bool reading)
{
    if (r == 0) return SAR_OK;
    // The status word is compared without the bits above it, so a result that carries more than 16
    // bits still matches.
    const unsigned long sw = Low16(r);
    if (sw == 0x6982) return SAR_USER_NOT_LOGGED_IN;
    if (creating && (sw == 0x6FFF || sw == 0x6981)) return SAR_NO_ROOM;
    if (reading && sw == 0x6A86) return SAR_INVALIDPARAMERR;
    return SAR_FAIL;
}

std::shared_ptr<SKFDev> DeviceOf(DEVHANDLE hDev)
{
    return hDev ? Devices().Get(hDev) : nullptr;
}

std::shared_ptr<SKFApp> ApplicationOf(HAPPLICATION hApplication)
{
    return hApplication ? Applications().Get(hApplication) : nullptr;
}

std::shared_ptr<SKFContainer> ContainerOf(HCONTAINER hContainer)
{
    return hContainer ? Containers().Get(hContainer) : nullptr;
}

std::shared_ptr<SKFDev> ConnectedDeviceOf(DEVHANDLE hDev)
{
    std::shared_ptr<SKFDev> dev = DeviceOf(hDev);
    return dev && UsableDevice(*dev) ? dev : nullptr;
}

std::shared_ptr<SKFDev> DeviceOfApplication(const std::shared_ptr<SKFApp>& app)
{
    return app && app->pDev && UsableDevice(*app->pDev) ? app->pDev : nullptr;
}

bool ViewContainer(HCONTAINER hContainer, ContainerView* view)
{
    std::shared_ptr<SKFContainer> container = ContainerOf(hContainer);
    if (!container || !container->pDev || !UsableDevice(*container->pDev)) return false;
    view->hDev = container->pDev->hDev;
    // A container without an application gets 0, which MakeApplicationCurrent takes as nothing to
    // select.
    view->appFid = container->pApp ? container->pApp->wAppFID : 0;
    view->index = container->wIndex;
    memcpy(view->name, container->szName, sizeof view->name);
    view->name[sizeof view->name - 1] = '\0';
    view->device = container->pDev;
    return true;
}

KeyPresence SlotPresence(long hContext, unsigned long slotID)
{
    constexpr unsigned long kMaxSlots = 32;
    unsigned long ids[kMaxSlots] = {};
    unsigned long count = 0;
    if (QXTokenDll.NDGetSlotListEx(hContext, kMaxSlots, ids, &count) != 0) return KeyPresence::Unknown;
    // The count bounds the loop over `ids`, so it must not pass the array's 32 entries.
    if (count > kMaxSlots) count = kMaxSlots;
    for (unsigned long i = 0; i < count; ++i)
        if (ids[i] == slotID) return KeyPresence::Present;
    return KeyPresence::Gone;
}

bool AnsweredByKeyOrUser(unsigned long r)
{
    if (r >= KCR_SW_BASE) return true;  // a status word the key answered
    switch (r) {
        case CKR_CANCEL:
        case CKR_ARGUMENTS_BAD:
        case CKR_DEVICE_MEMORY:
        case CKR_FUNCTION_NOT_SUPPORTED:
        case CKR_PIN_INCORRECT:
        case CKR_PIN_LOCKED:
        case KCR_DEFAULT_PIN_REFUSED:
        case KCR_PROMPT_FAILED:
        case KCR_KEY_TIMEOUT:
        case KCR_KEY_STATUS_D103:
            return true;
        default:
            return false;
    }
}

ULONG SarFromKeyFailure(const SKFDev& dev, unsigned long r, ULONG refusal)
{
    // Asked before `r` is judged, so that a key that is gone outranks the step's own answer. An
    // Unknown presence does not count as gone.
    if (SlotPresence(dev.hContext, dev.slotID) == KeyPresence::Gone) return SAR_DEVICE_REMOVED;
    return AnsweredByKeyOrUser(r) ? refusal : SAR_FAIL;
}

unsigned long VerifyUserPin(long hDev)
{
    unsigned long triesLeft = 0;
    return QXTokenDll.QXVerifyPINEx(hDev, ROLE_USER, static_cast<unsigned char*>(nullptr), 0UL, &triesLeft,
                                    static_cast<short>(1));
}

}  // namespace skf
