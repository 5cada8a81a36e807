/*
 * Holds the ordered table of readers and answers which of them accept a file's first bytes. The
 * table is built on first use and then only read, while the leading reader is a separate atomic
 * pointer asked ahead of it. Selection returns raw pointers, so the readers must outlive their
 * use.
 */
#include "imageio/formatregistry.h"

#include "imageio/heifreader.h"
#include "imageio/jpegreader.h"
#include "imageio/jxlreader.h"
#include "imageio/rawreader.h"
#include "imageio/tiffreader.h"
#include "imageio/toolkitreader.h"
#include "imageio/webpreader.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<const formatReader *> leading{nullptr};

std::vector<const formatReader *> makeReaders()
{
    return {
        &jpegFormatReader(),
        &heifFormatReader(),
        &avifFormatReader(),
        &webpFormatReader(),
        &jxlFormatReader(),
        // RAW before TIFF: both share the TIFF magic, and the RAW reader
        // passes a plain TIFF on.
        &rawFormatReader(),
        &tiffFormatReader(),
        &toolkitFormatReader(), // last: the fallback for every format it knows
    };
}

} // namespace

const std::vector<const formatReader *> &registeredReaders()
{
    static const std::vector<const formatReader *> readers = makeReaders();
    return readers;
}

std::vector<const formatReader *> readersForContent(const unsigned char *head, std::size_t size)
{
    std::vector<const formatReader *> accepted;
    if (!head || size == 0)
        return accepted;
    size = std::min(size, formatReader::probeSize);
    // A leading reader that is also in the table appears twice when it accepts the bytes, first
    // and again at its usual place.
    if (const formatReader *first = leadingReader())
        if (first->probe(head, size))
            accepted.push_back(first);
    for (const formatReader *reader : registeredReaders())
        if (reader->probe(head, size))
            accepted.push_back(reader);
    return accepted;
}

const formatReader *readerForContent(const unsigned char *head, std::size_t size)
{
    const std::vector<const formatReader *> accepted = readersForContent(head, size);
    return accepted.empty() ? nullptr : accepted.front();
}

void setLeadingReader(const formatReader *reader)
{
    // Pairs with the acquire in leadingReader, so a thread that sees the pointer also sees the
    // reader fully constructed.
    leading.store(reader, std::memory_order_release);
}

const formatReader *leadingReader()
{
    return leading.load(std::memory_order_acquire);
}
