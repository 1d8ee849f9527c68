// Run-time binding: the logging library's fallbacks, path bounds, the
// module's own folder.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "qx_binding.h"

TEST(KeyCoreBinding, LogLibraryWithoutLogWKeepsTheFallback)
{
    std::string dir = std::string(KEYCORE_FAKE_DIR) + "/onlyloga/";
    // LoadLib_Log takes a writable char*, hence &dir[0] instead of c_str().
    ASSERT_EQ(LoadLib_Log(0, &dir[0]), 1);
    EXPECT_EQ(LogW, &LogWDoNothing);
    ASSERT_NE(LogA, &LogADoNothing);
    // RTLD_NOLOAD succeeds only for a library that is already loaded, so the counter read below
    // belongs to the same copy that LogA calls. The handle is one more reference and is closed
    // before FreeLib_Log.
    void* fake = dlopen((dir + "libqxlog.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(fake, nullptr);
    int* lines = static_cast<int*>(dlsym(fake, "g_fakeLogALines"));
    ASSERT_NE(lines, nullptr);
    int before = *lines;
    LogA("KeyCore", 0, 0, "a line");
    LogW(L"KeyCore", 0, 0, L"goes nowhere");
    // Only the LogA line may count; LogW still points at the function that does nothing.
    EXPECT_EQ(*lines, before + 1);
    dlclose(fake);
    FreeLib_Log();
    EXPECT_EQ(LogA, &LogADoNothing);  // nothing calls into a closed library
}

TEST(KeyCoreBinding, MissingOrOverlongFolderFailsTheLoad)
{
    char missing[] = "/nonexistent/folder/";
    EXPECT_EQ(LoadLib_Aux(0, missing), 0);
    std::string longDir(300, 'x');
    longDir = "/" + longDir + "/";
    EXPECT_EQ(LoadLib_QXKAPI(0, &longDir[0]), 0);
    EXPECT_EQ(LoadLib_Log(0, &longDir[0]), 0);
}

TEST(KeyCoreBinding, ModulePathEndsWithASlash)
{
    char path[QX_MODULE_PATH_SIZE];
    ASSERT_EQ(module_path(path), 1);
    std::string p(path);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '/');
    // "/tests/" has 7 characters, so a first match at size - 7 means the path ends with it.
    EXPECT_EQ(p.find("/tests/"), p.size() - 7);  // the test program's own folder
}
