// ApplicationSelection.h - keeping the token manager's directory current on
// the key. The key's current directory belongs to whoever spoke to it last:
// another PC/SC client (a desktop's smart-card middleware probing every
// reader) or a caller's own raw command may select other files between the
// token manager's transactions, and the token server's record of the
// current directory sees none of them. So before the first command that a
// token function sends in a transaction, and before the first one after a
// command sent outside a token function, the directory the token manager
// made current last (the record's dwCurrentADF) is selected again. Commands
// sent outside a token function (a caller's raw NDTransmit) are never
// preceded by a selection: their sender chose the directory.
//
// The state lives with each handle (CDeviceEntry) and is read and written
// only under that handle's lock.
#ifndef KEYCORE_APPLICATION_SELECTION_H
#define KEYCORE_APPLICATION_SELECTION_H

namespace keycore {

struct CSelectionState {
    unsigned transactions = 0;  // NDBeginTransaction nesting held on this handle
    unsigned tokenFunctions = 0;  // token functions running on this handle
    bool current = false;       // the directory is known current in this transaction
    bool restoring = false;     // its SELECT is on its way
};

// NDBeginTransaction and NDEndTransaction on the handle succeeded: a
// transaction that starts may follow another client's.
void TransactionBegun(CSelectionState& state);
void TransactionEnded(CSelectionState& state);

// Before a command goes out on a locked, live handle: selects the directory
// again when the state asks for it (the result of that SELECT is not the
// command's: a key without the directory answers the command itself).
void BeforeCommand(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length);
// After it: a command outside a token function or outside a transaction
// leaves the directory unknown.
void AfterCommand(CSelectionState& state);

// Counts a token function running on a handle for its scope (the frame of
// the exported token functions); nothing for a handle that is not live.
class CTokenFunctionScope {
public:
    explicit CTokenFunctionScope(CSelectionState* state);
    ~CTokenFunctionScope();
    CTokenFunctionScope(const CTokenFunctionScope&) = delete;
    CTokenFunctionScope& operator=(const CTokenFunctionScope&) = delete;

private:
    CSelectionState* m_state;
};

}  // namespace keycore

#endif  // KEYCORE_APPLICATION_SELECTION_H
