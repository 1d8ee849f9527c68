// WidePath.cpp - the C library's path calls for wide-text paths: each text
// is converted with wcstombs (at most 260 bytes) and the narrow call made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <unistd.h>

#include "QXLog.h"

namespace {

const size_t kMaxMultibytePath = 260;

// Holds the multibyte form of a wide text; invalid (errno set) when the text
// is null, cannot be converted whole or needs 260 bytes or more.
class MultibyteText {
public:
    explicit MultibyteText(const wchar_t* text)
    {
        if (text == nullptr) {
            errno = EINVAL;
            return;
        }
        size_t needed = std::wcstombs(nullptr, text, 0);
        if (needed == static_cast<size_t>(-1)) {
            errno = EILSEQ;
            return;
        }
        if (needed >= kMaxMultibytePath) {
            errno = ENAMETOOLONG;
            return;
        }
        m_valid = std::wcstombs(m_text, text, sizeof m_text) == needed;
        if (!m_valid)
            errno = EILSEQ;
    }

    bool valid() const { return m_valid; }
    const char* c_str() const { return m_text; }

private:
    char m_text[kMaxMultibytePath] = {};
    bool m_valid = false;
};

} // namespace

extern "C" {

FILE* wfopen(const wchar_t* path, const wchar_t* mode)
{
    MultibyteText narrowPath(path);
    MultibyteText narrowMode(mode);
    if (!narrowPath.valid() || !narrowMode.valid())
        return nullptr;
    return std::fopen(narrowPath.c_str(), narrowMode.c_str());
}

int wchmod(const wchar_t* path, int mode)
{
    MultibyteText narrowPath(path);
    return narrowPath.valid() ? chmod(narrowPath.c_str(), static_cast<mode_t>(mode)) : -1;
}

DIR* wopendir(const wchar_t* path)
{
    MultibyteText narrowPath(path);
    return narrowPath.valid() ? opendir(narrowPath.c_str()) : nullptr;
}

int wstat(const wchar_t* path, struct stat* st)
{
    MultibyteText narrowPath(path);
    return narrowPath.valid() ? stat(narrowPath.c_str(), st) : -1;
}

int wremove(const wchar_t* path)
{
    MultibyteText narrowPath(path);
    return narrowPath.valid() ? std::remove(narrowPath.c_str()) : -1;
}

int waccess(const wchar_t* path, int mode)
{
    MultibyteText narrowPath(path);
    return narrowPath.valid() ? access(narrowPath.c_str(), mode) : -1;
}

int wmkdir(const wchar_t* path, int mode)
{
    MultibyteText narrowPath(path);
    return narrowPath.valid() ? mkdir(narrowPath.c_str(), static_cast<mode_t>(mode)) : -1;
}

} // extern "C"
