// Another user for the tests that check one user's process against
// another's: uid/gid 65534 (nobody), taken in a forked child through
// setresuid. Peer credentials need no passwd entry, so nothing is added
// to the machine.
#pragma once

#include <sys/types.h>

struct TestUser {
    uid_t uid;
    gid_t gid;
};

// The other user; false when this process cannot switch to it (not root).
bool GetSecondUser(TestUser* user);

// In a forked child: drop to the user for good (groups, gid, uid); false on failure.
bool BecomeUser(const TestUser& user);
