// Who sent a request: the connection (its request thread) and the peer
// credentials read from the socket when the connection started.
#pragma once

#include <sys/types.h>

#include <string>

struct QXKClient {
    unsigned long connID = 0;  // request thread ID; never 0 for a connection
    pid_t pid = 0;
    uid_t uid = 0;
    std::string user;          // UserNameOf(uid)
};
