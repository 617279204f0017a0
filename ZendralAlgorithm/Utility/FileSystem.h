#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Host file-system helpers shared by the loaders and the module.
namespace ZendralAlgorithm {

// Creates one directory level; false when it exists already or its parent is missing.
bool createDirectory(const std::string& path);

bool isDirectory(const std::string& path);

// True when the path exists and is not a directory.
bool isRegularFile(const std::string& path);

// Appends directory + "/" + name for every file whose name ends with suffix,
// entries in byte order of their names (descending into subdirectories when
// recursive). A matching entry that is no regular file (a FIFO, a device, a
// broken link) is skipped with a warning line. Returns the size of files after
// the call, or 0 when the directory cannot be opened.
std::size_t listFiles(const std::string& directory, std::vector<std::string>& files, const std::string& suffix,
                      bool recursive);

}  // namespace ZendralAlgorithm
