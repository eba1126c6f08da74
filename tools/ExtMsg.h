// ExtMsg: the family's message window (TExtMsgForm) and every call that shows a message through it,
// the automatic message log, and Log, which sends debugging text to an external viewer.
//
// Choices made here:
// - The window is a TForm whose buttons are TButtons with ModalResult = the button's bit, in
//   ascending order of bits; the first is the default button. An empty button set shows "OK";
//   bits above 8192 are ignored. Closing the window by its close box
//   selects, in this order, "Abbrechen", "Komplett &abbrechen", "&Nein", "Imm&er Nein",
//   "&Ignorieren", else the first button.
// - Caller-defined buttons (bits 1024..8192) take the captions of the "|"-separated list in the
//   order they appear in the window (the first present caller bit the first caption, ...);
//   GetButtonName, which sees one bit only, gives the caption by the bit's rank (1024 the first,
//   2048 the second ...). A missing caption leaves the placeholder "%%". A list of more than four
//   captions raises platform::Exception with text 15004.
// - The pass-through arguments: S3 is the caption of a check box shown under the text (none when
//   empty), N4 its initial state (non-zero: checked; the state after the window is closed is
//   ExtMsgCheckBoxChecked()), N6 the bit of the default button (0: the first button), S7 a detail
//   text shown in a read-only memo below the text (none when empty).
// - `Icon` names a picture file that replaces the type's icon; the type's icon is the name of the
//   library's message animation (ErrMsg.avi, WrnMsg.avi, QstMsg.avi, InfMsg.avi, CnfMsg.avi,
//   FndMsg.avi; none for mtUser). A help callback adds a button "?" that calls it and does not end
//   the window.
// - The message log ("AutoLogMessages.txt", "Saved QEL Message.txt") is an 8-bit text file of the
//   family: Windows-1252, lines ending in CR LF. A message holding a character that Windows-1252
//   lacks is not written at all; like any other failure to write it is reported with an error box
//   (text 15040 / 15043) that is itself never logged. The N argument of SaveMessage is not used.
// - Log sends one datagram to the Unix datagram socket $QEL_ROOT/run/message-displayer (the
//   viewer's address on this platform): the UTF-8 bytes of the text followed by 35 blanks, no NUL.
//   The send never blocks and every failure (no viewer, full queue, too long) is ignored, so texts
//   sent while the viewer has the system's limit of unread datagrams queued (10 by default) are
//   lost. Any thread may call it.
// - MessageDlg and its relatives take a TMsgType (mtCustom is mtUser) and a set of TMsgDlgBtn;
//   the buttons map to the window's bits (mbYes "&Ja", mbNo "&Nein", mbOK "OK", mbCancel
//   "Abbrechen", mbAbort "Komplett &abbrechen", mbRetry "&Wiederholen", mbIgnore "&Ignorieren",
//   mbYesToAll "I&mmer Ja", mbNoToAll "Imm&er Nein", mbAll a caller button "&Alle"; mbHelp adds
//   no button) and the result is the framework's modal result (mrYes ...).
// - MessageBox and its relatives map the MB_ button sets onto the same bits (MB_CANCELTRYCONTINUE's
//   Continue is "&Ignorieren") and the MB_ICON flags onto the message type (none: mtUser), and
//   return the Windows ID codes (IDOK 1 ... IDCONTINUE 11).
// - InputQuery and InputBox show the window with an edit "Edit1" under the prompt and the buttons
//   "OK" and "Abbrechen".
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SysUtils.h"
#include "skin/Controls.h"

namespace qel {

enum TMsgType { mtError, mtWarning, mtQuestion, mtInformation, mtConfirmation, mtNotFound, mtUser };

// Button bits of the message window; the result of a window is the bit of the button pressed.
using TMsgButtons = uint32_t;
enum : TMsgButtons {
    mbtOK = 1,
    mbtCancel = 2,
    mbtRetry = 4,
    mbtIgnore = 8,
    mbtAbortAll = 16,
    mbtSkipFile = 32,
    mbtAlwaysYes = 64,
    mbtAlwaysNo = 128,
    mbtYes = 256,
    mbtNo = 512,
    mbtUser1 = 1024,
    mbtUser2 = 2048,
    mbtUser3 = 4096,
    mbtUser4 = 8192,
};

// What a help callback receives (the platform's help-information record).
struct THelpInfo {
    int ContextType = 1;  // HELPINFO_WINDOW
    int CtrlId = 0;
    int HelpContext = 0;
    int MouseX = 0, MouseY = 0;
};
using THelpCallback = std::function<void(const THelpInfo&)>;

// The name of a message type in logs and on the console (texts 15030-15036).
std::string MsgTypeName(TMsgType type);

// The message window.
class TExtMsgForm : public TForm {
public:
    TExtMsgForm(TComponent* owner, TMsgType type, std::string_view text, TMsgButtons buttons,
                std::string_view caption, std::string_view userButtons = {});
    const char* ClassName() const override { return "TExtMsgForm"; }
    bool IsMessageBox() const override { return true; }
    std::string BoxText() const override { return FText; }
    std::string BoxTypeName() const override { return MsgTypeName(FType); }

    TMsgType MsgType() const { return FType; }
    TMsgButtons ButtonSet() const { return FButtons; }
    // Shows the window modally and returns the bit of the button pressed.
    TMsgButtons Execute();
    // The bit a close by the close box gives.
    TMsgButtons CloseButton() const;

    // Optional parts, set before Execute.
    void SetIconName(std::string_view name);
    void SetCheckBox(std::string_view caption, bool checked);
    void SetDetails(std::string_view details);
    void SetDefaultButton(TMsgButtons bit);
    void SetHelp(int helpContext, THelpCallback callback);
    void SetPosition(int x, int y);  // -1, -1: centred
    // An edit under the text (InputQuery, InputBox).
    TEdit* AddEdit(std::string_view value);

    TPanel* IconArea = nullptr;
    TLabel* TextLabel = nullptr;
    TMemo* DetailMemo = nullptr;
    TCheckBox* CheckBox = nullptr;
    TEdit* Edit = nullptr;
    TButton* HelpButton = nullptr;
    const std::string& IconName() const { return FIconName; }
    // The buttons in window order (ascending bits).
    const std::vector<TButton*>& Buttons() const { return FButtonList; }
    TButton* ButtonOf(TMsgButtons bit) const;

private:
    void Arrange();
    TMsgType FType;
    std::string FText;
    TMsgButtons FButtons;
    std::string FIconName;
    std::vector<TButton*> FButtonList;
    THelpCallback FHelp;
    int FHelpContext = 0;
};

// ---- the core call and its wrappers ----------------------------------------------------------

TMsgButtons ExtMessage(TMsgType msgType, std::string_view text, TMsgButtons buttons,
                       std::string_view caption = {}, std::string_view userButtons = {},
                       std::string_view s3 = {}, int n4 = 0, std::string_view icon = {},
                       int helpContext = 0, THelpCallback helpCallback = nullptr, int x = -1, int y = -1,
                       int n6 = 0, std::string_view s7 = {});
// mtInformation with the caller's buttons.
TMsgButtons ExtMessage(std::string_view text, TMsgButtons buttons, std::string_view caption = {},
                       std::string_view s3 = {}, int n4 = 0, std::string_view icon = {}, int helpContext = 0,
                       THelpCallback helpCallback = nullptr, int x = -1, int y = -1, int n6 = 0,
                       std::string_view s7 = {});
// mtError, OK.
void ErrMessage(std::string_view text, std::string_view caption = {}, std::string_view s3 = {}, int n4 = 0,
                std::string_view icon = {}, int helpContext = 0, THelpCallback helpCallback = nullptr,
                int x = -1, int y = -1, int n6 = 0, std::string_view s7 = {});
// mtWarning, "&Ja" and "&Nein": true for "&Ja".
bool WarnMessage(std::string_view text, std::string_view caption = {}, std::string_view s3 = {}, int n4 = 0,
                 std::string_view icon = {}, int helpContext = 0, THelpCallback helpCallback = nullptr,
                 int x = -1, int y = -1, int n6 = 0, std::string_view s7 = {});
// mtError, "&Wiederholen" and "&Ignorieren": true for "&Ignorieren".
bool IgnoreMessage(std::string_view text, std::string_view caption = {}, std::string_view s3 = {},
                   int n4 = 0, std::string_view icon = {}, int helpContext = 0,
                   THelpCallback helpCallback = nullptr, int x = -1, int y = -1, int n6 = 0,
                   std::string_view s7 = {});
// mtInformation, OK, at a position (-1: centred).
void ShowMessagePos(std::string_view text, int x, int y, std::string_view caption = {});
void ShowMessage(std::string_view text, std::string_view caption = {});
// ShowMessage with the caption "Debug-Hinweis"; the overloads show the value as text.
void ShowMsg(std::string_view text);
void ShowMsg(const char* text);
void ShowMsg(const std::string& text);
void ShowMsg(uint32_t value);
void ShowMsg(int32_t value);
void ShowMsg(double value);
void ShowMsg(long double value);
void ShowMsg(const void* pointer);
void ShowMsg(std::initializer_list<platform::FormatArg> values);

// The state of the window's check box when the last window with one was closed.
bool ExtMsgCheckBoxChecked();

// ---- the framework's dialogs, mapped onto the window -------------------------------------------

using TMsgDlgType = TMsgType;
constexpr TMsgType mtCustom = mtUser;
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll,
                  mbHelp };
using TMsgDlgButtons = uint32_t;  // bit (1 << TMsgDlgBtn)
constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    TMsgDlgButtons s = 0;
    for (TMsgDlgBtn b : buttons) s |= TMsgDlgButtons(1) << b;
    return s;
}
constexpr int mrNoToAll = 9, mrYesToAll = 10;

int MessageDlg(std::string_view msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx = 0);
int MessageDlgPos(std::string_view msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x, int y);
int MessageDlgPosHelp(std::string_view msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x,
                      int y, std::string_view helpFileName);

// Windows message boxes.
enum : uint32_t {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5, MB_CANCELTRYCONTINUE = 0x6, MB_TYPEMASK = 0xF,
    MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40, MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0, MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
    MB_DEFBUTTON4 = 0x300, MB_DEFMASK = 0xF00, MB_HELP = 0x4000,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7,
             IDTRYAGAIN = 10, IDCONTINUE = 11 };
using HWND = uintptr_t;

struct MSGBOXPARAMS {
    uint32_t cbSize = sizeof(MSGBOXPARAMS);
    HWND hwndOwner = 0;
    uintptr_t hInstance = 0;
    std::string lpszText;
    std::string lpszCaption;
    uint32_t dwStyle = MB_OK;
    std::string lpszIcon;
    uint32_t dwContextHelpId = 0;
    THelpCallback lpfnMsgBoxCallback;
    uint32_t dwLanguageId = 0;
};

int MessageBox(HWND wnd, std::string_view text, std::string_view caption, uint32_t type);
int MessageBoxEx(HWND wnd, std::string_view text, std::string_view caption, uint32_t type, uint16_t languageId);
int MessageBoxIndirect(const MSGBOXPARAMS& params);

// A prompt with an edit: true (and `value` changed) when OK was pressed.
bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value);
// The text entered, or `def` when the window was cancelled.
std::string InputBox(std::string_view caption, std::string_view prompt, std::string_view def);

// ---- names, log file, debug viewer -----------------------------------------------------------

// The caption of one button bit; 0 gives "<Anzeigen und User fragen>" with showAsk, else ""; any
// value that is not a single known bit "Unbekannter Button".
std::string GetButtonName(TMsgButtons button, std::string_view captions = {}, bool showAsk = false);

// Appends a message (three lines) to a log file; see the header comment. An empty `fileName` is
// replaced by the log file's name (with autoLog: "AutoLogFileName" of HKCU\Software\QEL\ExtMsg.pas,
// default InstallPath + "AutoLogMessages.txt"; else own files + "\Saved QEL Message.txt").
void SaveMessage(std::string_view text, bool autoLog, std::string& fileName, int n = 0,
                 TMsgType msgType = mtInformation);
// Appends an attachment of the current message (its lines as given) to the log file chosen as
// SaveMessage chooses it.
void SaveMessageAffix(std::string_view affix, bool autoLog, std::string& fileName);
// "AutoLogMessages" of HKCU\Software\QEL\ExtMsg.pas (false written when missing).
bool AutoLogMessages();

// Sends a text to the debug viewer when one listens; never fails.
void Log(std::string_view text);
void Log(const char* text);
void Log(const std::string& text);
void Log(uint32_t value);
void Log(int32_t value);
void Log(double value);
void Log(long double value);
void Log(const void* pointer);
void Log(const std::exception& e);
// The bytes as hexadecimal pairs separated by blanks.
void Log(const void* pointer, int length);
void Log(std::initializer_list<platform::FormatArg> values);
// The viewer's address (host path of the datagram socket).
std::string MessageDisplayerAddress();
// The payload Log sends for a text.
std::string LogPayload(std::string_view text);

// The texts the overloads of ShowMsg and Log show.
std::string ValueToText(uint32_t value);
std::string ValueToText(int32_t value);
std::string ValueToText(long double value);
std::string ValueToText(const void* pointer);
std::string ValueToText(std::initializer_list<platform::FormatArg> values);

}  // namespace qel
