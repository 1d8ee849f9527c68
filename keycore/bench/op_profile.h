// op_profile.h - what one token-manager operation costs on top of the key:
// its APDUs, its other requests to the token server and its log lines, and
// its time next to the sum of its APDUs' bare round trips (each command sent
// alone with QXK_TransmitAPDU: no transaction, no log line), measured in the
// same rounds so that both meet the same load on the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vkey/control/control_client.h"

namespace keycore_bench {

// The requests this process sends to the token server, by request code,
// counted while a window is open (request_count.cpp watches send()).
void StartCountingRequests();
std::map<uint32_t, long> StopCountingRequests();
// "BeginTransaction", "GetPINCache", ... for a request code.
const char* RequestName(uint32_t code);

// The lines this process writes into today's day file of the log library.
class LogLineCounter {
public:
    void Start();
    long Stop() const;

private:
    std::string m_path;
    long long m_offset = 0;
};

struct OperationFigures {
    double apdus = 0, requests = 0, logLines = 0;  // per operation
    std::string requestMix;                         // "BeginTransaction 9, EndTransaction 9, ..."
    double micros = 0;                              // median time of the operation
    double bareMicros = 0;                          // median sum of its APDUs' bare round trips
    double ratio = 0;                               // median of the rounds' ratios
    // Measured in each round next to the operation: one request to the token
    // server that reaches no key (a transaction request) and one log line
    // (LogA), medians; the floor is what the operation's own requests and
    // lines cost at least on top of the bare round trips, as a ratio.
    double requestMicros = 0, lineMicros = 0;
    double floorRatio = 0;
    bool ok = true;                                 // every operation succeeded
    std::string note;                               // a replayed APDU that answered otherwise
};

// Runs `op` (true on success) a few times to count what it sends, then
// `rounds` times timed, each followed by its APDUs sent bare on `replayDev`'s
// connection. A command that would cost a PIN try when sent again (a PIN
// verification, change or unblock with its data) is sent with an INS the key
// does not know, which travels the same road and touches no PIN.
OperationFigures ProfileOperation(long replayDev, vkey::ControlClient& ctl, const std::function<bool()>& op,
                                  int rounds);

// The table: one row per operation, the request mix below it. `fewest`: the
// fewest APDUs the operation needs (0: not given); `aim`: the ratio aimed at
// (0: none).
void PrintProfileHeader();
void PrintProfileRow(const char* name, const OperationFigures& f, int fewest, double aim);
void PrintProfileFooter();

}  // namespace keycore_bench
