// QELProcs: sender names and the message calls with a leading number and sender, forwarded to
// ExtMsg.
#include "tools/QELProcs.h"

namespace qel {

namespace {
// Display names indexed by the numeric value of TSenderType, so their order must match the enum in
// QELProcs.h. The array length is SenderTypeCount, which means a new sender needs its name
// inserted here at the same position.
constexpr const char* kSenderNames[SenderTypeCount] = {
    "Allgemein", "QEL Procs",  "CopyExt",  "FileAction", "DLV Procs", "FolderLV", "FolderTV", "Skin",
    "ModuleComm", "ModuleMan", "GlobalMan", "BinaryEd",  "IFCreator", "Music",    "FA Undo",  "JavaEd",
    "BckpCDMan", "IFS",        "MCenter",  "MsgDsp",     "FreeSD",    "Installer",
};
}  // namespace

std::string SenderTypeToStr(int sender) {
    // The range check comes before indexing. For example, 22 or -1 returns "Unbekannt" instead of
    // reading outside the 22-entry table.
    if (sender < 0 || sender >= SenderTypeCount) return "Unbekannt";
    return kSenderNames[sender];
}
// The enum overload converts to int so that both overloads share the same range check. An enum
// variable holding a number outside the enumerators also ends up as "Unbekannt".
std::string SenderTypeToStr(TSenderType sender) { return SenderTypeToStr(int(sender)); }

// The message number and the sender are unnamed parameters and are dropped. Every other argument
// goes, in the same order, to the ExtMsg overload that takes a message type.
TMsgButtons ExtMessage(uint32_t, TSenderType, TMsgType msgType, std::string_view text, TMsgButtons buttons,
                       std::string_view caption, std::string_view userButtons, std::string_view s3, int n4,
                       std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y, int n6,
                       std::string_view s7) {
    // The callback is handed on with std::move because this function does not use its copy again.
    return ExtMessage(msgType, text, buttons, caption, userButtons, s3, n4, icon, helpContext,
                      std::move(helpCallback), x, y, n6, s7);
}

// The same forwarding for the overload without a message type and without user buttons. The third
// argument's type decides which of the two overloads a call reaches.
TMsgButtons ExtMessage(uint32_t, TSenderType, std::string_view text, TMsgButtons buttons, std::string_view caption,
                       std::string_view s3, int n4, std::string_view icon, int helpContext,
                       THelpCallback helpCallback, int x, int y, int n6, std::string_view s7) {
    return ExtMessage(text, buttons, caption, s3, n4, icon, helpContext, std::move(helpCallback), x, y, n6, s7);
}

void ErrMessage(uint32_t, TSenderType, std::string_view text, std::string_view caption, std::string_view s3, int n4,
                std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y, int n6,
                std::string_view s7) {
    // Only the number and sender are discarded; nothing is returned because the ExtMsg call
    // returns nothing here.
    ErrMessage(text, caption, s3, n4, icon, helpContext, std::move(helpCallback), x, y, n6, s7);
}

bool WarnMessage(uint32_t, TSenderType, std::string_view text, std::string_view caption, std::string_view s3,
                 int n4, std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y, int n6,
                 std::string_view s7) {
    // The bool from the ExtMsg WarnMessage is passed back unchanged, so callers see the same
    // answer they would get there.
    return WarnMessage(text, caption, s3, n4, icon, helpContext, std::move(helpCallback), x, y, n6, s7);
}

bool IgnoreMessage(uint32_t, TSenderType, std::string_view text, std::string_view caption, std::string_view s3,
                   int n4, std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y,
                   int n6, std::string_view s7) {
    // Like WarnMessage, the result of the forwarded call is returned as is.
    return IgnoreMessage(text, caption, s3, n4, icon, helpContext, std::move(helpCallback), x, y, n6, s7);
}

void ShowMessagePos(uint32_t, TSenderType, std::string_view text, int x, int y, std::string_view caption) {
    // The position is passed through in the order x, y, followed by the caption.
    ShowMessagePos(text, x, y, caption);
}

void ShowMessage(uint32_t, TSenderType, std::string_view text, std::string_view caption) {
    ShowMessage(text, caption);
}

// Only the text remains once number and sender are dropped.
void ShowMsg(uint32_t, TSenderType, std::string_view text) { ShowMsg(text); }

// Here the number is the last parameter (default 0), unlike the other calls where it leads. It is
// ignored in the same way.
void Log(TSenderType, std::string_view text, uint32_t) { Log(text); }

}  // namespace qel
