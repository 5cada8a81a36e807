#ifndef VELUMO_TESTS_LATCHDECODER_H
#define VELUMO_TESTS_LATCHDECODER_H

// A picture decoder that holds every decode until the test opens its latch,
// then decodes for real: tests see what the widgets do while a decode is
// pending. Cancelled decodes leave the latch at once.

#include "pipeline/picturedecoder.h"

#include <QList>
#include <QPair>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

class latchDecoder : public pictureDecoder
{
public:
    decodedPicture decode(const QString &path, int longSide,
                          const std::function<bool()> &abortCheck) const override
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            asked.append({path, longSide});
            ++held;
            while (!bOpen && !(abortCheck && abortCheck()))
                opened.wait_for(lock, std::chrono::milliseconds(5));
            --held;
        }
        return pictureDecoder::decode(path, longSide, abortCheck);
    }

    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        bOpen = true;
        opened.notify_all();
    }
    // Decodes waiting at the latch now.
    int waiting() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    // Every decode asked for so far: path and longer side.
    QList<QPair<QString, int>> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
    bool waitForWaiting(int n) const
    {
        return QTest::qWaitFor([&] { return waiting() >= n; }, 20000);
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable opened;
    mutable QList<QPair<QString, int>> asked;
    mutable int held = 0;
    bool bOpen = false;
};

#endif
