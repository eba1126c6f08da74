// .reg export and import over the registry store; the format rules are in RegFile.h.
#include "platform/RegFile.h"
#include "platform/RegularFile.h"

#include "platform/Classes.h"
#include "platform/Text.h"

namespace platform {

namespace {

const char kHeader5[] = "Windows Registry Editor Version 5.00";
const char kHeader4[] = "REGEDIT4";
// Hex value lines are wrapped so that no line, with its trailing backslash, exceeds this many
// columns.
constexpr size_t kMaxLine = 80;
// Import limits each key path component to this many characters, as counted by Utf8Length.
constexpr size_t kMaxKeyNameChars = 255;

[[noreturn]] void Fail(int line, const std::string& what) {
    throw ERegFileError(line, line > 0 ? Format("Zeile %d: %s", {line, what}) : what);
}

const char kHex[] = "0123456789abcdef";

// The high nibble comes first: 0x3A gives "3a".
std::string Hex2(uint8_t b) { return {kHex[b >> 4], kHex[b & 15]}; }

// Builds the digits from the low end and pads with zeros up to `digits`, never cutting:
// LowerHex(0x1f, 8) gives "0000001f", LowerHex(0x12345, 1) gives "12345", and the do-while makes 0
// give "0".
std::string LowerHex(uint64_t v, int digits) {
    std::string s;
    do {
        s.insert(s.begin(), kHex[v & 15]);
        v >>= 4;
    } while (v || int(s.size()) < digits);
    return s;
}

// Callers treat the -1 for a non-hex character as a parse error.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsStringType(uint32_t t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// Both CR and LF count, since Lines splits on either one.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != s.npos; }

// Only backslash and quote are escaped, the two escapes that ReadQuoted accepts back.
std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// ---- export --------------------------------------------------------------------------------

// Appends `prefix` and the bytes as comma-separated hex, wrapped as the files Windows writes.
void AppendHex(std::string& out, const std::string& prefix, std::string_view bytes) {
    // Each byte but the last carries its comma. A break happens when the line would pass 79
    // columns, and continuation lines start with two blanks. The `line != "  "` test keeps a fresh
    // continuation line from being broken again before it holds a byte.
    std::string line = prefix;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string piece = Hex2(uint8_t(bytes[i]));
        if (i + 1 < bytes.size()) piece += ',';
        if (line.size() + piece.size() > kMaxLine - 1 && line != "  ") {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += piece;
    }
    // The last line ends without a backslash.
    out += line + "\r\n";
}

void AppendValue(std::string& out, const std::string& name, uint32_t type, const std::string& data) {
    // A line break in a name would split the entry on re-import, so export refuses it.
    if (HasLineBreak(name))
        Fail(0, "Der Wertname \"" + name + "\" enthält einen Zeilenumbruch und kann nicht exportiert werden.");
    // The empty name is the default value and is written as @.
    std::string prefix = name.empty() ? "@=" : "\"" + Escape(name) + "\"=";
    // The quoted form is used only for data ending in one NUL with no NUL before it, no line break
    // and valid UTF-8. For example "abc\0" gives "abc", while "a\0b\0" falls through to hex(1):.
    if (type == REG_SZ && !data.empty() && data.back() == '\0') {
        std::string_view body(data.data(), data.size() - 1);
        if (body.find('\0') == body.npos && !HasLineBreak(body) && IsValidUtf8(body)) {
            out += prefix + "\"" + Escape(body) + "\"\r\n";
            return;
        }
    }
    // Only exactly 4 bytes use dword:. A REG_DWORD of any other length goes to hex(4):.
    if (type == REG_DWORD && data.size() == 4) {
        out += prefix + "dword:" + LowerHex(RegDataToInt(data), 8) + "\r\n";
        return;
    }
    std::string bytes = data;
    if (IsStringType(type)) bytes = Utf8ToUtf16Le(IsValidUtf8(data) ? data : Cp1252ToUtf8(data));
    // REG_BINARY gets "hex:". Every other type gets hex(N) with N in unpadded lower-case hex: type
    // 7 gives "hex(7):", type 11 gives "hex(b):".
    AppendHex(out, prefix + (type == REG_BINARY ? "hex:" : "hex(" + LowerHex(type, 1) + "):"), bytes);
}

// The key path with each component in its stored case; false when a component is missing.
bool StoredPath(HKEY root, std::string_view path, std::string& stored) {
    // Walks the path one component at a time. Each step lists the children of the part found so
    // far and matches the component case-insensitively, so the result is spelled as stored. Empty
    // components from doubled, leading or trailing backslashes are skipped, and an empty path
    // gives "" and true.
    stored.clear();
    std::string parent;
    size_t start = 0;
    // `<=` lets the text after the last backslash be visited as a component.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == path.npos) end = path.size();
        std::string_view comp = path.substr(start, end - start);
        start = end + 1;
        if (comp.empty()) continue;
        HKEY h = 0;
        if (RegOpenKeyEx(root, parent, &h) != ERROR_SUCCESS) return false;
        std::vector<std::string> kids;
        RegListKeys(h, kids);
        RegCloseKey(h);
        const std::string* match = nullptr;
        for (auto& k : kids)
            if (AnsiSameText(k, comp)) match = &k;
        if (!match) return false;
        parent += (parent.empty() ? "" : "\\") + *match;
    }
    stored = parent;
    return true;
}

// Recursive and depth-first: a key's block is written before those of its subkeys.
void ExportKey(HKEY root, const std::string& path, std::string& out) {
    std::string full = RegRootName(root) + (path.empty() ? "" : "\\" + path);
    if (HasLineBreak(full))
        Fail(0, "Der Schlüsselname \"" + full + "\" enthält einen Zeilenumbruch und kann nicht exportiert werden.");
    HKEY h = 0;
    if (RegOpenKeyEx(root, path, &h) != ERROR_SUCCESS) return;  // gone meanwhile
    out += "[" + full + "]\r\n";
    std::string name, data;
    uint32_t type = 0;
    // Enumeration stops at the first index that does not return ERROR_SUCCESS.
    for (uint32_t i = 0; RegEnumValue(h, i, &name, &type, &data) == ERROR_SUCCESS; ++i)
        AppendValue(out, name, type, data);
    out += "\r\n";
    std::vector<std::string> kids;
    RegListKeys(h, kids);
    // The handle is closed before recursing, so open handles do not grow with the depth.
    RegCloseKey(h);
    for (auto& k : kids) ExportKey(root, path.empty() ? k : path + "\\" + k, out);
}

// ---- import --------------------------------------------------------------------------------

std::vector<std::string_view> Lines(std::string_view text) {
    // CR, LF and CR LF each end a line; CR LF counts once and CR CR gives two lines. A last line
    // without a terminator is kept, and a final terminator adds no empty line. The views point
    // into `text`, which must outlive them.
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Reads a quoted text at the start of s (s[0] == '"'), unescaping \\ and \"; advances s past
// the closing quote.
std::string ReadQuoted(std::string_view& s, int line) {
    std::string out;
    size_t i = 1;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') break;
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
                Fail(line, "ungültige Escape-Folge im Text (erlaubt sind \\\\ und \\\")");
            c = s[++i];
        }
        out += c;
    }
    // The end of the text was reached without a closing quote.
    if (i >= s.size()) Fail(line, "das schließende Anführungszeichen fehlt");
    s.remove_prefix(i + 1);
    return out;
}

// An empty path (the root itself) is valid, and one leading and one trailing backslash are
// tolerated. Every other component must be non-empty, free of NUL and within the length limit, so
// "a\\\\b" fails.
bool ValidKeyPath(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() == '\\') path.remove_prefix(1);
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == path.npos) end = path.size();
        std::string_view comp = path.substr(start, end - start);
        if (comp.empty() || comp.find('\0') != comp.npos || Utf8Length(comp) > kMaxKeyNameChars) return false;
        start = end + 1;
    }
    return true;
}

// Tokens of one or two hex digits, with blanks allowed around them. An empty list gives no bytes,
// and one trailing comma is accepted. For example "41, 0,ff," gives 0x41 0x00 0xFF.
std::string ParseHexBytes(std::string_view list, int line) {
    std::string out;
    list = TrimView(list);
    if (list.empty()) return out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == list.npos) end = list.size();
        std::string_view tok = TrimView(list.substr(start, end - start));
        bool last = end == list.size();
        if (tok.empty()) {
            // `start > 0` keeps a lone "," from passing as a trailing comma.
            if (last && start > 0) break;  // a trailing comma
            Fail(line, "leerer Eintrag in der Byte-Liste");
        }
        if (tok.size() > 2) Fail(line, "\"" + std::string(tok) + "\" ist kein Byte in Hex-Schreibweise");
        int v = 0;
        for (char c : tok) {
            int d = HexDigit(c);
            if (d < 0) Fail(line, "\"" + std::string(tok) + "\" ist kein Byte in Hex-Schreibweise");
            v = v * 16 + d;
        }
        out += char(v);
        start = end + 1;
    }
    return out;
}

}  // namespace

bool RegExportText(HKEY root, std::string_view path, std::string& text) {
    // An unknown root fails before anything is read.
    if (RegRootName(root).empty()) return false;
    // The snapshot lives until return, so resolving the path and the whole export see the same
    // state.
    RegTransaction snapshot(false);  // one consistent state, without blocking writers
    std::string stored;
    if (!StoredPath(root, path, stored)) return false;
    // The header is followed by an empty line, as Windows writes it.
    text = std::string(kHeader5) + "\r\n\r\n";
    ExportKey(root, stored, text);
    return true;
}

bool RegExportFile(HKEY root, std::string_view path, std::string_view fileName) {
    std::string text;
    if (!RegExportText(root, path, text)) return false;
    WriteFileBytes(fileName, text);
    return true;
}

std::vector<RegFileOp> RegParseFile(std::string_view bytes) {
    std::string text;
    // FF FE means UTF-16LE, and since the mark is two bytes an odd total length is odd data. FE FF
    // is refused, the UTF-8 mark EF BB BF is dropped, and any other bytes are taken as they are.
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        if (bytes.size() % 2) Fail(0, "Die UTF-16-Datei hat eine ungerade Länge.");
        text = Utf16LeToUtf8(bytes.substr(2));
    } else if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
        Fail(1, "UTF-16 in Big-Endian-Reihenfolge wird nicht unterstützt");
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        text = bytes.substr(3);
    } else {
        text = bytes;
    }
    auto lines = Lines(text);
    size_t first = 0;
    while (first < lines.size() && TrimView(lines[first]).empty()) ++first;
    std::string_view header = first < lines.size() ? TrimView(lines[first]) : std::string_view();
    bool v4 = header == kHeader4;
    if (header != kHeader5 && !v4)
        Fail(int(first + 1), "die Kopfzeile \"" + std::string(kHeader5) + "\" fehlt");
    std::string converted;
    // A REGEDIT4 file that is not valid UTF-8 as a whole is read as Windows-1252 and split again.
    if (v4 && !IsValidUtf8(text)) {  // an 8-bit file of the older format
        converted = Cp1252ToUtf8(text);
        lines = Lines(converted);
    }

    std::vector<RegFileOp> ops;
    // haveKey is set only by a [key] line, not by [-key]. So every value op follows a CreateKey,
    // and curRoot/curPath carry that key into it.
    bool haveKey = false;
    HKEY curRoot = 0;
    std::string curPath;
    for (size_t i = first + 1; i < lines.size(); ++i) {
        int lineNo = int(i + 1);
        // Each line is checked again, so invalid UTF-8 in a version 5 file fails with its own line
        // number.
        if (!IsValidUtf8(lines[i])) Fail(lineNo, "kein gültiger UTF-8-Text");
        std::string_view t = TrimView(lines[i]);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            if (t.back() != ']' || t.size() < 3) Fail(lineNo, "die Schlüsselzeile endet nicht mit \"]\"");
            std::string_view inner = t.substr(1, t.size() - 2);
            bool del = inner.front() == '-';
            if (del) inner.remove_prefix(1);
            RegFileOp op;
            op.line = lineNo;
            if (!RegParseKeyName(inner, op.root, op.path))
                Fail(lineNo, "unbekannter Hauptschlüssel in \"" + std::string(inner) + "\"");
            while (!op.path.empty() && op.path.back() == '\\') op.path.pop_back();
            if (!ValidKeyPath(op.path)) Fail(lineNo, "ungültiger Schlüsselname \"" + std::string(inner) + "\"");
            if (del && op.path.empty()) Fail(lineNo, "ein Hauptschlüssel kann nicht gelöscht werden");
            op.kind = del ? RegFileOp::DeleteKey : RegFileOp::CreateKey;
            haveKey = !del;
            curRoot = op.root;
            curPath = op.path;
            ops.push_back(std::move(op));
            continue;
        }
        if (t.front() != '"' && t.front() != '@') Fail(lineNo, "unerwarteter Text \"" + std::string(t) + "\"");
        if (!haveKey) Fail(lineNo, "ein Wert steht außerhalb eines Schlüssels");
        RegFileOp op;
        op.line = lineNo;
        op.root = curRoot;
        op.path = curPath;
        std::string_view rest = t;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else {
            op.name = ReadQuoted(rest, lineNo);
            // An empty quoted name is refused, because the default value must be written as @.
            if (op.name.empty()) Fail(lineNo, "leerer Wertname (der Standardwert heißt @)");
        }
        rest = TrimView(rest);
        if (rest.empty() || rest.front() != '=') Fail(lineNo, "\"=\" fehlt nach dem Wertnamen");
        rest = TrimView(rest.substr(1));
        if (rest == "-") {
            op.kind = RegFileOp::DeleteValue;
        } else if (!rest.empty() && rest.front() == '"') {
            std::string value = ReadQuoted(rest, lineNo);
            if (!TrimView(rest).empty()) Fail(lineNo, "Text nach dem schließenden Anführungszeichen");
            op.kind = RegFileOp::SetValue;
            op.type = REG_SZ;
            op.data = RegStringData(value);
        } else if (rest.size() >= 6 && SameText(rest.substr(0, 6), "dword:")) {
            std::string_view digits = TrimView(rest.substr(6));
            if (digits.empty() || digits.size() > 8) Fail(lineNo, "dword: braucht 1 bis 8 Hex-Ziffern");
            uint32_t v = 0;
            for (char c : digits) {
                int d = HexDigit(c);
                if (d < 0) Fail(lineNo, "dword: braucht 1 bis 8 Hex-Ziffern");
                v = v * 16 + uint32_t(d);
            }
            op.kind = RegFileOp::SetValue;
            op.type = REG_DWORD;
            op.data = RegDwordData(v);
        } else if (rest.size() >= 3 && SameText(rest.substr(0, 3), "hex")) {
            rest.remove_prefix(3);
            uint32_t type = REG_BINARY;
            if (!rest.empty() && rest.front() == '(') {
                size_t close = rest.find(')');
                std::string_view num = close == rest.npos ? std::string_view() : rest.substr(1, close - 1);
                if (num.empty() || num.size() > 8) Fail(lineNo, "ungültiger Typ in hex(...)");
                type = 0;
                for (char c : num) {
                    int d = HexDigit(c);
                    if (d < 0) Fail(lineNo, "ungültiger Typ in hex(...)");
                    type = type * 16 + uint32_t(d);
                }
                rest.remove_prefix(close + 1);
            }
            if (rest.empty() || rest.front() != ':') Fail(lineNo, "\":\" fehlt nach hex");
            std::string list(rest.substr(1));
            // Continuation lines: a trailing "\" joins the next line (cut in place, so long
            // values stay linear).
            auto cutBackslash = [&list]() {
                size_t n = list.size();
                while (n && IsBlank(list[n - 1])) --n;
                bool more = n && list[n - 1] == '\\';
                list.resize(more ? n - 1 : n);
                return more;
            };
            while (cutBackslash()) {
                // Advancing i makes the outer loop resume after the continuation lines. Parse
                // faults still report the value's first line, but a UTF-8 fault reports the
                // continuation line's own number.
                if (++i >= lines.size()) Fail(lineNo, "die Fortsetzungszeile fehlt am Dateiende");
                if (!IsValidUtf8(lines[i])) Fail(int(i + 1), "kein gültiger UTF-8-Text");
                list += TrimView(lines[i]);
            }
            op.kind = RegFileOp::SetValue;
            op.type = type;
            op.data = ParseHexBytes(list, lineNo);
            // String-typed bytes become UTF-8: as Windows-1252 for REGEDIT4, and as UTF-16LE,
            // which must have an even length, for version 5.
            if (IsStringType(type)) {
                if (v4) {
                    op.data = Cp1252ToUtf8(op.data);
                } else {
                    if (op.data.size() % 2) Fail(lineNo, "die UTF-16-Daten haben eine ungerade Länge");
                    op.data = Utf16LeToUtf8(op.data);
                }
            }
        } else {
            Fail(lineNo, "unbekannte Wertangabe \"" + std::string(rest) + "\"");
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

void RegImportBytes(std::string_view bytes) {
    // The whole file is parsed first, so a malformed line throws before the transaction is opened.
    std::vector<RegFileOp> ops = RegParseFile(bytes);
    RegTransaction tx;
    if (tx.Status() != ERROR_SUCCESS)
        Fail(0, "Die Registrierung kann nicht geschrieben werden: " + RegLastErrorText());
    // Holds the key of the latest [key] line; the destructor closes it when a Fail throws out of
    // the loop.
    struct Current {
        HKEY h = 0;
        ~Current() { Close(); }
        void Close() {
            if (h) RegCloseKey(h);
            h = 0;
        }
    } cur;
    for (const RegFileOp& op : ops) {
        long rc = ERROR_SUCCESS;
        switch (op.kind) {
            case RegFileOp::CreateKey:
                // The previous key's handle is closed before switching to another key or deleting
                // one.
                cur.Close();
                rc = RegCreateKeyEx(op.root, op.path, &cur.h);
                if (rc != ERROR_SUCCESS) cur.h = 0;
                break;
            case RegFileOp::DeleteKey:
                cur.Close();
                rc = RegDeleteTree(op.root, op.path);
                // Deleting a key or value that is already absent counts as success.
                if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
                break;
            case RegFileOp::SetValue:
                rc = RegSetValueEx(cur.h, op.name, op.type, op.data);
                break;
            case RegFileOp::DeleteValue:
                rc = RegDeleteValue(cur.h, op.name);
                if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
                break;
        }
        if (rc != ERROR_SUCCESS) {
            std::string why = RegLastErrorText();
            Fail(op.line, "kann nicht in die Registrierung übernommen werden (Fehler " + std::to_string(rc) +
                              (why.empty() ? "" : ", " + why) + ")");
        }
    }
    // The handle is closed before the commit; Commit is reached only when every op has succeeded.
    cur.Close();
    if (tx.Commit() != ERROR_SUCCESS)
        Fail(0, "Die Registrierung kann nicht geschrieben werden: " + RegLastErrorText());
}

// A .reg file is read only when it is an ordinary file of at most 256 MiB.
void RegImportFile(std::string_view fileName) { RegImportBytes(ReadRegularFileBytes(fileName, int64_t(256) << 20)); }

}  // namespace platform
