#pragma once

#include <string>

#include "DataMapper/CLTFPreset.h"
#include "DataMapper/DataMapperManagerPreset.h"

// The transfer-function ("datamapper") text file. Numbers follow the strtod
// rules; a token that is no number throws std::invalid_argument and one that
// overflows throws std::out_of_range, out of both readers (SLTFs appended
// before stay). Both readers take only a regular text file of at most 64 MiB:
// anything else (a FIFO, a device, an empty, binary or UTF-16 file) is refused
// with one error line naming the file.
namespace ZendralAlgorithm {

// Reads the mode from line 2 and, in DM_Mode_CLTF, the SLTF blocks of the whole file.
bool readDataMapperFile(DataMapperManagerPreset& preset, std::string path);

// Appends every complete SLTF block of the file to cltf.sltfs.
bool readCLTFBlocks(CLTFPreset& cltf, std::string path);

}  // namespace ZendralAlgorithm
