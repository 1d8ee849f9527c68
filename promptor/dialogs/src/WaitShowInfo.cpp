// WaitShowInfo.cpp - parsing the wait dialog's parameter text and choosing
// its animation file.
#include "WaitShowInfo.h"

#include <QStringList>

namespace {

// A decimal integer; anything that is no number reads as 0.
int DecimalOrZero(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// A tick interval, or the default when it is below the floor.
int TickInterval(const QString& text)
{
    const int value = DecimalOrZero(text);
    return value >= kMinTickIntervalMs ? value : kDefaultTickIntervalMs;
}

}  // namespace

WaitShowInfo WaitShowInfo::Parse(const QString& info)
{
    WaitShowInfo parsed;
    if (info.isEmpty()) return parsed;
    for (const QString& piece : info.split(QLatin1Char('|'))) {
        if (piece.isEmpty()) continue;
        const QStringList parts = piece.split(QLatin1Char('='));
        if (parts.size() != 2) continue;  // no "=" or more than one
        const QString& value = parts[1];
        switch (DecimalOrZero(parts[0])) {
        case 0: parsed.animationFile = value; break;
        case 1: parsed.timeout1 = DecimalOrZero(value); break;
        case 2: parsed.timeout2 = DecimalOrZero(value); break;
        case 3: parsed.block = TickInterval(value); break;
        case 4: parsed.timeout4 = DecimalOrZero(value); break;
        case 5: parsed.frequency = TickInterval(value); break;
        default: break;
        }
    }
    return parsed;
}

bool IsSafeAnimationName(const QString& animationFile)
{
    return !animationFile.contains(QLatin1Char('/')) && !animationFile.contains(QLatin1String("..")) &&
           !animationFile.contains(QLatin1Char('\0'));
}

QString WaitAnimationPath(const QString& animationFile, const QString& libraryDir)
{
    if (animationFile.isEmpty() || !IsSafeAnimationName(animationFile)) return QString::fromLatin1(kBuiltInWaitAnimation);
    // The client's name is glued to the library directory as it stands.
    return libraryDir + animationFile;
}
