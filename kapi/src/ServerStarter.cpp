// The token server's start script: its fixed path and the path check.
#include "ServerStarter.h"

#include <cstdlib>

#ifndef QX_TOKENSERVER_START_SCRIPT
#error "QX_TOKENSERVER_START_SCRIPT must name the installed start script"
#endif

namespace qxkapi {

std::string StartScriptPath()
{
    std::string path = QX_TOKENSERVER_START_SCRIPT;
    // secure_getenv returns null in a set-user-ID program, so the environment cannot choose the
    // script there; an empty value keeps the built-in path.
    if (const char* over = secure_getenv("QX_TOKENSERVER_START_SCRIPT"); over && *over)
        path = over;
    // A refused override does not fall back to the built-in path: the result is empty, and
    // LinkToServer then runs no script.
    return IsAcceptableScriptPath(path) ? path : std::string();
}

bool IsAcceptableScriptPath(const std::string& path)
{
    if (path.size() < 2 || path.size() > 4095 || path[0] != '/' || path.back() == '/')
        return false;
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
        if (!ok)
            return false;
    }
    // The added slash lets the searches also match a last component: "/opt/.." becomes "/opt/../".
    const std::string padded = path + "/";
    return padded.find("/../") == std::string::npos && padded.find("/./") == std::string::npos &&
           padded.find("//") == std::string::npos;
}

}  // namespace qxkapi
