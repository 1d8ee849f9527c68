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
        char type = 0;
        char name[400];
        // Every kind of defined symbol counts: weak template instances
        // ('W', 'V') and unique objects ('u') as much as code and data.
        if (std::sscanf(line, "%*s %c %399s", &type, name) != 2) continue;
        if (std::string(name).rfind("UI_", 0) == 0 && type == 'T') {
            ++uiNames;
            continue;
        }
        ADD_FAILURE() << "unexpected export: " << name << " (" << type << ")";
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(uiNames, 12);
}
