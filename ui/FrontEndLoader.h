// Chooses the front-end of a program at start-up: the Qt plug-in libqel-qt.so when a display is
// there and the plug-in loads, else the built-in console front-end.
#pragma once
#include <string>

namespace qel {

// Loads the Qt front-end and makes it the active one when all of these hold:
//  - a display is present: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
//    platform (e.g. "offscreen" for tests);
//  - QEL_UI is not "console";
//  - libqel-qt.so in the folder of the running libCommonQELTools.so loads (Qt installed) and its
//    entry point returns a front-end (it checks that Qt can open the display).
// Otherwise the console front-end stays and the result is false. Call it on the UI thread,
// before any form is shown; calling it again once Qt is active returns true and changes nothing.
bool LoadFrontEnd();

// Why the last LoadFrontEnd kept the console ("" when Qt was loaded); for diagnostics.
std::string FrontEndLoadNote();

// The symbol the plug-in exports: extern "C" IFrontEnd* qel_qt_create_frontend(); nullptr when Qt
// cannot start.
inline constexpr const char* QtFrontEndEntry = "qel_qt_create_frontend";
inline constexpr const char* QtFrontEndFile = "libqel-qt.so";

}  // namespace qel
