// ApplicationKeyTest.h - the fixture of the stack tests that work on stack
// key 0 freshly prepared (PrepareKey), open, with the application 4D01 made
// current by its external authentication.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "KeyCoreTestStack.h"
#include "keycore_api.h"
#include "qx_app_files.h"
#include "vkey/control/control_client.h"

namespace keycore_test {

// Writes the settings file of a test program and names it in QX_AUX_INI.
inline bool UseIni(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    setenv("QX_AUX_INI", path.c_str(), 1);
    return true;
}

class ApplicationKeyTest : public ::testing::Test {
protected:
    // Skips without a stack; a derived SetUp returns when IsSkipped() or
    // HasFatalFailure() after calling it.
    void SetUp() override
    {
        if (!StackReady()) QX_STACK_MISSING("no test stack");
        PrepareKey(0);
        m_ctl = Stack().control(0);
        m_key = std::make_unique<OpenKey>(0);
        ASSERT_EQ(0u, m_key->openResult());
        m_dev = m_key->handle();
        ASSERT_EQ(0u, QXExternAuth(m_dev, QX_DEFAULT_APP_FID));
    }

    std::unique_ptr<vkey::ControlClient> m_ctl;
    std::unique_ptr<OpenKey> m_key;
    long m_dev = 0;
};

}  // namespace keycore_test
