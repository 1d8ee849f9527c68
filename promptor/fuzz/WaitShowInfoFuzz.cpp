// WaitShowInfoFuzz.cpp - the wait dialog's parameter text from a client:
// parsing never fails, and the animation it names never leaves the library
// directory.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "WaitShowInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const WaitShowInfo info = WaitShowInfo::Parse(text);
    const QString libraryDir = QStringLiteral("/opt/lib/");
    const QString path = WaitAnimationPath(info.animationFile, libraryDir);
    if (path != QLatin1String(kBuiltInWaitAnimation)) {
        const QString name = path.mid(libraryDir.size());
        if (!path.startsWith(libraryDir) || name.isEmpty() || name.contains(QLatin1Char('/')) ||
            name.contains(QLatin1String("..")))
            std::abort();
    }
    return 0;
}
