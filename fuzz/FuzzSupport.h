// What the fuzzing harnesses share: a scratch prefix for code that maps paths or reads the
// registry, and files holding the input for readers that take a file.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/Prefix.h"
#include "tools/MultiLang.h"

namespace qelfuzz {

// Points QEL_ROOT at a scratch folder once per process (the prefix is made on first use).
inline const std::string& ScratchRoot() {
    static const std::string root = [] {
        char dir[] = "/tmp/qelfuzz-XXXXXX";
        std::string r = mkdtemp(dir) ? dir : "/tmp/qelfuzz";
        setenv("QEL_ROOT", (r + "/prefix").c_str(), 1);
        setenv("QEL_UI", "console", 1);
        // The prefix and the text table, as a program has them before it reads anything.
        platform::InitPrefix();
        qel::ml();
        return r;
    }();
    return root;
}

// Writes the bytes to a file of the scratch folder and returns its host path.
inline std::string InputFile(std::string_view bytes, const std::string& name = "input") {
    const std::string path = ScratchRoot() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

inline std::string_view Bytes(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace qelfuzz

// libFuzzer calls this once before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qelfuzz::ScratchRoot();
    return 0;
}
