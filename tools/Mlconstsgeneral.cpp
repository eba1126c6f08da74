// The shared library's own built-in texts (numbers from 10000 on), registered into the text table
// by AddGeneralConstants. A language's general file (L.gen.lng) replaces them by number.
#include "tools/MultiLang.h"

namespace qel {

namespace {

// Every number here is at least FirstGeneralText (the lowest is 11001), so these texts are read
// from and written to the general language file. There they sit in section MLStrings under
// TextKey; for example, 15007 has the key "0x3a9f". Several texts are patterns with %s or %d, and
// 15041 is a date pattern. A text from a language file replaces the built-in one as it stands, so
// a translation needs the same placeholders. A number listed twice would keep its later text,
// since AddConstant replaces by number.
const TMLConst kGeneralTexts[] = {
    // Command-line parser.
    {11001, "Ungültigen Switch gefunden"},
    {11002, "Parameter-Datei %s nicht gefunden."},
    {11003, "Exception beim Einlesen der Parameter aus "},
    {11004, "Exception beim Zerlegen der Parameter:"},

    // Tools: file versions.
    {14036, "Ungültige Zeichenfolge in %s:%s"},
    {14037, "Ungültiges Zeichen in "},
    // Tools: shell links.
    {14040, "Kann kein IShellLink-Objekt erzeugen"},
    {14041, "Kann kein IPersistFile-Objekt erzeugen"},
    {14042, "Kann den AnsiChar-String nicht in einen WideChar-String umwandeln:"},
    {14043, "Fehler beim Erstellen der Verknüpfung"},
    // Tools: compressed files.
    {14050, "Beim Extrahieren der komprimierten Daten für die Datei %s kam es zu folgendem Fehler:%s"
            "Vergewissern Sie sich bitte, das genügend Speicherplatz zur Verfügung steht und auf das "
            "Laufwerk geschrieben werden kann. Wiederholen Sie anschließend den Vorgang."},

    // Messages: captions, buttons, message types and the message log.
    {15002, "Debug-Hinweis"},
    {15004, "Intener Fehler: Zu viele UD Buttons."},
    {15007, "OK"},
    {15009, "Abbrechen"},
    {15010, "&Wiederholen"},
    {15011, "&Ignorieren"},
    {15012, "Komplett &abbrechen"},
    {15013, "Datei &überspringen"},
    {15014, "I&mmer Ja"},
    {15015, "Imm&er Nein"},
    {15016, "&Ja"},
    {15017, "&Nein"},
    {15030, "Fehler"},
    {15031, "Warnung"},
    {15032, "Frage"},
    {15033, "Hinweis"},
    {15034, "Bestätigung"},
    {15035, "Nicht gefunden"},
    {15036, "Meldung"},
    {15040, "Kann die aktuelle Message nicht in der Datei %s speichern."},
    {15041, "dddd, \"den\" d. mmmm yyyy \"um\" hh\":\"nn (s\"s\")"},
    {15042, "Message vom"},
    {15043, "Kann den Anhang zur aktuellen Message nicht in der Datei %s speichern."},
    {15047, "<Anzeigen und User fragen>"},
    {15048, "Unbekannter Button"},
    // Folders and libraries.
    {15051, "Kann die Bibliothek %s nicht finden"},
    {15052, "TExeAffix.ReadAffix fehlgeschlagen"},
    {15064, "Kann kein Auto-Update durchführen, da das dazu benötigte Programm QELInstaller.exe nicht "
            "gefunden wurde."},
    {15065, "Kann kein Auto-Update durchführen, da das dazu benötigte Programm QELInstaller.exe nicht "
            "ausgeführt werden konnte."},

    // Executable affix container.
    {16001, "Kann keinen EXE-Affix-Header finden."},
    {16002, "Datei nicht gefunden: %s"},
    {16003, "Ungültiger Index: %d"},
    {16004, "Ungülgige Positionsangabe: "},
    {16005, "Die Exe-Affix-Datei ist fehlerhaft"},
    {16006, "SetEndOfFile fehlgeschlagen"},
    {16007, "Dekomprimierungsfehler"},

    // Installation-path search. 18001-18003 tell the user why a folder is asked for.
    {18001, "Die QEL-Komponenten werden zum ersten Mal installiert. Geben Sie bitte einen Ordner an, "
            "in welchem die Konfigurationsdateien der QEL-Komponenten gespeichert werden sollen."},
    {18002, "Eine benötigte Konfigurationsdatei der QEL-Komponenten wurde nicht gefunden. Es wird "
            "nun nach dem Ordner der Konfigurationsdateien gesucht."},
    {18003, "Der Ordner der Konfigurationsdateien der QEL-Komponenten existiert nicht mehr. Es wird "
            "nun nach einem Ordner gesucht, in welchem sich die Konfigurationsdateien befinden "
            "könnten."},
    {18004, "Es wurde %s als möglicher Ordner gefunden, in welchem sich einmal Konfigurationsdateien "
            "der QEL Komponenten befunden haben könnten."},
    {18005, "Möchten Sie ab sofort diesen Ordner als Speicherplatz für Konfigurationsdateien der "
            "QEL-Komponenten verwenden? Wenn Sie Nein wählen, wird die Suche fortgesetzt oder Sie "
            "können einen beliebigen Ordner selbst angeben."},
    {18006, "Hinweis"},
    {18007, "Fehler"},
    {18008, "Es konnte kein Ordner gefunden werden, in welchem sich einmal Konfigurationsdateien der "
            "QEL Komponenten befanden. Geben Sie bitte einen beliebigen Ordner an, in welchem ab "
            "sofort die Konfigurationsdateien gespeichert werden sollen."},
    {18009, "Ohne einen Konfigurationspfad kann das Programm nicht ausgeführt werden, da in diesen "
            "diverse Dateien entpackt werden. Wenn Sie OK wählen, wird das Programm beendet."},
    {18010, "Wenn Sie einen eigenen Pfad angeben möchten, so wählen Sie Abbrechen und geben Sie "
            "anschließend einen Ordner an."},
    {18011, "Der Ordner %s konnte nicht erstellt werden, bzw. es konnte nicht auf ihn zugegriffen "
            "werden. Wählen Sie bitte einen anderen Ordner aus."},
    {18012, "Diese Datei wird benötigt, um den Ordner zu identifizieren und sollte nicht gelöscht "
            "werden."},
    {18013, "Diese Datei wurde lediglich als Schreibtest erstellt und kann jederzeit wieder gelöscht "
            "werden."},
    {18014, "Im Ordner %s konnten keine Dateien erstellt werden. Wählen Sie bitte einen anderen "
            "Ordner bzw. ein anderes Laufwerk aus."},
    {18015, "Installation der QEL-Komponenten wird durchgeführt"},
    {18016, "Installation wird initialisiert..."},
};

}  // namespace

// AddGeneralConstants calls this with AddConstant only once per process. The array order becomes
// the built-in table's registration order. When a TMultiLang already exists, each text also passes
// through ConstantAdded, so an open general file can override it at once.
void RegisterGeneralTexts(void (*add)(int, const char*)) {
    for (const TMLConst& c : kGeneralTexts) add(c.Number, c.Text);
}

}  // namespace qel
