// QELProcs: the message calls of ExtMsg for older callers, with a leading message number and the
// sending unit (TSenderType); both are ignored and the call is forwarded unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/ExtMsg.h"

namespace qel {

// The enumerators take the values 0 to 21 in the order listed. SenderTypeToStr looks up its name
// table by these values, so reordering here without reordering that table gives wrong names.
enum TSenderType {
    stGeneral, stQELProcsUnit, stCopyExt, stFileAction, stDLVProcsUnit, stFolderLV, stFolderTV, stSkin,
    stModuleComm, stModuleMan, stGlobalMan, stBinaryEd, stIFCreator, stMusic, stFAUndo, stJavaEd,
    stBckpCDMan, stIFS, stMCenter, stMsgDsp, stFreeSD, stInstaller,
};
// Must equal the number of enumerators (22, stGeneral through stInstaller). It sizes the name
// table and bounds the range check in SenderTypeToStr.
constexpr int SenderTypeCount = 22;

// The display name of a sender; "Unbekannt" for any value outside the table.
std::string SenderTypeToStr(TSenderType sender);
// For callers holding a plain number; any value below 0 or from 22 upward gives "Unbekannt".
std::string SenderTypeToStr(int sender);

// number and sender exist only for the older calling form and are ignored. The defaults are empty
// strings, zero integers, a null callback and -1 for x and y, which are passed on to ExtMsg
// unchanged.
TMsgButtons ExtMessage(uint32_t number, TSenderType sender, TMsgType msgType, std::string_view text,
                       TMsgButtons buttons, std::string_view caption = {}, std::string_view userButtons = {},
                       std::string_view s3 = {}, int n4 = 0, std::string_view icon = {}, int helpContext = 0,
                       THelpCallback helpCallback = nullptr, int x = -1, int y = -1, int n6 = 0,
                       std::string_view s7 = {});
// Differs from the overload above by having no msgType and no userButtons parameter. Positional
// arguments after `buttons` therefore shift by one between the two.
TMsgButtons ExtMessage(uint32_t number, TSenderType sender, std::string_view text, TMsgButtons buttons,
                       std::string_view caption = {}, std::string_view s3 = {}, int n4 = 0,
                       std::string_view icon = {}, int helpContext = 0, THelpCallback helpCallback = nullptr,
                       int x = -1, int y = -1, int n6 = 0, std::string_view s7 = {});
// Returns nothing. The error text and its options are forwarded once number and sender are
// dropped.
void ErrMessage(uint32_t number, TSenderType sender, std::string_view text, std::string_view caption = {},
                std::string_view s3 = {}, int n4 = 0, std::string_view icon = {}, int helpContext = 0,
                THelpCallback helpCallback = nullptr, int x = -1, int y = -1, int n6 = 0,
                std::string_view s7 = {});
// Returns whatever ExtMsg's WarnMessage returns for the same arguments.
bool WarnMessage(uint32_t number, TSenderType sender, std::string_view text, std::string_view caption = {},
                 std::string_view s3 = {}, int n4 = 0, std::string_view icon = {}, int helpContext = 0,
                 THelpCallback helpCallback = nullptr, int x = -1, int y = -1, int n6 = 0,
                 std::string_view s7 = {});
// Same parameters and forwarding as WarnMessage, returning the bool from ExtMsg's IgnoreMessage.
bool IgnoreMessage(uint32_t number, TSenderType sender, std::string_view text, std::string_view caption = {},
                   std::string_view s3 = {}, int n4 = 0, std::string_view icon = {}, int helpContext = 0,
                   THelpCallback helpCallback = nullptr, int x = -1, int y = -1, int n6 = 0,
                   std::string_view s7 = {});
// Unlike the other calls, x and y have no defaults here and must be given.
void ShowMessagePos(uint32_t number, TSenderType sender, std::string_view text, int x, int y,
                    std::string_view caption = {});
// Forwards only the text and caption.
void ShowMessage(uint32_t number, TSenderType sender, std::string_view text, std::string_view caption = {});
// Has no caption parameter at all; only the text is forwarded.
void ShowMsg(uint32_t number, TSenderType sender, std::string_view text);
// Forwards `text` to Log; the number is ignored.
void Log(TSenderType sender, std::string_view text, uint32_t number = 0);

}  // namespace qel
