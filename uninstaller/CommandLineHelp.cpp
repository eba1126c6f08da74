// The uninstaller's command-line help.
#include "uninstaller/CommandLineHelp.h"

namespace qel {

// Returns a pointer to a string literal, so the text lives for the whole run and the caller must
// neither free nor change it.
const char* UninstallerHelpText() {
    // The German text describes the behaviour that Uninstall.cpp implements: files that another
    // registered package's information file also names are kept by KeepSharedFiles when they have
    // no backup to restore. Backups are restored and changed registry values get their old value
    // back. Any change there should be matched here.
    return "Aufruf: QELUninstaller DEINSTALLATIONSDATEI [/AutoUninstall]\n"
           "\n"
           "Entfernt ein installiertes Package anhand seiner Deinstallationsdatei (PACKAGE.ui.info im\n"
           "Installationsordner, z. B. \"C:\\Program Files\\Editor\\Editor.ui.info\"; Anführungszeichen\n"
           "um den Namen sind erlaubt). Gesicherte Dateien kommen zurück, geänderte Registry-Werte\n"
           "bekommen ihren alten Wert. Dateien, die ein anderes installiertes Package ebenfalls\n"
           "verzeichnet, bleiben. Läuft gerade eine Installation oder Deinstallation desselben\n"
           "Packages, fragt es, ob es warten soll (ohne Rückfragen: nein, Status 1).\n"
           "\n"
           "  /AutoUninstall   ohne Rückfragen: beantwortet die Frage des Packages, die Bestätigung\n"
           "                   und die Frage, ob es ohne die auszuführende Datei weitergehen soll, mit ja;\n"
           "                   nicht aber die Frage vor einer Deinstallationsdatei, die zu keinem\n"
           "                   installierten Package gehört\n"
           "\n"
           "Status: 0 deinstalliert, 1 auf eine Entscheidung hin beendet, 2 fehlgeschlagen.\n"
           "Umgebung: QEL_ROOT (Präfix, Vorgabe ~/.qel), QEL_UI=console, QEL_ANSWERS.\n";
}

}  // namespace qel
