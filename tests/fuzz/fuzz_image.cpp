// The bytes as an environment image, read the way the environment light reads one: the
// first byte chooses the suffix (.png, .hdr, .exr), the rest is the file. The header check
// runs first; a file it passes is decoded within the light's size limit.
#include "FuzzSupport.h"
#include "Utility/ImageFiles.h"

namespace zendral_fuzz {

int image(const uint8_t* data, std::size_t size)
{
    using namespace ZendralAlgorithm;
    if (size == 0)
        return 0;
    static const char* const kEndings[] = {".png", ".hdr", ".exr"};
    const std::string path = scratchFolder() + "/image" + kEndings[data[0] % 3];
    writeFile(path, data + 1, size - 1);

    const ImageFileCheck check = checkImageFile(path, ImageUse::Environment);
    if (!check.ok) {
        if (check.problem.empty() || check.problem.find('\n') != std::string::npos)
            fail("an image file is refused in other than one line");
        return 0;
    }
    unsigned int width = 0, height = 0;
    std::unique_ptr<Spectrum4[]> pixels;
    switch (data[0] % 3) {
    case 0: pixels = loadImageRGBAFloat(path, width, height, 2000, 1000); break;
    case 1: pixels = loadHdrImageRGBAFloat(path, width, height, 2000, 1000); break;
    default: pixels = loadExrImageRGBAFloat(path, width, height, 2000, 1000); break;
    }
    if (!pixels)
        return 0;
    if (width == 0 || height == 0 || width > 2000 || height > 1000)
        fail("a decoded image is outside the size limit");
    if (std::uint64_t(check.width) != width && check.width <= 2000)
        fail("the decoded width differs from the header's");
    touchFloats(&pixels[0].r, std::size_t(width) * height * 4);
    return 0;
}

}  // namespace zendral_fuzz

ZENDRAL_FUZZ_TARGET(zendral_fuzz::image)
