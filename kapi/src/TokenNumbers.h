// TokenNumbers.h - the token IDs this process hands to its callers.
//
// The token server numbers its keys afresh in each of its lives: after a
// restart the same 32-bit number may name another key. Callers keep a token
// ID as a 32-bit number (device names, list rows), so the library never
// shows them the server's number plus a life: it gives each key of each
// server life a 32-bit number of its own and keeps the mapping for the life
// of the process. A key of the first server life this process meets keeps
// the server's number, and so does any later key whose number this process
// has not handed out yet; a number already handed out for another key is
// never given again: such a key gets a number from the top of the positive
// 32-bit range, which the server's counter does not reach.
#pragma once

#include <cstdint>

namespace qxkapi {

// The key `wireID` of server life `life` as the server knows it.
struct WireToken {
    std::uint64_t life = 0;
    std::uint32_t wireID = 0;
};

// The token ID callers see for the key (the same number on every call).
unsigned long TokenNumberOf(std::uint64_t life, std::uint32_t wireID);

// The key a token ID stands for; false for a number this process never
// handed out.
bool WireTokenOf(unsigned long tokenID, WireToken* key);

}  // namespace qxkapi
