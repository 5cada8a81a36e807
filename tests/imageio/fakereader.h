#ifndef VELUMO_TESTS_IMAGEIO_FAKEREADER_H
#define VELUMO_TESTS_IMAGEIO_FAKEREADER_H

// A format reader for tests, put before the registered readers: it claims
// bytes that start with its magic and answers every decode with one failure,
// as a library without its decoder would (libheif without HEVC).

#include "imageio/formatreader.h"
#include "imageio/formatregistry.h"

#include <QByteArray>

#include <cstring>
#include <utility>

namespace {

// A reader for tests, asked before the registered ones: it claims bytes that
// start with its magic and answers every decode with one failure.
class fakeReader : public formatReader
{
public:
    fakeReader(const char *name, QByteArray magic, decodeFailure answer)
        : name(name), magic(std::move(magic)), answer(answer)
    {
    }
    const char *formatName() const override { return name; }
    bool probe(const unsigned char *head, std::size_t size) const override
    {
        return size >= std::size_t(magic.size()) &&
               std::memcmp(head, magic.constData(), std::size_t(magic.size())) == 0;
    }
    bool readHeader(const imageBytes &, imageHeader *) const override { return false; }
    decodedImage decode(const imageBytes &, const decodeRequest &) const override
    {
        decodedImage result;
        result.failure = answer;
        return result;
    }

private:
    const char *const name;
    const QByteArray magic;
    const decodeFailure answer;
};

struct leadingReaderScope
{
    explicit leadingReaderScope(const formatReader *reader) { setLeadingReader(reader); }
    ~leadingReaderScope() { setLeadingReader(nullptr); }
};

// The bytes of a HEIC file's start, for a fakeReader named "HEIC".
inline QByteArray heicMagic()
{
    return QByteArray("\0\0\0\x18"
                      "ftypheic",
                      12);
}

} // namespace

#endif
