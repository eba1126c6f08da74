// The install package in the install run (opening, header, checksum, temporary mask file, reading
// and closing the mask) and in the package information reader, with packages written by the
// package writer and damaged by hand.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "family/Decompress.h"
#include "family/PackageFormat.h"
#include "family/PackageInfo.h"
#include "installer/InstallerWindow.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Prefix.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "tools/QELTools.h"
#include "ui/console/ConsoleFrontEnd.h"

namespace fs = std::filesystem;
using qel::TForm1;

namespace {

// Packs v into four bytes, lowest byte first; for example 0x01020304 becomes the bytes 04 03 02
// 01. This is how the tests overwrite the package's size and position fields.
std::string LE32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (8 * i));
    return s;
}

class Package : public qeltest::ScratchPrefix {
protected:
    void SetUp() override {
        ScratchPrefix::SetUp();
        platform::InitPrefix();
        // The prefix's Windows Temp folder as a host path. TempFiles lists it to see whether a
        // mask temporary file was left behind.
        temp = root + "/drive_c/Windows/Temp";
        // The sizes match what Make writes into the mask: 150000 bytes here, and 12 for "Hallo
        // Welt\r\n".
        qeltest::WriteFile(tmp + "/a.bin", Bytes(150000));
        qeltest::WriteFile(tmp + "/b.txt", "Hallo Welt\r\n");
        // Every box the test would see is recorded (and answered unattended).
        qel::SetScriptedAnswer([this](qel::TForm* form, const std::string&) -> std::optional<std::string> {
            // Keeps the text of each box so the tests can count the boxes and compare their
            // wording.
            boxes.push_back(form->BoxText());
            return std::nullopt;
        });
    }
    void TearDown() override {
        // Removes the recorder so it does not reach into this fixture after it is gone.
        qel::SetScriptedAnswer(nullptr);
        ScratchPrefix::TearDown();
    }

    // Gives the same content on every run. Indices 0, 3, 6, … take the top byte of a fixed-seed
    // linear congruential sequence and all the others are 'q', so the data is neither all alike
    // nor random.
    static std::string Bytes(size_t n) {
        std::string s(n, '\0');
        uint32_t x = 7;
        for (size_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            s[i] = char(i % 3 ? 'q' : x >> 24);
        }
        return s;
    }

    // A package with the two files and `extra` mask text (UTF-8, stored as Windows-1252).
    std::string Make(const std::string& name, const std::string& extra = "") {
        std::string mask = "[General]\r\nName=Größe € Editor\r\n" + extra +
                           "[FilesToCopy]\r\nCount=2\r\nTarget0=bin\\a.bin\r\nFileSize0=150000\r\n"
                           "Target1=b.txt\r\nFileSize1=12\r\n";
        std::string path = tmp + "/" + name;
        // The mask is stored in Windows-1252, and each FileSize key matches its source file. The
        // writer's result (MaskCRC, ComprRate, StubSize) is kept for later comparison.
        result = qel::WritePackage(path, "", platform::Utf8ToCp1252(mask),
                                   {{tmp + "/a.bin", 150000, "a"}, {tmp + "/b.txt", 12, "b"}}, 6);
        return path;
    }

    std::unique_ptr<TForm1> NewForm(const std::string& package, const std::string& switches = "") {
        auto form = std::make_unique<TForm1>(nullptr);
        // Without its timer the window never starts the run on its own, so each test calls the
        // steps directly.
        delete form->Timer1;
        form->Timer1 = nullptr;
        form->pd = new qel::TParamDismantler(form.get(), true);
        // An empty switch string is replaced by "x".
        form->pd->SetParams(switches.empty() ? "x" : switches);
        form->pd->Unlock();
        form->PackageFileName = package;
        // The package name is derived the same way the run derives it.
        form->PackageName = qel::PackageNameFromFileName(package);
        return form;
    }

    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(temp)) names.push_back(e.path().filename().string());
        return names;
    }

    std::string temp;
    std::vector<std::string> boxes;
    qel::TPackResult result;
};

}  // namespace

TEST_F(Package, TheRunOpensChecksAndReadsThePackage) {
    std::string pkg = Make("Editor.pak.exe", "[Extended]\r\nDoSleep=0\r\n");
    auto form = NewForm(pkg);
    form->OpenPackage();
    const char* steps[] = {"Das Package öffnen", "Die Hauptdaten einlesen", "Die Maske einlesen",
                           "Die Maske temporär speichern"};
    // One line per step that OpenPackage logs, in this order.
    ASSERT_EQ(form->Memo1->Lines().Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(form->Memo1->Lines()[i], steps[i]);
    // An intact package raises no box.
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(form->UninstallInfo != nullptr);
    EXPECT_EQ(form->MaskCRC, result.MaskCRC);
    EXPECT_FLOAT_EQ(form->ComprRate, result.ComprRate);
    EXPECT_GT(form->ComprRate, 0.0f);

    // The stamp is the DOS time of this moment; it names the temporary mask file, which holds the
    // mask as stored.
    const uint32_t stamp = uint32_t(std::stoul(form->Stamp));
    // The stamp is a DOS date read back into Unix time. The 4-second tolerance covers its
    // two-second resolution plus the time the run takes.
    EXPECT_LE(std::abs(double(platform::FileDateToUnixTime(int32_t(stamp)) - std::time(nullptr))), 4.0);
    EXPECT_EQ(form->MaskFileName, "C:\\Windows\\Temp\\" + form->Stamp + ".masktempfile.ini");
    std::string stored = qeltest::ReadFile(temp + "/" + form->Stamp + ".masktempfile.ini");
    EXPECT_EQ(int32_t(stored.size()), form->MaskSize);
    EXPECT_EQ(qel::CRC32(stored.data(), uint32_t(stored.size())), form->MaskCRC);
    // The temporary file holds the Windows-1252 bytes, not UTF-8.
    EXPECT_NE(stored.find("Gr\xF6\xDF" "e \x80 Editor"), std::string::npos);

    // The file stays open at the start of the compressed data; the mask reads as UTF-8.
    form->ReadMask();
    EXPECT_EQ(form->RealPackageName, "Größe € Editor");
    // One entry per FileSize key, in index order.
    EXPECT_EQ(*form->FilesToCopySize, (std::vector<int32_t>{150000, 12}));
    auto data = qel::OpenPackageData(*form->PackageFile);
    std::string a(150000, '\0'), b(12, '\0');
    // The files' contents follow one another in the order they were packed.
    data->ReadBuffer(a.data(), 150000);
    data->ReadBuffer(b.data(), 12);
    // The stream ends there: a file size beyond it is a failure, not a short file.
    EXPECT_THROW(data->ReadBuffer(a.data(), 1), qel::EZDecompressionError);
    EXPECT_EQ(a, qeltest::ReadFile(tmp + "/a.bin"));
    EXPECT_EQ(b, "Hallo Welt\r\n");

    // Closing the mask deletes the temporary file.
    form->CloseAndDeleteMask();
    // The last logged step is the close.
    EXPECT_EQ(form->Memo1->Lines()[form->Memo1->Lines().Count() - 1], "Maske schließen und löschen");
    EXPECT_TRUE(form->Mask == nullptr);
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Package, ADryRunKeepsTheMaskFile) {
    // With Debuging=1 the close leaves the mask file in place.
    auto form = NewForm(Make("Editor.pak.exe", "[Extended]\r\nDoSleep=0\r\nDebuging=1\r\n"));
    form->OpenPackage();
    form->ReadMask();
    form->CloseAndDeleteMask();
    // Exactly one file remains, and it is named after this run's stamp.
    EXPECT_EQ(TempFiles(), std::vector<std::string>{form->Stamp + ".masktempfile.ini"});
}

TEST_F(Package, OneChangedMaskByteFailsTheChecksumBeforeAnythingIsWritten) {
    std::string pkg = Make("Editor.pak.exe");
    std::string bytes = qeltest::ReadFile(pkg);
    // The mask is found as plain text because its ASCII bytes are the same in Windows-1252.
    size_t at = bytes.find("Count=2");
    ASSERT_NE(at, std::string::npos);
    // at + 6 is the digit after "Count=", so this turns it into "Count=3" and the stored CRC no
    // longer matches.
    bytes[at + 6] = '3';
    qeltest::WriteFile(pkg, bytes);

    // A checksum failure stops with status 2 before any mask is loaded or any temporary file is
    // created.
    auto expectStop = [&](TForm1& form) {
        try {
            form.OpenPackage();
            ADD_FAILURE() << "the run went on";
        } catch (const qel::EStopRun& stop) {
            EXPECT_EQ(stop.status, 2);
        }
        EXPECT_TRUE(form.Mask == nullptr);
        EXPECT_TRUE(TempFiles().empty());
    };
    {
        auto form = NewForm(pkg);
        expectStop(*form);
        // Without switches, exactly one box explains the failure.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "Die CRC-32 Checksumme ist nicht korrekt. Die Datei ist beschädigt oder wurde manuell geändert.");
    }
    boxes.clear();
    {
        // acrc32: no box, the run still stops.
        auto form = NewForm(pkg, "/acrc32");
        expectStop(*form);
        EXPECT_TRUE(boxes.empty());
    }
    {
        // Boxes switched off.
        auto form = NewForm(pkg);
        // Switching ShowErrors off hides the box in the same way.
        form->ShowErrors = false;
        expectStop(*form);
        EXPECT_TRUE(boxes.empty());
    }
    // The information reader reports it and reads on.
    qel::TPkgInfo info;
    qel::TFileVersion minimal;
    std::string real;
    qel::ReadPackageInformation(pkg, info, minimal, real);
    EXPECT_FALSE(info.ValidCRC);
    // CRC is the checksum stored in the package, which is the writer's value, not one recomputed
    // from the changed mask.
    EXPECT_EQ(info.CRC, result.MaskCRC);
    EXPECT_EQ(info.ComplSize, 150000 + 12);  // the changed Count reaches no further key
}

TEST_F(Package, DamagedPackagesAreReportedAndNothingIsWritten) {
    const std::string good = qeltest::ReadFile(Make("good.pak.exe"));
    // The header starts right after the stub. The last 4 bytes of the package hold this position.
    const uint32_t pos = uint32_t(result.StubSize);
    // Replaces only the trailer, so the header position points somewhere else.
    auto withTail = [&](uint32_t tail) { return good.substr(0, good.size() - 4) + LE32(tail); };
    auto withHeaderField = [&](size_t offset, uint32_t v) {
        std::string s = good;
        // Offset 0 of the header is the mask size.
        s.replace(pos + offset, 4, LE32(v));
        return s;
    };
    // The explicit length of 20 keeps the embedded NUL: 11 bytes of "[General]\r\n", 5 of "Name=",
    // then \x01, \0 and \r\n.
    const std::string mask = std::string("[General]\r\nName=\x01\0\r\n", 20);
    // This package has a valid size, a matching CRC and a correct trailer, so only the mask's
    // content is wrong. It must not be taken for a checksum failure.
    std::string notText = good.substr(0, pos) + LE32(uint32_t(mask.size())) +
                          LE32(qel::CRC32(mask.data(), uint32_t(mask.size()))) + LE32(0) + mask + LE32(pos);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"ten bytes", "0123456789"},
        {"position beyond the end", withTail(uint32_t(good.size()) + 100)},
        {"position far beyond the end", withTail(0x7fffffff)},
        {"negative position", withTail(0xfffffff0)},
        {"header overlapping the trailer", withTail(uint32_t(good.size()) - 10)},
        {"negative mask size", withHeaderField(0, 0xffffffff)},
        {"mask larger than the file", withHeaderField(0, uint32_t(good.size()))},
        {"mask of 2 GiB", withHeaderField(0, 0x7fffffff)},
        {"mask that is not text", notText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses the same path and overwrites the previous bytes.
        const std::string pkg = tmp + "/bad.pak.exe";
        qeltest::WriteFile(pkg, c.bytes);
        auto form = NewForm(pkg);
        try {
            form->OpenPackage();
            ADD_FAILURE() << "accepted";
        } catch (const qel::EStopRun&) {
            // Structural damage has to surface as an ordinary exception, not as the checksum stop.
            ADD_FAILURE() << "taken for a checksum failure";
        } catch (const std::exception& e) {
            // The exception must carry a message, so a failure is always described.
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        EXPECT_TRUE(TempFiles().empty());
        qel::TPkgInfo info;
        qel::TFileVersion minimal;
        std::string real;
        // The package information reader describes what it can read, whatever bytes the mask holds.
        if (c.bytes == notText) EXPECT_NO_THROW(qel::ReadPackageInformation(pkg, info, minimal, real));
        else EXPECT_ANY_THROW(qel::ReadPackageInformation(pkg, info, minimal, real));
        EXPECT_TRUE(TempFiles().empty());
    }
    // A missing file.
    auto form = NewForm(tmp + "/missing.pak.exe");
    // A missing package is an open error, and no box is shown for it.
    EXPECT_THROW(form->OpenPackage(), platform::EFOpenError);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Package, RunsStartedTogetherGetTheirOwnMaskFiles) {
    // The stamp has a resolution of two seconds: a second file of the same stamp gets a suffix.
    std::string a = qel::CreateStampedTempFile("C:\\Windows\\Temp\\", "12345", ".masktempfile.ini", "A");
    std::string b = qel::CreateStampedTempFile("C:\\Windows\\Temp\\", "12345", ".masktempfile.ini", "B");
    std::string c = qel::CreateStampedTempFile("C:\\Windows\\Temp\\", "12345", ".masktempfile.ini", "C");
    EXPECT_EQ(a, "C:\\Windows\\Temp\\12345.masktempfile.ini");
    EXPECT_EQ(b, "C:\\Windows\\Temp\\12345_1.masktempfile.ini");
    EXPECT_EQ(c, "C:\\Windows\\Temp\\12345_2.masktempfile.ini");
    EXPECT_EQ(qeltest::ReadFile(temp + "/12345.masktempfile.ini"), "A");
    EXPECT_EQ(qeltest::ReadFile(temp + "/12345_1.masktempfile.ini"), "B");
    // Two runs of one package at once keep their own files.
    std::string pkg = Make("Editor.pak.exe", "[Extended]\r\nDoSleep=0\r\n");
    auto one = NewForm(pkg);
    auto two = NewForm(pkg);
    one->OpenPackage();
    // Both runs use the same package and may get the same stamp, so the suffix keeps their mask
    // files apart.
    two->OpenPackage();
    EXPECT_NE(one->MaskFileName, two->MaskFileName);
    one->ReadMask();
    one->CloseAndDeleteMask();
    two->ReadMask();
    EXPECT_EQ(two->RealPackageName, "Größe € Editor");
    two->CloseAndDeleteMask();
    // Both runs deleted their own mask files, and the three created above remain.
    EXPECT_EQ(TempFiles().size(), 3u);  // the three made by hand above
}

TEST_F(Package, InformationReaderFields) {
    std::string pkg = Make("Editor.pak.exe",
                           "Description-Lines=3\r\nDescription0=Erste Zeile\r\nDescription1=Zweite – Zeile\r\n"
                           "[Extended]\r\nPackageVersion=2.1.0.5\r\nMinimalUpdateableVersion=2.0b\r\n");
    qel::TPkgInfo info;
    qel::TFileVersion minimal;
    std::string real;
    EXPECT_EQ(qel::ReadPackageInformation(pkg, info, minimal, real), "Editor");
    EXPECT_EQ(info.Name, "Editor");
    EXPECT_EQ(real, "Größe € Editor");
    // Description-Lines=3 but only two lines are given. The missing third line reads as empty, and
    // every line ends in \r\n.
    EXPECT_EQ(info.Description, "Erste Zeile\r\nZweite – Zeile\r\n\r\n");
    EXPECT_EQ(info.Version, "2.1.0.5");
    // The expected value reads "2.0b" as 2, 0, 98, 0, where 98 is the character code of 'b'.
    EXPECT_EQ(minimal, (qel::TFileVersion{2, 0, 98, 0}));
    // 150000 + 12 bytes of the two packed files.
    EXPECT_EQ(info.ComplSize, 150012);
    EXPECT_FLOAT_EQ(info.ComprRate, result.ComprRate);
    EXPECT_TRUE(info.ValidCRC);
    EXPECT_EQ(info.CRC, result.MaskCRC);
    // Unlike the run, the reader creates no temporary mask file.
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Package, InformationReaderDefaultsAndLimits) {
    auto info = [&](const std::string& maskText, qel::TPkgInfo& i, std::string& real, qel::TFileVersion& minimal) {
        std::string pkg = tmp + "/Tool.pak.exe";
        // A package without files, written to the same path on every call so it replaces the
        // previous one.
        qel::WritePackage(pkg, "", platform::Utf8ToCp1252(maskText), {}, 6);
        return qel::ReadPackageInformation(pkg, i, minimal, real);
    };
    qel::TPkgInfo i;
    qel::TFileVersion minimal;
    std::string real;
    // With an empty mask, the name comes from the file name, the real name falls back to it, and
    // the version defaults to 1.0.0.0.
    EXPECT_EQ(info("", i, real, minimal), "Tool");
    EXPECT_EQ(real, "Tool");
    EXPECT_EQ(i.Description, "");
    EXPECT_EQ(i.Version, "1.0.0.0");
    EXPECT_EQ(minimal, (qel::TFileVersion{1, 0, 0, 0}));
    EXPECT_EQ(i.ComplSize, 0);
    EXPECT_EQ(i.ComprRate, 0.0f);
    EXPECT_TRUE(i.ValidCRC);

    // Sizes: only keys below Count count, missing ones are 0, a huge Count costs nothing.
    info("[FilesToCopy]\nCount=2000000000\nFileSize0=5\nFileSize1000000=7\nFileSize-1=100\nFileSize01=1000\n"
         "filesize3=$10\nFileSize4=-2\n",
         i, real, minimal);
    // FileSize0 gives 5, FileSize1000000 gives 7 (below Count), "filesize3" gives $10 = 16 (keys
    // match in any case, and $ marks hex), and FileSize4 gives −2. FileSize-1 and FileSize01 are
    // not keys for any index.
    EXPECT_EQ(i.ComplSize, 5 + 7 + 16 - 2);
    info("[FilesToCopy]\nCount=1\nFileSize0=5\nFileSize1=7\n", i, real, minimal);
    // Count=1 limits the sum to FileSize0.
    EXPECT_EQ(i.ComplSize, 5);
    // Of equal keys the first counts, as the installer reads it.
    info("[FilesToCopy]\nCount=2\nFileSize0=5\nfilesize0=100\nFileSize1=7\nFILESIZE1=1000\n", i, real, minimal);
    EXPECT_EQ(i.ComplSize, 12);

    // The description holds at most 65,535 characters.
    info("[General]\nDescription-Lines=2000000000\n", i, real, minimal);
    // Two billion empty lines would each add \r\n, and the result is cut to 65,535 characters.
    EXPECT_EQ(platform::Utf8Length(i.Description), 65535u);
    std::string longLine;
    for (int k = 0; k < 70000; ++k) longLine += "ä";
    info("[General]\nDescription-Lines=1\nDescription0=" + longLine + "\n", i, real, minimal);
    // The cut counts characters, so no two-byte "ä" is split.
    EXPECT_EQ(i.Description, platform::Utf8Left(longLine, 65535));
    // Name and version are short strings.
    info("[Extended]\nPackageVersion=" + std::string(300, '9') + "\nMinimalUpdateableVersion=kaputt\n", i, real,
         minimal);
    // 300 nines are cut to 255.
    EXPECT_EQ(i.Version, std::string(255, '9'));
    EXPECT_TRUE(TempFiles().empty());
}

TEST_F(Package, InformationReaderNameRule) {
    const std::string bytes = qeltest::ReadFile(Make("Editor.pak.exe"));
    auto nameOf = [&](const std::string& fileName) {
        // The same package bytes are saved under each name, so only the file name changes the
        // derived name.
        qeltest::WriteFile(tmp + "/" + fileName, bytes);
        qel::TPkgInfo i;
        qel::TFileVersion minimal;
        std::string real;
        std::string name = qel::ReadPackageInformation(tmp + "/" + fileName, i, minimal, real);
        // The returned name and info.Name always agree.
        EXPECT_EQ(i.Name, name);
        return name;
    };
    // "_Update" is removed from the derived name.
    EXPECT_EQ(nameOf("Editor_Update.pak.exe"), "Editor");
    // Only ".exe" is removed here, which leaves "Editor_pak".
    EXPECT_EQ(nameOf("Editor_pak.exe"), "Editor_pak");
    // Unlike the install run, "_pak.exe" is not removed.
    EXPECT_EQ(nameOf("X_pak.exe.pak.exe"), "X_pak.exe");
    EXPECT_EQ(qel::PackageNameFromFileName(tmp + "/X_pak.exe.pak.exe"), "X");
    // This file name is mapped to a fixed package name.
    EXPECT_EQ(nameOf("PackedQELUpdate.exe.pak.exe"), "CommonQELTools");
    // An empty derived name: the file name without its last two extensions.
    EXPECT_EQ(nameOf("_Update.pak.exe"), "_Update");
    // Through a Windows path as well.
    EXPECT_EQ(nameOf("Mein Paket.pak.exe"), "Mein Paket");
    qel::TPkgInfo i;
    qel::TFileVersion minimal;
    std::string real;
    // A Windows path to the package gives the same result as the host path.
    EXPECT_EQ(qel::ReadPackageInformation(platform::HostToWin(tmp + "/Editor.pak.exe"), i, minimal, real), "Editor");
}
