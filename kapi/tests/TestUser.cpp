// The second local user of the tests.
#include "TestUser.h"

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {
constexpr const char* kUserName = "qxtestuser";

bool Lookup(TestUser* user)
{
    const passwd* pw = getpwnam(kUserName);
    if (!pw)
        return false;
    user->uid = pw->pw_uid;
    user->gid = pw->pw_gid;
    return true;
}
}  // namespace

bool GetSecondUser(TestUser* user)
{
    if (Lookup(user))
        return true;
    if (geteuid() != 0)
        return false;
    if (std::system("useradd -r -M -s /usr/sbin/nologin qxtestuser >/dev/null 2>&1") != 0)
        return Lookup(user);   // created meanwhile by a test running in parallel
    return Lookup(user);
}

bool BecomeUser(const TestUser& user)
{
    return setgroups(0, nullptr) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0;
}
