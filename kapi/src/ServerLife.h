// ServerLife.h - which life of the token server a connection reached.
//
// Token IDs are given per server life: a token server started anew numbers
// its keys from the beginning again, so the same number may name another
// key, and a connection of the old server means nothing to the new one. The
// library counts the server lives this process has met (told apart by the
// serving process) and hands out token IDs qualified by that count, so that
// a caller comparing device lists sees the old server's keys go and the new
// server's keys come, even where the numbers repeat.
#pragma once

#include <cstdint>

#include <sys/types.h>

namespace qxkapi {

// The life of the server process `serverPid`: 0 for the first server this
// process has met, one more for each later one. A pid of 0 (unknown) stays
// in the current life.
std::uint64_t ServerLifeOf(pid_t serverPid);

// The token ID callers see for the server's 32-bit `wireID` in `life`: the
// wire ID alone in life 0, the life in the upper half after that. Requests
// carry the lower half only.
unsigned long QualifiedTokenID(std::uint32_t wireID, std::uint64_t life);

}  // namespace qxkapi
