// Writes sound APP1/EXIF segments into the folder given as argument: the eight
// orientations in both byte orders, a camera-shaped tree with a thumbnail IFD,
// and such trees carrying maker notes of the common makes.

#include "exifsegment.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bool save(const std::string &folder, const std::string &name, const bytes &data)
{
    std::FILE *file = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

// IFD 0 with orientation 6, the make and a link to IFD 1; the Exif IFD holds
// the maker note, placed after all IFDs.
bytes cameraTree(bool bBigEndian, const std::string &make, const bytes &makerNote)
{
    exifSegment s(bBigEndian);
    const uint32_t ifd0 = s.addIfd({{exifSegment::tagOrientation, exifSegment::typeShort, 1, 6},
                                    {0x010F, exifSegment::typeAscii, uint32_t(make.size() + 1), 0},
                                    {exifSegment::tagExifIfd, exifSegment::typeLong, 1, 0}});
    const uint32_t exif = s.addIfd(
        {{0xA001, exifSegment::typeShort, 1, 1}, {0x927C, 7, uint32_t(makerNote.size()), 0}});
    const uint32_t ifd1 = s.addIfd({{0x0103, exifSegment::typeShort, 1, 6}});
    const uint32_t makeAt = s.tiffOffset();
    for (char c : make)
        s.appendBytes(1, uint8_t(c));
    s.appendBytes(1);
    const uint32_t noteAt = s.tiffOffset();
    for (unsigned char c : makerNote)
        s.appendBytes(1, c);
    s.put32(ifd0 + 2 + 12 + 8, makeAt);
    s.put32(ifd0 + 2 + 24 + 8, exif);
    s.put32(ifd0 + 2 + 36, ifd1);
    s.put32(exif + 2 + 12 + 8, noteAt);
    return s.bytes();
}

// A maker note: a signature, then one IFD of two short entries in the
// given byte order.
bytes makerNote(const bytes &signature, bool bBigEndian)
{
    bytes note = signature;
    auto u16 = [&](uint16_t v) {
        note.push_back(uint8_t(bBigEndian ? v >> 8 : v & 0xFF));
        note.push_back(uint8_t(bBigEndian ? v & 0xFF : v >> 8));
    };
    u16(2);
    for (uint16_t tag : {uint16_t(1), uint16_t(2)}) {
        u16(tag);
        u16(exifSegment::typeShort);
        u16(1), u16(0); // count 1 in either order below
        u16(7), u16(0);
    }
    u16(0), u16(0);
    return note;
}

bytes text(const char *s, std::size_t n)
{
    return bytes(s, s + n);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (bool big : {false, true}) {
        const std::string order = big ? "be" : "le";
        for (uint16_t o = 1; o <= 8; ++o)
            ok &= save(folder, "orientation-" + std::to_string(o) + "-" + order,
                       exifSegment::withOrientation(big, o));
        ok &= save(folder, "camera-" + order, cameraTree(big, "Camera", makerNote({}, big)));
        ok &= save(folder, "canon-" + order, cameraTree(big, "Canon", makerNote({}, big)));
        ok &= save(folder, "olympus-" + order,
                   cameraTree(big, "OLYMPUS", makerNote(text("OLYMP\0\1\0", 8), big)));
        ok &= save(folder, "pentax-" + order,
                   cameraTree(big, "PENTAX", makerNote(text(big ? "AOC\0MM" : "AOC\0II", 6), big)));
        ok &= save(folder, "nikon-" + order,
                   cameraTree(big, "NIKON",
                              makerNote(text(big ? "Nikon\0\2\x10\0\0MM\0*\0\0\0\x08"
                                                 : "Nikon\0\2\x10\0\0II*\0\x08\0\0\0",
                                             18),
                                        big)));
    }
    ok &= save(folder, "fuji",
               cameraTree(false, "FUJIFILM", makerNote(text("FUJIFILM\x0c\0\0\0", 12), false)));
    ok &= save(folder, "apple",
               cameraTree(true, "Apple", makerNote(text("Apple iOS\0\0\1MM", 14), true)));
    return ok ? 0 : 1;
}
