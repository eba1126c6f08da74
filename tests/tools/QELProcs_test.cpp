// Tests of QELProcs: the sender names, and the numbered calls reaching the message window and the
// viewer exactly as the plain calls do.
#include "tools/QELProcs.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/Prefix.h"
#include "support/TestSupport.h"
#include "tools/QELTools_Folders.h"
#include "ui/console/ConsoleFrontEnd.h"

using namespace qel;

namespace {

// Every index below SenderTypeCount is checked against the list of 22 names; 22, the index just
// past that list, and 1000 and -1 on either side of the range all give "Unbekannt" instead of
// reaching into the table.
TEST(SenderTypeToStr, FixedTableAndUnknownValues) {
    const char* expected[] = {"Allgemein", "QEL Procs", "CopyExt",   "FileAction", "DLV Procs", "FolderLV",
                              "FolderTV",  "Skin",      "ModuleComm", "ModuleMan", "GlobalMan", "BinaryEd",
                              "IFCreator", "Music",     "FA Undo",   "JavaEd",     "BckpCDMan", "IFS",
                              "MCenter",   "MsgDsp",    "FreeSD",    "Installer"};
    for (int i = 0; i < SenderTypeCount; ++i) EXPECT_EQ(SenderTypeToStr(TSenderType(i)), expected[i]) << i;
    EXPECT_EQ(SenderTypeToStr(stInstaller), "Installer");
    EXPECT_EQ(SenderTypeToStr(22), "Unbekannt");
    EXPECT_EQ(SenderTypeToStr(1000), "Unbekannt");
    EXPECT_EQ(SenderTypeToStr(-1), "Unbekannt");
}

class QELProcsTest : public qeltest::ScratchPrefix {
protected:
    // InitPrefix runs before the install-path state is reset and read from the registry, so the
    // read sees this test's scratch prefix.
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        ResetInstallPathState();
        ReadInstallPathFromReg();
        // Each window shown is recorded as caption, box type, text and button captions, joined by
        // "|" and ",", and is answered with the next queued answer; once the queue is empty,
        // std::nullopt is returned and no answer is scripted.
        SetScriptedAnswer([this](TForm* form, const std::string&) -> std::optional<std::string> {
            std::string line = form->Caption() + "|" + form->BoxTypeName() + "|" + form->BoxText() + "|";
            for (TButton* b : form->ResultButtons()) line += b->Caption() + ",";
            seen.push_back(line);
            if (answers.empty()) return std::nullopt;
            std::string a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
    }
    void TearDown() override {
        // Clearing the scripted answer keeps the lambda, which captures this, from outliving the
        // fixture.
        SetScriptedAnswer(nullptr);
        ScratchPrefix::TearDown();
    }
    std::vector<std::string> seen, answers;
};

TEST_F(QELProcsTest, NumberedCallsShowTheSameWindows) {
    // Five answers for nine windows: the first five calls use them in order and the last four get
    // none. Ja makes WarnMessage true, Nein makes it false, Ignorieren makes IgnoreMessage true,
    // Eins picks the button reported as mbtUser2 and OK picks mbtOK.
    answers = {"Ja", "Nein", "Ignorieren", "Eins", "OK"};
    EXPECT_TRUE(WarnMessage(877685311u, stInstaller, "Weiter?"));
    EXPECT_FALSE(WarnMessage(1u, stGeneral, "Weiter?", "Frage"));
    EXPECT_TRUE(IgnoreMessage(2u, stCopyExt, "Fehlt"));
    EXPECT_EQ(ExtMessage(3u, stSkin, mtQuestion, "Wahl", mbtOK | mbtUser2, "", "Eins|Zwei"), mbtUser2);
    EXPECT_EQ(ExtMessage(4u, stSkin, "Ohne Typ", mbtOK | mbtCancel, "T"), mbtOK);
    ErrMessage(194187584u, stInstaller, "Kaputt");
    ShowMessage(788167911u, stInstaller, "Info");
    ShowMessagePos(5u, stGeneral, "Hier", 10, 10, "Pos");
    ShowMsg(6u, stMsgDsp, "Debug");
    // The numbers passed first never appear in the recorded windows. An empty caption stays empty,
    // and ExtMessage without a message type shows a Hinweis box.
    ASSERT_EQ(seen.size(), 9u);
    EXPECT_EQ(seen[0], "|Warnung|Weiter?|&Ja,&Nein,");
    EXPECT_EQ(seen[1], "Frage|Warnung|Weiter?|&Ja,&Nein,");
    EXPECT_EQ(seen[2], "|Fehler|Fehlt|&Wiederholen,&Ignorieren,");
    EXPECT_EQ(seen[3], "|Frage|Wahl|OK,Eins,");
    EXPECT_EQ(seen[4], "T|Hinweis|Ohne Typ|OK,Abbrechen,");
    EXPECT_EQ(seen[5], "|Fehler|Kaputt|OK,");
    EXPECT_EQ(seen[6], "|Hinweis|Info|OK,");
    EXPECT_EQ(seen[7], "Pos|Hinweis|Hier|OK,");
    EXPECT_EQ(seen[8], "Debug-Hinweis|Hinweis|Debug|OK,");
}

TEST_F(QELProcsTest, LogForwardsTheText) {
    // A datagram socket is bound at the message displayer's address so that the text Log sends
    // lands here; MSG_DONTWAIT makes a missing datagram fail the test instead of blocking it.
    std::string address = MessageDisplayerAddress();
    std::filesystem::create_directories(std::filesystem::path(address).parent_path());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, address.c_str(), sizeof(sa.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    Log(stInstaller, "Schritt 3", 99u);
    char buf[256];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    close(fd);
    ASSERT_GT(n, 0);
    // The whole datagram is the 9-character text followed by 35 spaces, 44 bytes in all; neither
    // the sender type nor the number 99 is part of it.
    EXPECT_EQ(std::string(buf, size_t(n)), "Schritt 3" + std::string(35, ' '));
}

}  // namespace
