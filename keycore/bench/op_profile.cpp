// op_profile.cpp - an operation's APDUs, requests, log lines and time next
// to its APDUs' bare round trips.
#include "op_profile.h"

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "keycore_api.h"
#include "qx_binding.h"
#include "slot_info.h"

namespace keycore_bench {
namespace {

constexpr char kLogFolder[] = "/tmp/~QXLOG/Quillonix CSP v5.1 NKLB";
// How many times the counting pass runs the operation.
constexpr int kCountingRuns = 4;
// An instruction byte the key does not know: sent in place of a PIN command.
constexpr unsigned char kUnknownIns = 0xEE;

std::string TodaysDayFile()
{
    const time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    char path[256];
    snprintf(path, sizeof path, "%s/%d-%02d-%02d.txt", kLogFolder, parts.tm_year + 1900, parts.tm_mon + 1,
             parts.tm_mday);
    return path;
}

long long FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void* TokenOf(long hDev)
{
    return reinterpret_cast<void*>(reinterpret_cast<_SlotInfo*>(hDev)->hToken);
}

// A PIN verification (0x20), change (0x24) or unblock (0x2C) with data.
bool CostsAPinTry(const vkey::Bytes& command)
{
    return command.size() > 5 && (command[1] == 0x20 || command[1] == 0x24 || command[1] == 0x2C);
}

struct Replay {
    vkey::Bytes command;
    unsigned statusWord;  // what the operation got; 0: not compared
};

unsigned StatusOf(const vkey::Bytes& response)
{
    return response.size() < 2 ? 0 : (response[response.size() - 2] << 8) | response[response.size() - 1];
}

// The sum of the round trips of the commands sent bare, one after another.
double ReplayBare(void* token, const std::vector<Replay>& replays, std::string* note)
{
    double total = 0;
    for (const Replay& r : replays) {
        unsigned char response[8192];
        int responseLen = sizeof response;
        vkey::Bytes command = r.command;
        const auto start = Clock::now();
        const unsigned long result =
            QXK_TransmitAPDU(token, command.data(), static_cast<int>(command.size()), response, &responseLen);
        total += Micros(start);
        const unsigned sw =
            result == 0 && responseLen >= 2 ? (response[responseLen - 2] << 8) | response[responseLen - 1] : 0;
        if (r.statusWord && sw != r.statusWord && note->empty()) {
            char text[96];
            snprintf(text, sizeof text, "replayed %02x%02x%02x answered %04x, not %04x", command[0], command[1],
                     command[2], sw, r.statusWord);
            *note = text;
        }
    }
    return total;
}

// Requests that reach no key, timed one by one: transaction pairs, as most
// of an operation's own requests are. Returns the median of one request.
double RequestCost(void* token, int pairs)
{
    std::vector<double> samples;
    for (int i = 0; i < pairs; ++i) {
        auto start = Clock::now();
        QXK_BeginTransaction(token);
        samples.push_back(Micros(start));
        start = Clock::now();
        QXK_EndTransaction(token);
        samples.push_back(Micros(start));
    }
    return Median(samples);
}

// Log lines as the token manager writes them, timed one by one; the median.
double LineCost(int lines)
{
    std::vector<double> samples;
    for (int i = 0; i < lines; ++i) {
        const auto start = Clock::now();
        LogA("KeyCore", 0, 0, "Enter QXVerifyPIN hDev=0x%x,Role=0x%x,dwPINLen=0x%x,bUseCache=0x%x", 0x5a5a5a5au, 2u,
             0u, 1u);
        samples.push_back(Micros(start));
    }
    return Median(samples);
}

std::string MixText(const std::map<uint32_t, long>& counts, int runs)
{
    std::string mix;
    for (const auto& [code, n] : counts) {
        if (code == 0x8080) continue;  // the APDUs
        char item[64];
        snprintf(item, sizeof item, "%s%s %g", mix.empty() ? "" : ", ", RequestName(code),
                 static_cast<double>(n) / runs);
        mix += item;
    }
    return mix.empty() ? "none" : mix;
}

}  // namespace

void LogLineCounter::Start()
{
    m_path = TodaysDayFile();
    m_offset = FileSize(m_path);
}

long LogLineCounter::Stop() const
{
    std::ifstream in(m_path, std::ios::binary);
    if (FileSize(m_path) >= m_offset) in.seekg(m_offset);  // else the file started anew
    char pid[24];
    snprintf(pid, sizeof pid, "]-[%08d:", static_cast<int>(getpid()));
    long lines = 0;
    std::string line;
    while (std::getline(in, line))
        if (line.find(pid) != std::string::npos) ++lines;
    return lines;
}

OperationFigures ProfileOperation(long replayDev, vkey::ControlClient& ctl, const std::function<bool()>& op,
                                  int rounds)
{
    OperationFigures f;
    for (int i = 0; i < 3; ++i) op();  // warm the caches

    // Counting pass: what one operation sends and writes.
    ctl.clearApduLog();
    LogLineCounter lines;
    lines.Start();
    StartCountingRequests();
    for (int i = 0; i < kCountingRuns; ++i) f.ok = op() && f.ok;
    const std::map<uint32_t, long> counts = StopCountingRequests();
    f.logLines = static_cast<double>(lines.Stop()) / kCountingRuns;
    const std::vector<vkey::LoggedApdu> log = ctl.apduLog();
    TraceApdus(log);
    f.apdus = static_cast<double>(log.size()) / kCountingRuns;
    long other = 0;
    for (const auto& [code, n] : counts)
        if (code != 0x8080) other += n;
    f.requests = static_cast<double>(other) / kCountingRuns;
    f.requestMix = MixText(counts, kCountingRuns);

    // The last operation's commands, to be sent bare after each timed one.
    std::vector<Replay> replays;
    const size_t perOperation = log.size() / kCountingRuns;
    for (size_t i = log.size() - perOperation; i < log.size(); ++i) {
        Replay r{log[i].command, StatusOf(log[i].response)};
        if (CostsAPinTry(r.command)) {
            r.command[1] = kUnknownIns;
            r.statusWord = 0;
        }
        replays.push_back(r);
    }

    // Timed rounds: the operation, its APDUs bare, then a few requests and
    // log lines of its own kind, all under the same load.
    std::vector<double> times, bare, ratios, requestCosts, lineCosts, floors;
    void* token = TokenOf(replayDev);
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f.ok = op() && f.ok;
        times.push_back(Micros(start));
        bare.push_back(ReplayBare(token, replays, &f.note));
        requestCosts.push_back(RequestCost(token, 4));
        lineCosts.push_back(LineCost(4));
        if (bare.back() > 0) {
            ratios.push_back(times.back() / bare.back());
            floors.push_back((bare.back() + f.requests * requestCosts.back() + f.logLines * lineCosts.back()) /
                             bare.back());
        }
    }
    f.micros = Median(times);
    f.bareMicros = Median(bare);
    f.ratio = Median(ratios);
    f.requestMicros = Median(requestCosts);
    f.lineMicros = Median(lineCosts);
    f.floorRatio = Median(floors);
    return f;
}

void PrintProfileHeader()
{
    printf("%-34s %5s %6s %8s %5s %8s %8s %6s %6s %5s %7s %7s\n", "operation", "APDUs", "fewest", "requests",
           "lines", "time us", "bare us", "ratio", "floor", "aim", "req us", "line us");
}

void PrintProfileRow(const char* name, const OperationFigures& f, int fewest, double aim)
{
    char aimText[16] = "-", fewestText[16] = "-";
    if (aim > 0) snprintf(aimText, sizeof aimText, "%.2f", aim);
    if (fewest > 0) snprintf(fewestText, sizeof fewestText, "%d", fewest);
    printf("%-34s %5.1f %6s %8.1f %5.1f %8.0f %8.0f %6.2f %6.2f %5s %7.0f %7.0f%s\n", name, f.apdus, fewestText,
           f.requests, f.logLines, f.micros, f.bareMicros, f.ratio, f.floorRatio, aimText, f.requestMicros,
           f.lineMicros, f.ok ? "" : "  (an operation failed)");
    printf("%-34s   requests: %s\n", "", f.requestMix.c_str());
    if (!f.note.empty()) printf("%-34s   note: %s\n", "", f.note.c_str());
}

void PrintProfileFooter()
{
    printf("Per operation: APDUs (fewest: what it needs at least), requests to the token server other than\n"
           "APDUs, and log lines. time: the operation; bare: the sum of its APDUs sent alone with\n"
           "QXK_TransmitAPDU right after it (a PIN command with an INS the key does not know); ratio: time /\n"
           "bare; floor: (bare + requests x req us + lines x line us) / bare, what the operation's own requests\n"
           "and log lines cost at least, with req us one transaction request and line us one LogA line timed\n"
           "in the same round. Medians over the rounds.\n");
}

}  // namespace keycore_bench
