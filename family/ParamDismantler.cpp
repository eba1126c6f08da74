// The installer's command-line parser.
#include "family/ParamDismantler.h"


#include "platform/CmdLine.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "tools/MultiLang.h"

namespace qel {

using platform::TStringList;

std::string SwitchKey(std::string_view entry) {
    size_t p = entry.find(':');
    return std::string(p == std::string_view::npos ? entry : entry.substr(0, p));
}

// When `locked` is true, the count starts at one. SetParams still builds the text from the
// process's arguments, but Dismantle returns at once, so the lists stay empty until Unlock brings
// the count to zero.
TParamDismantler::TParamDismantler(platform::TComponent* owner, bool locked)
    : TComponent(owner), FSwitches(new TStringList), FCommands(new TStringList), FErrors(new TStringList) {
    ml();  // the parser's messages come from the shared text table
    FLockCount = locked ? 1 : 0;
    FCombinedSwitches = false;
    FSpacesInCmds = scAutodetect;
    SetParams("");
}

TParamDismantler::~TParamDismantler() {
    delete FSwitches;
    delete FCommands;
    delete FErrors;
}

// With an empty value, the text is rebuilt from arguments 1 to ParamCount. An argument gets double
// quotes when it has a space, or a "/" or "-" after its first character. For example, /q and my
// pkg.exe give /q "my pkg.exe", while a leading "/" keeps /q a switch.
void TParamDismantler::SetParams(std::string_view value) {
    if (!value.empty()) {
        FParameters = platform::Trim(value);
    } else {
        FParameters.clear();
        for (int i = 1; i <= platform::ParamCount(); ++i) {
            std::string arg = platform::ParamStr(i);
            size_t slash = arg.find('/'), dash = arg.find('-');
            bool quote = arg.find(' ') != std::string::npos ||
                         (slash != std::string::npos && slash > 0) || (dash != std::string::npos && dash > 0);
            if (quote) arg = "\"" + arg + "\"";
            FParameters += " " + arg;
        }
        FParameters = platform::Trim(FParameters);
    }
    Dismantle();
}

void TParamDismantler::SetCmdSw(bool value) {
    FCombinedSwitches = value;
    Dismantle();
}

void TParamDismantler::SetSpInCm(TSpacesInCmds value) {
    FSpacesInCmds = value;
    Dismantle();
}

// The count never drops below zero, so an extra Unlock only parses again. Parsing happens only
// when the count is zero.
void TParamDismantler::Unlock() {
    --FLockCount;
    if (FLockCount < 0) FLockCount = 0;
    if (FLockCount == 0) Dismantle();
}

// An empty switch, such as a lone "/", adds message 11001. A later switch with the same key (case
// ignored) replaces the earlier entry in its place, so /lang:de /LANG:en leaves LANG:en.
void TParamDismantler::SwFound(const std::string& text) {
    if (text.empty()) {
        FErrors->Add(ml().GetString(11001));
        return;
    }
    std::string key = SwitchKey(text);
    for (int i = 0; i < FSwitches->Count(); ++i)
        if (platform::SameText(SwitchKey(FSwitches->Strings(i)), key)) {
            FSwitches->SetString(i, text);
            return;
        }
    FSwitches->Add(text);
}

// scDivide keeps every word apart. scIgnore and scAutodetect join a word to the last command when
// the token before it was also a command (lastType 2), so unquoted C:\My Files\a.pak stays one
// command. scAutodetect instead starts a new command for a word beginning "X:\" or "\\". Lines
// from linked files pass 0 and never join.
void TParamDismantler::CmdFound(const std::string& text, int lastType) {
    switch (FSpacesInCmds) {
        case scDivide:
            FCommands->Add(text);
            return;
        case scIgnore:
        case scAutodetect: {
            bool startsPath = false;
            if (FSpacesInCmds == scAutodetect) {
                startsPath = (text.size() >= 3 && text[1] == ':' && text[2] == '\\') ||
                             (text.size() >= 2 && text[0] == '\\' && text[1] == '\\');
            }
            if (lastType == 2 && FCommands->Count() > 0 && !startsPath) {
                int last = FCommands->Count() - 1;
                FCommands->SetString(last, FCommands->Strings(last) + " " + text);
            } else {
                FCommands->Add(text);
            }
            return;
        }
    }
}

// A name that does not resolve to a regular host file adds message 11002. FOpenLinks holds only
// the chain being read, so a file linked twice one after the other is read twice. Each line is
// taken whole, spaces included: "#" links, "-" or "/" is a switch, anything else is a command.
void TParamDismantler::LinkFile(const std::string& fileName) {
    std::string host;
    bool exists = false;
    try {
        host = platform::ToHostPath(fileName);
        exists = platform::HostFileInfo(host).Regular;
    } catch (const std::exception&) {
        exists = false;
    }
    if (!exists) {
        FErrors->Add(platform::Format(ml().GetString(11002), {fileName}));
        return;
    }
    if (FOpenLinks.count(host)) {
        // A file that links itself, directly or through others: read once, and say so.
        FErrors->Add(platform::Format("Parameter-Datei %s verweist auf sich selbst und wird nur einmal gelesen.",
                                      {fileName}));
        return;
    }
    FOpenLinks.insert(host);
    try {
        std::string text = platform::Cp1252ToUtf8(platform::ReadFileBytes(host));
        for (const std::string& line : platform::SplitLines(text)) {
            if (line.empty()) continue;
            if (line[0] == '#') LinkFile(line.substr(1));
            else if (line[0] == '-' || line[0] == '/') SwFound(line.substr(1));
            else CmdFound(line, 0);
        }
    } catch (const std::exception& e) {
        FErrors->Add(ml().GetString(11003) + fileName + ":\r\n" + e.what());
    }
    FOpenLinks.erase(host);
}

// Does nothing while locked, and otherwise starts from empty lists. State 0 is between tokens, 1 a
// switch, 2 a command, 3 a linked file. A space ends a token only outside quotes.
void TParamDismantler::Dismantle() {
    if (FLockCount > 0) return;
    FSwitches->Clear();
    FCommands->Clear();
    FErrors->Clear();
    FOpenLinks.clear();
    try {
        FParameters = platform::Trim(FParameters);
        const std::string& p = FParameters;
        int state = 0, lastType = 0;
        bool quoted = false;
        std::string sw, cmd, link;
        // A double quote toggles quoting; a second one right after it also adds a literal quote.
        auto quote = [&](size_t& i, std::string& buf) {
            quoted = !quoted;
            if (i + 1 < p.size() && p[i + 1] == '"') buf += '"';
        };
        for (size_t i = 0; i < p.size(); ++i) {
            char c = p[i];
            switch (state) {
                case 0:
                    if (c == '-' || c == '/') { state = 1; sw.clear(); }
                    else if (c == '#') { state = 3; link.clear(); }
                    else if (c == '"') quoted = !quoted;
                    else if (c == ' ') {}
                    else { state = 2; cmd.assign(1, c); }
                    break;
                case 1:
                    // An unquoted "-" or "/" ends a switch and starts the next at once: /a/b and
                    // /a-b each give a and b.
                    if ((c == ' ' || c == '-' || c == '/') && !quoted) {
                        SwFound(sw);
                        if (c == ' ') { lastType = 1; state = 0; }
                        else sw.clear();
                    } else if (c == '"') {
                        quote(i, sw);
                    } else {
                        sw += c;
                    }
                    break;
                case 2:
                    // lastType 2 lets the next word join this command under scIgnore or
                    // scAutodetect.
                    if (c == ' ' && !quoted) { CmdFound(cmd, lastType); lastType = 2; state = 0; }
                    else if (c == '"') quote(i, cmd);
                    else cmd += c;
                    break;
                case 3:
                    if (c == ' ' && !quoted) { LinkFile(link); lastType = 3; state = 0; }
                    else if (c == '"') quote(i, link);
                    else link += c;
                    break;
            }
        }
        // The last token has no closing space, so it is handed on here, even with a quote still
        // open.
        if (state == 1) SwFound(sw);
        else if (state == 2) CmdFound(cmd, lastType);
        else if (state == 3) LinkFile(link);
    } catch (const std::exception& e) {
        // Entries found before the exception stay in the lists.
        FErrors->Add(ml().GetString(11004) + "\r\n" + e.what());
    }
}

// A name with ":" must equal a whole entry, so lang:de matches only lang:de. Without one, only
// keys are compared, so lang matches LANG:en.
bool TParamDismantler::IsSwitch(std::string_view name) const {
    if (name.empty()) return false;
    if (name[0] == '-' || name[0] == '/') name.remove_prefix(1);
    if (name.empty()) return false;
    bool whole = name.find(':') != std::string_view::npos;
    for (int i = 0; i < FSwitches->Count(); ++i) {
        const std::string& e = FSwitches->Strings(i);
        if (whole ? platform::SameText(e, name) : platform::SameText(SwitchKey(e), name)) return true;
    }
    return false;
}

// Unlike IsSwitch, no leading "-" or "/" is removed. For /log the default stays; for log: the
// result is empty.
void TParamDismantler::GetSwitch(std::string_view name, std::string_view def, std::string& result) const {
    result = std::string(def);
    for (int i = 0; i < FSwitches->Count(); ++i) {
        const std::string& e = FSwitches->Strings(i);
        if (platform::SameText(SwitchKey(e), name)) {
            size_t p = e.find(':');
            if (p != std::string::npos) result = e.substr(p + 1);
            return;
        }
    }
}

std::string TParamDismantler::GetSwitch(std::string_view name, std::string_view def) const {
    std::string r;
    GetSwitch(name, def, r);
    return r;
}

}  // namespace qel
