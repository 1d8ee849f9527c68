// ServerLink.h - connecting a context's socket to the token server, starting
// the server by its start script when nobody answers.
#pragma once

#include <string>

class CSocketCtrl;

namespace qxkapi {

// One connect; when it fails, the start script once (none when empty), a
// pause of 10 ms and up to 20 further connects 300 ms apart. True once
// `socket` is connected to whatever serves the socket name.
bool LinkToServer(CSocketCtrl& socket, const std::string& startScript);

}  // namespace qxkapi
