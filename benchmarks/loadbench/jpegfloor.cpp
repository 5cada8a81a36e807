/*
 * Measures how fast libjpeg alone decodes JPEG files at one eighth scale. Worker threads draw file
 * indexes from a shared atomic counter, read each file whole and decode it row by row into a
 * buffer of their own. The pixels are thrown away, and only the successes and the elapsed time
 * make up the rate.
 */
#include "jpegfloor.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <thread>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

// manager must stay the first member, because onError casts libjpeg's pointer to it back to the
// whole struct to reach jump.
struct errorExit {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, so this jumps back to the setjmp in decodeEighth,
// which frees the decoder and returns false.
void onError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<errorExit *>(info->err)->jump, 1);
}

void onMessage(j_common_ptr) {}

bool decodeEighth(const QByteArray &bytes, std::vector<unsigned char> &rows)
{
    jpeg_decompress_struct info;
    errorExit error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    error.manager.output_message = onMessage;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // Each row overwrites the last, so one is enough: a 4000 x 3000 image comes out as 500 x 375
    // and needs 1500 bytes.
    rows.resize(std::size_t(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rows.data();
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

double jpegFloorImagesPerSecond(const QStringList &files, int *decoded, int threads)
{
    std::atomic<int> next{0};
    std::atomic<int> count{0};
    auto drain = [&] {
        std::vector<unsigned char> rows;
        // The atomic increment gives each index to one thread only, and a thread ends on its first
        // index past the list.
        for (int i = next++; i < files.size(); i = next++) {
            QFile file(files.at(i));
            if (file.open(QIODevice::ReadOnly) && decodeEighth(file.readAll(), rows))
                ++count;
        }
    };
    QElapsedTimer clock;
    clock.start();
    if (threads <= 1) {
        drain();
    } else {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(drain);
        for (std::thread &thread : pool)
            thread.join();
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (decoded)
        *decoded = count;
    return seconds > 0 ? count / seconds : 0.0;
}
