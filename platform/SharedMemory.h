// Named shared memory shared by the processes of one prefix (the stand-in for Windows file
// mappings backed by the paging file).
//
// A block is a file in $QEL_ROOT/run/shm/ named after the block (characters a file name cannot
// hold are written as %XX), mapped into each user's address space. Two prefixes never share a
// block. Lifetime: every user holds a shared lock on the file; whoever releases a block last
// (takes the exclusive lock without waiting) removes the file, so a block disappears with its
// last user. An opener checks after locking that the file it holds is still the one under the
// name, so it never maps a block being removed. Blocks left by crashed processes (nobody holds a
// lock any more) are removed by the next creation of a block in the same prefix (at most one
// sweep per process, prefix and minute), so they never pile up.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class TSharedMemory {
public:
    ~TSharedMemory();  // unmaps and releases (see above)
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    void* Data() const { return FData; }
    size_t Size() const { return FSize; }
    const std::string& Name() const { return FName; }

    // Outcome codes of the calls below (beside these, *error holds an errno value).
    static constexpr int ErrInvalidName = -1;  // empty, or too long for a file name
    static constexpr int ErrInvalidSize = -2;  // size 0
    static constexpr int ErrMapFailed = -3;    // the block exists but cannot be mapped

    // Creates the block with `size` zero bytes, or opens the existing one (grown to `size` when it
    // is smaller). *existed tells which. nullptr on failure with the reason in *error.
    static std::unique_ptr<TSharedMemory> CreateOrOpen(const std::string& name, size_t size,
                                                       int* error = nullptr, bool* existed = nullptr);
    // Creates the block only when no block of that name exists (else nullptr, *error EEXIST).
    static std::unique_ptr<TSharedMemory> CreateNew(const std::string& name, size_t size,
                                                    int* error = nullptr);
    // Opens an existing block whole; nullptr with *error ENOENT when there is none.
    static std::unique_ptr<TSharedMemory> OpenExisting(const std::string& name, int* error = nullptr);

    // Whether a block of that name exists now.
    static bool Exists(const std::string& name);
    // The host folder that holds the blocks of the current prefix.
    static std::string Folder();

private:
    TSharedMemory() = default;
    // A block made of a mapped, locked descriptor.
    static std::unique_ptr<TSharedMemory> Adopt(const std::string& name, const std::string& path, int fd, void* data,
                                                size_t size, int* error);
    std::string FName, FPath;
    int FFd = -1;
    void* FData = nullptr;
    size_t FSize = 0;
};

}  // namespace platform
