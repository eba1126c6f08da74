// ExtMsg: the message log file (automatic and on request) and Log, the datagram to the external
// debug viewer.

#include <atomic>
#include <cstring>
#include <fstream>

#include "platform/Paths.h"
#include "platform/Regional.h"
#include "platform/Text.h"
#include "platform/HostFiles.h"
#include "tools/ExtMsg.h"
#include "tools/ExtMsg_Internal.h"
#include "tools/MultiLang.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_RWReg.h"

namespace qel {

namespace {

constexpr const char* kSettingsKey = "ExtMsg.pas";
constexpr const char* kCrLf = "\r\n";

// Built-in text number n of the text table.
std::string TextNo(int n) { return ml().GetString(n); }

// The log file's name when the caller gave none.
std::string DefaultLogFileName(bool autoLog) {
    if (!autoLog) return BSA(GetOwnFilesDir()) + "Saved QEL Message.txt";
    std::string folder = InstallPath;
    if (folder.empty() || folder == ComponentsNotInstalled) folder = GetTempDir();
    TRWReg reg(kSettingsKey);
    return reg.R2("AutoLogFileName", BSA(folder) + "AutoLogMessages.txt");
}

// Appends UTF-8 lines to a Windows-1252 text file; false (nothing written) when a character
// cannot be stored or the file cannot be written.
bool AppendLines(const std::string& fileName, const std::string& utf8) {
    std::string bytes;
    if (!platform::TryUtf8ToCp1252(utf8, bytes)) return false;
    try {
        std::ofstream f(platform::ToHostPath(fileName), std::ios::binary | std::ios::app);
        if (!f) return false;
        f.write(bytes.data(), std::streamsize(bytes.size()));
        f.flush();
        return bool(f);
    } catch (const std::exception&) {
        return false;
    }
}

void ReportFailure(int textNumber, const std::string& fileName) {
    detail::ShowMessageWindow(mtError, platform::Format(TextNo(textNumber), {fileName}), mbtOK, {}, {}, {}, 0, {}, 0,
                              nullptr, -1, -1, 0, {}, false);
}

}  // namespace

bool AutoLogMessages() {
    try {
        TRWReg reg(kSettingsKey);
        return reg.R2("AutoLogMessages", false);
    } catch (const std::exception&) {
        // A registry that cannot be read leaves the log off.
        return false;
    }
}

void detail::AutoLog(std::string_view text, TMsgType msgType) {
    if (!AutoLogMessages()) return;
    std::string fileName;
    SaveMessage(text, true, fileName, 0, msgType);
}

void SaveMessage(std::string_view text, bool autoLog, std::string& fileName, int /*n*/, TMsgType msgType) {
    try {
        if (fileName.empty()) fileName = DefaultLogFileName(autoLog);
    } catch (const std::exception&) {
        ReportFailure(15040, fileName);
        return;
    }
    std::string lines = TextNo(15042) + " " + platform::FormatDateTime(TextNo(15041), platform::Now()) + ":" + kCrLf +
                        "(MsgType: " + MsgTypeName(msgType) + ")" + kCrLf + std::string(text) + kCrLf;
    if (!AppendLines(fileName, lines)) ReportFailure(15040, fileName);
}

void SaveMessageAffix(std::string_view affix, bool autoLog, std::string& fileName) {
    try {
        if (fileName.empty()) fileName = DefaultLogFileName(autoLog);
    } catch (const std::exception&) {
        ReportFailure(15043, fileName);
        return;
    }
    std::string lines(affix);
    if (lines.size() < 2 || lines.compare(lines.size() - 2, 2, kCrLf) != 0) lines += kCrLf;
    if (!AppendLines(fileName, lines)) ReportFailure(15043, fileName);
}

// ---- debug viewer ----------------------------------------------------------------------------------

std::string MessageDisplayerAddress() { return platform::PrefixRoot() + "/run/message-displayer"; }

std::string LogPayload(std::string_view text) { return std::string(text) + std::string(35, ' '); }

void Log(std::string_view text) {
    // Like a message sent to a window, a text waits until the viewer has taken the ones before it,
    // so a burst reaches it whole. A viewer that stays busy for a second (stopped, hung) is not
    // waited for again until it takes a text: the program never slows down for it.
    static std::atomic<bool> viewerStalled{false};
    try {
        // No viewer or a text too long for one datagram: the text is dropped.
        const auto sent = platform::SendLocalDatagram(MessageDisplayerAddress(), LogPayload(text),
                                                      viewerStalled ? 0 : 1000);
        viewerStalled = sent == platform::TDatagramSent::ReceiverBusy;
    } catch (...) {
        // Log never fails.
    }
}
void Log(const char* text) { Log(std::string_view(text ? text : "")); }
void Log(const std::string& text) { Log(std::string_view(text)); }
void Log(uint32_t value) { Log(ValueToText(value)); }
void Log(int32_t value) { Log(ValueToText(value)); }
void Log(double value) { Log(ValueToText(static_cast<long double>(value))); }
void Log(long double value) { Log(ValueToText(value)); }
void Log(const void* pointer) { Log(ValueToText(pointer)); }
void Log(const std::exception& e) { Log(std::string_view(e.what())); }
void Log(const void* pointer, int length) {
    std::string out;
    const auto* p = static_cast<const unsigned char*>(pointer);
    for (int i = 0; p && i < length; ++i) {
        if (i) out += ' ';
        out += platform::IntToHex(p[i], 2);
    }
    Log(out);
}
void Log(std::initializer_list<platform::FormatArg> values) { Log(ValueToText(values)); }

}  // namespace qel
