// The display check of the desktop programs.
#include "DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace promptor {
namespace {

// The value after `option` on the command line, or null.
const char* OptionValue(int argc, char** argv, const char* option) {
    // An option in last place has no value after it, so the loop stops one short and treats it as
    // absent; the first match wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return argv[i + 1];
    return nullptr;
}

}  // namespace

std::string PlatformName(int argc, char** argv) {
    const char* named = OptionValue(argc, argv, "-platform");
    if (!named) named = std::getenv("QT_QPA_PLATFORM");
    // An empty argument also ends up as "xcb", without a look at the environment.
    std::string platform = (named && *named) ? named : "xcb";
    const size_t colon = platform.find(':');
    if (colon != std::string::npos) platform.resize(colon);
    return platform;
}

std::string DisplayProblem(int argc, char** argv) {
    if (PlatformName(argc, argv) != "xcb") return std::string();
    const char* display = OptionValue(argc, argv, "-display");
    if (!display) display = std::getenv("DISPLAY");
    if (!display || !*display) return "no X display: DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    // xcb_connect returns an object even when it fails, so the error is asked of that object, and
    // it must be read before xcb_disconnect frees it.
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error) return std::string("cannot connect to the X display ") + display;
    return std::string();
}

}  // namespace promptor
