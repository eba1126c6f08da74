// The command-line parser with a linked parameter file: the input is a command line and, after
// the first NUL, the content of the file that "#" names.
#include "family/ParamDismantler.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in = qelfuzz::Bytes(data, size);
    const size_t nul = in.find('\0');
    std::string line(in.substr(0, nul));
    if (nul != std::string_view::npos) {
        const std::string file = qelfuzz::InputFile(in.substr(nul + 1), "linked.txt");
        line += " #" + file;
    }
    try {
        qel::TParamDismantler pd(nullptr, true);
        pd.SetParams(line);
        pd.Unlock();
        (void)pd.IsSwitch("Update");
        (void)pd.GetSwitch("TargetDir", "");
    } catch (const std::exception&) {
    }
    return 0;
}
