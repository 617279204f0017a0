#include "Utility/FileSystem.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Utility/Log.h"
#include "Utility/RegularFile.h"
#include "Utility/StringUtil.h"

namespace fs = std::filesystem;

namespace ZendralAlgorithm {

bool createDirectory(const std::string& path)
{
    std::error_code error;
    return fs::create_directory(path, error) && !error;
}

bool isDirectory(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isRegularFile(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error) && !fs::is_directory(path, error);
}

namespace {

struct Entry {
    std::string name;
    bool directory;
    bool symlink;
};

}  // namespace

std::size_t listFiles(const std::string& directory, std::vector<std::string>& files, const std::string& suffix,
                      bool recursive)
{
    std::error_code error;
    fs::directory_iterator it(directory, error);
    if (error) {
        ZLOG_ERROR("Error opening directory: " + directory);
        return 0;
    }

    // Name order keeps listings (and the slices loaded from them) the same on every file system.
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        std::error_code typeError;
        entries.push_back({it->path().filename().string(), it->is_directory(typeError), it->is_symlink(typeError)});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    for (const Entry& entry : entries) {
        const std::string path = directory + "/" + entry.name;
        if (entry.directory) {
            // A linked directory is not followed: a link back up would never end.
            if (recursive && !entry.symlink)
                listFiles(path, files, suffix, recursive);
        } else if (endsWith(entry.name, suffix)) {
            // A FIFO would block its reader and a device would feed it forever.
            const std::string kind = specialFileKind(path);
            if (kind.empty())
                files.push_back(path);
            else
                ZLOG_WARNING("Skipped [" + path + "]: " + kind + ", not a regular file");
        }
    }
    return files.size();
}

}  // namespace ZendralAlgorithm
