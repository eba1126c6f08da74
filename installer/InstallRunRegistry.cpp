// TForm1, the install run's registry entries ("Registrierungsinformationen erstellen"): each
// entry of the mask written by its value kind, with the uninstall records of what it creates and
// what it overwrites; and the continue question these steps share.
//
// Choices made here:
// - Kind 2 (currency) is the amount times 10,000 as an 8-byte little-endian integer; kinds 5, 6, 7
//   and 9 are 8-byte little-endian doubles (dates and times as days since 30 December 1899 with
//   the time of day as fraction), all as binary values, as the framework's registry class writes
//   them. Amounts, numbers, dates and times are parsed with the regional settings.
// - Kind 3 takes its bytes from the text in Windows-1252 (the mask's own encoding), so a byte
//   written in the mask is the byte stored. A count below 0, above the text's length or above
//   65,536 is refused as a failure of the value (the question follows), instead of reading past
//   the text.
// - Kind 10 reads the file below the temporary folder (at most 64 MB; a name that leads out of
//   that folder, through ".." or as an absolute path, is a failure of the value) and deletes it once read,
//   also when the write then fails; a file that cannot be read is a failure of the value and stays.
// - When a key cannot be opened or created and the answer is to go on, the entry is skipped: its
//   value has no key to go into (it is not written into whatever key was open before).
// - The old value of an existing value is read raw: REG_SZ and REG_EXPAND_SZ are recorded as text,
//   REG_DWORD as integer (its low 32 bits), REG_BINARY with size and bytes, every other type as
//   "other". A recorded text that the uninstall information cannot hold (a character Windows-1252
//   lacks) is a failure of the value.
// - A key that does not exist gets a key-created record for itself and for each key of its path
//   that is made with it (the keys made on the way are removed with it by the uninstaller).
// - The questions of the registry, file-type and shortcut steps are shown whatever ShowErrors
//   says: they decide about going on.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "installer/Placeholders.h"
#include "family/UninstallInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/Classes.h"
#include "platform/FileSystem.h"
#include "platform/Regional.h"
#include "platform/Registry.h"
#include "platform/TRegistry.h"
#include "platform/Text.h"
#include "tools/ExtMsg.h"
#include "tools/QELTools.h"

namespace qel {

namespace {

constexpr int64_t kMaxFileValue = 64ll << 20;

// StrToCurr: the amount in the regional number form, rounded to four decimals.
platform::Currency ParseCurrency(const std::string& text) {
    const double v = platform::StrToFloat(text);
    const double scaled = std::round(v * 10000.0);
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18)
        throw platform::EConvertError("'" + text + "' ist kein gültiger Währungsbetrag");
    return platform::Currency::FromScaled(int64_t(scaled));
}

// Writes the value `name` of the open key by the entry's kind; raises on any failure.
void WriteRegValue(TForm1& form, platform::TRegistry& reg, const std::string& name, int32_t kind,
                   const std::string& valueStr, int32_t valueInt) {
    switch (kind) {
    case 0:
        reg.WriteString(name, form.ExpandRegString(valueStr));
        break;
    case 1:
        reg.WriteInteger(name, valueInt);
        break;
    case 2:
        reg.WriteCurrency(name, ParseCurrency(valueStr));
        break;
    case 3: {
        const std::string bytes = platform::Utf8ToCp1252(valueStr, "Value-Str");
        if (valueInt < 0 || size_t(valueInt) > bytes.size() || valueInt > 65536)
            throw platform::Exception("Ungültige Länge der Binärdaten: " + std::to_string(valueInt));
        reg.WriteBinaryData(name, bytes.data(), valueInt);
        break;
    }
    case 4:
        reg.WriteBool(name, valueInt != 0);
        break;
    case 5:
        reg.WriteDate(name, platform::StrToDate(valueStr));
        break;
    case 6:
        reg.WriteDateTime(name, platform::StrToDateTime(valueStr));
        break;
    case 7:
        reg.WriteFloat(name, platform::StrToFloat(valueStr));
        break;
    case 8:
        reg.WriteExpandString(name, valueStr);
        break;
    case 9:
        reg.WriteTime(name, platform::StrToTime(valueStr));
        break;
    case 10: {
        // Only a file below the temporary folder: ".." or a drive in the name reaches no other.
        const std::string temp = BSA(platform::ExpandFileName(GetTempDir()));
        const std::string file = platform::ExpandFileName(temp + valueStr);
        if (file.size() <= temp.size() || !platform::AnsiSameText(file.substr(0, temp.size()), temp))
            throw platform::Exception("Die Datei " + valueStr + " liegt nicht im temporären Ordner.");
        if (!platform::FileExists(file)) throw platform::Exception("Datei nicht gefunden: " + file);
        if (platform::GetFileSize(file) > kMaxFileValue) throw platform::Exception("Datei zu groß: " + file);
        const std::string data = platform::ReadFileBytes(file);
        platform::DeleteFile(file);
        reg.WriteBinaryData(name, data.data(), int(data.size()));
        break;
    }
    default:
        // Unknown kinds write nothing.
        break;
    }
}

}  // namespace

bool TForm1::AskToContinue(const char* noSwitch, const char* yesSwitch, const std::string& text,
                           const std::string& caption) {
    if (pd && noSwitch && pd->IsSwitch(noSwitch)) return false;
    if (pd && yesSwitch && pd->IsSwitch(yesSwitch)) return true;
    return ExtMessage(mtError, text, mbtYes | mbtNo, caption) == mbtYes;
}

void TForm1::CreateRegistryEntries() {
    Announce("Registrierungsinformationen erstellen");
    if (DontCreateRegs) return;
    const int count = RegKey->Count();
    platform::TRegistry reg;
    for (int i = 0; i < count; ++i) {
        // 1. Progress and pause.
        ItemCheck(i, count, 50);
        const uint32_t root = uint32_t(RegKey->Numbers(i));
        const std::string key = RegKey->Strings(i);
        const std::string name = RegName->Strings(i);
        const int32_t kind = int32_t(RegName->Numbers(i));
        const std::string valueStr = RegVal->Strings(i);
        const int32_t valueInt = int32_t(RegVal->Numbers(i));

        // 2. Dry run.
        if (Debugging) {
            ShowMsg("Reg-Entry in key " + key + "\r\nValuename " + name + "\r\n" + "Type " + std::to_string(kind) +
                    "\r\n" + "Value-Str " + valueStr + "\r\n" + "Value-Int " + std::to_string(valueInt));
            continue;
        }

        // 3. The key: recorded when it is new, then opened (created).
        reg.SetRootKey(platform::HKEY(root));
        bool opened = false;
        try {
            // Every key of the path that is new gets its record, so none is left behind.
            for (const std::string& made : TInstallJournal::MissingKeys(root, key))
                TUninstallInfoWriter(UninstallStream()).KeyCreated(root, made);
            opened = reg.OpenKey(key, true);
        } catch (const EStopRun&) {
            throw;
        } catch (const std::exception&) {
            opened = false;
        }
        if (!opened) {
            if (!AskToContinue("nckf", "yckf",
                               "Kann den Schlüssel " + RootKeyToStr(root) + key + " nicht " +
                                   "anlegen. \r\nTrotzdem fortfahren?"))
                throw EStopRun{1};
            continue;
        }

        try {
            // 4. What the value was before (in the journal exactly, with its type).
            if (Journal) Journal->ValueBefore(root, key, name);
            uint32_t type = 0;
            std::string old;
            TUninstallInfoWriter records(UninstallStream());
            if (platform::RegQueryValueEx(reg.CurrentKey() ? reg.CurrentKey() : reg.RootKey(), name, &type, &old) ==
                platform::ERROR_SUCCESS) {
                TOldValue was;
                switch (type) {
                case platform::REG_SZ:
                case platform::REG_EXPAND_SZ:
                    was.Kind = ovText;
                    was.Text = platform::RegDataToString(old);
                    break;
                case platform::REG_DWORD:
                    was.Kind = ovInteger;
                    was.Integer = int32_t(uint32_t(platform::RegDataToInt(old)));
                    break;
                case platform::REG_BINARY:
                    was.Kind = ovBinary;
                    was.Bytes = old;
                    break;
                default:
                    was.Kind = ovOther;
                    break;
                }
                records.ValueChanged(root, key, name, was);
            } else {
                records.ValueCreated(root, key, name);
            }
            // 5. The new value.
            WriteRegValue(*this, reg, name, kind, valueStr, valueInt);
        } catch (const EStopRun&) {
            throw;
        } catch (const std::exception&) {
            // 6. The value could not be made.
            if (!AskToContinue("ncvf", "ycvf",
                               "Kann den Wert " + RootKeyToStr(root) + key + "\\" + name +
                                   " nicht anlegen. \r\nTrotzdem fortfahren?"))
                throw EStopRun{1};
        }
        reg.CloseKey();
    }
    ProgressBar1->SetPosition(0);
}

platform::TSpoolStream& TForm1::UninstallStream() {
    if (!UninstallInfo) UninstallInfo = std::make_unique<platform::TSpoolStream>();
    return *UninstallInfo;
}

}  // namespace qel
