// The programs' readers of files named on their command line take only an ordinary file: a
// device (which reads without end), a pipe without writer (which blocks) and a folder end the run
// at once with a clear error and a non-zero status.
#include <sys/stat.h>

#include "support/TestSupport.h"

namespace {

class NotAFile : public qeltest::ScratchPrefix {};

TEST_F(NotAFile, ReadersRefuseDevicesPipesAndFolders) {
    const std::string fifo = tmp + "/pipe.pak.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    struct {
        std::vector<std::string> command;
        const char* error;  // in the error output
    } readers[] = {
        {{"qel", "lnk"}, "keine gewöhnliche Datei"},
        {{"qel", "reg", "import"}, "keine gewöhnliche Datei"},
        {{"qel", "info"}, "keine gewöhnliche Datei"},
        {{"qel", "affix", "list"}, "qel affix:"},
        {{"QELInstaller"}, "[Fehler]"},
    };
    for (const std::string& input : {std::string("/dev/zero"), fifo, tmp}) {
        for (const auto& r : readers) {
            // A reader that blocks or reads without end is killed after a generous time, so it
            // fails the test instead of hanging it.
            std::vector<std::string> args = {"-s", "KILL", "300", qeltest::BinDir() + "/" + r.command[0]};
            args.insert(args.end(), r.command.begin() + 1, r.command.end());
            args.push_back(input);
            const qeltest::RunResult run = qeltest::Run("/usr/bin/timeout", args);
            SCOPED_TRACE(r.command.back() + " " + input + ": " + run.err);
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.status, 128 + 9);
            EXPECT_NE(run.err.find(r.error), std::string::npos);
        }
        // A file version is only read from a file: anything else has none.
        const qeltest::RunResult v =
            qeltest::Run("/usr/bin/timeout", {"-s", "KILL", "300", qeltest::BinDir() + "/qel", "version", input});
        EXPECT_EQ(v.out, input == tmp ? ":FNF\n" : "0.0.0.0\n") << input;
    }
}

}  // namespace
