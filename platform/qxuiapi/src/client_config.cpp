// Settings of the prompt client with their environment overrides.
#include "client_config.h"

#include <cerrno>
#include <cstdlib>

#include "prompt_protocol.h"

namespace qxui {
namespace {

const char* Env(const char* name) {
    return secure_getenv(name);
}

// A positive number of milliseconds from the environment, or the default.
std::chrono::milliseconds EnvMillis(const char* name, std::chrono::milliseconds fallback) {
    const char* text = Env(name);
    if (!text || !*text) return fallback;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0 || value > 24LL * 3600 * 1000) return fallback;
    return std::chrono::milliseconds(value);
}

}  // namespace

ClientConfig ClientConfig::FromEnvironment() {
    using std::chrono::milliseconds;
    ClientConfig c;
    const char* socket = Env("QXUI_SOCKET");
    c.socketName = (socket && *socket) ? socket : qxprompt::DefaultSocketName();
    c.connectBound = EnvMillis("QXUI_CONNECT_TIMEOUT_MS", milliseconds(10000));
    c.sendBound = milliseconds(5000);
    c.replyBound = EnvMillis("QXUI_REPLY_TIMEOUT_MS", milliseconds(15000));
    // The service serves one connection at a time: a session start may wait while
    // another process's dialog is open.
    c.queueBound = EnvMillis("QXUI_REPLY_TIMEOUT_MS", milliseconds(120000));
    c.pollPeriod = milliseconds(200);
    const char* program = Env("QXUI_PROMPTOR");
    c.serviceOverride = program ? program : "";
    return c;
}

}  // namespace qxui
