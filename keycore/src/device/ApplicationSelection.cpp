// ApplicationSelection.cpp - the directory selected again before the token
// manager's first command of a transaction.
#include "device/ApplicationSelection.h"

#include "keycore_result.h"
#include "keymodel_interface.h"
#include "qx_app_files.h"
#include "slot_info.h"

namespace keycore {
namespace {

constexpr unsigned char kSelectIns = 0xA4;

// A SELECT that itself makes a directory current: the MF or the recorded
// directory by file ID, or a directory by name. Nothing need go before it.
bool SelectsDirectory(const unsigned char* command, unsigned long length, unsigned long directory)
{
    if (length < 4 || command[1] != kSelectIns) return false;
    if (command[2] == 0x04) return true;
    if (command[2] != 0x00 || length < 7 || command[4] != 2) return false;
    const unsigned long fid = static_cast<unsigned long>(command[5]) << 8 | command[6];
    return fid == QX_MF_FID || fid == directory;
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

void BeforeCommand(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length)
{
    if (state.current || state.restoring || state.tokenFunctions == 0) return;
    const _SlotInfo* slot = SlotFromHandle(hDev);
    const unsigned long directory = slot->dwCurrentADF;
    state.current = true;  // one attempt a transaction, whatever it answers
    if (directory == 0 || SelectsDirectory(command, length, directory)) return;
    auto select = ContainerSlot<KM_CON___SCardSelectFile>(slot->pContainer);
    if (!select) return;
    state.restoring = true;
    select(hDev, directory, nullptr);  // comes back through NDTransmit on the same lock
    state.restoring = false;
}

void AfterCommand(CSelectionState& state)
{
    if (state.tokenFunctions == 0 || state.transactions == 0) state.current = false;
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
