#ifndef VELUMO_PIPELINE_READABLEFILE_H
#define VELUMO_PIPELINE_READABLEFILE_H

#include <QString>

#include <functional>

// Tells a file that could not be read from one whose content is bad, after a
// decoder failed on it: only the second kind of failure is worth caching.
// Any thread.
class readableFile
{
public:
    // Bytes read at most, as much as a decoder reads of a file it takes whole.
    static constexpr qint64 readLimit = 256LL * 1024 * 1024;

    // True when path is a regular file that opens for reading and whose bytes
    // (up to readLimit) read without an error. Never blocks on a FIFO or a
    // device: they are not regular and count as unreadable. bStop is asked
    // between chunks; a stop counts as unreadable too.
    static bool isReadable(const QString &path, const std::function<bool()> &bStop = {});
};

#endif
