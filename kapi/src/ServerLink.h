// ServerLink.h - connecting a context's socket to the token server, starting
// the server by its start script when nobody answers, with a growing pause
// between such tries while the server stays away.
#pragma once

#include <string>

class CSocketCtrl;

namespace qxkapi {

// One connect. When nobody answers, and a try is due (the first failure of
// an outage, then after a pause that doubles from 1 s up to 32 s): the
// start script once (none when empty), a pause of 10 ms and up to 10 further
// connects 100 ms apart, so that a call spends under a second on it (up to
// 5 s more while a server that holds the socket name is still starting and
// does not listen yet). Between
// tries a failed connect answers at once. Only one thread of the process
// runs a try; others meanwhile wait for its end and connect once more. The
// first failed try of an outage says so on standard error; a successful
// connect ends the outage. True once `socket` is connected to whatever
// serves the socket name.
bool LinkToServer(CSocketCtrl& socket, const std::string& startScript);

}  // namespace qxkapi
