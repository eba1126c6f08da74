// SelfUpdate's boxes: on the console as every program of the family prints them, with a display
// as a desktop message box shown by the desktop's own dialog program.
#pragma once

namespace selfupdate {

// Makes the box front-end the active one (call once at start, on the UI thread).
void UseDesktopBoxes();

}  // namespace selfupdate
