// qx_pin_check - opens every key through the token manager, verifies its
// user PIN and prints the PIN tries left.
//
//   qx_pin_check [--lib-dir DIR] [--pin-stdin]
//
// The PIN is read from standard input with --pin-stdin (one line), else it is
// the package's default user PIN from the auxiliary library's settings. It is
// never printed. Exit status 0 when every key verified, 1 otherwise.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "SecureBuffer.h"
#include "ToolSupport.h"
#include "aux_api.h"
#include "keycore_api.h"
#include "qx_app_files.h"

namespace {


// Holds the token manager's functions, which are looked up at run time in the libkeycore.so of the
// chosen folder. The program obtains the PIN first, then loads the library and binds every
// function, so a missing PIN or symbol ends it before a key is opened. Each key is then opened,
// switched to its application directory, verified, asked for its remaining tries and closed. A
// failure at one key is counted and the loop goes on to the next; the context is released after
// the last.
struct KeyCore {
    FN_NDEstablishContext* NDEstablishContext = nullptr;
    FN_NDReleaseContext* NDReleaseContext = nullptr;
    FN_NDGetSlotList* NDGetSlotList = nullptr;
    FN_NDGetSlotName* NDGetSlotName = nullptr;
    FN_NDOpen* NDOpen = nullptr;
    FN_NDClose* NDClose = nullptr;
    FN_QXExternAuth* QXExternAuth = nullptr;
    FN_QXVerifyPIN* QXVerifyPIN = nullptr;
    FN_QXGetPINRemainTimes* QXGetPINRemainTimes = nullptr;
};

// T is deduced from the field passed in, so the field's declared type decides how the symbol is
// called. The compiler cannot check that type against the library.
template <class T>
bool Bind(void* lib, const char* name, T*& fn)
{
    return keycore_tool::BindFunction(lib, name, fn, "qx_pin_check");
}

const char kUsage[] =
    "usage: qx_pin_check [--lib-dir DIR] [--pin-stdin]\n"
    "       qx_pin_check --help\n"
    "Opens every key through the token manager (libkeycore.so from DIR, default: the\n"
    "lib folder beside this program's folder), verifies its user PIN in the\n"
    "application 4D01 and prints the PIN tries left. The PIN is read from standard\n"
    "input with --pin-stdin (one line), else it is the package's default user PIN\n"
    "from the auxiliary library's settings; it is never printed. Exit status 0 when\n"
    "every key verified, 1 otherwise.\n";

}  // namespace

int main(int argc, char** argv)
{
    // Help is recognised only as the sole argument; next to others it falls through to the usage
    // error and status 2.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        std::cout << kUsage;
        return 0;
    }
    std::string libDir = keycore_tool::ProgramLibDir();
    bool pinFromStdin = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A --lib-dir at the end, without a folder, fails this test and is reported as a usage
        // error. If the option is repeated, the last folder wins.
        if (arg == "--lib-dir" && i + 1 < argc) libDir = argv[++i];
        else if (arg == "--pin-stdin") pinFromStdin = true;
        else {
            std::cerr << kUsage;
            return 2;
        }
    }

    qx::SecureBytes pin;
    // Runs after all arguments are parsed, because the default PIN is looked up through the final
    // libDir whatever the order of the options.
    if (!(pinFromStdin ? keycore_tool::LineFromStdin(pin) : keycore_tool::DefaultUserPIN(libDir, pin))) {
        std::cerr << "qx_pin_check: no user PIN to verify\n";
        return 1;
    }

    // RTLD_NOW resolves the library's undefined symbols at once, so an unresolved one fails here
    // and not in the middle of a key's check.
    void* lib = dlopen((libDir + "/libkeycore.so").c_str(), RTLD_NOW);
    if (!lib) {
        std::cerr << "qx_pin_check: " << dlerror() << "\n";
        return 1;
    }
    KeyCore kc;
    // Stops at the first name that cannot be bound; past this point every pointer in kc is set.
    if (!Bind(lib, "NDEstablishContext", kc.NDEstablishContext) || !Bind(lib, "NDReleaseContext", kc.NDReleaseContext) ||
        !Bind(lib, "NDGetSlotList", kc.NDGetSlotList) || !Bind(lib, "NDGetSlotName", kc.NDGetSlotName) ||
        !Bind(lib, "NDOpen", kc.NDOpen) || !Bind(lib, "NDClose", kc.NDClose) ||
        !Bind(lib, "QXExternAuth", kc.QXExternAuth) || !Bind(lib, "QXVerifyPIN", kc.QXVerifyPIN) || !Bind(lib, "QXGetPINRemainTimes", kc.QXGetPINRemainTimes))
        return 1;

    long context = 0;
    if (kc.NDEstablishContext(&context) != 0) {
        std::cerr << "qx_pin_check: no context with the token server\n";
        return 1;
    }
    unsigned long slots[128] = {};
    unsigned long count = 0;
    unsigned long r = kc.NDGetSlotList(context, 128, slots, &count);
    // An empty list counts as a failure even when the call succeeded, in which case the code
    // printed is 0x0.
    if (r != 0 || count == 0) {
        std::cerr << "qx_pin_check: no key found (0x" << std::hex << r << ")\n";
        kc.NDReleaseContext(context);
        return 1;
    }
    int failures = 0;
    // The second bound keeps the index inside slots should the reported count exceed the array's
    // 128 entries.
    for (unsigned long i = 0; i < count && i < 128; ++i) {
        // Zeroed so that the name prints as an empty string if the call, whose result is not
        // checked, writes nothing.
        char name[264] = {};
        kc.NDGetSlotName(context, slots[i], name);
        long dev = 0;
        r = kc.NDOpen(context, slots[i], &dev);
        // Leaves the line open; the outcome printed further down completes it.
        printf("token 0x%08lx \"%s\": ", slots[i], name);
        if (r != 0) {
            printf("open failed (0x%lx)\n", r);
            ++failures;
            // There is no open handle to close here, unlike the failure below, which must call
            // NDClose before moving on.
            continue;
        }
        // The application directory of the package becomes current.
        r = kc.QXExternAuth(dev, QX_DEFAULT_APP_FID);
        if (r != 0) {
            printf("application 0x%04x not reached (0x%lx)\n", QX_DEFAULT_APP_FID, r);
            ++failures;
            kc.NDClose(dev);
            continue;
        }
        unsigned long remain = 0;
        r = kc.QXVerifyPIN(dev, ROLE_USER, pin.data(), pin.size(), &remain, 0);
        unsigned long tries = 0;
        // Asked after a failed verification as well, so the tries left are shown in both cases.
        // The printed number comes from this call, not from remain.
        unsigned long rt = kc.QXGetPINRemainTimes(dev, ROLE_USER, &tries);
        if (r == 0)
            printf("user PIN verified, ");
        else {
            printf("user PIN not verified (0x%lx), ", r);
            ++failures;
        }
        // A failed query is only printed; it does not count as a failure, so the exit status still
        // depends on the PIN check.
        if (rt == 0)
            printf("PIN tries left %lu\n", tries);
        else
            printf("PIN tries left unknown (0x%lx)\n", rt);
        kc.NDClose(dev);
    }
    kc.NDReleaseContext(context);
    // A single failing key is enough for status 1, even if the others verified.
    return failures ? 1 : 0;
}
