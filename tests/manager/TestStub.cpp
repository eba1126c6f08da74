// A stand-in for the shared library's unpacked installer stubs: a module exporting GetVersion.
// Selector 0 answers QEL_TEST_STUB_VERSION ("throw": the call raises), selector 6 answers
// QEL_TEST_STUB_MINPRE.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" __attribute__((visibility("default"))) const char* GetVersion(int32_t selector) {
    static std::string answer;
    const char* v = std::getenv(selector == 6 ? "QEL_TEST_STUB_MINPRE" : "QEL_TEST_STUB_VERSION");
    if (v && std::strcmp(v, "throw") == 0) throw std::runtime_error("GetVersion");
    answer = v ? v : "";
    return answer.c_str();
}
