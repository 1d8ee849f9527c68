// Binds the twelve UI_ functions of build/lib/libqxuiapi.so at run time, the way
// the token manager and the key-model plug-in do.
#ifndef QXUIAPI_TESTS_UI_API_BINDING_H
#define QXUIAPI_TESTS_UI_API_BINDING_H

#include <dlfcn.h>

#include <string>

#include "qxuiapi.h"

// Loads the library and holds one typed pointer per exported function, so tests call through the
// members as they would the functions. Load must succeed before any call, since the pointers are
// null until then. Nothing here closes the handle.
struct UiApi {
    void* handle = nullptr;
    UI_BeginSession_PTR BeginSession = nullptr;
    UI_EndSession_PTR EndSession = nullptr;
    UI_PIN_Show_PTR PIN_Show = nullptr;
    UI_PIN_GetPIN_PTR PIN_GetPIN = nullptr;
    UI_PIN_Retry_PTR PIN_Retry = nullptr;
    UI_PIN_Finish_PTR PIN_Finish = nullptr;
    UI_Waiting_Show_PTR Waiting_Show = nullptr;
    UI_Waiting_GetCmd_PTR Waiting_GetCmd = nullptr;
    UI_Waiting_Finish_PTR Waiting_Finish = nullptr;
    UI_List_Show_PTR List_Show = nullptr;
    UI_List_GetSel_PTR List_GetSel = nullptr;
    UI_MessageBox_PTR MessageBox = nullptr;

    // Opens the library and binds every name; the name that failed goes to *missing.
    bool Load(std::string* missing) {
        const std::string path = std::string(QX_LIB_DIR) + "/libqxuiapi.so";
        // The path contains a slash, so the loader's search directories are not consulted. With
        // RTLD_LAZY, functions the library itself imports are resolved at first use, not checked
        // here.
        handle = dlopen(path.c_str(), RTLD_LAZY);
        if (!handle) {
            *missing = dlerror();
            return false;
        }
        // The chain stops at the first failure, leaving later pointers null.
        return Bind("UI_BeginSession", &BeginSession, missing) && Bind("UI_EndSession", &EndSession, missing) &&
               Bind("UI_PIN_Show", &PIN_Show, missing) && Bind("UI_PIN_GetPIN", &PIN_GetPIN, missing) &&
               Bind("UI_PIN_Retry", &PIN_Retry, missing) && Bind("UI_PIN_Finish", &PIN_Finish, missing) &&
               Bind("UI_Waiting_Show", &Waiting_Show, missing) &&
               Bind("UI_Waiting_GetCmd", &Waiting_GetCmd, missing) &&
               Bind("UI_Waiting_Finish", &Waiting_Finish, missing) && Bind("UI_List_Show", &List_Show, missing) &&
               Bind("UI_List_GetSel", &List_GetSel, missing) && Bind("UI_MessageBox", &MessageBox, missing);
    }

private:
    // Fn is deduced from the slot, so the compiler cannot notice a name paired with the wrong
    // member.
    template <typename Fn>
    bool Bind(const char* name, Fn* slot, std::string* missing) {
        *slot = reinterpret_cast<Fn>(dlsym(handle, name));
        if (!*slot) *missing = name;
        return *slot != nullptr;
    }
};

#endif
