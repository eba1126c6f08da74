// The installer's command-line help.
#include "installer/CommandLineHelp.h"

#include <cstring>

namespace qel {

// The adjacent literals are joined at compile time into one array with static storage, so the
// returned pointer stays valid for the whole program, is never to be freed, and is the same on
// every call. Every line ends in a newline, the last one included, so a caller can print the text
// as it is. The German letters are stored as whatever bytes the compiler's execution character set
// gives them. The closing lines give the exit statuses 0, 1 and 2 and the environment variables
// QEL_ROOT, QEL_UI and QEL_ANSWERS, with the prefix default ~/.qel.
const char* InstallerHelpText() {
    return "Aufruf: QELInstaller [PACKAGE.pak.exe] [/Schalter[:Wert] ...] [#Parameterdatei]\n"
           "\n"
           "Ohne Package öffnet sich die Package-Verwaltung. Schalter beginnen mit / oder -, Groß- und\n"
           "Kleinschreibung ist egal; eine Zeile einer #Parameterdatei ist ein Schalter oder ein Package.\n"
           "\n"
           "Ordner und Ablauf:\n"
           "  /TargetDir:ORDNER        Installationsordner (Platzhalter wie %PD% erlaubt); kein Ordnerdialog\n"
           "  /LinkDir:ORDNER          Ordner der Verknüpfungen; kein Verknüpfungsdialog\n"
           "  /Backup:WERT             ersetzte Dateien sichern: Yes, 1 oder leer = ja; No, 0 = nein (Vorgabe);\n"
           "                           Cancel = abbrechen; anderes = einmal fragen (Werte genau so geschrieben)\n"
           "  /AutoUpdate              eine installierte Version ohne den Versionsdialog aktualisieren\n"
           "  /Update:PACKAGE          nach einem Update dieses Packages suchen\n"
           "  /FastSearch              dabei zuerst in lokalen Ordnern suchen\n"
           "  /ExpectedQELVersion:V    die von der Maske erwartete Version der CommonQELTools ersetzen\n"
           "  /NoVCLCheck              (an den Update-Lauf der CommonQELTools weitergegeben)\n"
           "  /hd:LAUFWERKE            Laufwerke, die die Suche auf allen Festplatten auslässt (Vorgabe AB)\n"
           "  /DontHide                das Hauptfenster bleibt sichtbar, wenn die Verwaltung übernimmt\n"
           "  /DontShowAPWindow        ohne Package: die Package-Verwaltung nicht zeigen\n"
           "\n"
           "Fehlermeldungen unterdrücken (der Lauf endet trotzdem):\n"
           "  /apnf    Package-Datei nicht gefunden       /acrc32  falsche Prüfsumme der Maske\n"
           "  /age     Fehler beim Lesen des Packages     /anvu    Update ohne passende Installation\n"
           "  /aou1    CommonQELTools-Update startet nicht  /aou2  auf das Update kann nicht gewartet werden\n"
           "\n"
           "Vorab-Antworten (y... = ja/weiter, n... = nein/abbrechen):\n"
           "  /nou /cou /you     Update der CommonQELTools: jetzt nicht / abbrechen / ja\n"
           "  /nfnf /yfnf        weiter ohne eine Datei, die nicht gefunden wird?\n"
           "  /nbf /ybf          weiter, wenn eine Sicherung fehlschlägt?\n"
           "  /nmf /ymf          weiter, wenn eine Datei nicht verschoben werden kann?\n"
           "  /nckf /yckf        weiter, wenn ein Registry-Schlüssel nicht angelegt werden kann?\n"
           "  /ncvf /ycvf        weiter, wenn ein Registry-Wert nicht angelegt werden kann?\n"
           "  /nfle1 /yfle1      weiter, wenn ein Dateityp-Schlüssel nicht angelegt werden kann?\n"
           "  /nfle2 /yfle2      weiter, wenn ein Dateityp-Schlüssel nicht geöffnet werden kann?\n"
           "  /nfle3 /yfle3      bekommt ein vorhandener Dateityp einen neuen Kontextmenü-Eintrag?\n"
           "  /nfle4 /yfle4      wird ein vorhandener Kontextmenü-Eintrag überschrieben?\n"
           "\n"
           "Ohne Terminal beantwortet die Konsole jede übrige Frage nach der Regel für unbeaufsichtigte\n"
           "Läufe oder nach den Regeln der Datei, die QEL_ANSWERS nennt (Muster => Antwort).\n"
           "Status: 0 abgeschlossen, 1 auf eine Entscheidung hin beendet, 2 fehlgeschlagen.\n"
           "Umgebung: QEL_ROOT (Präfix, Vorgabe ~/.qel), QEL_UI=console, QEL_ANSWERS.\n";
}

// Only a command line of exactly one argument matches, since argc counts the program name too.
// With argc at 2 the language guarantees argv[1] is a valid string, so no null check is needed.
// strcmp compares the whole string with case, unlike the switches, which the help text calls
// case-insensitive. Example: "QELInstaller --help" and "QELInstaller /?" give true. "QELInstaller
// --help /TargetDir:x", "QELInstaller -h" and "QELInstaller --HELP" give false.
bool AsksForHelp(int argc, char** argv) {
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "/?") == 0);
}

}  // namespace qel
