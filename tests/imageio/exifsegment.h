#ifndef VELUMO_TESTS_EXIFSEGMENT_H
#define VELUMO_TESTS_EXIFSEGMENT_H

// Writes the data of an APP1/EXIF segment ("Exif\0\0" and a TIFF tree) in
// either byte order, so that tests and the fuzzer's seeds can make sound
// segments and break them on purpose. Plain C++: the fuzz target uses it too.

#include <cstddef>
#include <cstdint>
#include <vector>

class exifSegment
{
public:
    struct entry
    {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value; // a single short, or the 4-byte value field as a long
    };
    enum : uint16_t { typeAscii = 2, typeShort = 3, typeLong = 4 };
    enum : uint16_t { tagOrientation = 0x0112, tagExifIfd = 0x8769, tagGpsIfd = 0x8825 };
    // Offsets inside the TIFF data, which starts 6 bytes into the segment.
    static constexpr uint32_t tiffStart = 6;

    explicit exifSegment(bool bBigEndian) : m_bBigEndian(bBigEndian)
    {
        const char header[] = {'E', 'x', 'i', 'f', 0, 0};
        m_bytes.assign(header, header + sizeof header);
        const char mark = bBigEndian ? 'M' : 'I';
        m_bytes.push_back(uint8_t(mark));
        m_bytes.push_back(uint8_t(mark));
        u16(42);
        u32(8); // IFD 0 right after the header
    }

    // Appends an IFD and returns its offset in the TIFF data; next is the
    // offset of the following IFD (0: none).
    uint32_t addIfd(const std::vector<entry> &entries, uint32_t next = 0)
    {
        const uint32_t offset = tiffOffset();
        u16(uint16_t(entries.size()));
        for (const entry &e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.type == typeShort && e.count == 1) {
                u16(uint16_t(e.value));
                u16(0);
            } else {
                u32(e.value);
            }
        }
        u32(next);
        return offset;
    }

    uint32_t tiffOffset() const { return uint32_t(m_bytes.size() - tiffStart); }
    void appendBytes(std::size_t n, uint8_t value = 0) { m_bytes.insert(m_bytes.end(), n, value); }

    // Overwrites at an offset of the TIFF data in the segment's byte order.
    void put16(uint32_t at, uint16_t v) { write(tiffStart + at, v, 2); }
    void put32(uint32_t at, uint32_t v) { write(tiffStart + at, v, 4); }

    const std::vector<unsigned char> &bytes() const { return m_bytes; }

    // The whole segment of one IFD 0 holding only the orientation tag.
    static std::vector<unsigned char> withOrientation(bool bBigEndian, uint16_t orientation)
    {
        exifSegment s(bBigEndian);
        s.addIfd({{tagOrientation, typeShort, 1, orientation}});
        return s.bytes();
    }

private:
    void u16(uint16_t v)
    {
        appendBytes(2);
        write(m_bytes.size() - 2, v, 2);
    }
    void u32(uint32_t v)
    {
        appendBytes(4);
        write(m_bytes.size() - 4, v, 4);
    }
    void write(std::size_t at, uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) {
            const int shift = m_bBigEndian ? 8 * (n - 1 - i) : 8 * i;
            m_bytes.at(at + i) = uint8_t(v >> shift);
        }
    }

    bool m_bBigEndian;
    std::vector<unsigned char> m_bytes;
};

#endif
