// Helpers shared by the benchmark programs.
#include "BenchSupport.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "qxkapi.h"

namespace bench {

std::vector<Key> ListKeys(void* context)
{
    unsigned long ids[128];
    int count = 0;
    const unsigned long r = QXK_GetDevList(context, nullptr, ids, &count);
    if (r != 0) {
        std::fprintf(stderr, "QXK_GetDevList: 0x%lx\n", r);
        std::exit(1);
    }
    std::vector<Key> keys;
    for (int i = 0; i < count; ++i) {
        char name[1024] = {};
        // A token whose description cannot be read is left out, so the list can be shorter than
        // count, or empty, without an exit.
        if (QXK_GetDevDescr(context, ids[i], name) == 0)
            keys.push_back({ids[i], name});
    }
    return keys;
}

bool AnswerHelp(int argc, char** argv, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
    }
    return false;
}

long Option(int argc, char** argv, const char* name, long fallback)
{
    // Stops one short of the end, so a name given last has no value and yields the fallback. The
    // first match wins; text that is not a number gives 0.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::strtol(argv[i + 1], nullptr, 10);
    return fallback;
}

Summary Summarise(std::vector<double> samples)
{
    // An empty set would divide by zero and wrap size() - 1 below.
    if (samples.empty())
        return {0, 0, 0};
    std::sort(samples.begin(), samples.end());
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
    // The index is cut to a whole number: of 10 sorted samples, p50 is samples[5] and p99 is
    // samples[9].
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, size_t(q * double(samples.size())))]; };
    return {mean, at(0.5), at(0.99)};
}

}  // namespace bench
