// Small helpers shared by the libqxkapi benchmark programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchRates.h"

namespace bench {

// The token IDs the token server lists, with their reader names; exits on failure.
struct Key {
    unsigned long tokenId;
    std::string reader;
};
std::vector<Key> ListKeys(void* context);

// True (usage printed on standard output) when the command line asks for
// --help or -h: the program then ends with status 0 before it starts anything.
bool AnswerHelp(int argc, char** argv, const char* usage);

// A value of "--name value" from the command line, or the default.
long Option(int argc, char** argv, const char* name, long fallback);

// Mean and percentiles of a set of samples (microseconds).
struct Summary {
    double mean, p50, p99;
};
Summary Summarise(std::vector<double> samples);

}  // namespace bench
