// QELTools: TRWReg, the registry helper through which the family keeps its settings: one object per
// open key; reads take the caller's value as default and write it when the value is missing.
//
// Choices made here:
// - A key that cannot be opened or created makes the constructor raise ERegistryException
//   (instead of leaving the object on the root key, where writes would land in the wrong place).
// - The font's face name is stored in Windows-1252 as a length-prefixed string of at most 255
//   characters (a longer name is cut); a name with a character Windows-1252 lacks is refused with
//   an Exception before anything is written. Unused name bytes are zero.
// - The 80-bit extended value is written in the x87 layout (64-bit mantissa with explicit
//   integer bit, 15-bit exponent, sign), converted from and to `long double` on any host.
// - A binary value of another size than the type's (int64, extended, font, untyped buffer)
//   raises ERegistryException like a value of the wrong type.
// - List-view columns: positions read back are applied in ascending order of position, so the
//   stored order is restored whatever the order of identities; alignments outside 0..2 are ignored.
// - The form record (position, size and state of a window; 84 bytes) is written and read in
//   QELTools_FormRecord.cpp, whose header comment gives its layout.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "platform/TRegistry.h"
#include "skin/Graphics.h"

namespace qel {

class TForm;

// While true, no TRWReg writes below a key whose path starts with "software\qel" (see Denied()).
extern bool DenyWriteQELRegValues;

enum TDateType { dtBoth = 0, dtTime = 1, dtDate = 2 };

// Colours (TColor, read and written as a 32-bit integer) and the font styles of TFontData::Style
// (fsBold ...) are the ones of skin/Graphics.h.
enum TFontPitch : uint8_t { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

// What is kept of a font.
struct TFontData {
    uint8_t Charset = 1;      // DEFAULT_CHARSET
    int32_t Color = 0;        // TColor value (clWindowText is 0x80000008)
    std::string Name = "MS Sans Serif";
    uint8_t Pitch = fpDefault;
    int32_t Size = 8;         // points
    uint8_t Style = 0;        // fsBold | fsItalic | fsUnderline | fsStrikeOut
    bool operator==(const TFontData&) const = default;
};
constexpr int FontRecordSize = 270;
// The 270-byte record and back (Encode raises Exception for a name outside Windows-1252).
std::string EncodeFontRecord(const TFontData& font);
TFontData DecodeFontRecord(std::string_view record);

// The 10-byte extended value and back.
std::string EncodeExtended(long double v);
long double DecodeExtended(std::string_view bytes);

// The columns of a list view, as the forms' list view offers them. A column is addressed by its
// identity (0..count-1), which it keeps when the user reorders the columns; its position is where
// it is shown now.
class IListViewColumns {
public:
    virtual ~IListViewColumns() = default;
    virtual int ColumnCount() const = 0;
    virtual int ColumnPosition(int id) const = 0;
    virtual void SetColumnPosition(int id, int position) = 0;
    virtual int ColumnWidth(int id) const = 0;
    virtual void SetColumnWidth(int id, int width) = 0;
    // 0 left, 1 right, 2 centre.
    virtual int ColumnAlignment(int id) const = 0;
    virtual void SetColumnAlignment(int id, int alignment) = 0;
};

class TRWReg {
public:
    // HKEY_CURRENT_USER\Software\QEL.
    TRWReg();
    // HKEY_CURRENT_USER; a path without "\" is a subkey of \Software\QEL.
    explicit TRWReg(std::string_view path);
    // A path without "\" below HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE is a subkey of
    // \Software\QEL; below any other root it is taken as it stands.
    TRWReg(platform::HKEY rootKey, std::string_view path);
    ~TRWReg();
    TRWReg(const TRWReg&) = delete;
    TRWReg& operator=(const TRWReg&) = delete;

    // The registry object with the open key.
    platform::TRegistry& RWReg() { return *FReg; }
    bool AutoCreateMissing() const { return FAutoCreateMissing; }
    void SetAutoCreateMissing(bool v) { FAutoCreateMissing = v; }
    // True when DenyWriteQELRegValues forbids writing to this object's key.
    bool Denied() const;

    // ---- writers (silently nothing when Denied()) ----
    void W(std::string_view name, bool value);
    void W(std::string_view name, int32_t value);
    void W(std::string_view name, uint16_t value);
    void W(std::string_view name, uint8_t value);
    void W(std::string_view name, uint32_t value);
    void W(std::string_view name, int64_t value);
    void W(std::string_view name, const std::string& value);
    void W(std::string_view name, const char* value);
    void W(std::string_view name, platform::Currency value);
    void W(std::string_view name, double value);
    void W(std::string_view name, long double value);
    void W(std::string_view name, const TFontData& value);
    void W(std::string_view name, platform::TDateTime value, TDateType type);
    void W(std::string_view name, const void* buffer, int length);
    void W(std::string_view name, const IListViewColumns& columns);
    // The form record: position, size and normal/maximised state of a form (84-byte binary).
    void W(std::string_view name, const TForm& form);

    // ---- readers: the stored value, else `value` stays and is written as default ----
    void R(std::string_view name, bool& value);
    void R(std::string_view name, int32_t& value);
    void R(std::string_view name, uint16_t& value);
    void R(std::string_view name, uint8_t& value);
    void R(std::string_view name, uint32_t& value);
    void R(std::string_view name, int64_t& value);
    void R(std::string_view name, std::string& value);
    void R(std::string_view name, platform::Currency& value);
    void R(std::string_view name, double& value);
    void R(std::string_view name, long double& value);
    void R(std::string_view name, TFontData& value);
    void R(std::string_view name, platform::TDateTime& value, TDateType type);
    void R(std::string_view name, void* buffer, int length);
    void R(std::string_view name, IListViewColumns& columns);
    // Applies a stored form record: `show` shows the form again when it was showing when written,
    // `offset` moves it 22 pixels right and down (a second window of the same kind), `dock` takes
    // the docking sizes (this model has no docking, so they are read and ignored).
    void R(std::string_view name, TForm& form, bool show = false, bool offset = false, bool dock = true);

    // ---- the stored value or the default (written where R would) ----
    bool R2(std::string_view name, bool def);
    int32_t R2(std::string_view name, int32_t def);
    int64_t R2(std::string_view name, int64_t def);
    std::string R2(std::string_view name, const std::string& def);
    std::string R2(std::string_view name, const char* def);
    platform::Currency R2(std::string_view name, platform::Currency def);
    double R2(std::string_view name, double def);
    long double R2(std::string_view name, long double def);
    platform::TDateTime R2(std::string_view name, platform::TDateTime def, TDateType type);

private:
    void Open(platform::HKEY rootKey, std::string path);
    // Writes the default of a missing value where allowed; failures are swallowed.
    template <class Fn>
    void WriteDefault(Fn&& write);
    // The bytes of a binary value that must have exactly `size` bytes.
    std::string ReadExact(std::string_view name, int size);
    void WriteBytes(std::string_view name, std::string_view bytes);

    std::unique_ptr<platform::TRegistry> FReg;
    bool FAutoCreateMissing = true;
};

}  // namespace qel
