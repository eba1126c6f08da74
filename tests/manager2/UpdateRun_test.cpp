// The installation run of an update plan in the manager window: one installer process after the
// other with the overlay's counter, and a cancel in the middle, which leaves the started installer
// running and the rest unstarted.
#include <filesystem>

#include "manager/ManagerFixture.h"
#include "manager/UpdatePlan.h"
#include "manager/UpdatePlanDialog.h"
#include "platform/Application.h"
#include "platform/Process.h"

using namespace qel;

namespace {

class UpdateRun : public qeltest::ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        plan = std::make_unique<TForm16>(nullptr);
        log = tmp + "/started.txt";
        release = tmp + "/release";
        // The installer stands in as a script: it notes its package and waits for the release.
        const std::string installer = tmp + "/installer.sh";
        qeltest::WriteFile(installer, "#!/bin/sh\necho \"$1 $2\" >> '" + log + "'\nwhile [ ! -e '" + release +
                                          "' ]; do sleep 0.02; done\n");
        ManagerInstallerProgram = installer;
        Register("Editor", "1.0");
        m->ListInstalledPackages();
        m->PackageFound(Found("Editor", "1.1", true, lcLocal, "1.0"), true);
        m->PackageFound(Found("Editor", "1.2", true, lcNetwork, "1.1"), true);
    }
    void TearDown() override {
        ManagerInstallerProgram.clear();
        plan.reset();
        ManagerTest::TearDown();
    }
    std::unique_ptr<TForm16> plan;
    std::string log, release;
};

TEST_F(UpdateRun, PackagesRunOneAfterTheOther) {
    qeltest::WriteFile(release, "");
    m->UpdatePackage(1);
    EXPECT_EQ(m->ActionStatus, 0) << m->ActionReason;
    EXPECT_EQ(qeltest::ReadFile(log), "C:\\pk\\Editor_Update.pak.exe /AutoUpdate\nC:\\pk\\Editor_Update.pak.exe /AutoUpdate\n");
    EXPECT_FALSE(m->Panel1->Visible());
    EXPECT_TRUE(m->Enabled());
}

TEST_F(UpdateRun, CancelLeavesTheStartedInstallerRunningAndTheRestUnstarted) {
    std::string counter;
    bool overlay = false, enabled = true;
    // While the first installer runs: the overlay's counter, then the overlay's "Abbrechen".
    std::function<void()> watch = [&] {
        if (!qeltest::Exists(log)) {
            platform::PostCall(watch);
            return;
        }
        counter = m->Label7->Caption();
        overlay = m->Panel1->Visible();
        enabled = m->Enabled();
        m->Button1->Click();
    };
    platform::PostCall(watch);
    m->UpdatePackage(1);
    EXPECT_EQ(counter, "0 von 2 Packages bzw. Updates installiert");
    EXPECT_TRUE(overlay);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(m->ActionStatus, 1);
    ASSERT_TRUE(m->StartedProcess);
    uint32_t code = 0;
    ASSERT_TRUE(platform::GetExitCodeProcess(m->StartedProcess, code));
    EXPECT_EQ(code, platform::STILL_ACTIVE);
    qeltest::WriteFile(release, "");
    platform::WaitForSingleObject(m->StartedProcess, platform::INFINITE);
    EXPECT_EQ(qeltest::ReadFile(log), "C:\\pk\\Editor_Update.pak.exe /AutoUpdate\n");  // the second never started
    EXPECT_FALSE(m->Panel1->Visible());
    EXPECT_FALSE(m->CancelInstallation);
}

}  // namespace
