// The library opens by its file name and binds all twelve UI_ names, and exports
// nothing else of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ui_api_binding.h"

TEST(QxUiApiBinding, AllTwelveNamesBind) {
    UiApi api;
    std::string missing;
    ASSERT_TRUE(api.Load(&missing)) << missing;
}

TEST(QxUiApiBinding, ExportsOnlyTheUiFunctions) {
    const std::string cmd = std::string("nm -D --defined-only ") + QX_LIB_DIR + "/libqxuiapi.so";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    int uiNames = 0;
    while (std::fgets(line, sizeof(line), p)) {
        std::string l(line);
        const size_t sp = l.rfind(' ');
        std::string name = l.substr(sp + 1);
        name.erase(name.find_last_not_of("\n") + 1);
        const char type = l.size() > 17 ? l[17] : '?';
        if (type != 'T' && type != 'D' && type != 'B') continue;
        if (name.rfind("UI_", 0) == 0) {
            ++uiNames;
            continue;
        }
        ADD_FAILURE() << "unexpected export: " << name;
    }
    pclose(p);
    EXPECT_EQ(uiNames, 12);
}
