// TComponent ownership, string lists and streams.
#include "platform/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/SysCalls.h"
#include "platform/Text.h"

namespace platform {

// ---- TComponent --------------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) { SetOwner(owner); }

// Destroys the owned components newest first, then detaches this component from its own owner.
TComponent::~TComponent() {
    // Makes Remove a no-op while the children are torn down, so a call back into this component
    // cannot change FComponents during the loop.
    FDestroying = true;
    while (!FComponents.empty()) {
        // The child is popped and its FOwner cleared before delete, so its destructor does not
        // call Remove on this component.
        TComponent* c = FComponents.back();
        FComponents.pop_back();
        c->FOwner = nullptr;
        delete c;
    }
    if (FOwner) FOwner->Remove(this);
}

// Drops the first entry equal to c; an unknown component leaves the list unchanged.
void TComponent::Remove(TComponent* c) {
    if (FDestroying) return;
    auto it = std::find(FComponents.begin(), FComponents.end(), c);
    if (it != FComponents.end()) FComponents.erase(it);
}

// Detaches from the previous owner before joining the new one. Giving the same owner again moves
// the component to the end of that owner's list; nullptr only detaches.
void TComponent::SetOwner(TComponent* owner) {
    if (FOwner) FOwner->Remove(this);
    FOwner = owner;
    if (owner) owner->FComponents.push_back(this);
}

// Searches only the direct children, in the order they were added, comparing names with SameText;
// the first match wins and nullptr means none.
TComponent* TComponent::FindComponent(std::string_view name) const {
    for (auto* c : FComponents)
        if (SameText(c->FName, name)) return c;
    return nullptr;
}

// ---- TStringList -------------------------------------------------------------------------------

namespace {
[[noreturn]] void IndexError(int i) {
    // The message carries the rejected index; every checked accessor below throws this for an
    // index outside 0..Count()-1.
    throw Exception("Listenindex überschreitet das Maximum (" + std::to_string(i) + ")");
}
}  // namespace

// Goes through Assign, which copies the items, Sorted, CaseSensitive and Duplicates but not
// OwnsObjects or OnChange.
TStringList::TStringList(const TStringList& other) : TObject() { Assign(other); }
TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) Assign(other);
    return *this;
}
TStringList::~TStringList() {
    OnChange = nullptr;
    if (OwnsObjects)
        for (auto& it : FItems) FreeObject(it.data);
}

// The data slot holds either an object pointer or a plain number; it is deleted only when the list
// owns its objects and the slot is nonzero.
void TStringList::FreeObject(intptr_t data) {
    if (OwnsObjects && data) delete reinterpret_cast<TObject*>(data);
}

// Each mutating method calls this once after its change is made.
void TStringList::Changed() {
    if (OnChange) OnChange();
}

const std::string& TStringList::Strings(int i) const {
    if (i < 0 || i >= Count()) IndexError(i);
    return FItems[size_t(i)].s;
}
void TStringList::SetString(int i, std::string s) {
    if (i < 0 || i >= Count()) IndexError(i);
    FItems[size_t(i)].s = std::move(s);
    Changed();
}
TObject* TStringList::Objects(int i) const {
    if (i < 0 || i >= Count()) IndexError(i);
    return reinterpret_cast<TObject*>(FItems[size_t(i)].data);
}
void TStringList::SetObject(int i, TObject* o) {
    if (i < 0 || i >= Count()) IndexError(i);
    FItems[size_t(i)].data = reinterpret_cast<intptr_t>(o);
    Changed();
}
// Numbers and Objects read the same slot, so a value stored with SetNumber comes back from Objects
// reinterpreted as a pointer.
intptr_t TStringList::Numbers(int i) const {
    if (i < 0 || i >= Count()) IndexError(i);
    return FItems[size_t(i)].data;
}
void TStringList::SetNumber(int i, intptr_t n) {
    if (i < 0 || i >= Count()) IndexError(i);
    FItems[size_t(i)].data = n;
    Changed();
}

// The one ordering used by Sort, Find and IndexOf: a byte comparison when case-sensitive,
// otherwise AnsiCompareText.
int TStringList::Compare(std::string_view a, std::string_view b) const {
    return FCaseSensitive ? a.compare(b) : AnsiCompareText(a, b);
}

// Binary search that assumes the items are in Compare order. index receives the position where s
// is or would be inserted. Example: items a, b, d and s = c: mid 1 (b < c) gives lo 2; mid 2 (d >
// c) gives hi 1; the loop ends with index 2 and false.
bool TStringList::Find(std::string_view s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = Compare(FItems[size_t(mid)].s, s);
        if (c < 0) lo = mid + 1;
        else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Setting lo to mid while hi is mid - 1 ends the loop at once with index on the
                // match found. With dupAccept the search goes on to the left, so index ends on the
                // first of the equal entries.
                if (Duplicates != TDuplicates::dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

// On a sorted list the item goes to the position Find reports. dupIgnore returns the existing
// entry's index without adding, dupError throws, and dupAccept inserts the new item before the
// equal ones. An unsorted list always appends.
int TStringList::AddNumber(std::string s, intptr_t n) {
    int index;
    if (FSorted) {
        if (Find(s, index)) {
            if (Duplicates == TDuplicates::dupIgnore) return index;
            if (Duplicates == TDuplicates::dupError) throw Exception("Stringliste erlaubt keine Duplikate");
        }
    } else {
        index = Count();
    }
    FItems.insert(FItems.begin() + index, Item{std::move(s), n});
    Changed();
    return index;
}
int TStringList::Add(std::string s) { return AddNumber(std::move(s), 0); }
int TStringList::AddObject(std::string s, TObject* o) { return AddNumber(std::move(s), reinterpret_cast<intptr_t>(o)); }

void TStringList::Insert(int index, std::string s) { InsertObject(index, std::move(s), nullptr); }
// index may equal Count(), which appends. A sorted list refuses positional inserts because they
// would break its order.
void TStringList::InsertObject(int index, std::string s, TObject* o) {
    if (FSorted) throw Exception("Operation in sortierter Liste nicht erlaubt");
    if (index < 0 || index > Count()) IndexError(index);
    FItems.insert(FItems.begin() + index, Item{std::move(s), reinterpret_cast<intptr_t>(o)});
    Changed();
}
void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) IndexError(index);
    FreeObject(FItems[size_t(index)].data);
    FItems.erase(FItems.begin() + index);
    Changed();
}
// A count of zero or less returns before the index is checked. A range past the end reports its
// last index: with Count 5, index 3 and count 3, the check gives 3 > 2 and IndexError(5).
void TStringList::Delete(int index, int count) {
    if (count <= 0) return;
    if (index < 0 || index >= Count()) IndexError(index);
    if (count > Count() - index) IndexError(index + count - 1);
    for (int i = index; i < index + count; ++i) FreeObject(FItems[size_t(i)].data);
    FItems.erase(FItems.begin() + index, FItems.begin() + index + count);
    Changed();
}
void TStringList::Reserve(int n) {
    if (n > 0) FItems.reserve(size_t(n));
}

// An already empty list returns early, so OnChange does not fire.
void TStringList::Clear() {
    if (FItems.empty()) return;
    for (auto& it : FItems) FreeObject(it.data);
    FItems.clear();
    Changed();
}
void TStringList::Exchange(int a, int b) {
    if (a < 0 || a >= Count()) IndexError(a);
    if (b < 0 || b >= Count()) IndexError(b);
    std::swap(FItems[size_t(a)], FItems[size_t(b)]);
    Changed();
}
// The item is taken out first and then inserted, so to is its final position. Example: a, b, c
// with Move(0, 2) gives b, c, a.
void TStringList::Move(int from, int to) {
    if (from == to) return;
    if (from < 0 || from >= Count()) IndexError(from);
    if (to < 0 || to >= Count()) IndexError(to);
    Item it = std::move(FItems[size_t(from)]);
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, std::move(it));
    Changed();
}
// A sorted list uses Find; with dupAccept that gives the first of equal entries. An unsorted list
// scans from the start and returns the first match.
int TStringList::IndexOf(std::string_view s) const {
    if (FSorted) {
        int i;
        return Find(s, i) ? i : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[size_t(i)].s, s) == 0) return i;
    return -1;
}
int TStringList::IndexOfObject(const TObject* o) const { return IndexOfNumber(reinterpret_cast<intptr_t>(o)); }
// Compares raw slot values, so it also finds entries stored as objects; the first match wins.
int TStringList::IndexOfNumber(intptr_t n) const {
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].data == n) return i;
    return -1;
}

// The name is the text before the first '=' and the value the text after it. Example: a=b=c gives
// name a and value b=c. A line without '=' gives two empty strings.
std::string TStringList::Names(int i) const {
    const std::string& s = Strings(i);
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}
std::string TStringList::ValueFromIndex(int i) const {
    const std::string& s = Strings(i);
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}
// Scans linearly even when the list is sorted, because the order is by whole line and not by name.
// Lines without '=' never match, and names follow the list's case rule.
int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FItems[size_t(i)].s;
        size_t p = s.find('=');
        if (p != std::string::npos && Compare(std::string_view(s).substr(0, p), name) == 0) return i;
    }
    return -1;
}
std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}
// An empty value deletes the entry if one exists. A new name is added through Add, so a sorted
// list places it in order.
void TStringList::SetValue(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string entry = std::string(name) + "=" + std::string(value);
    if (i < 0) Add(entry);
    else SetString(i, entry);
}

// Every line ends with CR LF, including the last; an empty list gives an empty string.
std::string TStringList::Text() const {
    std::string out;
    for (auto& it : FItems) {
        out += it.s;
        out += "\r\n";
    }
    return out;
}
// Each line goes through AddNumber, so the list's sorting and duplicate rules apply to the loaded
// text.
void TStringList::SetText(std::string_view text) {
    Clear();
    for (auto& line : SplitLines(text)) AddNumber(line, 0);
}

// An item is quoted when it is empty or holds a space, comma, quote or control character, and
// quotes inside are doubled. Example: items a, an empty item and b c give: a,"","b c".
std::string TStringList::CommaText() const {
    std::string out;
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (i) out += ',';
        const std::string& s = FItems[i].s;
        bool quote = s.empty() || s.find_first_of(" ,\"") != std::string::npos;
        if (!quote) {
            for (char c : s)
                if (uint8_t(c) < ' ') quote = true;
        }
        if (quote) {
            out += '"';
            for (char c : s) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += s;
        }
    }
    return out;
}
// Outside quotes, any character up to and including space ends an item just as a comma does, so a
// b reads as two items. Empty items come from adjacent commas or from "".
void TStringList::SetCommaText(std::string_view t) {
    Clear();
    size_t i = 0;
    auto skipBlanks = [&] { while (i < t.size() && uint8_t(t[i]) <= ' ') ++i; };
    skipBlanks();
    while (i < t.size()) {
        std::string item;
        if (t[i] == '"') {
            ++i;
            while (i < t.size()) {
                if (t[i] == '"') {
                    // Inside quotes a doubled quote stands for one quote. A quote left unclosed
                    // takes the rest of the text.
                    if (i + 1 < t.size() && t[i + 1] == '"') { item += '"'; i += 2; continue; }
                    ++i;
                    break;
                }
                item += t[i++];
            }
        } else {
            while (i < t.size() && uint8_t(t[i]) > ' ' && t[i] != ',') item += t[i++];
        }
        AddNumber(item, 0);
        skipBlanks();
        if (i < t.size() && t[i] == ',') {
            ++i;
            skipBlanks();
            // A trailing comma stands for one more empty item; without this, a, would load as a
            // single item.
            if (i >= t.size()) AddNumber("", 0);
        }
    }
}

// Clear first frees this list's own objects when it owns them. OnChange then fires once for the
// whole copy.
void TStringList::Assign(const TStringList& other) {
    if (this == &other) return;
    Clear();
    FItems = other.FItems;
    FSorted = other.FSorted;
    FCaseSensitive = other.FCaseSensitive;
    Duplicates = other.Duplicates;
    Changed();
}
// Each item goes through AddNumber, so this list's sort and duplicate rules apply, not those of
// other.
void TStringList::AddStrings(const TStringList& other) {
    for (auto& it : other.FItems) AddNumber(it.s, it.data);
}

// A leading UTF-8 byte-order mark is stripped and the rest taken as UTF-8; any other content is
// converted from Windows-1252. SaveToFile always writes Windows-1252 with no mark.
void TStringList::LoadFromFile(std::string_view fileName) {
    std::string bytes = ReadFileBytes(fileName);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) SetText(bytes.substr(3));
    else SetText(Cp1252ToUtf8(bytes));
}
void TStringList::SaveToFile(std::string_view fileName) const {
    WriteFileBytes(fileName, Utf8ToCp1252(Text(), fileName));
}

// The list sorts only when Sorted goes from false to true; switching it off keeps the current
// order.
void TStringList::SetSorted(bool v) {
    if (v && !FSorted) {
        FSorted = true;
        Sort();
    }
    FSorted = v;
}
// A sorted list is sorted again because its order depends on the case rule.
void TStringList::SetCaseSensitive(bool v) {
    FCaseSensitive = v;
    if (FSorted) Sort();
}
void TStringList::Sort() {
    // stable_sort keeps equal strings in their current relative order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const Item& a, const Item& b) { return Compare(a.s, b.s) < 0; });
    Changed();
}
void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
    // Sorts the positions with the caller's comparison, which sees the list in its current order.
    std::vector<int> idx(FItems.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = int(i);
    // The callback receives indices into the list as it stood before sorting, because FItems is
    // replaced only afterwards. Sorted is not set.
    std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(FItems.size());
    for (int i : idx) sorted.push_back(FItems[size_t(i)]);
    FItems = std::move(sorted);
    Changed();
}

// ---- streams -----------------------------------------------------------------------------------

void TStream::SetSize(int64_t) { throw EStreamError("Die Größe dieses Streams kann nicht geändert werden"); }
// Works for any stream through Seek alone: it notes the position, seeks to the end, then restores
// the position.
int64_t TStream::Size() {
    int64_t pos = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}
void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A short read throws, and a count of zero or less reads nothing. WriteBuffer below does the
    // same for writes.
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream-Lesefehler");
}
void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream-Schreibfehler");
}
// A count of 0 means the whole source, rewound to its start; any other count copies from the
// source's current position. Example: count 100000 makes a 65537-byte buffer, copied in chunks of
// 65537 and 34463 bytes.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<char> buf(size_t(std::min<int64_t>(count, 1 << 16)) + 1);
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, int64_t(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

TFileStream::TFileStream(std::string_view fileName, uint32_t mode) : FFileName(fileName) {
    std::string host = ToHostPath(fileName);
    int flags = O_CLOEXEC;
    // A create mode opens read-write and truncates. Any mode that is neither write nor read-write
    // opens read-only, and the share bits are not used.
    if (mode == fmCreate || (mode & 0xFF00) == fmCreate) flags |= O_RDWR | O_CREAT | O_TRUNC;
    else if ((mode & 3) == fmOpenWrite) flags |= O_WRONLY;
    else if ((mode & 3) == fmOpenReadWrite) flags |= O_RDWR;
    else flags |= O_RDONLY | O_NONBLOCK;  // a pipe without writer must not block the open
    // The 0644 permissions apply only when the file is created, and the process umask still
    // narrows them.
    FFd = SysCalls().open(host.c_str(), flags, 0644);
    if (FFd < 0) {
        // errno is saved before the message strings are built, since building them may change it.
        int e = errno;
        std::string reason = std::strerror(e);
        if ((flags & O_CREAT) != 0)
            throw EFCreateError("Kann Datei " + std::string(fileName) + " nicht erstellen. " + reason);
        throw EFOpenError("Kann Datei " + std::string(fileName) + " nicht öffnen. " + reason);
    }
    // What is only read is read as a file: a device reads without end and a pipe blocks, a
    // folder cannot be read at all, so they are refused at once.
    struct stat st;
    // Only read-only opens carry O_NONBLOCK, so only they are checked here. The descriptor is
    // closed before the throw because the destructor does not run when a constructor throws.
    if ((flags & O_NONBLOCK) != 0 && (SysCalls().fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode))) {
        SysCalls().close(FFd);
        FFd = -1;
        throw EFOpenError("Kann Datei " + std::string(fileName) + " nicht lesen: keine gewöhnliche Datei.");
    }
}
TFileStream::~TFileStream() {
    if (FFd >= 0) SysCalls().close(FFd);
}
// Loops until count bytes arrive or the file ends, retrying on EINTR. An error after partial data
// returns the bytes read so far; an error before any data returns -1.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t n = SysCalls().read(FFd, p + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}
// Retries short writes until everything is written, and EINTR is retried. An error returns the
// partial count, or -1 when nothing was written.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = SysCalls().write(FFd, p + done, size_t(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? done : -1;
        }
        done += n;
    }
    return done;
}
int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    // Returns the new offset from lseek, or -1 on failure.
    return SysCalls().lseek(FFd, offset, whence);
}
// ftruncate shortens or extends the file. A position beyond the new end is pulled back to it.
void TFileStream::SetSize(int64_t size) {
    if (SysCalls().ftruncate(FFd, size) != 0) throw EStreamError("Die Dateigröße kann nicht geändert werden: " + FFileName);
    if (Position() > size) Seek(size, soBeginning);
}
void TFileStream::Flush() { SysCalls().fsync(FFd); }

// A position at or beyond the end reads nothing and returns 0.
int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FPos >= int64_t(FData.size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(FData.size()) - FPos);
    std::memcpy(buffer, FData.data() + FPos, size_t(n));
    FPos += n;
    return n;
}
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Writing past the end grows the buffer, and resize fills any gap with zeros. Example: size
    // 10, Seek to 20, then a 5-byte write gives size 25 with bytes 10 to 19 zero.
    if (FPos + count > int64_t(FData.size())) FData.resize(size_t(FPos + count));
    std::memcpy(FData.data() + FPos, buffer, size_t(count));
    FPos += count;
    return count;
}
int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : int64_t(FData.size());
    int64_t np = base + offset;
    // A negative target clamps to 0, while positions past the end are allowed.
    if (np < 0) np = 0;
    FPos = np;
    return FPos;
}
// Shrinking moves a position beyond the new end back onto it.
void TMemoryStream::SetSize(int64_t size) {
    FData.resize(size_t(size));
    if (FPos > size) FPos = size;
}
void TMemoryStream::LoadFromFile(std::string_view fileName) {
    FData = ReadFileBytes(fileName);
    FPos = 0;
}
void TMemoryStream::SaveToFile(std::string_view fileName) { WriteFileBytes(fileName, FData); }
// Reads the whole source from its start, leaves the source at its end and rewinds this stream.
void TMemoryStream::LoadFromStream(TStream& s) {
    s.SetPosition(0);
    int64_t n = s.Size();
    FData.resize(size_t(n));
    s.ReadBuffer(FData.data(), n);
    FPos = 0;
}
// Writes all the data at the target's current position, whatever this stream's own position is.
void TMemoryStream::SaveToStream(TStream& s) { s.WriteBuffer(FData.data(), int64_t(FData.size())); }

// ---- TSpoolStream ---------------------------------------------------------------------------

TSpoolStream::~TSpoolStream() {
    if (FFd >= 0) SysCalls().close(FFd);
}

// Moves the in-memory content into a temporary file that has no name in the folder, keeping size
// and position. Later reads and writes then use pread and pwrite at FPos.
void TSpoolStream::Spill() {
    const std::string dir = ToHostPath(GetTempPath());
    ForceDirectories(GetTempPath());
    int fd = SysCalls().open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = dir + (dir.back() == '/' ? "" : "/") + "qelspoolXXXXXX";
        fd = SysCalls().mkostemp(name.data(), O_CLOEXEC);
        // Unlinking right after creation leaves the file reachable only through the open
        // descriptor.
        if (fd >= 0) SysCalls().unlink(name.c_str());
    }
    if (fd < 0) throw EWriteError("Kann keine temporäre Datei anlegen. " + std::string(std::strerror(errno)));
    const std::string& data = FMem.DataString();
    size_t done = 0;
    // On a failed write the new descriptor is closed before the throw. FFd and FMem are still
    // untouched then, so the stream stays in memory.
    while (done < data.size()) {
        ssize_t n = SysCalls().pwrite(fd, data.data() + done, data.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            SysCalls().close(fd);
            throw EWriteError("Schreibfehler in einer temporären Datei. " + std::string(std::strerror(e)));
        }
        done += size_t(n);
    }
    FFd = fd;
    FSize = int64_t(data.size());
    FPos = FMem.Position();
    // The memory buffer is dropped only after the file holds the whole content.
    FMem = TMemoryStream();
}

int64_t TSpoolStream::Read(void* buffer, int64_t count) {
    if (FFd < 0) return FMem.Read(buffer, count);
    int64_t done = 0;
    char* p = static_cast<char*>(buffer);
    while (done < count && FPos < FSize) {
        // Reads never go past FSize, and EINTR is retried.
        ssize_t n = SysCalls().pread(FFd, p + done, size_t(std::min(count - done, FSize - FPos)), off_t(FPos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? done : -1;
        done += n;
        FPos += n;
    }
    return done;
}

int64_t TSpoolStream::Write(const void* buffer, int64_t count) {
    // Spills as soon as a write would end past FLimit. Example: with a limit of 1000 and position
    // 900, a 200-byte write ends at 1100 and moves the data to the file first.
    if (FFd < 0 && FMem.Position() + count > FLimit) Spill();
    if (FFd < 0) return FMem.Write(buffer, count);
    int64_t done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = SysCalls().pwrite(FFd, p + done, size_t(count - done), off_t(FPos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
        FPos += n;
    }
    // FSize follows the furthest byte written. A write after seeking past the end leaves a gap
    // that reads back as zeros.
    FSize = std::max(FSize, FPos);
    return done > 0 || count == 0 ? done : -1;
}

int64_t TSpoolStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (FFd < 0) return FMem.Seek(offset, origin);
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize;
    // Positions past the end are allowed, and negative ones clamp to 0.
    FPos = std::max<int64_t>(0, base + offset);
    return FPos;
}

void TSpoolStream::SetSize(int64_t size) {
    // Growing past the limit also moves the data to the file first.
    if (FFd < 0 && size > FLimit) Spill();
    if (FFd < 0) return FMem.SetSize(size);
    if (SysCalls().ftruncate(FFd, off_t(size)) != 0)
        throw EWriteError("Schreibfehler in einer temporären Datei. " + std::string(std::strerror(errno)));
    FSize = size;
    FPos = std::min(FPos, size);
}

int64_t TSpoolStream::Size() { return FFd < 0 ? FMem.Size() : FSize; }

// Returns to an empty in-memory stream; later writes can spill again.
void TSpoolStream::Clear() {
    if (FFd >= 0) SysCalls().close(FFd);
    FFd = -1;
    FPos = FSize = 0;
    FMem = TMemoryStream();
}

std::string TSpoolStream::DataString() {
    if (FFd < 0) return FMem.DataString();
    // Reads the whole file from offset 0 and restores the position afterwards. A short read
    // throws.
    std::string data(size_t(FSize), '\0');
    const int64_t pos = FPos;
    FPos = 0;
    const int64_t got = Read(data.data(), FSize);
    FPos = pos;
    if (got != FSize) throw EReadError("Lesefehler in einer temporären Datei.");
    return data;
}

void TSpoolStream::SaveToFile(std::string_view fileName) {
    const std::string target(fileName);
    // The folder is everything up to and including the last slash or backslash. Example:
    // out/data.bin gives out/, while a bare name gives an empty folder and the current directory
    // is used.
    std::string folder = target.substr(0, target.find_last_of("/\\") == std::string::npos ? 0 : target.find_last_of("/\\") + 1);
    // Writes to a temporary file in the target's own folder and only then moves it onto the
    // target. On any failure the temporary file is deleted, so the target is never left
    // half-written.
    std::unique_ptr<TFileStream> out = CreateTempFileStream(folder.empty() ? GetCurrentDir() : folder, "qel");
    if (!out) throw EFCreateError("Kann Datei " + target + " nicht erstellen.");
    const std::string tmpName = out->FileName();
    try {
        const int64_t pos = Position();
        SetPosition(0);
        char buf[65536];
        for (;;) {
            const int64_t n = Read(buf, sizeof buf);
            if (n < 0) throw EReadError("Lesefehler in einer temporären Datei.");
            if (n == 0) break;
            out->WriteBuffer(buf, n);
        }
        SetPosition(pos);
        // The stream is closed before MoveFile so that all writes are finished first.
        out.reset();
        if (!MoveFile(tmpName, target, true)) throw EFCreateError("Kann Datei " + target + " nicht erstellen.");
    } catch (...) {
        out.reset();
        DeleteFile(tmpName);
        throw;
    }
}

std::string ReadFileBytes(std::string_view fileName) {
    // Reads in 64 KiB chunks until end of file. The read-only open refuses anything but a regular
    // file.
    TFileStream f(fileName, fmOpenRead | fmShareDenyNone);
    std::string data;
    char buf[65536];
    while (true) {
        int64_t n = f.Read(buf, sizeof buf);
        if (n < 0) throw EReadError("Lesefehler in " + std::string(fileName));
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
    return data;
}
void WriteFileBytes(std::string_view fileName, std::string_view data) {
    // fmCreate truncates an existing file, and a short write throws.
    TFileStream f(fileName, fmCreate);
    f.WriteBuffer(data.data(), int64_t(data.size()));
}

// ---- streams over exclusive and unnamed files ------------------------------------------------

std::unique_ptr<TFileStream> CreateTempFileStream(std::string_view dir, std::string_view prefix) {
    std::string name;
    // The file's name comes back through name; a failed creation gives nullptr.
    const int fd = CreateTempFileHandle(dir, prefix, name);
    return fd < 0 ? nullptr : std::make_unique<TFileStream>(fd, name);
}

std::unique_ptr<TFileStream> CreateUnnamedFileStream(const std::string& hostDir) {
    const int fd = CreateUnnamedFileHandle(hostDir);
    // An unnamed file has no path, so the stream's file name is empty.
    return fd < 0 ? nullptr : std::make_unique<TFileStream>(fd, "");
}

bool LinkUnnamedFile(TFileStream& file, const std::string& hostPath) {
    // Gives the open file a name at hostPath through its descriptor.
    return LinkUnnamedFileHandle(file.Handle(), hostPath);
}

std::string LinkUnnamedFileTemp(TFileStream& file, const std::string& hostDir, std::string_view prefix) {
    // Gives the open file a generated name in hostDir that starts with prefix, and returns that
    // name.
    return LinkUnnamedFileHandleTemp(file.Handle(), hostDir, prefix);
}

}  // namespace platform
