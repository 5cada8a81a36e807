// libFuzzer target: any bytes as the Info dock reads a file's content — every
// reader's header that recognises them, the toolkit's format probe and the
// metadata of the format found — must give fields without a crash, a hang or
// a read outside them.
#include "pipeline/photoinfo.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The toolkit's readers are plug-ins, found through the application.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    photoInfo info;
    readPhotoContent(bytes, &info);
    if (info.result == photoInfo::read && info.formatName.isEmpty())
        std::abort();
    if (info.pixelSize.isValid() && info.pixelSize.isEmpty())
        std::abort();
    infoFields(info);
    return 0;
}
