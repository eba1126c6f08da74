// Named shared memory between processes: seen by another process, released with its last user.
#include "platform/SharedMemory.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CommChild.h"
#include "platform/FaultInjection.h"
#include "support/TestSupport.h"

using platform::TSharedMemory;

class SharedMemoryTest : public qeltest::ScratchPrefix {};

TEST_F(SharedMemoryTest, SeenByAnotherProcessAndGoneWithItsLastUser) {
    const std::string name = "QEL GlblComm Test/Block 1";  // blanks and a slash in the name
    {
        qeltest::Child c({"shm", name, "von nebenan"});
        ASSERT_EQ(c.ReadLine(), "ready");
        int err = 0;
        auto m = TSharedMemory::OpenExisting(name, &err);
        ASSERT_TRUE(m) << err;
        EXPECT_EQ(m->Size(), 64u);
        EXPECT_STREQ(static_cast<const char*>(m->Data()), "von nebenan");
        // Written here, read by a second opener (the same block, not a copy).
        std::strcpy(static_cast<char*>(m->Data()), "zurück");
        auto again = TSharedMemory::CreateOrOpen(name, 16, &err);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Size(), 64u);
        EXPECT_STREQ(static_cast<const char*>(again->Data()), "zurück");
        again.reset();
        // The helper ends: the block stays while we hold it.
        c.CloseInput();
        EXPECT_EQ(c.Wait(), 0);
        EXPECT_TRUE(TSharedMemory::Exists(name));
    }
    EXPECT_FALSE(TSharedMemory::Exists(name));
    int err = 0;
    EXPECT_FALSE(TSharedMemory::OpenExisting(name, &err));
    EXPECT_EQ(err, ENOENT);
}

TEST_F(SharedMemoryTest, CreateNewIsExclusiveAndBadArgumentsAreRefused) {
    int err = 0;
    auto a = TSharedMemory::CreateNew("eins", 10, &err);
    ASSERT_TRUE(a);
    EXPECT_FALSE(TSharedMemory::CreateNew("eins", 10, &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_FALSE(TSharedMemory::CreateOrOpen("", 10, &err));
    EXPECT_EQ(err, TSharedMemory::ErrInvalidName);
    EXPECT_FALSE(TSharedMemory::CreateOrOpen("zwei", 0, &err));
    EXPECT_EQ(err, TSharedMemory::ErrInvalidSize);
    // A smaller block is grown for a user that needs more; new bytes are zero.
    auto b = TSharedMemory::CreateOrOpen("eins", 4096, &err);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Size(), 4096u);
    EXPECT_EQ(static_cast<const char*>(b->Data())[4000], 0);
}

TEST_F(SharedMemoryTest, BlockOfAKilledProcessIsSweptLater) {
    {
        qeltest::Child c({"shm", "verwaist", "x"});
        ASSERT_EQ(c.ReadLine(), "ready");
        c.Kill();
    }
    EXPECT_TRUE(TSharedMemory::Exists("verwaist"));  // nobody released it
    // The next creation in this prefix clears blocks nobody holds.
    auto m = TSharedMemory::CreateNew("neu", 8);
    ASSERT_TRUE(m);
    EXPECT_FALSE(TSharedMemory::Exists("verwaist"));
}

TEST_F(SharedMemoryTest, TheDiskSpaceOfABlockIsReservedWhenItIsMadeOrGrown) {
    // A block whose file is only sized is sparse: its disk blocks are looked for when the memory
    // is first written, and on a full disk the process dies of SIGBUS there. Reserved when the
    // block is made (or grown), a full disk is an error of making it instead.
    auto allocated = [](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(stat((TSharedMemory::Folder() + "/" + name).c_str(), &st), 0) << name;
        return int64_t(st.st_blocks) * 512;
    };
    auto made = TSharedMemory::CreateNew("reserviert", 1 << 20);
    ASSERT_TRUE(made);
    EXPECT_GE(allocated("reserviert"), 1 << 20);
    auto grown = TSharedMemory::CreateOrOpen("reserviert", 4 << 20);
    ASSERT_TRUE(grown);
    EXPECT_GE(allocated("reserviert"), 4 << 20);
}

TEST_F(SharedMemoryTest, AFullDiskFailsMakingOrGrowingABlockAndLeavesNoFileBehind) {
    auto fullDisk = [](platform::TFaultScope& faults) {
        faults.Add({platform::TCall::Allocate, ENOSPC, 0, -1, "/run/shm/"});
    };
    auto entries = [] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(TSharedMemory::Folder()))
            names.push_back(e.path().filename().string());
        return names;
    };
    int err = 0;
    {
        platform::TFaultScope faults;
        fullDisk(faults);
        EXPECT_FALSE(TSharedMemory::CreateNew("voll", 4096, &err));
        EXPECT_EQ(err, ENOSPC);
    }
    EXPECT_TRUE(entries().empty());  // neither the block nor its temporary file

    auto small = TSharedMemory::CreateNew("klein", 16);
    ASSERT_TRUE(small);
    std::strcpy(static_cast<char*>(small->Data()), "da");
    {
        platform::TFaultScope faults;
        fullDisk(faults);
        EXPECT_FALSE(TSharedMemory::CreateOrOpen("klein", 1 << 20, &err));
        EXPECT_EQ(err, ENOSPC);
    }
    // The block stays as it was for its holder.
    EXPECT_EQ(entries(), std::vector<std::string>{"klein"});
    EXPECT_EQ(small->Size(), 16u);
    EXPECT_STREQ(static_cast<const char*>(small->Data()), "da");
}
