// FakeKeyCore.h - what the stand-in libkeycore.so shares with the binding
// tests besides its call list.
#pragma once

#include <vector>

// The key as the DF selection tests see it: the status words of the coming
// commands (9000 once used up), every command sent, and the directory the
// token server records (QXGetCurrentADF, QXSetCurrentADF).
struct FakeKey {
    std::vector<unsigned long> answers;
    std::vector<std::vector<unsigned char>> commands;
    unsigned short recordedADF = 0;
};
