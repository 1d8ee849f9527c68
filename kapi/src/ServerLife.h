// ServerLife.h - which life of the token server a connection reached.
//
// Token IDs are given per server life: a token server started anew numbers
// its keys from the beginning again, so the same number may name another
// key, and a connection of the old server means nothing to the new one. The
// library counts the server lives this process has met (told apart by the
// serving process); TokenNumbers.h gives each key of each life a token ID of
// its own.
#pragma once

#include <cstdint>

#include <sys/types.h>

namespace qxkapi {

// The life of the server process `serverPid`: 0 for the first server this
// process has met, one more for each later one. A pid of 0 (unknown) stays
// in the current life.
std::uint64_t ServerLifeOf(pid_t serverPid);

}  // namespace qxkapi
