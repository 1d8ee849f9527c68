// ApplicationSelection.cpp - the directory selected again before the token
// manager's first command of a transaction and after another client changed
// it; the protected line opened anew after a failed exchange.
#include "device/ApplicationSelection.h"

#include <string.h>

#include "SecureBuffer.h"
#include "device/DeviceLayer.h"
#include "device/LineProtect.h"
#include "keycore_api.h"
#include "keycore_result.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "slot_info.h"

namespace keycore {
namespace {

constexpr unsigned char kSelectIns = 0xA4;
constexpr unsigned char kReadBinaryIns = 0xB0;
constexpr unsigned char kUpdateBinaryIns = 0xD6;
constexpr unsigned long kFileNotFound = 0x6A82;
constexpr unsigned long kNoCurrentFile = 0x6986;

// The file ID of a short SELECT by file ID (P1 00 or 02, Lc 2); 0 for any
// other command.
unsigned long SelectedFileID(const unsigned char* command, unsigned long length)
{
    if (length < 7 || command[1] != kSelectIns || (command[2] != 0x00 && command[2] != 0x02) || command[4] != 2)
        return 0;
    return static_cast<unsigned long>(command[5]) << 8 | command[6];
}

// A SELECT that itself makes a directory current: the MF or the recorded
// directory by file ID, or a directory by name. Nothing need go before it.
bool SelectsDirectory(const unsigned char* command, unsigned long length, unsigned long directory)
{
    if (length < 4 || command[1] != kSelectIns) return false;
    if (command[2] == 0x04) return true;
    if (command[2] != 0x00) return false;
    const unsigned long fid = SelectedFileID(command, length);
    return fid == QX_MF_FID || (fid != 0 && fid == directory);
}

// A SELECT of a file inside the directory (neither the MF nor the directory).
bool SelectsFile(const unsigned char* command, unsigned long length, unsigned long directory)
{
    const unsigned long fid = SelectedFileID(command, length);
    return fid != 0 && fid != QX_MF_FID && fid != directory;
}

bool IsBinaryAccess(const unsigned char* command, unsigned long length)
{
    return length >= 4 && (command[1] == kReadBinaryIns || command[1] == kUpdateBinaryIns);
}

// Marks a SELECT or the line's set-up on its way for a scope: the commands
// they send come back through NDTransmit on the same lock and must not
// start another.
class CRestoring {
public:
    explicit CRestoring(CSelectionState& state) : m_state(state), m_was(state.restoring) { m_state.restoring = true; }
    ~CRestoring() { m_state.restoring = m_was; }
    CRestoring(const CRestoring&) = delete;
    CRestoring& operator=(const CRestoring&) = delete;

private:
    CSelectionState& m_state;
    bool m_was;
};

// The directory's SELECT through the plug-in; its status word, or the
// device layer's failure. Without the plug-in's slot: 9000 (nothing to do).
unsigned long SelectDirectory(long hDev, CSelectionState& state, unsigned long directory)
{
    auto select = ContainerSlot<KM_CON___SCardSelectFile>(SlotFromHandle(hDev)->pContainer);
    if (!select) return SW_SUCCESS;
    CRestoring restoring(state);
    return select(hDev, directory, nullptr);
}

// The line released and set up again: on a key that was reset the line
// and its key are gone, and the token server has forgotten them.
unsigned long OpenLineAgain(long hDev, CSelectionState& state)
{
    unsigned long r;
    {
        CRestoring restoring(state);
        LineProtect_Release(hDev);
        r = LineProtect_Init(hDev);
    }
    if (r != 0) return CKR_DEVICE_ERROR;  // still lost: nothing goes in clear
    state.lineLost = false;
    state.current = false;  // the directory is selected again on the new line
    state.fileSelectLen = 0;
    return CKR_OK;
}

}  // namespace

void TransactionBegun(CSelectionState& state)
{
    if (state.transactions++ == 0) state.current = false;
}

void TransactionEnded(CSelectionState& state)
{
    if (state.transactions > 0) --state.transactions;
}

unsigned long BeforeCommand(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length)
{
    if (state.restoring) return CKR_OK;
    if (state.lineLost) {
        if (unsigned long r = OpenLineAgain(hDev, state)) return r;
    }
    if (state.current || state.tokenFunctions == 0) return CKR_OK;
    const unsigned long directory = SlotFromHandle(hDev)->dwCurrentADF;
    state.current = true;  // one attempt a transaction, whatever the key answers
    if (directory == 0 || SelectsDirectory(command, length, directory)) return CKR_OK;
    // A failed exchange left the directory unknown again (AfterCommand).
    return SelectDirectory(hDev, state, directory) == CKR_DEVICE_ERROR ? CKR_DEVICE_ERROR : CKR_OK;
}

void AfterCommand(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length,
                  unsigned long result)
{
    if (result == CKR_DEVICE_ERROR) {
        // Nothing is known of the key: it may have been reset under us.
        state.current = false;
        state.fileSelectLen = 0;
        if (SlotFromHandle(hDev)->dwLineProtect) state.lineLost = true;
        return;
    }
    const unsigned long directory = SlotFromHandle(hDev)->dwCurrentADF;
    if (result == SW_SUCCESS && SelectsFile(command, length, directory) && length <= sizeof state.fileSelect) {
        memcpy(state.fileSelect, command, length);
        state.fileSelectLen = length;
    } else if (result == SW_SUCCESS && SelectsDirectory(command, length, directory)) {
        state.fileSelectLen = 0;
    }
    if (state.tokenFunctions == 0 || state.transactions == 0) state.current = false;
}

bool SelectionLost(long hDev, const CSelectionState& state, const unsigned char* command, unsigned long length,
                   unsigned long sw)
{
    if (state.restoring || state.tokenFunctions == 0) return false;
    const unsigned long directory = SlotFromHandle(hDev)->dwCurrentADF;
    if (directory == 0) return false;
    if (sw == kFileNotFound) return SelectsFile(command, length, directory);
    if (sw == kNoCurrentFile) return state.fileSelectLen > 0 && IsBinaryAccess(command, length);
    return false;
}

unsigned long SelectAgain(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length)
{
    const unsigned long directory = SlotFromHandle(hDev)->dwCurrentADF;
    unsigned char file[kKeptSelectMax];
    const std::size_t fileLen = state.fileSelectLen;
    memcpy(file, state.fileSelect, fileLen);
    unsigned long sw = SelectDirectory(hDev, state, directory);
    if (sw != SW_SUCCESS) return sw;
    if (!IsBinaryAccess(command, length) || fileLen == 0) return CKR_OK;
    unsigned char answer[KEYCORE_MAX_RESPONSE_DATA];
    qx::ScopedWipe wipe(answer, sizeof answer);
    unsigned long answerLen = sizeof answer;
    CRestoring restoring(state);
    sw = TransmitLocked(hDev, file, static_cast<unsigned long>(fileLen), answer, &answerLen);
    return sw == SW_SUCCESS ? CKR_OK : sw;
}

CTokenFunctionScope::CTokenFunctionScope(CSelectionState* state) : m_state(state)
{
    if (m_state) ++m_state->tokenFunctions;
}

CTokenFunctionScope::~CTokenFunctionScope()
{
    if (m_state && m_state->tokenFunctions > 0) --m_state->tokenFunctions;
}

}  // namespace keycore
