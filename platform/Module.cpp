// Code modules through dlopen.
#include "platform/Module.h"

#include <dlfcn.h>

#include "platform/Paths.h"

namespace platform {

TModule::TModule(std::string_view path) {
    std::string host;
    try {
        host = ToHostPath(path);
    } catch (const std::exception& e) {
        FError = e.what();
        return;
    }
    FHandle = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FHandle) {
        const char* e = dlerror();
        FError = e ? e : "dlopen";
    }
}

TModule::~TModule() {
    if (FHandle) dlclose(FHandle);
}

void* TModule::Symbol(const char* name) const {
    if (!FHandle) return nullptr;
    return dlsym(FHandle, name);
}

}  // namespace platform
