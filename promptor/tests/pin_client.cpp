// A client of the prompt service as the token manager is one: binds
// libqxuiapi at run time, asks for the user PIN and prints what arrives.
// Usage: promptor_pin_client LIBRARY_DIR TOKEN_ID
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qxuiapi.h"

namespace {

// Takes one PIN prompt from start to finish through a library bound at run time: begin a session,
// show the dialog, fetch the PIN, finish, end. Bind casts what dlsym finds to the function type
// its caller names; a missing symbol stays null, and main tests all five pointers before the first
// call. Exit status 2 means bad arguments or a library that could not be used, 1 a failed begin or
// get.
template <typename Fn>
Fn Bind(void* lib, const char* name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

// Writes the high half of each byte first: 0x3a gives '3' and then 'a'. Zero bytes give an empty
// string.
std::string Hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: %s LIBRARY_DIR TOKEN_ID\n"
                    "Asks the prompt service for the user PIN through LIBRARY_DIR/libqxuiapi.so and\n"
                    "prints the replies and the PIN bytes in hexadecimal.\n",
                    argv[0]);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LIBRARY_DIR TOKEN_ID\n", argv[0]);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/libqxuiapi.so";
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto begin = Bind<UI_BeginSession_PTR>(lib, "UI_BeginSession");
    auto show = Bind<UI_PIN_Show_PTR>(lib, "UI_PIN_Show");
    auto get = Bind<UI_PIN_GetPIN_PTR>(lib, "UI_PIN_GetPIN");
    auto finish = Bind<UI_PIN_Finish_PTR>(lib, "UI_PIN_Finish");
    auto end = Bind<UI_EndSession_PTR>(lib, "UI_EndSession");
    if (!begin || !show || !get || !finish || !end) return 2;

    // Base 0 lets the token ID be written in decimal, hexadecimal or octal: "16", "0x10" and "020"
    // are the same ID.
    unsigned long rv = begin(std::strtoull(argv[2], nullptr, 0), 0);
    std::printf("begin=%lu\n", rv);
    if (rv != UIRV_OK) return 1;
    rv = show(UI_PIN_DLG_VERIFY_USER);
    std::printf("show=%lu\n", rv);
    // Output to a pipe is buffered, so without the flush a reader would not see the first two
    // lines before get is called.
    std::fflush(stdout);
    unsigned char* pin1 = nullptr;
    unsigned char* pin2 = nullptr;
    size_t len1 = 0, len2 = 0;
    rv = get(&pin1, &len1, &pin2, &len2);
    // The buffers are read only after a successful get. The temporary strings from Hex live until
    // printf returns.
    std::printf("get=%lu pin1=%s pin2=%s\n", rv, rv == UIRV_OK ? Hex(pin1, len1).c_str() : "",
                rv == UIRV_OK ? Hex(pin2, len2).c_str() : "");
    // Reached after a failed get as well, so that a begun session is ended.
    finish(UI_PIN_FINISH_SUCCESS);
    end();
    std::fflush(stdout);
    return rv == UIRV_OK ? 0 : 1;
}
