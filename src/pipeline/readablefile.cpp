/*
 * Opens the file and reads it to its end or the limit, throwing the bytes away, so the answer
 * rests on real reads.
 */
#include "pipeline/readablefile.h"

#include "imageio/imageio.h"
#include "pipeline/filedescriptor.h"

#include <QFile>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t chunkSize = 1024 * 1024;

} // namespace

bool readableFile::isReadable(const QString &path, const std::function<bool()> &bStop)
{
    // The same open as the decoders': a FIFO or device is refused unopened.
    const fileDescriptor file(openRegularFile(QFile::encodeName(path).constData()));
    if (file.get() < 0)
        return false;

    std::vector<char> buffer(chunkSize);
    qint64 total = 0;
    while (total < readLimit) {
        if (bStop && bStop())
            return false;
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        // End of file: an empty file ends here at once and counts as readable.
        if (count == 0)
            return true;
        if (count < 0) {
            // A signal cut the read short, which is no fault of the file; bStop is asked again
            // before the retry.
            if (errno == EINTR)
                continue;
            return false;
        }
        total += count;
    }
    return true;
}
