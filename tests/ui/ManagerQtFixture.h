// The manager's test fixture with the Qt front-end loaded once per test program; a test is
// skipped when the plug-in was not built.
#pragma once
#include "manager/ManagerFixture.h"
#include "ui/FrontEndLoader.h"
#include "ui/QtTestSupport.h"

namespace qeltest {

class ManagerQtTest : public ManagerTest {
protected:
    static void SetUpTestSuite() {
        loaded = qt::Load();
        ManagerTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (!qt::PluginBuilt()) GTEST_SKIP() << "libqel-qt.so was not built";
        ManagerTest::SetUp();
        ASSERT_TRUE(loaded) << qel::FrontEndLoadNote();
    }
    static inline bool loaded = false;
};

}  // namespace qeltest
