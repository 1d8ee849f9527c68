// A second local user for the tests that check one user's process against
// another's: created (system account, no home) when it does not exist.
#pragma once

#include <sys/types.h>

struct TestUser {
    uid_t uid;
    gid_t gid;
};

// The test user "qxtestuser"; false when it cannot be had (not root, no useradd).
bool GetSecondUser(TestUser* user);

// In a forked child: drop to the user for good (groups, gid, uid); false on failure.
bool BecomeUser(const TestUser& user);
