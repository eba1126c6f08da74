// Tests of the message window and its calls as the family's programs use them: answers through the
// console front-end, button captions and bits, the framework's dialog functions, the automatic
// message log and the datagram Log sends to the debug viewer.
#include "tools/ExtMsg.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools_Folders.h"
#include "tools/QELTools_RWReg.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;

namespace {

// What a scripted answer saw of a box.
struct SeenBox {
    // Filled by the scripted answer in Answer from the box's form just before the answer is given;
    // `typeName` holds the box type's German name, such as "Warnung" or "Fehler".
    std::string caption, text, typeName;
    // Parallel to `bits`: entry i of each belongs to the same button, in the order ResultButtons
    // gives them.
    std::vector<std::string> buttons;
    std::vector<int> bits;
    // Stays 0 when no result button is marked Default; if several were, the last one seen wins.
    int defaultBit = 0;
    bool messageBox = false;
};

class ExtMsgTest : public qeltest::ScratchPrefix {
protected:
    // ScratchPrefix::SetUp must run first so that the prefix, and then InstallPath read back from
    // the registry, come from the scratch folder that the log tests write into.
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        ResetInstallPathState();
        ReadInstallPathFromReg();
    }
    void TearDown() override {
        // The scripted answer captures `this`, so it is cleared before the fixture goes away; a
        // later box would otherwise call into a destroyed test object.
        SetScriptedAnswer(nullptr);
        ScratchPrefix::TearDown();
    }
    // Answers every box with the next of `answers` (nullopt: let the unattended rule decide) and
    // records what it saw.
    void Answer(std::vector<std::optional<std::string>> answers) {
        // Each call starts a fresh record and queue, so indexes into `seen` count from the boxes
        // after this call.
        seen.clear();
        queue = std::move(answers);
        // The queue is consumed first-in first-out, one answer per box; once it is empty, every
        // further box gets nullopt and the unattended rule picks the button.
        SetScriptedAnswer([this](TForm* form, const std::string&) -> std::optional<std::string> {
            SeenBox b;
            b.messageBox = form->IsMessageBox();
            b.caption = form->Caption();
            b.text = form->BoxText();
            b.typeName = form->BoxTypeName();
            for (TButton* btn : form->ResultButtons()) {
                b.buttons.push_back(btn->Caption());
                b.bits.push_back(btn->ModalResult);
                if (btn->Default) b.defaultBit = btn->ModalResult;
            }
            seen.push_back(b);
            if (queue.empty()) return std::nullopt;
            auto a = queue.front();
            queue.erase(queue.begin());
            return a;
        });
    }
    std::vector<SeenBox> seen;
    std::vector<std::optional<std::string>> queue;
};

TEST_F(ExtMsgTest, WarnAndIgnoreMessagesReturnThePressedButton) {
    // Answers name a caption without its ampersand: "Nein" presses "&Nein" (bit 512), so
    // WarnMessage is true only for "Ja" and IgnoreMessage only for "Ignorieren".
    Answer({"Nein", "Ja", "Wiederholen", "Ignorieren", std::nullopt, std::nullopt});
    EXPECT_FALSE(WarnMessage("Wirklich?"));
    EXPECT_TRUE(WarnMessage("Wirklich?"));
    EXPECT_FALSE(IgnoreMessage("Fehlt"));
    EXPECT_TRUE(IgnoreMessage("Fehlt"));
    // Nobody answers: the declining answers "&Nein" and "&Ignorieren".
    EXPECT_FALSE(WarnMessage("Wirklich?"));
    EXPECT_TRUE(IgnoreMessage("Fehlt"));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen[0].messageBox);
    EXPECT_EQ(seen[0].typeName, "Warnung");
    EXPECT_EQ(seen[0].text, "Wirklich?");
    EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"&Ja", "&Nein"}));
    EXPECT_EQ(seen[0].bits, (std::vector<int>{256, 512}));
    EXPECT_EQ(seen[2].typeName, "Fehler");
    EXPECT_EQ(seen[2].buttons, (std::vector<std::string>{"&Wiederholen", "&Ignorieren"}));
    EXPECT_EQ(seen[2].bits, (std::vector<int>{4, 8}));
}

TEST_F(ExtMsgTest, ShowMsgAndShowMessageHaveOneOkButton) {
    // An empty queue leaves every box unattended; with a single OK button the outcome is the same
    // either way.
    Answer({});
    ShowMsg("Zwischenstand");
    // 4000000000 exceeds the signed 32-bit range and must still print unsigned.
    ShowMsg(4000000000u);
    ShowMsg({1, "a", 2.5});
    ShowMessage("Fertig", "Titel");
    ErrMessage("Kaputt");
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].caption, "Debug-Hinweis");
    EXPECT_EQ(seen[0].text, "Zwischenstand");
    EXPECT_EQ(seen[0].typeName, "Hinweis");
    EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(seen[0].bits, (std::vector<int>{1}));
    EXPECT_EQ(seen[1].text, "4000000000");
    // The list is joined with ", ", and 2.5 is written with the regional decimal comma.
    EXPECT_EQ(seen[2].text, "1, a, 2,5");  // regional decimal comma
    EXPECT_EQ(seen[3].caption, "Titel");
    // ErrMessage gives no caption of its own, so the caption stays empty while the type still
    // reads "Fehler".
    EXPECT_EQ(seen[4].caption, "");
    EXPECT_EQ(seen[4].typeName, "Fehler");
}

TEST_F(ExtMsgTest, AllFixedButtonsInBitOrderWithTheirCaptions) {
    Answer({"Datei überspringen"});
    // 0x3FF sets the ten low bits, 1 through 512, so every fixed button appears once, in ascending
    // bit order; the answer maps back to bit 32, mbtSkipFile.
    TMsgButtons r = ExtMessage(mtQuestion, "Alle", 0x3FF, "Frage?");
    EXPECT_EQ(r, mbtSkipFile);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].buttons,
              (std::vector<std::string>{"OK", "Abbrechen", "&Wiederholen", "&Ignorieren", "Komplett &abbrechen",
                                        "Datei &überspringen", "I&mmer Ja", "Imm&er Nein", "&Ja", "&Nein"}));
    EXPECT_EQ(seen[0].bits, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}));
    // OK, the lowest bit, is the default when the caller names none.
    EXPECT_EQ(seen[0].defaultBit, 1);
}

TEST_F(ExtMsgTest, UserDefinedButtonsTakeTheCallersCaptions) {
    // The third answer is never used, because the last call throws before any box is shown.
    Answer({"Zwei", "%%", std::nullopt});
    // The two captions go to the two user buttons in bit order: "Eins" to 1024, "Zwei" to 4096. So
    // answering "Zwei" returns mbtUser3.
    EXPECT_EQ(ExtMessage(mtQuestion, "Wahl", mbtOK | mbtUser1 | mbtUser3, "", "Eins|Zwei"), mbtUser3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"OK", "Eins", "Zwei"}));
    EXPECT_EQ(seen[0].bits, (std::vector<int>{1, 1024, 4096}));
    // The type-less call is an information box with the caller's buttons.
    EXPECT_EQ(ExtMessage("Text", mbtUser1 | mbtCancel, "Cap"), mbtUser1);
    EXPECT_EQ(seen[1].typeName, "Hinweis");
    // A user button without a caption shows "%%", and an answer of "%%" selects it; Cancel (bit 2)
    // comes before it by bit order.
    EXPECT_EQ(seen[1].buttons, (std::vector<std::string>{"Abbrechen", "%%"}));
    // More than four captions is the caller's error.
    try {
        ExtMessage(mtUser, "x", mbtUser1, "", "a|b|c|d|e");
        FAIL() << "no exception";
    } catch (const platform::Exception& e) {
        EXPECT_EQ(e.Message, "Intener Fehler: Zu viele UD Buttons.");
    }
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ExtMsgTest, ButtonNames) {
    // 3 sets two bits and 0x10000 lies above the known buttons, so neither names a single button.
    EXPECT_EQ(GetButtonName(3), "Unbekannter Button");
    EXPECT_EQ(GetButtonName(0x10000), "Unbekannter Button");
    // For 0 the flag decides between the "ask the user" text and an empty name.
    EXPECT_EQ(GetButtonName(0, "", true), "<Anzeigen und User fragen>");
    EXPECT_EQ(GetButtonName(0, "", false), "");
    EXPECT_EQ(GetButtonName(16), "Komplett &abbrechen");
    EXPECT_EQ(GetButtonName(512), "&Nein");
    // 2048 is the second user bit and takes the second caption, "B"; 8192, the fourth, has no
    // caption and gets "%%".
    EXPECT_EQ(GetButtonName(2048, "A|B"), "B");
    EXPECT_EQ(GetButtonName(8192, "A|B"), "%%");
}

// A front-end on which a person closes every window by its close box.
class ClosingFrontEnd : public IFrontEnd {
public:
    // Closing in FormShown ends each box without a button press, so the result comes from the
    // close-box rule, not from any answer.
    void FormShown(TForm* form) override { form->Close(); }
    void FormHidden(TForm*) override {}
    void FormDestroyed(TForm*) override {}
    void ControlChanged(TControl*) override {}
    // mrNone leaves the decision to the close in FormShown.
    int DecideModal(TForm*) override { return mrNone; }
    void ModalEnded(TForm*, int) override {}
};

TEST_F(ExtMsgTest, CloseBoxGivesTheDecliningButton) {
    ClosingFrontEnd fe;
    SetFrontEnd(&fe);
    // The close box maps to the declining button present: No, then Cancel, AbortAll or Ignore;
    // with only OK it gives OK.
    EXPECT_EQ(ExtMessage(mtWarning, "t", mbtYes | mbtNo), mbtNo);
    EXPECT_EQ(ExtMessage(mtWarning, "t", mbtYes | mbtCancel), mbtCancel);
    EXPECT_EQ(ExtMessage(mtError, "t", mbtRetry | mbtAbortAll), mbtAbortAll);
    EXPECT_EQ(ExtMessage(mtError, "t", mbtRetry | mbtIgnore), mbtIgnore);
    EXPECT_EQ(ExtMessage(mtError, "t", mbtOK), mbtOK);
    EXPECT_EQ(MessageBox(0, "t", "c", MB_YESNO), IDNO);
    // The front-end is reset before `fe` leaves scope, so no later box reaches a destroyed object.
    SetFrontEnd(nullptr);
}

TEST_F(ExtMsgTest, MessageDlgAndMessageBoxReturnTheirCodes) {
    Answer({"Nein", "Alle", std::nullopt, "Abbrechen", "Ignorieren", "Wiederholen", "Komplett abbrechen",
            std::nullopt, "OK"});
    EXPECT_EQ(MessageDlg("a", mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbCancel})), mrNo);
    // The buttons appear in the box's bit order, not the order passed: NoToAll, Yes, All.
    EXPECT_EQ(MessageDlg("b", mtWarning, MsgDlgButtons({mbYes, mbAll, mbNoToAll})), mrAll);
    EXPECT_EQ(MessageDlgPos("c", mtInformation, MsgDlgButtons({mbOK}), 0, 10, 20), mrOk);
    EXPECT_EQ(MessageBox(0, "d", "Titel", MB_YESNOCANCEL | MB_ICONQUESTION), IDCANCEL);
    // On MB_CANCELTRYCONTINUE the "Ignorieren" button stands for Continue, just as "Wiederholen"
    // stands for Try Again in the next call.
    EXPECT_EQ(MessageBox(0, "e", "", MB_CANCELTRYCONTINUE), IDCONTINUE);
    EXPECT_EQ(MessageBoxEx(0, "f", "", MB_CANCELTRYCONTINUE | MB_ICONWARNING, 0), IDTRYAGAIN);
    EXPECT_EQ(MessageBox(0, "g", "", MB_ABORTRETRYIGNORE | MB_ICONERROR), IDABORT);
    // Only text and style are set; the rest of `p` stays as the type's construction leaves it.
    MSGBOXPARAMS p;
    p.lpszText = "h";
    // MB_DEFBUTTON2 makes "&Nein" the default, seen as bit 512; the unattended answer agrees and
    // gives IDNO.
    p.dwStyle = MB_YESNO | MB_DEFBUTTON2;
    EXPECT_EQ(MessageBoxIndirect(p), IDNO);  // unattended: "&Nein"
    EXPECT_EQ(MessageBox(0, "i", "", MB_OK), IDOK);
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0].typeName, "Bestätigung");
    EXPECT_EQ(seen[1].buttons, (std::vector<std::string>{"Imm&er Nein", "&Ja", "&Alle"}));
    EXPECT_EQ(seen[3].typeName, "Frage");
    EXPECT_EQ(seen[3].caption, "Titel");
    EXPECT_EQ(seen[5].typeName, "Warnung");
    EXPECT_EQ(seen[6].typeName, "Fehler");
    EXPECT_EQ(seen[7].defaultBit, 512);
    // With no icon flag, MB_OK shows the plain "Meldung" type.
    EXPECT_EQ(seen[8].typeName, "Meldung");
}

TEST_F(ExtMsgTest, InputQueryAndInputBoxUseTheEdit) {
    // "Button;Edit1=value" sets the edit's text before the named button is pressed.
    Answer({"OK;Edit1=Neuer Name", "Abbrechen;Edit1=verworfen", "OK;Edit1=Eingabe", std::nullopt});
    std::string value = "Alt";
    EXPECT_TRUE(InputQuery("Name", "Wie soll er heißen?", value));
    EXPECT_EQ(value, "Neuer Name");
    // On Cancel the edited text is dropped and `value` keeps its last accepted content.
    EXPECT_FALSE(InputQuery("Name", "Wie soll er heißen?", value));
    EXPECT_EQ(value, "Neuer Name");
    EXPECT_EQ(InputBox("Titel", "Text:", "Vorgabe"), "Eingabe");
    // The last answer is nullopt, so the box is cancelled and InputBox falls back to its default
    // text.
    EXPECT_EQ(InputBox("Titel", "Text:", "Vorgabe"), "Vorgabe");  // unattended: cancelled
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].text, "Wie soll er heißen?");
    EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"OK", "Abbrechen"}));
}

TEST_F(ExtMsgTest, CheckBoxDetailsAndHelpButton) {
    int helpContext = 0;
    // Installed directly instead of through Answer, so `seen` stays empty. The cast skips any form
    // that is not the extended box.
    SetScriptedAnswer([&](TForm* form, const std::string&) -> std::optional<std::string> {
        auto* box = dynamic_cast<TExtMsgForm*>(form);
        if (!box) return std::nullopt;
        EXPECT_EQ(box->CheckBox->Caption(), "Nicht mehr zeigen");
        EXPECT_FALSE(box->CheckBox->Checked());
        EXPECT_EQ(box->DetailMemo->Lines().Count(), 2);
        EXPECT_EQ(box->IconName(), "eigen.bmp");
        EXPECT_EQ(box->Position, poDesigned);
        EXPECT_EQ(box->Left(), 40);
        // The click runs the help callback with context 77 while the box is still open.
        box->HelpButton->Click();
        // The help button is not a result button.
        EXPECT_EQ(box->ResultButtons().size(), 2u);
        // "CheckBox1=1" ticks the box before "Nein" closes it, so ExtMsgCheckBoxChecked reports it
        // afterwards.
        return "Nein;CheckBox1=1";
    });
    // In this call 40 shows up as Left with poDesigned, and the CR LF in the detail text becomes
    // two memo lines.
    TMsgButtons r = ExtMessage(mtWarning, "Text", mbtYes | mbtNo, "", "", "Nicht mehr zeigen", 0, "eigen.bmp", 77,
                               [&](const THelpInfo& hi) { helpContext = hi.HelpContext; }, 40, 50, int(mbtNo),
                               "Zeile 1\r\nZeile 2");
    EXPECT_EQ(r, mbtNo);
    EXPECT_EQ(helpContext, 77);
    EXPECT_TRUE(ExtMsgCheckBoxChecked());
}

// ---- the message log -------------------------------------------------------------------------------

std::vector<std::string> CrLfLines(const std::string& s) {
    // Splits at CR LF. A last piece without the terminator gets "<no CR LF>" appended, so a
    // missing line end shows up in comparisons. Example: "a\r\nb" gives {"a", "b<no CR LF>"}. An
    // empty string gives no lines.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find("\r\n", i);
        if (j == std::string::npos) {
            out.push_back(s.substr(i) + "<no CR LF>");
            break;
        }
        out.push_back(s.substr(i, j - i));
        i = j + 2;
    }
    return out;
}

TEST_F(ExtMsgTest, AutoLogOffByDefaultWritesTheSettingAndNothingElse) {
    Answer({});
    ShowMessage("Erste");
    TRWReg reg("ExtMsg.pas");
    ASSERT_TRUE(reg.RWReg().ValueExists("AutoLogMessages"));
    // Reading with default true and getting false shows that false was stored, not missing.
    EXPECT_FALSE(reg.R2("AutoLogMessages", true));
    EXPECT_FALSE(reg.RWReg().ValueExists("AutoLogFileName"));
    EXPECT_FALSE(qeltest::Exists(platform::ToHostPath(InstallPath + "AutoLogMessages.txt")));
}

TEST_F(ExtMsgTest, AutoLogAppendsThreeLinesPerMessage) {
    {
        TRWReg reg("ExtMsg.pas");
        reg.W("AutoLogMessages", true);
    }
    Answer({});
    ErrMessage("Größe falsch");
    WarnMessage("Weiter?");
    std::string file = InstallPath + "AutoLogMessages.txt";
    {
        TRWReg reg("ExtMsg.pas");
        // With no name configured, the log takes InstallPath + "AutoLogMessages.txt" and writes
        // that name back to the registry.
        EXPECT_EQ(reg.R2("AutoLogFileName", "<missing>"), file);
    }
    std::string bytes = qeltest::ReadFile(platform::ToHostPath(file));
    std::vector<std::string> lines = CrLfLines(bytes);
    // Three lines per message, two messages.
    ASSERT_EQ(lines.size(), 6u) << bytes;
    // The day, the month name (which may hold the umlaut byte 0xE4), the year, the time and the
    // seconds in parentheses vary, so only the shape of the header is checked.
    std::regex head(R"(Message vom [A-Za-z]+, den \d{1,2}\. [A-Za-z\xE4]+ \d{4} um \d\d:\d\d \(\d{1,2}s\):)");
    EXPECT_TRUE(std::regex_match(lines[0], head)) << lines[0];
    EXPECT_EQ(lines[1], "(MsgType: Fehler)");
    EXPECT_EQ(lines[2], "Gr\xF6\xDF" "e falsch");  // Windows-1252
    EXPECT_TRUE(std::regex_match(lines[3], head)) << lines[3];
    EXPECT_EQ(lines[4], "(MsgType: Warnung)");
    EXPECT_EQ(lines[5], "Weiter?");
}

TEST_F(ExtMsgTest, SaveMessageNamesAndFailures) {
    Answer({});
    std::string name;
    // An empty `name` is filled in with the default file in the user's own files folder; saving
    // shows no box.
    SaveMessage("Gesichert", false, name, 0, mtNotFound);
    EXPECT_EQ(name, BSA(GetOwnFilesDir()) + "Saved QEL Message.txt");
    std::vector<std::string> lines = CrLfLines(qeltest::ReadFile(platform::ToHostPath(name)));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "(MsgType: Nicht gefunden)");
    EXPECT_EQ(seen.size(), 0u);

    // The affix is appended to the same file as its own last line.
    SaveMessageAffix("Anhang", false, name);
    EXPECT_EQ(CrLfLines(qeltest::ReadFile(platform::ToHostPath(name))).back(), "Anhang");

    // A folder that does not exist: reported with text 15040, nothing logged.
    std::string bad = "C:\\gibt es nicht\\log.txt";
    SaveMessage("x", false, bad);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "Kann die aktuelle Message nicht in der Datei C:\\gibt es nicht\\log.txt speichern.");
    EXPECT_EQ(seen[0].typeName, "Fehler");
    SaveMessageAffix("y", false, bad);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text,
              "Kann den Anhang zur aktuellen Message nicht in der Datei C:\\gibt es nicht\\log.txt speichern.");

    // A character Windows-1252 lacks: the message is refused whole, the file stays as it was.
    std::string before = qeltest::ReadFile(platform::ToHostPath(name));
    SaveMessage("Pfeil \xE2\x86\x92 hier", false, name);
    EXPECT_EQ(qeltest::ReadFile(platform::ToHostPath(name)), before);
    // The refusal is reported by one more box.
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(ExtMsgTest, FailedAutoLogReportsOnceWithoutLoggingTheReport) {
    {
        TRWReg reg("ExtMsg.pas");
        reg.W("AutoLogMessages", true);
        reg.W("AutoLogFileName", std::string("C:\\fehlt\\auto.txt"));
    }
    Answer({});
    ShowMessage("Hallo");
    // The failure box comes before the message itself, and it is not logged in turn, so exactly
    // two boxes appear and no failure repeats.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Kann die aktuelle Message nicht in der Datei C:\\fehlt\\auto.txt speichern.");
    EXPECT_EQ(seen[1].text, "Hallo");
}

// ---- Log ---------------------------------------------------------------------------------------------

// A viewer: a datagram socket bound at the viewer's address.
class Viewer {
public:
    explicit Viewer(const std::string& address) {
        // The run folder may not exist yet in a fresh prefix.
        std::filesystem::create_directories(std::filesystem::path(address).parent_path());
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, address.c_str(), sizeof(sa.sun_path) - 1);
        // A socket file left by an earlier bind would make bind fail, so it is removed first.
        unlink(address.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) ADD_FAILURE() << "bind failed";
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Viewer() { close(fd); }
    // The next datagram, or "<none>" after the time-out.
    std::string Receive() {
        // 128 KiB is far above any text these tests send, so no datagram is truncated.
        std::string buf(1 << 17, '\0');
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n < 0) return "<none>";
        buf.resize(size_t(n));
        return buf;
    }
    bool Pending() {
        char c;
        // The non-blocking peek succeeds if any datagram is queued, even an empty one, and removes
        // nothing.
        return recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
    }
    int fd = -1;
};

TEST_F(ExtMsgTest, LogWithoutViewerDoesNothing) {
    // The address lies under the scratch root, so tests never reach a real viewer.
    EXPECT_EQ(MessageDisplayerAddress(), root + "/run/message-displayer");
    Log("niemand hört zu");  // no run folder at all
    {
        // close leaves the socket file in place, which is the leftover the next Log calls must
        // cope with.
        Viewer gone(MessageDisplayerAddress());
    }
    // A socket file left behind by a viewer that ended.
    ASSERT_TRUE(std::filesystem::exists(MessageDisplayerAddress()));
    Log("niemand hört zu");
    Log(42u);
    SUCCEED();
}

TEST_F(ExtMsgTest, LogSendsTheTextWith35BlanksToTheViewer) {
    Viewer v(MessageDisplayerAddress());
    Log("Hallo Welt ä");
    // The text goes out as UTF-8 (0xC3 0xA4 for ä), unlike the Windows-1252 file log, followed by
    // 35 blanks.
    EXPECT_EQ(v.Receive(), "Hallo Welt \xC3\xA4" + std::string(35, ' '));
    Log(std::string());
    EXPECT_EQ(v.Receive(), std::string(35, ' '));
    Log(4000000000u);
    EXPECT_EQ(v.Receive(), "4000000000" + std::string(35, ' '));
    Log(-7);
    EXPECT_EQ(v.Receive(), "-7" + std::string(35, ' '));
    // Floating values also use the decimal comma.
    Log(1.5L);
    EXPECT_EQ(v.Receive(), "1,5" + std::string(35, ' '));
    const unsigned char bytes[] = {0x00, 0xAB, 0x10};
    Log(bytes, 3);
    // Bytes are sent as upper-case hex pairs separated by single blanks.
    EXPECT_EQ(v.Receive(), "00 AB 10" + std::string(35, ' '));
    Log(std::runtime_error("kaputt"));
    EXPECT_EQ(v.Receive(), "kaputt" + std::string(35, ' '));
    Log({"a", 1});
    EXPECT_EQ(v.Receive(), "a, 1" + std::string(35, ' '));
    // Each Log sends exactly one datagram.
    EXPECT_FALSE(v.Pending());
}

TEST_F(ExtMsgTest, ABurstReachesAReadingViewerWholeAndAStalledOneIsNotWaitedFor) {
    Viewer v(MessageDisplayerAddress());
    // Four threads log far more texts than the viewer's queue holds (ten datagrams by default)
    // while it reads: none is lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // 4 threads × 50 texts = 200 datagrams in all.
            for (int i = 0; i < 50; ++i) Log("T" + std::to_string(t));
        });
    int count = 0;
    for (std::string d; count < 200 && (d = v.Receive()) != "<none>"; ++count)
        EXPECT_TRUE(std::regex_match(d, std::regex("T[0-3] {35}"))) << d;
    for (auto& th : threads) th.join();
    EXPECT_EQ(count, 200);
    EXPECT_FALSE(v.Pending());
    // Nobody reads: the queue fills up, one text waits for a while, the rest is dropped at once
    // (a wait for each would keep this loop busy for more than an hour).
    for (int i = 0; i < 5000; ++i) Log(std::string(1000, 'x'));
    int queued = 0;
    while (v.Pending()) {
        EXPECT_EQ(v.Receive(), std::string(1000, 'x') + std::string(35, ' '));
        ++queued;
    }
    // Some texts were queued and some dropped, so the count lies strictly between 0 and 5000.
    EXPECT_GT(queued, 0);
    EXPECT_LT(queued, 5000);
    // Once the viewer has read, texts arrive again.
    Log("wieder da");
    // This follows the draining loop above, so the queue has room again.
    EXPECT_EQ(v.Receive(), "wieder da" + std::string(35, ' '));
}

}  // namespace
