// QELTools: TRWReg, typed registry values with defaults that fill a key on first use, the
// process-wide write lock of the family's key, and the font and extended-float records.
#include "tools/QELTools_RWReg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace qel {

using platform::Currency;
using platform::ERegistryException;
using platform::TDateTime;

bool DenyWriteQELRegValues = false;

namespace {

// Writes the low `bytes` bytes of v least-significant first. The string is indexed without
// growing, so out must already hold offset+bytes characters.
void PutLE(std::string& out, size_t offset, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[offset + size_t(i)] = char((v >> (8 * i)) & 0xff);
}
// Reverse of PutLE. Each char passes through uint8_t first, so a byte above 0x7f does not
// sign-extend into the higher bits of the result.
uint64_t GetLE(std::string_view in, size_t offset, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[offset + size_t(i)])) << (8 * i);
    return v;
}

// Shared by the size checks of ReadExact and the untyped-buffer reader, so a binary value of the
// wrong length reports the same error as a value of the wrong type.
[[noreturn]] void WrongType(std::string_view name) {
    throw ERegistryException("Ungültiger Datentyp für '" + std::string(name) + "'");
}

}  // namespace

// ---- records -------------------------------------------------------------------------------------

std::string EncodeFontRecord(const TFontData& font) {
    // The conversion raises before the record is built, so a name Windows-1252 cannot hold
    // produces no bytes at all.
    std::string name = platform::Utf8ToCp1252(font.Name, "Schriftname");
    // The cap keeps the length within the single byte at offset 8 and the name inside bytes
    // 9..263, ahead of the pitch at 264.
    if (name.size() > 255) name.resize(255);
    // Layout: charset at 0 (4 bytes, of which only the low byte is read back), colour at 4 (4
    // bytes), name length at 8, name from 9, pitch at 264, size at 265 (4 bytes), style at 269.
    // The zero fill leaves the unused name bytes zero.
    std::string rec(FontRecordSize, '\0');
    PutLE(rec, 0, font.Charset, 4);
    PutLE(rec, 4, uint32_t(font.Color), 4);
    rec[8] = char(name.size());
    std::memcpy(&rec[9], name.data(), name.size());
    rec[264] = char(font.Pitch);
    PutLE(rec, 265, uint32_t(font.Size), 4);
    rec[269] = char(font.Style);
    return rec;
}

TFontData DecodeFontRecord(std::string_view rec) {
    // Only the exact record size is accepted, so every fixed offset below lies inside the view.
    if (rec.size() != size_t(FontRecordSize)) throw platform::Exception("Ungültiger Schriftdatensatz");
    TFontData f;
    f.Charset = uint8_t(GetLE(rec, 0, 4) & 0xff);
    f.Color = int32_t(uint32_t(GetLE(rec, 4, 4)));
    // A length byte is at most 255, so the name slice ends by offset 263 and never reaches the
    // pitch byte.
    size_t len = uint8_t(rec[8]);
    f.Name = platform::Cp1252ToUtf8(rec.substr(9, len));
    f.Pitch = uint8_t(rec[264]);
    f.Size = int32_t(uint32_t(GetLE(rec, 265, 4)));
    f.Style = uint8_t(rec[269]);
    return f;
}

// Worked example for 1.0: frexp gives m=0.5 and e=1, so biased=16383 (0x3fff) and
// mant=0x8000000000000000. The bytes are then seven zeros, 0x80, 0xff, 0x3f. For -2.5: m=0.625 and
// e=2 give mant=0xA000000000000000, and the final word is 0xC000.
std::string EncodeExtended(long double v) {
    std::string out(10, '\0');
    // signbit rather than v<0, so -0.0 keeps its sign bit and decodes back to -0.0.
    uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    uint16_t exp = 0;
    uint64_t mant = 0;
    if (std::isnan(v)) {
        exp = 0x7fff;
        // Both NaN and infinity use the all-ones exponent. NaN also sets the bit below the integer
        // bit, and infinity sets the integer bit alone. DecodeExtended tells them apart by exactly
        // that bit pattern.
        mant = 0xc000000000000000ull;
    } else if (std::isinf(v)) {
        exp = 0x7fff;
        mant = 0x8000000000000000ull;
    } else if (v != 0) {
        long double a = std::fabs(v);
        int e;
        long double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
        int biased = e - 1 + 16383;
        // A host long double with a wider exponent range than 15 bits is stored as an infinity of
        // the same sign.
        if (biased >= 0x7fff) {
            exp = 0x7fff;
            mant = 0x8000000000000000ull;
        } else if (biased <= 0) {
            exp = 0;  // denormal: a = mant * 2^-16445
            // ldexp turns a into a whole count of 2^-16445 units and the conversion truncates any
            // remainder, so values below the smallest unit become zero.
            mant = uint64_t(std::ldexp(a, 16445));
        } else {
            exp = uint16_t(biased);
            // Because m lies in [0.5, 1), mant lies in [2^63, 2^64), so bit 63 (the explicit
            // integer bit) is set for every normal value.
            mant = uint64_t(std::ldexp(m, 64));
        }
    }
    PutLE(out, 0, mant, 8);
    PutLE(out, 8, uint16_t(sign | exp), 2);
    return out;
}

long double DecodeExtended(std::string_view b) {
    if (b.size() != 10) throw platform::Exception("Ungültiger Gleitkommawert");
    uint64_t mant = GetLE(b, 0, 8);
    uint16_t se = uint16_t(GetLE(b, 8, 2));
    bool neg = se & 0x8000;
    int exp = se & 0x7fff;
    long double v;
    if (exp == 0x7fff) {
        // The shift drops the integer bit. Infinity results only when no fraction bit is set; any
        // other pattern decodes as NaN.
        v = (mant << 1) == 0 ? HUGE_VALL : std::nanl("");
    } else {
        // Exponent 0 uses the encoder's denormal scale. Otherwise the scale removes the bias and
        // the 63 fraction bits. Example: a word of 0x3fff with mant 2^63 gives 2^63·2^-63 = 1.
        v = std::ldexp((long double)mant, exp == 0 ? -16445 : exp - 16383 - 63);
    }
    // The sign is applied last, so a stored negative zero comes back as -0.0.
    return neg ? -v : v;
}

// ---- construction --------------------------------------------------------------------------------

TRWReg::TRWReg() { Open(platform::HKEY_CURRENT_USER, "\\Software\\QEL"); }

TRWReg::TRWReg(std::string_view path) : TRWReg(platform::HKEY_CURRENT_USER, path) {}

TRWReg::TRWReg(platform::HKEY rootKey, std::string_view path) {
    std::string p(path);
    // Example: "Editor" under HKEY_CURRENT_USER becomes "\Software\QEL\Editor". "Firma\Editor"
    // contains a backslash and is opened as it stands.
    if (p.find('\\') == std::string::npos &&
        (rootKey == platform::HKEY_CURRENT_USER || rootKey == platform::HKEY_LOCAL_MACHINE))
        p = "\\Software\\QEL\\" + p;
    Open(rootKey, std::move(p));
}

TRWReg::~TRWReg() = default;

void TRWReg::Open(platform::HKEY rootKey, std::string path) {
    FReg = std::make_unique<platform::TRegistry>();
    FReg->SetRootKey(rootKey);
    // The second argument asks for the key to be created. On failure the constructor raises, so a
    // TRWReg object always has its key open.
    if (!FReg->OpenKey(path, true))
        throw ERegistryException(platform::Format("Erzeugen von Schlüssel %s misslungen", {path}));
    // Every construction starts with default-writing switched on, whatever an earlier object was
    // set to.
    FAutoCreateMissing = true;
}

bool TRWReg::Denied() const {
    if (!DenyWriteQELRegValues) return false;
    // Compares the first 12 characters of the open path, lowercased, with "software\qel", so the
    // check ignores letter case.
    return platform::LowerCase(FReg->CurrentPath().substr(0, 12)) == "software\\qel";
}

template <class Fn>
void TRWReg::WriteDefault(Fn&& write) {
    // When writing is denied or auto-creation is off, nothing is written. The caller's value stays
    // in use either way.
    if (Denied() || !FAutoCreateMissing) return;
    try {
        write();
    } catch (...) {
        // A default that cannot be written leaves the caller's value in use.
    }
}

std::string TRWReg::ReadExact(std::string_view name, int size) {
    // Checks the stored size before reading and the count actually read after it. Either mismatch
    // raises like a wrong type.
    if (FReg->GetDataSize(name) != size) WrongType(name);
    std::string buf(size_t(size), '\0');
    if (FReg->ReadBinaryData(name, buf.data(), size) != size) WrongType(name);
    return buf;
}

void TRWReg::WriteBytes(std::string_view name, std::string_view bytes) {
    FReg->WriteBinaryData(name, bytes.data(), int(bytes.size()));
}

// ---- writers -------------------------------------------------------------------------------------

void TRWReg::W(std::string_view name, bool value) {
    if (!Denied()) FReg->WriteBool(name, value);
}
void TRWReg::W(std::string_view name, int32_t value) {
    if (!Denied()) FReg->WriteInteger(name, value);
}
void TRWReg::W(std::string_view name, uint16_t value) { W(name, int32_t(value)); }
void TRWReg::W(std::string_view name, uint8_t value) { W(name, int32_t(value)); }
// Values above 0x7fffffff are stored as negative int32. R(uint32_t) casts back, so 0xFFFFFFFF is
// stored as -1 and returns as 0xFFFFFFFF.
void TRWReg::W(std::string_view name, uint32_t value) { W(name, int32_t(value)); }
// Stored as 8 little-endian bytes of binary data, which R(int64_t) requires to be exactly 8 bytes
// long.
void TRWReg::W(std::string_view name, int64_t value) {
    if (Denied()) return;
    std::string b(8, '\0');
    PutLE(b, 0, uint64_t(value), 8);
    WriteBytes(name, b);
}
void TRWReg::W(std::string_view name, const std::string& value) {
    if (!Denied()) FReg->WriteString(name, value);
}
// A null pointer is written as an empty string.
void TRWReg::W(std::string_view name, const char* value) { W(name, std::string(value ? value : "")); }
void TRWReg::W(std::string_view name, Currency value) {
    if (!Denied()) FReg->WriteCurrency(name, value);
}
void TRWReg::W(std::string_view name, double value) {
    if (!Denied()) FReg->WriteFloat(name, value);
}
void TRWReg::W(std::string_view name, long double value) {
    if (!Denied()) WriteBytes(name, EncodeExtended(value));
}
void TRWReg::W(std::string_view name, const TFontData& value) {
    if (!Denied()) WriteBytes(name, EncodeFontRecord(value));
}
// dtBoth, and any value other than dtTime or dtDate, writes date and time together.
void TRWReg::W(std::string_view name, TDateTime value, TDateType type) {
    if (Denied()) return;
    switch (type) {
        case dtTime: FReg->WriteTime(name, value); break;
        case dtDate: FReg->WriteDate(name, value); break;
        default: FReg->WriteDateTime(name, value); break;
    }
}
void TRWReg::W(std::string_view name, const void* buffer, int length) {
    if (!Denied()) FReg->WriteBinaryData(name, buffer, length);
}
void TRWReg::W(std::string_view name, const IListViewColumns& columns) {
    if (Denied()) return;
    std::string n(name);
    for (int k = 0; k < columns.ColumnCount(); ++k) {
        // Value names use a two-digit column number: for name "Liste" and column 3 they are "Liste
        // Index 03", "Liste Width 03" and "Liste Alignment 03".
        FReg->WriteInteger(platform::Format("%s Index %.2d", {n, k}), columns.ColumnPosition(k));
        FReg->WriteInteger(platform::Format("%s Width %.2d", {n, k}), columns.ColumnWidth(k));
        FReg->WriteInteger(platform::Format("%s Alignment %.2d", {n, k}), columns.ColumnAlignment(k));
    }
}

// ---- readers -------------------------------------------------------------------------------------

void TRWReg::R(std::string_view name, bool& value) {
    // Pattern of every reader: when the value exists it overwrites `value`. Otherwise `value` is
    // left untouched and offered to WriteDefault as the stored default.
    if (FReg->ValueExists(name)) value = FReg->ReadBool(name);
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, int32_t& value) {
    if (FReg->ValueExists(name)) value = FReg->ReadInteger(name);
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, uint16_t& value) {
    // The stored integer is truncated to 16 bits, so a stored 70000 reads as 4464.
    if (FReg->ValueExists(name)) value = uint16_t(FReg->ReadInteger(name));
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, uint8_t& value) {
    if (FReg->ValueExists(name)) value = uint8_t(FReg->ReadInteger(name));
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, uint32_t& value) {
    if (FReg->ValueExists(name)) value = uint32_t(FReg->ReadInteger(name));
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, int64_t& value) {
    if (FReg->ValueExists(name)) value = int64_t(GetLE(ReadExact(name, 8), 0, 8));
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, std::string& value) {
    if (FReg->ValueExists(name)) value = FReg->ReadString(name);
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, Currency& value) {
    if (FReg->ValueExists(name)) value = FReg->ReadCurrency(name);
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, double& value) {
    if (FReg->ValueExists(name)) value = FReg->ReadFloat(name);
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, long double& value) {
    if (FReg->ValueExists(name)) value = DecodeExtended(ReadExact(name, 10));
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, TFontData& value) {
    if (FReg->ValueExists(name)) value = DecodeFontRecord(ReadExact(name, FontRecordSize));
    else WriteDefault([&] { W(name, value); });
}
void TRWReg::R(std::string_view name, TDateTime& value, TDateType type) {
    if (FReg->ValueExists(name)) {
        switch (type) {
            case dtTime: value = FReg->ReadTime(name); break;
            case dtDate: value = FReg->ReadDate(name); break;
            default: value = FReg->ReadDateTime(name); break;
        }
    } else {
        WriteDefault([&] { W(name, value, type); });
    }
}
void TRWReg::R(std::string_view name, void* buffer, int length) {
    if (FReg->ValueExists(name)) {
        // A negative length raises only when the value exists. A length of 0 accepts only a
        // zero-size value and copies nothing.
        if (length < 0) WrongType(name);
        std::string b = ReadExact(name, length);
        if (length > 0) std::memcpy(buffer, b.data(), size_t(length));
    } else {
        WriteDefault([&] { W(name, buffer, length); });
    }
}
void TRWReg::R(std::string_view name, IListViewColumns& columns) {
    std::string n(name);
    std::vector<std::pair<int, int>> positions;  // (position, identity)
    for (int k = 0; k < columns.ColumnCount(); ++k) {
        // The current width, position and alignment are taken before anything is read, so they
        // serve as defaults for entries that are missing.
        int pos = columns.ColumnPosition(k), width = columns.ColumnWidth(k), align = columns.ColumnAlignment(k);
        std::string ni = platform::Format("%s Index %.2d", {n, k});
        std::string nw = platform::Format("%s Width %.2d", {n, k});
        std::string na = platform::Format("%s Alignment %.2d", {n, k});
        // Positions are only collected here. Moving a column inside the loop would shift the
        // current positions that later columns take as their defaults.
        if (FReg->ValueExists(ni)) positions.emplace_back(FReg->ReadInteger(ni), k);
        else WriteDefault([&] { W(ni, pos); });
        if (FReg->ValueExists(nw)) columns.SetColumnWidth(k, FReg->ReadInteger(nw));
        else WriteDefault([&] { W(nw, width); });
        if (FReg->ValueExists(na)) {
            int a = FReg->ReadInteger(na);
            // An alignment outside 0..2 is ignored, and because the value exists, no default is
            // written in its place.
            if (a >= 0 && a <= 2) columns.SetColumnAlignment(k, a);
        } else {
            WriteDefault([&] { W(na, align); });
        }
    }
    // Example: stored positions col0=2, col1=0, col2=1 sort to (0,1), (1,2), (2,0). Columns 1, 2
    // and 0 are then placed at 0, 1 and 2 in turn. Pairs with equal positions keep their identity
    // order.
    std::stable_sort(positions.begin(), positions.end());
    for (const auto& [pos, id] : positions)
        if (pos >= 0 && pos < columns.ColumnCount()) columns.SetColumnPosition(id, pos);
}

// ---- R2 ------------------------------------------------------------------------------------------

bool TRWReg::R2(std::string_view name, bool def) {
    // def is the caller's copy: R overwrites it with the stored value, or writes it as the default
    // and leaves it unchanged.
    R(name, def);
    return def;
}
int32_t TRWReg::R2(std::string_view name, int32_t def) {
    R(name, def);
    return def;
}
int64_t TRWReg::R2(std::string_view name, int64_t def) {
    R(name, def);
    return def;
}
std::string TRWReg::R2(std::string_view name, const std::string& def) {
    std::string v = def;
    R(name, v);
    return v;
}
// A null default becomes the empty string.
std::string TRWReg::R2(std::string_view name, const char* def) { return R2(name, std::string(def ? def : "")); }
Currency TRWReg::R2(std::string_view name, Currency def) {
    R(name, def);
    return def;
}
double TRWReg::R2(std::string_view name, double def) {
    R(name, def);
    return def;
}
long double TRWReg::R2(std::string_view name, long double def) {
    R(name, def);
    return def;
}
TDateTime TRWReg::R2(std::string_view name, TDateTime def, TDateType type) {
    R(name, def, type);
    return def;
}

}  // namespace qel
