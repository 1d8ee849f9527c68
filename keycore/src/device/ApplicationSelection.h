// ApplicationSelection.h - keeping the token manager's directory and
// protected line on the key. The key's current directory belongs to whoever
// spoke to it last: another PC/SC client (a desktop's smart-card middleware
// probing every reader) or a caller's own raw command may select other
// files between the token manager's transactions, and even between two
// commands of one of its steps (the token server's transaction keeps other
// PC/SC clients out of nothing); the token server's record of the current
// directory sees none of them. So:
// - before the first command that a token function sends in a transaction,
//   and before the first one after a command sent outside a token function,
//   the directory the token manager made current last (the record's
//   dwCurrentADF) is selected again;
// - a file SELECT that answers "file not found" (6A82), or a READ or UPDATE
//   BINARY that answers "no current file" (6986), in a token function is
//   taken for a lost selection: the directory (and for the binary access the
//   file it selected last) is selected again and the command sent once more;
//   its second answer is the answer (a file that is really missing still
//   answers 6A82). Nothing more is sent on the normal path;
// - a failed exchange (the device access library's failure, or an answer
//   the protected line cannot read) leaves nothing known of the key: the
//   token server answers so once to each connection that used the key before
//   another user's programs made it reset it, and a reset drops the current
//   directory, the verified PINs and the protected line. The failed command
//   is this call's device error (never retried: it may have reached the
//   key); before the next command the line is opened anew and the directory
//   selected again, and a SELECT of the directory that fails in this way
//   fails the command it was sent for, which is then not sent.
// Commands sent outside a token function (a caller's raw NDTransmit) are
// never preceded by a selection nor sent again: their sender chose the
// directory. They too wait for a lost line to be opened anew: no command
// goes in clear that must travel encrypted.
//
// The state lives with each handle (CDeviceEntry) and is read and written
// only under that handle's lock.
#ifndef KEYCORE_APPLICATION_SELECTION_H
#define KEYCORE_APPLICATION_SELECTION_H

#include <cstddef>

namespace keycore {

// The longest file SELECT that is kept to be sent again (a short SELECT by
// file ID is 7 or 8 bytes).
constexpr std::size_t kKeptSelectMax = 16;

struct CSelectionState {
    unsigned transactions = 0;    // NDBeginTransaction nesting held on this handle
    unsigned tokenFunctions = 0;  // token functions running on this handle
    bool current = false;         // the directory is known current in this transaction
    bool restoring = false;       // a SELECT or the line's set-up is on its way
    bool lineLost = false;        // the protected line must be opened anew before any command
    unsigned char fileSelect[kKeptSelectMax] = {};  // the last file SELECT that answered 9000
    std::size_t fileSelectLen = 0;                  // 0: none since the directory was selected
};

// NDBeginTransaction and NDEndTransaction on the handle succeeded: a
// transaction that starts may follow another client's.
void TransactionBegun(CSelectionState& state);
void TransactionEnded(CSelectionState& state);

// Before a command goes out on a locked, live handle: opens a lost line
// anew and selects the directory again when the state asks for it. 0 when
// the command may go; CKR_DEVICE_ERROR when the line could not be opened or
// the directory's SELECT failed at the device layer (the command is then
// not sent). Any other answer to that SELECT is not the command's: a key
// without the directory answers the command itself.
unsigned long BeforeCommand(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length);

// After the command (result: its status word, or the device layer's
// failure): records a file SELECT that succeeded, and forgets what a failed
// exchange left unknown; a command outside a token function or outside a
// transaction leaves the directory unknown.
void AfterCommand(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length,
                  unsigned long result);

// Whether the answer sw to this command in a token function means that
// another client changed the key's selection under it.
bool SelectionLost(long hDev, const CSelectionState& state, const unsigned char* command, unsigned long length,
                   unsigned long sw);

// Selects the directory again, and for a binary access the file selected
// last: CKR_OK when both answered 9000, CKR_DEVICE_ERROR for a failure of
// the device layer, else the status word that refused it.
unsigned long SelectAgain(long hDev, CSelectionState& state, const unsigned char* command, unsigned long length);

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
