/*
 * Opens a path for reading only when it is a regular file and reads it whole, returning a
 * FileFault and a short phrase for anything else. RegularFile::open decides the type with fstat on
 * the descriptor it opened, then makes reads blocking. read loops until the count is met, end of
 * file is reached or an error occurs. readTextFile joins the two under a byte limit, textFault
 * judges the bytes read, and specialFileKind describes a path by stat without opening it.
 */
#include "Utility/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ZendralAlgorithm {

namespace {

const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    // Modes matching none of the four tests fall back to this.
    return "a special file";
}

std::string notRegularText(mode_t mode)
{
    return std::string("is ") + kindOf(mode) + ", not a regular file";
}

std::string sizeText(std::size_t bytes)
{
    // Whole mebibytes print as MiB: 8388608 gives "8 MiB", and 1000 gives "1000 bytes".
    if (bytes % (std::size_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

RegularFile::~RegularFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileFault RegularFile::open(const std::string& path)
{
    // Reopening closes any held descriptor and resets size and text, so a failed open leaves the
    // object empty.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_size = 0;
    m_faultText.clear();
    if (path.find('\0') != std::string::npos)  // the C path would end early and name another file
        return FileFault::CannotOpen;
    // Non-blocking, so opening a FIFO returns at once; the type is decided on the open
    // descriptor, so the file cannot change between the test and the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return FileFault::CannotOpen;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return FileFault::CannotOpen;
    }
    // Directories fail as CannotOpen with no fault text, unlike the other non-regular kinds.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return FileFault::CannotOpen;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        m_faultText = notRegularText(info.st_mode);
        return FileFault::NotRegular;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Back to blocking reads; if F_GETFL fails, the descriptor stays non-blocking.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
    return FileFault::None;
}

bool RegularFile::read(void* buffer, std::size_t count, std::size_t& got)
{
    got = 0;
    if (m_fd < 0)
        return false;
    auto* bytes = static_cast<char*>(buffer);
    while (got < count) {
        // Linux reads at most about 2 GiB per call.
        const std::size_t chunk = std::min<std::size_t>(count - got, std::size_t(1) << 30);
        const ssize_t n = ::read(m_fd, bytes + got, chunk);
        if (n < 0) {
            // Interrupted calls are retried; other errors return false, with got holding the bytes
            // read so far.
            if (errno == EINTR)
                continue;
            return false;
        }
        // At end of file this returns true, with got below count.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

FileFault readTextFile(const std::string& path, std::string& text, std::string& why, std::size_t maxBytes)
{
    why.clear();
    RegularFile file;
    const FileFault fault = file.open(path);
    if (fault != FileFault::None) {
        why = file.faultText();
        return fault;
    }
    // Checked before allocating, so an oversized reported size never reaches the resize.
    if (file.size() > maxBytes) {
        why = "is larger than " + sizeText(maxBytes);
        return FileFault::TooLarge;
    }
    // The reported size may be 0 for generated files, so read until the end and
    // one byte past the limit at most.
    std::string bytes;
    // The spare byte tells a full file from a longer one. With maxBytes 10 and a reported size of
    // 0, the buffer grows 1, 2, 4, 8, 11, and an eleventh byte read gives TooLarge.
    bytes.resize(static_cast<std::size_t>(file.size()) + 1);
    std::size_t used = 0;
    for (;;) {
        std::size_t got = 0;
        if (!file.read(bytes.data() + used, bytes.size() - used, got)) {
            why = "cannot be read";
            return FileFault::ReadError;
        }
        used += got;
        if (used > maxBytes) {
            why = "is larger than " + sizeText(maxBytes);
            return FileFault::TooLarge;
        }
        if (used < bytes.size())
            break;
        bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
    }
    bytes.resize(used);
    text = std::move(bytes);
    return FileFault::None;
}

std::string textFault(const std::string& bytes)
{
    const auto starts = [&](const char* prefix, std::size_t n) { return bytes.compare(0, n, prefix, n) == 0; };
    if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2))
        return "is UTF-16 text; save it as UTF-8 or ASCII";
    // A UTF-8 byte-order mark is skipped; it counts neither as content nor for NUL parity.
    std::size_t start = starts("\xEF\xBB\xBF", 3) ? 3 : 0;
    bool blank = true;
    std::size_t nuls = 0, oddNuls = 0;
    std::size_t firstControl = std::string::npos;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool space = c == ' ' || (c >= '\t' && c <= '\r');
        if (!space)
            blank = false;
        if (c == 0) {
            ++nuls;
            // Parity is taken from after the mark, so NULs that alternate with other bytes end up
            // all odd or all even.
            oddNuls += (i - start) % 2;
        }
        if ((c < 0x20 && !space) || c == 0x7F) {
            if (firstControl == std::string::npos)
                firstControl = i;
        }
    }
    if (blank)
        return "is empty";
    // ASCII written as UTF-16 without a byte-order mark: every other byte is NUL.
    const std::size_t half = (bytes.size() - start) / 2;
    // For example, "ab" as little-endian UTF-16 is 61 00 62 00: two NULs, both odd, half is 2, so
    // it is reported as UTF-16.
    if (nuls >= 2 && (oddNuls == nuls || oddNuls == 0) && nuls + 1 >= half)
        return "is UTF-16 text; save it as UTF-8 or ASCII";
    // The offset counts from the very start, byte-order mark included.
    if (firstControl != std::string::npos) {
        static const char* digits = "0123456789ABCDEF";
        const unsigned char c = static_cast<unsigned char>(bytes[firstControl]);
        return std::string("holds binary data (byte 0x") + digits[c >> 4] + digits[c & 15] + " at offset " +
               std::to_string(firstControl) + "), not text";
    }
    return "";
}

std::string specialFileKind(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        struct stat link {};
        // stat follows links, so a path that lstat still sees as a link means its target could not
        // be reached.
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return "a broken link";
        return "";  // gone since the listing: the reader reports it
    }
    // Regular files and directories give an empty result, as a missing path does.
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))
        return "";
    return kindOf(info.st_mode);
}

}  // namespace ZendralAlgorithm
