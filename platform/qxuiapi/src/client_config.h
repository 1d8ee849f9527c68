// Settings of the prompt client: socket name, time bounds and the service
// program, each with an environment override for tests (see README.md).
#ifndef QXUIAPI_CLIENT_CONFIG_H
#define QXUIAPI_CLIENT_CONFIG_H

#include <chrono>
#include <string>

namespace qxui {

struct ClientConfig {
    std::string socketName;                 // abstract socket name of the user's service
    std::chrono::milliseconds connectBound;  // connecting, including a service start
    std::chrono::milliseconds sendBound;     // writing one request
    std::chrono::milliseconds replyBound;    // a reply the service gives at once
    std::chrono::milliseconds queueBound;    // the session start, queued behind other clients
    std::chrono::milliseconds pollPeriod;    // pause between polls while "not ready"
    std::string serviceOverride;             // QXUI_PROMPTOR: service program path, or empty

    // Built-in values with the QXUI_* overrides of the environment applied
    // (ignored in set-user-ID programs).
    static ClientConfig FromEnvironment();
};

}  // namespace qxui

#endif
