// Tests of CRC32 (against a bitwise reference of the checksum) and SaveCompFile (inflating carried
// zlib arrays into files, and its one error message).
#include "tools/QELTools_Crc.h"

#include <sys/stat.h>
#include <zlib.h>

#include <random>

#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using namespace qel;

namespace {

// The checksum one bit at a time: reflected polynomial 0xEDB88320, preset and final xor 0xFFFFFFFF.
uint32_t BitwiseCrc(const std::string& s) {
    uint32_t r = 0xFFFFFFFFu;
    for (unsigned char c : s) {
        r ^= c;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xEDB88320u & (0u - (r & 1)));
    }
    return r ^ 0xFFFFFFFFu;
}

std::string Compress(const std::string& data, int level = 9) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), level),
              Z_OK);
    out.resize(size);
    return out;
}

std::string SaveError(const std::string& z, const std::string& file) {
    try {
        SaveCompFile(reinterpret_cast<const uint8_t*>(z.data()), int(z.size()) - 1, file, true);
    } catch (const platform::Exception& e) {
        return e.Message;
    }
    return "(nothing raised)";
}

const std::string kAdvice =
    "Vergewissern Sie sich bitte, das genügend Speicherplatz zur Verfügung steht und auf das "
    "Laufwerk geschrieben werden kann. Wiederholen Sie anschließend den Vorgang.";

std::string Expected(const std::string& file, const std::string& zlibMessage) {
    return "Beim Extrahieren der komprimierten Daten für die Datei " + file + " kam es zu folgendem Fehler:\r\n" +
           zlibMessage + "\r\n" + kAdvice;
}

class SaveCompFileTest : public qeltest::ScratchPrefix {};

}  // namespace

TEST(Crc32, CheckValueAndEmptyInput) {
    EXPECT_EQ(CRC32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CRC32("", 0), 0u);
    EXPECT_EQ(CRC32("123456789", 0), 0u);
    EXPECT_EQ(CRC32(nullptr, 9), 0u);
    EXPECT_EQ(CRC32(nullptr, 0), 0u);
    // Lengths that are negative as signed 32-bit numbers are not read at all.
    EXPECT_EQ(CRC32("123456789", 0x80000000u), 0u);
    EXPECT_EQ(CRC32("123456789", 0xFFFFFFFFu), 0u);
}

TEST(Crc32, EqualsTheBitwiseDefinitionAndCarriesNothingBetweenCalls) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        std::string data(rng() % 5000 + 1, '\0');
        for (char& c : data) c = char(rng());
        uint32_t crc = CRC32(data.data(), uint32_t(data.size()));
        EXPECT_EQ(crc, BitwiseCrc(data));
        EXPECT_EQ(CRC32(data.data(), uint32_t(data.size())), crc);
    }
    EXPECT_EQ(CRC32("a", 1), 0xE8B7BE43u);
    std::string zeros(1 << 20, '\0');
    EXPECT_EQ(CRC32(zeros.data(), uint32_t(zeros.size())), BitwiseCrc(zeros));
}

TEST_F(SaveCompFileTest, WritesTheInflatedData) {
    std::string data;
    for (int i = 0; i < 50000; ++i) data += "Zeile " + std::to_string(i) + " äöü\n";
    std::string z = Compress(data);
    ASSERT_LT(z.size() * 4, data.size());  // inflating needs the buffer to grow many times
    std::string file = tmp + "/out.txt";
    SaveCompFile(reinterpret_cast<const uint8_t*>(z.data()), int(z.size()) - 1, file, false);
    EXPECT_EQ(qeltest::ReadFile(file), data);

    // An empty file and binary data.
    std::string bin;
    for (int i = 0; i < 256; ++i) bin += char(i);
    for (const std::string& d : {std::string(), bin}) {
        std::string zd = Compress(d, 0);
        SaveCompFile(reinterpret_cast<const uint8_t*>(zd.data()), int(zd.size()) - 1, file, true);
        EXPECT_EQ(qeltest::ReadFile(file), d);
    }
}

TEST_F(SaveCompFileTest, OverwriteDecidesAboutExistingFiles) {
    std::string file = tmp + "/keep.dat";
    qeltest::WriteFile(file, "alter Inhalt, länger als der neue");
    std::string z = Compress("neu");
    SaveCompFile(reinterpret_cast<const uint8_t*>(z.data()), int(z.size()) - 1, file, false);
    EXPECT_EQ(qeltest::ReadFile(file), "alter Inhalt, länger als der neue");
    // Not even inflated: a damaged stream raises nothing when the file is kept.
    std::string junk = "kein zlib";
    EXPECT_NO_THROW(SaveCompFile(reinterpret_cast<const uint8_t*>(junk.data()), int(junk.size()) - 1, file, false));
    SaveCompFile(reinterpret_cast<const uint8_t*>(z.data()), int(z.size()) - 1, file, true);
    EXPECT_EQ(qeltest::ReadFile(file), "neu");
}

TEST_F(SaveCompFileTest, FailuresRaiseTextWithFileAndCause) {
    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); i += 7) data[i] = char('a' + i % 26);
    std::string z = Compress(data);
    std::string file = tmp + "/cut.dat";
    // A truncated stream: the data ends before the stream does.
    EXPECT_EQ(SaveError(z.substr(0, z.size() / 2), file), Expected(file, "buffer error"));
    EXPECT_FALSE(qeltest::Exists(file));
    // Not a zlib stream at all; damaged deflate data.
    EXPECT_EQ(SaveError("no zlib header", file), Expected(file, "incorrect header check"));
    std::string bad = z;
    bad[bad.size() - 1] ^= 0x55;  // the Adler-32 trailer
    EXPECT_EQ(SaveError(bad, file), Expected(file, "incorrect data check"));
    // The file cannot be created: the folder is missing.
    std::string nowhere = tmp + "/no/such/folder/x.dat";
    std::string msg = SaveError(z, nowhere);
    EXPECT_TRUE(msg.starts_with("Beim Extrahieren der komprimierten Daten für die Datei " + nowhere +
                                " kam es zu folgendem Fehler:\r\n"))
        << msg;
    EXPECT_TRUE(msg.ends_with("\r\n" + kAdvice)) << msg;
    // An empty array (last index -1) and a null pointer.
    EXPECT_EQ(SaveError("", file), Expected(file, "buffer error"));
    EXPECT_THROW(SaveCompFile(nullptr, 10, file, true), platform::Exception);
}
