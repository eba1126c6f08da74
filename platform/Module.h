// Code modules loaded at run time (the Windows LoadLibrary / GetProcAddress / FreeLibrary): here an
// ELF shared object, named by a Windows path of the prefix or a host path.
//
// Choices made here:
// - A module is loaded with its symbols kept to itself (RTLD_LOCAL) and resolved at once
//   (RTLD_NOW), so a module with a missing dependency fails to load instead of failing later.
// - A file that is not a loadable module (not ELF, another architecture, damaged) is a module
//   that did not load: Loaded() is false and every symbol null; nothing is raised.
#pragma once
#include <string>
#include <string_view>

namespace platform {

class TModule {
public:
    explicit TModule(std::string_view path);
    ~TModule();
    TModule(const TModule&) = delete;
    TModule& operator=(const TModule&) = delete;

    bool Loaded() const { return FHandle != nullptr; }
    // The address of an exported symbol, nullptr when the module did not load or lacks it.
    void* Symbol(const char* name) const;
    // Why the module did not load (empty when it did).
    const std::string& Error() const { return FError; }

private:
    void* FHandle = nullptr;
    std::string FError;
};

}  // namespace platform
