// Start-up choice of the front-end: the Qt plug-in beside the library when a display is present
// and QEL_UI allows it, else the console front-end.
#include "ui/FrontEndLoader.h"

#include <cstdlib>
#include <string>

#include "platform/HostFiles.h"
#include "platform/Module.h"
#include "skin/Controls.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace qel {

namespace {

bool g_qtActive = false;
std::string g_note;

// The console front-end is the default of every program of the family (and of the tests) from
// the moment the library is loaded; LoadFrontEnd may put the Qt front-end over it.
[[maybe_unused]] const bool g_consoleInstalled = [] {
    SetDefaultFrontEnd(&ConsoleFrontEnd());
    return true;
}();

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// The folder of the library this function is in (with a trailing slash), "" when unknown.
std::string OwnLibraryFolder() {
    const std::string path = platform::ModulePathOf(reinterpret_cast<const void*>(&OwnLibraryFolder));
    if (path.empty()) return {};
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace

std::string FrontEndLoadNote() { return g_note; }

bool LoadFrontEnd() {
    if (g_qtActive) return true;
    const char* ui = std::getenv("QEL_UI");
    if (ui && std::string(ui) == "console") {
        g_note = "QEL_UI=console";
        return false;
    }
    if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY") && !EnvSet("QT_QPA_PLATFORM")) {
        g_note = "no display";
        return false;
    }
    std::string folder = OwnLibraryFolder();
    if (folder.empty()) {
        g_note = "folder of the library unknown";
        return false;
    }
    std::string file = folder + QtFrontEndFile;
    // The plug-in stays loaded for the life of the process (its windows and Qt's state live there).
    static platform::TModule* kept = nullptr;
    auto* module = new platform::TModule(file);
    if (!module->Loaded()) {
        g_note = module->Error().empty() ? "cannot load " + file : module->Error();
        delete module;
        return false;
    }
    using Entry = IFrontEnd* (*)();
    auto entry = reinterpret_cast<Entry>(module->Symbol(QtFrontEndEntry));
    if (!entry) {
        g_note = std::string(QtFrontEndEntry) + " missing in " + file;
        return false;
    }
    kept = module;
    IFrontEnd* fe = entry();
    if (!fe) {
        g_note = "Qt cannot open the display";
        return false;
    }
    SetFrontEnd(fe);
    g_qtActive = true;
    g_note.clear();
    return true;
}

}  // namespace qel
