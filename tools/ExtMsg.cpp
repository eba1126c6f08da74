// ExtMsg: the message window, the message calls, the framework's dialog functions mapped onto the
// window, and the button names. The log file and the debug viewer are in ExtMsg_Log.cpp.
#include "tools/ExtMsg.h"

#include <algorithm>
#include <array>

#include "platform/Regional.h"
#include "platform/Text.h"
#include "tools/ExtMsg_Internal.h"
#include "tools/MultiLang.h"

namespace qel {

namespace {

// Equals the four caller bits mbtUser1..mbtUser4; SplitUserCaptions throws for any list longer
// than this.
constexpr int kMaxUserButtons = 4;
// 0x3FFF sets bits 1 through 8192. Masking the caller's set with it drops every higher bit, so for
// example 0x10000 becomes 0 and then the single OK button.
constexpr TMsgButtons kAllBits = 0x3FFF;  // OK .. fourth caller button
constexpr int kButtonWidth = 90, kButtonHeight = 25, kButtonGap = 8, kMargin = 12;
constexpr int kCharWidth = 7, kLineHeight = 16, kIconSize = 32, kMaxTextWidth = 560;

// Shared by every window in the process. Execute writes it only when the window had a check box,
// so a window without one leaves the previous state in place.
bool g_lastCheckBoxChecked = false;

// Built-in text number n of the text table.
std::string TextNo(int n) { return ml().GetString(n); }

// The caption text number of a fixed button bit, 0 for the caller's buttons and unknown values.
int CaptionNumber(TMsgButtons bit) {
    // The caller bits mbtUser1..mbtUser4 and combined values such as mbtOK | mbtCancel = 3 match
    // no case. They get 0, which the constructor and GetButtonName take as "not a fixed button".
    switch (bit) {
        case mbtOK: return 15007;
        case mbtCancel: return 15009;
        case mbtRetry: return 15010;
        case mbtIgnore: return 15011;
        case mbtAbortAll: return 15012;
        case mbtSkipFile: return 15013;
        case mbtAlwaysYes: return 15014;
        case mbtAlwaysNo: return 15015;
        case mbtYes: return 15016;
        case mbtNo: return 15017;
        default: return 0;
    }
}

// The zero-based index of a caller bit in the split caption list, as GetButtonName uses it; -1 for
// a fixed bit or a combination.
int UserRank(TMsgButtons bit) {
    switch (bit) {
        case mbtUser1: return 0;
        case mbtUser2: return 1;
        case mbtUser3: return 2;
        case mbtUser4: return 3;
        default: return -1;
    }
}

// The caller's captions, split at "|". More than four is the caller's error.
std::vector<std::string> SplitUserCaptions(std::string_view captions) {
    std::vector<std::string> out;
    // An empty list gives no captions at all rather than one empty caption, so every caller button
    // then keeps "%%".
    if (captions.empty()) return out;
    size_t i = 0;
    while (true) {
        size_t j = captions.find('|', i);
        // Example "Ja|Nein": j = 2 gives "Ja" and i = 3; the next find gives npos, so substr(3)
        // gives "Nein". "a||b" yields three entries with an empty middle one, and a trailing "|"
        // yields an empty last caption.
        out.emplace_back(captions.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    // The count is checked only after the whole string is split, so "a|b|c|d|e" throws here.
    if (int(out.size()) > kMaxUserButtons) throw platform::Exception(TextNo(15004));
    return out;
}

// mtUser and any out-of-range value give an empty name. The constructor then hides the icon area,
// and Arrange starts the text at the left margin.
const char* TypeIconName(TMsgType type) {
    switch (type) {
        case mtError: return "ErrMsg.avi";
        case mtWarning: return "WrnMsg.avi";
        case mtQuestion: return "QstMsg.avi";
        case mtInformation: return "InfMsg.avi";
        case mtConfirmation: return "CnfMsg.avi";
        case mtNotFound: return "FndMsg.avi";
        default: return "";
    }
}

// Longest line (in characters) and number of lines of a text with CR LF, LF or CR breaks.
void Measure(std::string_view text, int& columns, int& lines) {
    // Columns count characters through Utf8Length, so a multi-byte character counts as one column.
    columns = 0;
    lines = 0;
    for (const std::string& line : platform::SplitLines(std::string(text))) {
        ++lines;
        columns = std::max(columns, int(platform::Utf8Length(line)));
    }
    // Text without lines still reserves the height of one line.
    if (lines == 0) lines = 1;
}

}  // namespace

std::string MsgTypeName(TMsgType type) {
    int t = int(type);
    // Any value outside mtError..mtUser is treated as mtUser, so -1 and 7 both read text 15036
    // (15030 + 6).
    if (t < 0 || t > int(mtUser)) t = int(mtUser);
    return TextNo(15030 + t);
}

// The state stored by the last Execute of a window that had a check box; false until such a window
// has closed.
bool ExtMsgCheckBoxChecked() { return g_lastCheckBoxChecked; }

// ---- TExtMsgForm ---------------------------------------------------------------------------------

TExtMsgForm::TExtMsgForm(TComponent* owner, TMsgType type, std::string_view text, TMsgButtons buttons,
                         std::string_view caption, std::string_view userButtons)
    : TForm(owner), FType(type), FText(text), FButtons(buttons & kAllBits) {
    SetName("ExtMsgForm");
    SetCaption(caption);
    BorderStyle = bsDialog;
    Position = poScreenCenter;
    // The set is masked in the initializer, so only a set with none of the bits in kAllBits falls
    // back to OK. This guarantees at least one button.
    if (FButtons == 0) FButtons = mbtOK;

    IconArea = new TPanel(this);
    IconArea->SetName("IconArea");
    IconArea->SetParent(this);
    // The name derived from the type; SetIconName may replace it later.
    FIconName = TypeIconName(type);
    IconArea->SetHint(FIconName);
    IconArea->SetVisible(!FIconName.empty());

    TextLabel = new TLabel(this);
    TextLabel->SetName("TextLabel");
    TextLabel->SetParent(this);
    TextLabel->WordWrap = true;
    TextLabel->SetCaption(text);

    // An overlong caption list throws here, from inside the constructor.
    std::vector<std::string> captions = SplitUserCaptions(userButtons);
    size_t nextCaption = 0;
    // The bits are walked in ascending order, so buttons appear in bit order. Caller captions are
    // consumed in that order: mbtUser2 | mbtUser4 take the first and second captions, whereas
    // GetButtonName would use the second and fourth.
    for (TMsgButtons bit = 1; bit <= mbtUser4; bit <<= 1) {
        if (!(FButtons & bit)) continue;
        auto* b = new TButton(this);
        b->SetName("Btn" + std::to_string(bit));
        b->SetParent(this);
        // ModalResult carries the bit, so ShowModal returns the pressed bit, and ButtonOf finds a
        // button by comparing it.
        b->ModalResult = int(bit);
        if (int n = CaptionNumber(bit)) {
            b->SetCaption(TextNo(n));
        } else {
            // A caller's button: placeholder caption, replaced by the next caption of the list.
            b->SetCaption(nextCaption < captions.size() ? captions[nextCaption] : "%%");
            // The index also advances past the end of the list, so every later caller button gets
            // "%%" as well.
            ++nextCaption;
        }
        FButtonList.push_back(b);
    }
    // Passing 0 makes the first button in the row the default and gives it focus.
    SetDefaultButton(0);
    // CloseButton returns a bit in FButtons or the first button's bit, and the set is never empty
    // after masking, so a button is found here.
    if (TButton* c = ButtonOf(CloseButton())) c->Cancel = true;
    // Lays out the window now; each Set… method and AddEdit lays it out again.
    Arrange();
}

// Linear search over at most 14 buttons; null for a bit not on the window, including any
// combination of bits.
TButton* TExtMsgForm::ButtonOf(TMsgButtons bit) const {
    for (TButton* b : FButtonList)
        if (TMsgButtons(b->ModalResult) == bit) return b;
    return nullptr;
}

// Priority examples: Yes | No | Cancel gives Cancel, Retry | Ignore gives Ignore, and OK alone
// matches none and falls to the first button, OK.
TMsgButtons TExtMsgForm::CloseButton() const {
    for (TMsgButtons bit : {mbtCancel, mbtAbortAll, mbtNo, mbtAlwaysNo, mbtIgnore})
        if (FButtons & bit) return bit;
    return FButtonList.empty() ? mbtOK : TMsgButtons(FButtonList.front()->ModalResult);
}

// Replaces the type's icon; an empty name hides the icon area and moves the text left.
void TExtMsgForm::SetIconName(std::string_view name) {
    FIconName = std::string(name);
    IconArea->SetHint(FIconName);
    IconArea->SetVisible(!FIconName.empty());
    Arrange();
}

void TExtMsgForm::SetCheckBox(std::string_view caption, bool checked) {
    // An empty caption adds nothing and leaves an existing check box untouched.
    if (caption.empty()) return;
    // A second call reuses the same check box and only changes its caption and state.
    if (!CheckBox) {
        CheckBox = new TCheckBox(this);
        CheckBox->SetName("CheckBox1");
        CheckBox->SetParent(this);
    }
    CheckBox->SetCaption(caption);
    CheckBox->SetChecked(checked);
    Arrange();
}

void TExtMsgForm::SetDetails(std::string_view details) {
    // An empty text adds nothing and keeps any memo already present; a second call replaces the
    // memo's text.
    if (details.empty()) return;
    if (!DetailMemo) {
        DetailMemo = new TMemo(this);
        DetailMemo->SetName("DetailMemo");
        DetailMemo->SetParent(this);
        DetailMemo->ReadOnly = true;
        DetailMemo->ScrollBars = TMemo::ssVertical;
    }
    DetailMemo->Lines().SetText(details);
    Arrange();
}

// 0 or a bit that is not on the window falls back to the first button. Exactly one button ends up
// with Default set.
void TExtMsgForm::SetDefaultButton(TMsgButtons bit) {
    TButton* chosen = bit ? ButtonOf(bit) : nullptr;
    if (!chosen && !FButtonList.empty()) chosen = FButtonList.front();
    for (TButton* b : FButtonList) b->Default = (b == chosen);
    // Focus follows the default button; a later AddEdit moves focus to the edit.
    if (chosen) SetActiveControl(chosen);
}

void TExtMsgForm::SetHelp(int helpContext, THelpCallback callback) {
    // A null callback adds no button and keeps any help set before.
    if (!callback) return;
    FHelp = std::move(callback);
    FHelpContext = helpContext;
    if (!HelpButton) {
        HelpButton = new TButton(this);
        HelpButton->SetName("HelpButton");
        HelpButton->SetParent(this);
        HelpButton->SetCaption("?");
        // The handler reads FHelpContext and FHelp when clicked, so a later SetHelp call changes
        // what the existing button does. The reported point is the form's Left/Top plus the
        // button's Left/Top, and the window stays open.
        HelpButton->OnClick = [this](TObject*) {
            THelpInfo info;
            info.HelpContext = FHelpContext;
            info.MouseX = Left() + HelpButton->Left();
            info.MouseY = Top() + HelpButton->Top();
            if (FHelp) FHelp(info);
        };
    }
    Arrange();
}

void TExtMsgForm::SetPosition(int x, int y) {
    // Both -1 centres the window. A single -1 keeps the current coordinate on that axis only.
    if (x == -1 && y == -1) {
        Position = poScreenCenter;
        return;
    }
    Position = poDesigned;
    // Width and height are those of the last Arrange.
    SetBounds(x == -1 ? Left() : x, y == -1 ? Top() : y, Width(), Height());
}

TEdit* TExtMsgForm::AddEdit(std::string_view value) {
    // Repeated calls reuse one edit and only replace its text.
    if (!Edit) {
        Edit = new TEdit(this);
        Edit->SetName("Edit1");
        Edit->SetParent(this);
    }
    Edit->SetText(value);
    // Focus goes to the edit instead of the default button.
    SetActiveControl(Edit);
    Arrange();
    return Edit;
}

// Icon at the left, text beside it, then details, edit, check box, and the button row centred
// at the bottom.
void TExtMsgForm::Arrange() {
    int columns = 0, lines = 0;
    Measure(FText, columns, lines);
    // Example: a 20-character longest line gives 140 px; wider text is capped at 560. Empty text
    // still gets 7 px.
    int textWidth = std::min(kMaxTextWidth, std::max(1, columns) * kCharWidth);
    // Lines longer than the widest text area wrap.
    if (columns * kCharWidth > kMaxTextWidth) lines += (columns * kCharWidth) / kMaxTextWidth;
    int textHeight = lines * kLineHeight;
    bool icon = IconArea->Visible();
    int textLeft = kMargin + (icon ? kIconSize + kMargin : 0);
    IconArea->SetBounds(kMargin, kMargin, kIconSize, kIconSize);
    // With an icon the label is at least 32 px high, so the parts below start under the icon.
    TextLabel->SetBounds(textLeft, kMargin, textWidth, std::max(textHeight, icon ? kIconSize : 0));

    // y runs down the window; each optional part adds its height plus one margin.
    int y = kMargin + TextLabel->Height() + kMargin;
    int contentWidth = textWidth;
    if (DetailMemo) {
        // The memo is at least 300 px wide and always 80 px high.
        DetailMemo->SetBounds(textLeft, y, std::max(textWidth, 300), 80);
        contentWidth = std::max(contentWidth, DetailMemo->Width());
        y += DetailMemo->Height() + kMargin;
    }
    if (Edit) {
        // The edit is at least 250 px wide.
        Edit->SetBounds(textLeft, y, std::max(textWidth, 250), 21);
        contentWidth = std::max(contentWidth, Edit->Width());
        y += Edit->Height() + kMargin;
    }
    if (CheckBox) {
        // The check box width is its caption length at 7 px a character plus 24 px.
        int w = int(platform::Utf8Length(CheckBox->Caption())) * kCharWidth + 24;
        CheckBox->SetBounds(textLeft, y, w, 17);
        contentWidth = std::max(contentWidth, w);
        y += CheckBox->Height() + kMargin;
    }
    // The help button joins the row after the others.
    int count = int(FButtonList.size()) + (HelpButton ? 1 : 0);
    int rowWidth = count * kButtonWidth + std::max(0, count - 1) * kButtonGap;
    // Example with three buttons and no help: rowWidth = 3 * 90 + 2 * 8 = 286, so the width is at
    // least 286 + 24 = 310. No window is narrower than 200.
    int width = std::max({textLeft + contentWidth + kMargin, rowWidth + 2 * kMargin, 200});
    // Centres the row: with width 310 and rowWidth 286, x = 12.
    int x = (width - rowWidth) / 2;
    for (TButton* b : FButtonList) {
        b->SetBounds(x, y, kButtonWidth, kButtonHeight);
        x += kButtonWidth + kButtonGap;
    }
    if (HelpButton) HelpButton->SetBounds(x, y, kButtonWidth, kButtonHeight);
    SetClientSize(width, y + kButtonHeight + kMargin);
}

TMsgButtons TExtMsgForm::Execute() {
    int r = ShowModal();
    // The state is copied before the window is destroyed, so ExtMsgCheckBoxChecked can report it
    // afterwards.
    if (CheckBox) g_lastCheckBoxChecked = CheckBox->Checked();
    // Only a result naming a button of this window counts. 0 and any other value take
    // CloseButton's bit.
    if (r > 0 && ButtonOf(TMsgButtons(r))) return TMsgButtons(r);
    // Closed without a button (the close box): the declining answer.
    return CloseButton();
}

// ---- the calls ---------------------------------------------------------------------------------


TMsgButtons detail::ShowMessageWindow(TMsgType msgType, std::string_view text, TMsgButtons buttons,
                                      std::string_view caption, std::string_view userButtons,
                                      std::string_view s3, int n4, std::string_view icon, int helpContext,
                                      THelpCallback helpCallback, int x, int y, int n6, std::string_view s7,
                                      bool autoLog, const std::function<void(TExtMsgForm&)>& prepare) {
    if (autoLog) AutoLog(text, msgType);
    // The window lives on this stack frame, so it exists only for this call; the result is a plain
    // bit copied out by Execute.
    TExtMsgForm form(nullptr, msgType, text, buttons, caption, userButtons);
    if (!icon.empty()) form.SetIconName(icon);
    // A non-zero n4 means checked; an empty s3 adds no check box at all.
    form.SetCheckBox(s3, n4 != 0);
    form.SetDetails(s7);
    // n6 = 0 keeps the first button as the default, as chosen by the constructor.
    if (n6) form.SetDefaultButton(TMsgButtons(n6));
    form.SetHelp(helpContext, std::move(helpCallback));
    form.SetPosition(x, y);
    // prepare runs last, on the fully set-up window just before it is shown; InputQuery adds its
    // edit here.
    if (prepare) prepare(form);
    return form.Execute();
}

TMsgButtons ExtMessage(TMsgType msgType, std::string_view text, TMsgButtons buttons, std::string_view caption,
                       std::string_view userButtons, std::string_view s3, int n4, std::string_view icon,
                       int helpContext, THelpCallback helpCallback, int x, int y, int n6, std::string_view s7) {
    // Every message shown through ExtMessage is passed to AutoLog.
    return detail::ShowMessageWindow(msgType, text, buttons, caption, userButtons, s3, n4, icon, helpContext,
                                     std::move(helpCallback), x, y, n6, s7, true);
}

TMsgButtons ExtMessage(std::string_view text, TMsgButtons buttons, std::string_view caption, std::string_view s3,
                       int n4, std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y,
                       int n6, std::string_view s7) {
    // No caller captions are passed, so any mbtUser bit shows "%%".
    return ExtMessage(mtInformation, text, buttons, caption, {}, s3, n4, icon, helpContext, std::move(helpCallback),
                      x, y, n6, s7);
}

void ErrMessage(std::string_view text, std::string_view caption, std::string_view s3, int n4, std::string_view icon,
                int helpContext, THelpCallback helpCallback, int x, int y, int n6, std::string_view s7) {
    // The pressed button is discarded; only OK is offered.
    ExtMessage(mtError, text, mbtOK, caption, {}, s3, n4, icon, helpContext, std::move(helpCallback), x, y, n6, s7);
}

bool WarnMessage(std::string_view text, std::string_view caption, std::string_view s3, int n4,
                 std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y, int n6,
                 std::string_view s7) {
    // Only Yes gives true. The close box gives No through CloseButton's order, so closing counts
    // as false.
    return ExtMessage(mtWarning, text, mbtYes | mbtNo, caption, {}, s3, n4, icon, helpContext,
                      std::move(helpCallback), x, y, n6, s7) == mbtYes;
}

bool IgnoreMessage(std::string_view text, std::string_view caption, std::string_view s3, int n4,
                   std::string_view icon, int helpContext, THelpCallback helpCallback, int x, int y, int n6,
                   std::string_view s7) {
    // CloseButton picks Ignore for Retry | Ignore, so closing the window also returns true.
    return ExtMessage(mtError, text, mbtRetry | mbtIgnore, caption, {}, s3, n4, icon, helpContext,
                      std::move(helpCallback), x, y, n6, s7) == mbtIgnore;
}

void ShowMessagePos(std::string_view text, int x, int y, std::string_view caption) {
    // A null callback means no help button.
    ExtMessage(mtInformation, text, mbtOK, caption, {}, {}, 0, {}, 0, nullptr, x, y);
}

void ShowMessage(std::string_view text, std::string_view caption) { ShowMessagePos(text, -1, -1, caption); }

void ShowMsg(std::string_view text) { ShowMessage(text, TextNo(15002)); }
// A null pointer is shown as an empty text.
void ShowMsg(const char* text) { ShowMsg(std::string_view(text ? text : "")); }
void ShowMsg(const std::string& text) { ShowMsg(std::string_view(text)); }
void ShowMsg(uint32_t value) { ShowMsg(ValueToText(value)); }
void ShowMsg(int32_t value) { ShowMsg(ValueToText(value)); }
// The double is widened here and narrowed back to double inside ValueToText for FloatToStr.
void ShowMsg(double value) { ShowMsg(ValueToText(static_cast<long double>(value))); }
void ShowMsg(long double value) { ShowMsg(ValueToText(value)); }
void ShowMsg(const void* pointer) { ShowMsg(ValueToText(pointer)); }
void ShowMsg(std::initializer_list<platform::FormatArg> values) { ShowMsg(ValueToText(values)); }

// ---- values as text --------------------------------------------------------------------------------

std::string ValueToText(uint32_t value) { return platform::IntToStr(int64_t(value)); }
std::string ValueToText(int32_t value) { return platform::IntToStr(value); }
std::string ValueToText(long double value) { return platform::FloatToStr(double(value)); }
std::string ValueToText(const void* pointer) {
    // Asks for 2 * sizeof(void*) hex digits, which is 16 where pointers are 8 bytes.
    return platform::IntToHex(uint64_t(reinterpret_cast<uintptr_t>(pointer)), int(2 * sizeof(void*)));
}
std::string ValueToText(std::initializer_list<platform::FormatArg> values) {
    std::string out;
    for (const platform::FormatArg& a : values) {
        // A separator goes before every value except the first, so {1, "x"} gives "1, x".
        if (!out.empty()) out += ", ";
        if (auto* i = std::get_if<int64_t>(&a.v)) out += platform::IntToStr(*i);
        else if (auto* d = std::get_if<double>(&a.v)) out += platform::FloatToStr(*d);
        else out += std::get<std::string>(a.v);
    }
    return out;
}

// ---- button names ------------------------------------------------------------------------------

std::string GetButtonName(TMsgButtons button, std::string_view captions, bool showAsk) {
    // 0 means no button was chosen; showAsk selects text 15047 instead of an empty string.
    if (button == 0) return showAsk ? TextNo(15047) : std::string();
    if (int n = CaptionNumber(button)) return TextNo(n);
    int rank = UserRank(button);
    // Neither a fixed bit nor a caller bit, which includes any combination of bits.
    if (rank < 0) return TextNo(15048);
    std::vector<std::string> list = SplitUserCaptions(captions);
    // Caption by rank, unlike the window: with "A|B", mbtUser2 gives "B" even if mbtUser1 was not
    // shown.
    return size_t(rank) < list.size() ? list[size_t(rank)] : std::string("%%");
}

// ---- the framework's dialogs -------------------------------------------------------------------

namespace {

// One row per framework button: the TMsgDlgBtn, the window bit it becomes and the modal result
// returned for it.
struct DlgMap {
    TMsgDlgBtn btn;
    TMsgButtons bit;
    int result;
};
// mbHelp has no row, so it adds no button; mbAll borrows the caller bit mbtUser1.
constexpr std::array<DlgMap, 10> kDlgMap{{
    {mbYes, mbtYes, mrYes},
    {mbNo, mbtNo, mrNo},
    {mbOK, mbtOK, mrOk},
    {mbCancel, mbtCancel, mrCancel},
    {mbAbort, mbtAbortAll, mrAbort},
    {mbRetry, mbtRetry, mrRetry},
    {mbIgnore, mbtIgnore, mrIgnore},
    {mbAll, mbtUser1, mrAll},
    {mbNoToAll, mbtAlwaysNo, mrNoToAll},
    {mbYesToAll, mbtAlwaysYes, mrYesToAll},
}};

}  // namespace

int MessageDlgPosHelp(std::string_view msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x, int y,
                      std::string_view /*helpFileName*/) {
    (void)helpCtx;
    TMsgButtons bits = 0;
    for (const DlgMap& m : kDlgMap)
        if (buttons & (TMsgDlgButtons(1) << m.btn)) bits |= m.bit;
    // A set with no mapped button, for example only mbHelp, shows OK.
    if (bits == 0) bits = mbtOK;
    std::string caption = dlgType == mtCustom ? ApplicationTitle() : std::string();
    // mbtUser1 is the only caller bit this function can set, so the one caption "&Alle" belongs to
    // mbAll.
    TMsgButtons r = ExtMessage(dlgType, msg, bits, caption, (bits & mbtUser1) ? "&Alle" : "", {}, 0, {}, 0,
                               nullptr, x, y);
    // Reverse lookup from the pressed bit. The close box also gives a bit from the set, so
    // mrCancel is reached only for a bit with no row.
    for (const DlgMap& m : kDlgMap)
        if (m.bit == r) return m.result;
    return mrCancel;
}

int MessageDlg(std::string_view msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx) {
    return MessageDlgPosHelp(msg, dlgType, buttons, helpCtx, -1, -1, {});
}

int MessageDlgPos(std::string_view msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x, int y) {
    return MessageDlgPosHelp(msg, dlgType, buttons, helpCtx, x, y, {});
}

int MessageBoxIndirect(const MSGBOXPARAMS& p) {
    // The low four bits select the button set.
    const uint32_t kind = p.dwStyle & MB_TYPEMASK;
    // The buttons in the order Windows shows them.
    std::vector<TMsgButtons> order;
    switch (kind) {
        case MB_OKCANCEL: order = {mbtOK, mbtCancel}; break;
        case MB_ABORTRETRYIGNORE: order = {mbtAbortAll, mbtRetry, mbtIgnore}; break;
        case MB_YESNOCANCEL: order = {mbtYes, mbtNo, mbtCancel}; break;
        case MB_YESNO: order = {mbtYes, mbtNo}; break;
        case MB_RETRYCANCEL: order = {mbtRetry, mbtCancel}; break;
        // Try Again is shown as the Retry bit and Continue as the Ignore bit; the result switch
        // below maps them back by kind.
        case MB_CANCELTRYCONTINUE: order = {mbtCancel, mbtRetry, mbtIgnore}; break;
        // MB_OK and every kind from 7 to 15 show OK alone.
        default: order = {mbtOK}; break;
    }
    TMsgButtons bits = 0;
    for (TMsgButtons b : order) bits |= b;
    // Bits 8..11 give the index in order. Example: MB_YESNO | MB_DEFBUTTON2 = 0x104 gives 1, so n6
    // = mbtNo (512); an index past the set gives 0, the first button.
    size_t def = (p.dwStyle & MB_DEFMASK) >> 8;
    int n6 = def < order.size() ? int(order[def]) : 0;
    // No icon flag, or a value not listed, gives mtUser and so no type icon.
    TMsgType type = mtUser;
    switch (p.dwStyle & MB_ICONMASK) {
        case MB_ICONHAND: type = mtError; break;
        case MB_ICONQUESTION: type = mtQuestion; break;
        case MB_ICONEXCLAMATION: type = mtWarning; break;
        case MB_ICONASTERISK: type = mtInformation; break;
        default: break;
    }
    TMsgButtons r = ExtMessage(type, p.lpszText, bits, p.lpszCaption, {}, {}, 0, p.lpszIcon,
                               int(p.dwContextHelpId), p.lpfnMsgBoxCallback, -1, -1, n6);
    switch (r) {
        case mbtOK: return IDOK;
        case mbtCancel: return IDCANCEL;
        case mbtAbortAll: return IDABORT;
        case mbtRetry: return kind == MB_CANCELTRYCONTINUE ? IDTRYAGAIN : IDRETRY;
        case mbtIgnore: return kind == MB_CANCELTRYCONTINUE ? IDCONTINUE : IDIGNORE;
        case mbtYes: return IDYES;
        case mbtNo: return IDNO;
        // Reached only by bits outside the mapped set; they return Cancel.
        default: return IDCANCEL;
    }
}

int MessageBoxEx(HWND wnd, std::string_view text, std::string_view caption, uint32_t type, uint16_t languageId) {
    MSGBOXPARAMS p;
    p.hwndOwner = wnd;
    // The views are copied into the owned strings of MSGBOXPARAMS.
    p.lpszText = std::string(text);
    p.lpszCaption = std::string(caption);
    p.dwStyle = type;
    p.dwLanguageId = languageId;
    return MessageBoxIndirect(p);
}

int MessageBox(HWND wnd, std::string_view text, std::string_view caption, uint32_t type) {
    // Language 0 is passed on.
    return MessageBoxEx(wnd, text, caption, type, 0);
}

bool InputQuery(std::string_view caption, std::string_view prompt, std::string& value) {
    // Both locals belong to InputQuery and outlive the window, which exists only inside
    // ShowMessageWindow; the lambdas capture them by reference.
    TEdit* edit = nullptr;
    std::string entered;
    // This call logs the prompt like any other message, because autoLog is true.
    TMsgButtons r = detail::ShowMessageWindow(
        mtUser, prompt, mbtOK | mbtCancel, caption, {}, {}, 0, {}, 0, nullptr, -1, -1, 0, {}, true,
        [&](TExtMsgForm& form) {
            edit = form.AddEdit(value);
            // The text is read before the window goes away.
            edit->OnChange = [&entered, edit](TObject*) { entered = edit->Text(); };
            // Seeds the result with the starting value, so pressing OK without typing returns it
            // unchanged.
            entered = edit->Text();
        });
    // Cancel and the close box, which CloseButton turns into Cancel, return false and leave
    // `value` as it was.
    if (r != mbtOK) return false;
    value = entered;
    return true;
}

std::string InputBox(std::string_view caption, std::string_view prompt, std::string_view def) {
    std::string value(def);
    // `value` starts as `def`, so a cancel yields `def` on either branch.
    return InputQuery(caption, prompt, value) ? value : std::string(def);
}

}  // namespace qel
