// Scratch prefixes and process running for the tests.
#include "support/TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "family/FamilyFiles.h"

// The test process's environment, copied into each child before the overrides are applied.
extern char** environ;

namespace qeltest {

std::string MakeTempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qeltest.XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so the string then
    // names the created folder.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

void ScratchPrefix::SetUp() {
    tmp = MakeTempDir();
    root = tmp + "/prefix";
    setenv("QEL_ROOT", root.c_str(), 1);
    setenv("QEL_UI", "console", 1);
    qel::UseFamilyFiles();  // as every program of the family does
}

void ScratchPrefix::TearDown() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    std::filesystem::remove_all(tmp, ec);
}

std::string BinDir() { return QEL_BIN_DIR; }
std::string SourceDir() { return QEL_SOURCE_DIR; }

static std::string ReadAll(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& input) {
    // A bare name such as "prog" resolves to BinDir()/prog; a name with a slash is used as given.
    std::string path = program.find('/') == std::string::npos ? BinDir() + "/" + program : program;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The dup2 actions are queued before the closes, so the child keeps descriptors 0 to 2 and
    // drops all six pipe ends.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    for (auto& e : env) {
        std::string name = e.substr(0, e.find('='));
        // An override "NAME=value" first removes any inherited entry starting with "NAME=", so
        // "QEL_UI=x" replaces the inherited console value instead of adding a second entry.
        std::erase_if(envs, [&](const std::string& x) { return x.compare(0, name.size() + 1, name + "=") == 0; });
        envs.push_back(e);
    }
    std::vector<char*> argv{path.data()};
    // argv needs mutable char pointers and args is const, so its strings are copied.
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends so its reads see end of file once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult r;
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        r.err = "spawn failed";
        return r;
    }
    // Input is written and stderr drained on their own threads, so a child blocked on one full
    // pipe cannot deadlock the parent reading another; closing in[1] ends the child's input.
    std::thread writer([&] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(in[1], input.data() + off, input.size() - off);
            if (n <= 0) break;
            off += size_t(n);
        }
        close(in[1]);
    });
    std::string errText;
    std::thread errReader([&] { errText = ReadAll(err[0]); });
    r.out = ReadAll(out[0]);
    errReader.join();
    writer.join();
    r.err = errText;
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by signal 9 reports 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string ReadFile(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}
void WriteFile(const std::string& p, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}
bool WaitUntil(const std::function<bool()>& done, int guardSeconds) {
    // Up to guardSeconds * 50 polls of 20 ms, 3000 for the default 60; the final done() call
    // decides even after the loop runs out.
    for (int i = 0; i < guardSeconds * 50 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

bool Exists(const std::string& p) {
    struct stat st;
    // lstat counts a dangling symbolic link as existing.
    return lstat(p.c_str(), &st) == 0;
}

}  // namespace qeltest
