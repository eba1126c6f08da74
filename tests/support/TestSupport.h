// Fixtures shared by the tests: a scratch prefix per test, running the built programs, files.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qeltest {

// Points QEL_ROOT at a fresh temporary folder for the test and removes it afterwards.
class ScratchPrefix : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string root;  // host folder of the prefix (not created: the code under test creates it)
    std::string tmp;   // a scratch folder for the test's own files
};

// The folder the built programs are in.
std::string BinDir();
// The source tree.
std::string SourceDir();

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};
// Runs a program (a name in BinDir, or a path) with arguments; `input` is fed to standard input.
// `env` entries "NAME=value" are added to the environment (QEL_ROOT is inherited).
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, const std::string& input = {});

std::string ReadFile(const std::string& hostPath);
void WriteFile(const std::string& hostPath, const std::string& data);
bool Exists(const std::string& hostPath);
std::string MakeTempDir();

// Polls `done` every 20 ms until it holds (a file a started process writes, a record it makes);
// returns whether it does. The guard only keeps a broken run from hanging: it measures nothing.
bool WaitUntil(const std::function<bool()>& done, int guardSeconds = 60);

}  // namespace qeltest
