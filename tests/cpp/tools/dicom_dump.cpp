// Loads one DICOM series with the renderer's loader and writes the float volume as a
// headerless little-endian raw file (x fastest, then y, then the slice). The last line
// on standard output is "resolution X Y Z spacing x y z origin ox oy oz axes" and the
// nine components of the three patient-frame axes (x, y, then the stack), "modality M"
// when the series names one; the loader's own log lines come before it. Exit status 0
// on success, 1 on a failed load, 2 on bad arguments.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "Volume/LoadVolume.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: dicom_dump <series folder> <output raw file>\n";
        return 2;
    }
    ZendralAlgorithm::VolumeResolution resolution{0, 0, 0};
    std::array<float, 3> spacing{0.0f, 0.0f, 0.0f};
    std::unique_ptr<float[]> data;
    ZendralAlgorithm::DicomSeriesInfo info;
    if (!ZendralAlgorithm::loadDicomSeries(argv[1], resolution, spacing, data, &info))
        return 1;

    const std::size_t count = std::size_t(resolution[0]) * resolution[1] * resolution[2];
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.get()), static_cast<std::streamsize>(count * sizeof(float)));
    if (!out) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }

    char line[160];
    std::snprintf(line, sizeof(line), "resolution %u %u %u spacing %.9g %.9g %.9g", resolution[0], resolution[1],
                  resolution[2], spacing[0], spacing[1], spacing[2]);
    std::cout << line;
    const auto& frame = info.frame;
    std::snprintf(line, sizeof(line), " origin %.17g %.17g %.17g axes", frame.origin.x, frame.origin.y,
                  frame.origin.z);
    std::cout << line;
    for (const auto& axis : frame.axes) {
        std::snprintf(line, sizeof(line), " %.17g %.17g %.17g", axis.x, axis.y, axis.z);
        std::cout << line;
    }
    if (!info.modality.empty())
        std::cout << " modality " << info.modality;
    std::cout << std::endl;
    return 0;
}
