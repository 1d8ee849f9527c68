// How many connections the token server serves at once, in all and per
// local user (peer credentials): one user's programs cannot take every
// connection, so other users' clients keep being served. Thread-safe.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>

class CConnectionLimits {
public:
    CConnectionLimits(int perUser, int total) : m_perUser(perUser), m_total(total) {}

    // Counts a connection of `uid` in; false (nothing counted) when the user
    // or the server has reached its limit.
    bool TryAdmit(uid_t uid);
    // A connection counted in by TryAdmit ended.
    void Release(uid_t uid);
    // The server as a whole has no room: accepting waits.
    bool Full();
    int Total();
    int PerUser() const { return m_perUser; }

private:
    const int m_perUser;
    const int m_total;
    std::mutex m_mutex;
    std::map<uid_t, int> m_byUser;
    int m_count = 0;
};

// Releases an admitted connection when it goes out of scope.
class CAdmission {
public:
    CAdmission(CConnectionLimits& limits, uid_t uid) : m_limits(limits), m_uid(uid) {}
    ~CAdmission() { m_limits.Release(m_uid); }
    CAdmission(const CAdmission&) = delete;
    CAdmission& operator=(const CAdmission&) = delete;

private:
    CConnectionLimits& m_limits;
    uid_t m_uid;
};
