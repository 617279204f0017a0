#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reading input files that a user names: only regular files are read, so a FIFO
// cannot block the open and a device (/dev/zero, /dev/urandom) cannot feed a
// reader forever.
namespace ZendralAlgorithm {

// Text files (transfer functions, scene files) larger than this are refused.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t(64) << 20;

enum class FileFault {
    None,
    CannotOpen,  // missing, not permitted, a directory or a path with a NUL byte
    NotRegular,  // a FIFO, a device or a socket
    TooLarge,
    ReadError,
};

// A regular file open for reading; closes itself.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens without blocking and refuses anything but a regular file.
    FileFault open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // The size the file system reports (0 for some generated files such as those of /proc).
    std::uint64_t size() const { return m_size; }
    // Reads up to count bytes; fewer only at the end of the file. False on a read error.
    bool read(void* buffer, std::size_t count, std::size_t& got);
    // Why open() refused the file, as the end of a sentence naming it: "is a FIFO, not a
    // regular file". Empty when it opened.
    const std::string& faultText() const { return m_faultText; }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::string m_faultText;
};

// Reads a whole regular file of at most maxBytes into text. On a fault other than
// CannotOpen, why holds the end of a sentence naming the file ("is larger than 64 MiB").
FileFault readTextFile(const std::string& path, std::string& text, std::string& why,
                       std::size_t maxBytes = kMaxTextFileBytes);

// Why bytes meant as text are not (empty, UTF-16, binary), as the end of a sentence
// naming the file; empty when they read as text. A UTF-8 byte-order mark counts as text.
std::string textFault(const std::string& bytes);

// What kind of non-regular entry the file system reports for path ("a FIFO",
// "a character device", ...); empty for a regular file or a directory. Does not follow
// a final link into nothing: a dangling link is "a broken link".
std::string specialFileKind(const std::string& path);

}  // namespace ZendralAlgorithm
