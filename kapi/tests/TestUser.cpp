// The other user of the tests.
#include "TestUser.h"

#include <grp.h>
#include <unistd.h>

namespace {
// Lets a root process pick an unprivileged user and switch to it.
constexpr uid_t kOtherUid = 65534;
constexpr gid_t kOtherGid = 65534;
}  // namespace

bool GetSecondUser(TestUser* user)
{
    if (geteuid() != 0)
        return false;
    *user = TestUser{kOtherUid, kOtherGid};
    return true;
}

bool BecomeUser(const TestUser& user)
{
    // Groups and gid go first, because after the uid change they can no longer be set.
    return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0;
}
