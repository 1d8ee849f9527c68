// WaitShowInfo.h - the wait dialog's parameter text sent by a client:
// "item=value" pieces separated by "|" (0 animation file, 1 PIN count-down,
// 2 key-generation/signing count-down, 3 tick interval, 4 restore count-down,
// 5 tick interval of the signing types).
#ifndef PROMPTOR_WAIT_SHOW_INFO_H
#define PROMPTOR_WAIT_SHOW_INFO_H

#include <QString>

// Tick intervals below this many milliseconds are refused (the default
// stands): a count-down that fast would flood the GUI thread and the log.
inline constexpr int kMinTickIntervalMs = 100;
inline constexpr int kDefaultTickIntervalMs = 1000;

struct WaitShowInfo {
    QString animationFile;  // item 0; empty: the built-in animation
    int timeout1 = 0;       // item 1, seconds
    int timeout2 = 0;       // item 2, seconds
    int block = kDefaultTickIntervalMs;      // item 3, milliseconds
    int timeout4 = 0;                        // item 4, seconds
    int frequency = kDefaultTickIntervalMs;  // item 5, milliseconds

    // Malformed pieces are skipped one by one, and a tick interval below the
    // floor leaves its default; an empty text gives the defaults.
    static WaitShowInfo Parse(const QString& info);
};

// The animation a wait dialog loads: the built-in one for an empty name or a
// name that could leave the library directory ("/" or ".."), else the library
// directory followed directly by the name.
QString WaitAnimationPath(const QString& animationFile, const QString& libraryDir);
bool IsSafeAnimationName(const QString& animationFile);

inline constexpr char kBuiltInWaitAnimation[] = ":/images/waiting.gif";

#endif  // PROMPTOR_WAIT_SHOW_INFO_H
