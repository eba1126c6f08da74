// TForm1, the install run's file-type links ("Erstellen der Dateiverbindungen vorbereiten"): each
// extension of the mask gets a file type under HKEY_CLASSES_ROOT (a new one named "QEL." +
// extension + "." + the run's stamp, or the one it has), a description, an icon and a context-menu
// command, with the uninstall records of what is created and changed.
//
// Choices made here:
// - A default value that is not text (none of REG_SZ, REG_EXPAND_SZ) counts as empty.
// - The DefaultIcon key is recorded as created only when it did not exist before, so removing the
//   package never removes a key that was there already.
// - Every record is written before the change it describes. The keys made on the way to a new
//   command key (the type's "shell" key and the command's own key) get key-created records too,
//   so the uninstaller leaves none of them behind.
// - A failure to write into a key that was opened or created (the registry refusing the write)
//   raises and so ends the run through the read-failure box, as registry write failures of the run
//   do; only the questions below decide about skipping or stopping.
#include <cstdint>
#include <string>

#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/Registry.h"
#include "platform/TRegistry.h"

namespace qel {

namespace {

// The default value of the open key as text; empty when missing or not text.
std::string DefaultText(platform::TRegistry& reg) {
    uint32_t type = 0;
    std::string data;
    const platform::HKEY key = reg.CurrentKey() ? reg.CurrentKey() : reg.RootKey();
    if (platform::RegQueryValueEx(key, "", &type, &data) != platform::ERROR_SUCCESS) return {};
    if (type != platform::REG_SZ && type != platform::REG_EXPAND_SZ) return {};
    return platform::RegDataToString(data);
}

bool Open(platform::TRegistry& reg, const std::string& key, bool canCreate) {
    try {
        return reg.OpenKey(key, canCreate);
    } catch (const std::exception&) {
        return false;
    }
}

void OpenOrFail(platform::TRegistry& reg, const std::string& key) {
    if (!Open(reg, key, true))
        throw platform::ERegistryException("Kann den Schlüssel HKCR" + key + " nicht anlegen");
}

}  // namespace

void TForm1::CreateFileTypeLinks() {
    Announce("Erstellen der Dateiverbindungen vorbereiten");
    if (DontCreateRegs) return;
    const uint32_t root = uint32_t(platform::HKEY_CLASSES_ROOT);
    platform::TRegistry reg;
    reg.SetRootKey(platform::HKEY_CLASSES_ROOT);
    TUninstallInfoWriter records(UninstallStream());
    // A value's old state goes into the journal before the value is written.
    auto Before = [&](const std::string& key, const std::string& name) {
        if (Journal) Journal->ValueBefore(root, key, name);
    };
    const int count = FileLinkExt->Count();
    for (int i = 0; i < count; ++i) {
        // 1. Progress and pause; a dry run makes nothing here.
        ItemCheck(i, count, 50);
        if (Debugging) continue;
        const std::string E = FileLinkExt->Strings(i);
        const std::string N = FileLinkName->Strings(i);
        const std::string M = FileLinkCmdName->Strings(i);
        const std::string D = FileLinkCmdDescr->Strings(i);
        const bool autoOverwrite = FileLinkExt->Numbers(i) != 0;
        const bool warn = FileLinkName->Numbers(i) != 0;

        // 2. The extension key.
        const std::string extKey = "\\" + E;
        if (!reg.KeyExists(extKey)) {
            records.KeyCreated(root, extKey);
            if (!Open(reg, extKey, true)) {
                if (!AskToContinue("nfle1", "yfle1",
                                   "Kann den Schlüssel HKCR\\" + E + " nicht anlegen. \r\n" + "Trotzdem fortfahren?",
                                   "Fehler"))
                    throw EStopRun{1};
                continue;
            }
        } else if (!Open(reg, extKey, false)) {
            if (!AskToContinue("nfle2", "yfle2",
                               "Kann den Schlüssel HKCR\\" + E + " nicht öffnen. \r\n" + "Trotzdem fortfahren?",
                               "Fehler"))
                throw EStopRun{1};
            continue;
        }

        // 3. The file type: a new one, or the one the extension has. (Each change is recorded
        //    before it is made, so a run killed in between leaves nothing unrecorded.)
        std::string T = DefaultText(reg);
        if (T.empty()) {
            T = "QEL." + E + "." + Stamp;
            Before(extKey, "");
            records.ValueCreated(root, extKey, "");
            reg.WriteString("", T);
            for (const std::string& made : TInstallJournal::MissingKeys(root, "\\" + T)) records.KeyCreated(root, made);
            OpenOrFail(reg, "\\" + T);
        } else {
            if (warn &&
                !AskToContinue("nfle3", "yfle3",
                               "Der Dateityp " + E + " (" + N + ") existiert bereits. Soll diesem " +
                                   "ein neuer Eintrag ins Kontextmenü hinzugefügt werden (empfohlen, da er beim "
                                   "Deinstallieren automatisch " +
                                   "wieder entfernt werden kann) ?",
                               "Hinweis"))
                continue;
            // A type named by the extension whose key is missing: the key is made, and recorded.
            for (const std::string& made : TInstallJournal::MissingKeys(root, "\\" + T)) records.KeyCreated(root, made);
            OpenOrFail(reg, "\\" + T);
        }
        const std::string typeKey = "\\" + T;

        // 4. The description, unless the type has one.
        if (DefaultText(reg).empty()) {
            Before(typeKey, "");
            records.ValueCreated(root, typeKey, "");
            reg.WriteString("", N);
        }

        // 5. The icon, never replacing one.
        const std::string icon = FileLinkIcon->Strings(i);
        if (icon != "filename.exe,0") {
            const std::string iconKey = typeKey + "\\DefaultIcon";
            const bool existed = reg.KeyExists(iconKey);
            // The key is made here; its records follow the value (their order in the uninstall
            // information), so the journal learns of the key before it exists.
            if (!existed && Journal) Journal->KeyBefore(root, iconKey);
            OpenOrFail(reg, iconKey);
            if (DefaultText(reg).empty()) {
                if (existed) Before(iconKey, "");
                reg.WriteString("", AppendFolder(ExpandRegString(icon), int(FileLinkIcon->Numbers(i))));
                records.ValueCreated(root, iconKey, "");
                if (!existed) records.KeyCreated(root, iconKey);
            }
        }

        // 6. The context-menu command.
        const std::string K = typeKey + "\\shell\\" + M;
        const std::string command =
            AppendFolder(ExpandRegString(FileLinkCommand->Strings(i)), int(FileLinkCommand->Numbers(i)));
        if (reg.KeyExists(K)) {
            if (!autoOverwrite &&
                !AskToContinue("nfle4", "yfle4",
                               "Der Kontexteintrag " + M + " (" + D + ") der Datei " + E + " (" + N +
                                   ") existiert bereits. Soll dieser überschrieben werden " +
                                   "(empfohlen, da er beim Deinstallieren automatisch wiederhergestellt werden "
                                   "kann) ?",
                               "Hinweis"))
                continue;
            OpenOrFail(reg, K);
            Before(K, "");
            records.ValueChanged(root, K, "", TOldValue{ovText, DefaultText(reg), 0, ""});
            if (!D.empty()) reg.WriteString("", D);
            for (const std::string& made : TInstallJournal::MissingKeys(root, K + "\\command"))
                records.KeyCreated(root, made);
            OpenOrFail(reg, K + "\\command");
            Before(K + "\\command", "");
            records.ValueChanged(root, K + "\\command", "", TOldValue{ovText, DefaultText(reg), 0, ""});
            reg.WriteString("", command);
        } else {
            // The keys made on the way (the type's "shell" key, K itself) are recorded as well.
            for (const std::string& made : TInstallJournal::MissingKeys(root, K)) records.KeyCreated(root, made);
            records.KeyCreated(root, K + "\\command");
            records.ValueCreated(root, K + "\\command", "");
            records.ValueCreated(root, K, "");
            Before(K, "");
            Before(K + "\\command", "");
            OpenOrFail(reg, K);
            if (!D.empty()) reg.WriteString("", D);
            OpenOrFail(reg, K + "\\command");
            reg.WriteString("", command);
        }
        reg.CloseKey();
    }
    ProgressBar1->SetPosition(0);
}

}  // namespace qel
