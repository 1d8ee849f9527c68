// Whether a desktop program (the prompt service, certdesk) has a display to
// show its windows on, asked before the GUI toolkit starts (which aborts the
// program when it finds none).
#ifndef PROMPTOR_DISPLAY_CHECK_H
#define PROMPTOR_DISPLAY_CHECK_H

#include <string>

namespace promptor {

// The window-system platform the toolkit will start on: the "-platform NAME"
// argument, else QT_QPA_PLATFORM, else the X11 platform "xcb"; options after a
// ":" are left off.
std::string PlatformName(int argc, char** argv);

// Empty when the platform can show windows as far as can be told before the
// toolkit starts; otherwise what is missing. Only the X11 platform is asked:
// its display ("-display NAME" or DISPLAY) must accept a connection.
std::string DisplayProblem(int argc, char** argv);

}  // namespace promptor

#endif  // PROMPTOR_DISPLAY_CHECK_H
