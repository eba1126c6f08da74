// The family's own files that every prefix holds, as links to the built files beside the running
// program: the installer and the uninstaller in C:\Windows, the shared library (under the name
// the family looks for) and its container in C:\Windows\System32.
#pragma once

namespace qel {

// Names them to the platform's prefix creation. Every program of the family calls this first
// thing in main, before the prefix is made.
void UseFamilyFiles();

}  // namespace qel
