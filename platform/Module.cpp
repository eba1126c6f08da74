// Code modules through dlopen.
#include "platform/Module.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "platform/Paths.h"
#include "platform/SysCalls.h"

namespace platform {

// A path that cannot be mapped leaves the module unloaded, with the exception's text as Error(),
// instead of letting the exception leave the constructor.
TModule::TModule(std::string_view path) {
    std::string host;
    try {
        host = ToHostPath(path);
    } catch (const std::exception& e) {
        FError = e.what();
        return;
    }
    // errno is cleared first so that, when dlerror gives no text, an errno left over from earlier
    // calls is not reported as the reason; "dlopen" is the last fallback.
    errno = 0;
    FHandle = SysCalls().dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const int err = errno;
        const char* e = dlerror();
        FError = e ? e : err ? std::strerror(err) : "dlopen";
    }
}

TModule::~TModule() {
    if (FHandle) SysCalls().dlclose(FHandle);
}

void* TModule::Symbol(const char* name) const {
    if (!FHandle) return nullptr;
    return SysCalls().dlsym(FHandle, name);
}

}  // namespace platform
