// The UI framework's non-visual classes: TObject, TComponent (owner frees what it owns), string
// lists with an attached number or object per entry, and streams over files and memory.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "platform/SysUtils.h"

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

// A component: owned by its owner, which destroys it with itself.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int ComponentCount() const { return int(FComponents.size()); }
    TComponent* Components(int i) const { return FComponents.at(size_t(i)); }
    TComponent* FindComponent(std::string_view name) const;
    // Moves this component to another owner (or none).
    void SetOwner(TComponent* owner);

private:
    void Remove(TComponent* c);
    TComponent* FOwner = nullptr;
    std::string FName;
    std::vector<TComponent*> FComponents;
    bool FDestroying = false;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A list of texts, each with one attached value: an object or a number (the same slot).
class TStringList : public TObject {
public:
    TStringList() = default;
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);
    ~TStringList() override;

    int Count() const { return int(FItems.size()); }
    const std::string& Strings(int i) const;
    const std::string& operator[](int i) const { return Strings(i); }
    void SetString(int i, std::string s);
    TObject* Objects(int i) const;
    void SetObject(int i, TObject* o);
    intptr_t Numbers(int i) const;
    void SetNumber(int i, intptr_t n);

    int Add(std::string s);
    int AddObject(std::string s, TObject* o);
    int AddNumber(std::string s, intptr_t n);
    void Insert(int index, std::string s);
    void InsertObject(int index, std::string s, TObject* o);
    void Delete(int index);
    // Deletes count entries from index on (one change for all of them).
    void Delete(int index, int count);
    void Clear();
    // Room for n entries, so a list filled with a known number of entries is allocated once.
    void Reserve(int n);
    void Exchange(int a, int b);
    void Move(int from, int to);
    // Index of the text (case-insensitive unless CaseSensitive), -1 when absent.
    int IndexOf(std::string_view s) const;
    int IndexOfObject(const TObject* o) const;
    int IndexOfNumber(intptr_t n) const;

    // "Name=Value" entries.
    std::string Names(int i) const;
    std::string ValueFromIndex(int i) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);

    // All texts joined by CR LF (each followed by one); setting it splits at CR LF, LF or CR.
    std::string Text() const;
    void SetText(std::string_view text);
    // Comma-separated, quoting entries that hold blanks, commas or quotes.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);
    void Assign(const TStringList& other);
    void AddStrings(const TStringList& other);

    // The file is read as Windows-1252 unless it is valid UTF-8 with a byte-order mark.
    void LoadFromFile(std::string_view fileName);
    void SaveToFile(std::string_view fileName) const;  // written in Windows-1252

    bool Sorted() const { return FSorted; }
    void SetSorted(bool v);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool v);
    TDuplicates Duplicates = TDuplicates::dupIgnore;
    // When true, the list deletes its objects when entries are removed or the list is destroyed.
    bool OwnsObjects = false;
    // Binary search in a sorted list; returns whether found and the insert position.
    bool Find(std::string_view s, int& index) const;
    void Sort();
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

    std::function<void()> OnChange;

private:
    struct Item {
        std::string s;
        intptr_t data = 0;
    };
    int Compare(std::string_view a, std::string_view b) const;
    void Changed();
    void FreeObject(intptr_t data);
    std::vector<Item> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
};
using TStrings = TStringList;

// ---- streams -----------------------------------------------------------------------------------

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream : public TObject {
public:
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual void SetSize(int64_t size);
    virtual int64_t Size();
    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, soBeginning); }
    // Read or write exactly `count` bytes, raising EReadError / EWriteError otherwise.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies `count` bytes from `source` (all of it from its start when count is 0).
    int64_t CopyFrom(TStream& source, int64_t count);
};

// File modes: one access mode or'ed with one share mode, or fmCreate.
enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// A stream over a file. The name is a Windows path or a host path (see ToHostPath). Opened only
// for reading it must be an ordinary file (else EFOpenError, without waiting on a pipe).
class TFileStream : public TStream {
public:
    TFileStream(std::string_view fileName, uint32_t mode);
    // Takes over an open descriptor (closed with the stream); fileName is the name it was opened by.
    TFileStream(int fd, std::string_view fileName) : FFd(fd), FFileName(fileName) {}
    ~TFileStream() override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int Handle() const { return FFd; }
    const std::string& FileName() const { return FFileName; }
    // Forces the written data to the disk.
    void Flush();

private:
    int FFd = -1;
    std::string FFileName;
};

// File streams over the file system's exclusive temporary files and files without a name (the
// rules are those of CreateTempFileHandle ... in FileSystem.h): a stream, or null when the file
// cannot be made (GetLastError tells why).
std::unique_ptr<TFileStream> CreateTempFileStream(std::string_view dir, std::string_view prefix);
std::unique_ptr<TFileStream> CreateUnnamedFileStream(const std::string& hostDir);
// Gives an unnamed file the host path hostPath (false when the name is taken), or a new name
// "<prefix><hex>.tmp" in hostDir (its host path, empty on failure).
bool LinkUnnamedFile(TFileStream& file, const std::string& hostPath);
std::string LinkUnnamedFileTemp(TFileStream& file, const std::string& hostDir, std::string_view prefix);

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override { return int64_t(FData.size()); }
    void Clear() { FData.clear(); FPos = 0; }
    uint8_t* Memory() { return reinterpret_cast<uint8_t*>(FData.data()); }
    const std::string& DataString() const { return FData; }
    std::string& Data() { return FData; }
    void LoadFromFile(std::string_view fileName);
    void SaveToFile(std::string_view fileName);
    void LoadFromStream(TStream& s);
    void SaveToStream(TStream& s);

private:
    std::string FData;
    int64_t FPos = 0;
};

// A stream held in memory up to a limit and in an unnamed temporary file (in the prefix's temp
// folder) beyond it; the file is gone with the stream, also when the process ends abruptly. For
// data that is usually small but grows with the size of a job.
class TSpoolStream : public TStream {
public:
    explicit TSpoolStream(int64_t memoryLimit = 1 << 20) : FLimit(memoryLimit) {}
    ~TSpoolStream() override;
    TSpoolStream(const TSpoolStream&) = delete;
    TSpoolStream& operator=(const TSpoolStream&) = delete;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override;
    void Clear();
    // The whole content.
    std::string DataString();
    // Writes the whole content to a file: under a temporary name beside it, put in place when
    // complete, so the file is either the old one or the new one whole.
    void SaveToFile(std::string_view fileName);
    bool Spooled() const { return FFd >= 0; }

private:
    void Spill();
    int64_t FLimit;
    TMemoryStream FMem;
    int FFd = -1;
    int64_t FPos = 0, FSize = 0;  // while spooled
};

// Whole-file helpers over host or Windows paths.
std::string ReadFileBytes(std::string_view fileName);
void WriteFileBytes(std::string_view fileName, std::string_view data);

}  // namespace platform
