// Helpers for the tests that run libqxkapi against the real token server,
// pcscd, vpcd and virtual keys: a token server private to the test process,
// and client work done in forked helper processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "TestUser.h"

// Puts the test process in a network namespace of its own, so that the token
// server it starts (through the start script, on its first context) is its
// own; pcscd is reached by path and stays shared. Stops that token server
// when the object goes.
class PrivateTokenServer {
public:
    PrivateTokenServer();
    ~PrivateTokenServer();
    bool ok() const { return m_ok; }
    // Process ID of the token server serving the socket name now (0: none).
    static pid_t ServingPid();
    // Runs `work` (e.g. a pcscd restart by the stack script) on the calling
    // thread in the original network namespace, where the keys' links live.
    void InHostNetwork(const std::function<void()>& work);

private:
    bool m_ok = false;
    int m_hostNs = -1;
    int m_privateNs = -1;
};

// A forked helper process running `work`, which returns a list of values
// that the parent reads back; optionally as another user.
class Helper {
public:
    using Work = std::function<std::vector<unsigned long>()>;
    Helper(Work work, const TestUser* user = nullptr);
    ~Helper();
    // Waits for the helper's values (the helper then exits).
    std::vector<unsigned long> Results();
    // Waits until the helper calls SignalReady (from inside `work`).
    bool WaitReady(int timeoutMs = 10000);
    void Kill9();
    pid_t pid() const { return m_pid; }

    // In the helper: tell the parent a step is done.
    static void SignalReady();

private:
    pid_t m_pid = -1;
    int m_results = -1;
    int m_ready = -1;
    bool m_reaped = false;
};

// Waits up to timeoutMs for `done` to become true, polling every 20 ms.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);
