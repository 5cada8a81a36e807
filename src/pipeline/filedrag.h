#ifndef VELUMO_PIPELINE_FILEDRAG_H
#define VELUMO_PIPELINE_FILEDRAG_H

#include <QImage>
#include <QPixmap>
#include <QStringList>
#include <Qt>

#include <functional>
#include <memory>

class QMimeData;
class QObject;

// A drag of image files out of the program: what it carries, and the seam
// that runs it. GUI thread.
class fileDrag
{
public:
    // The files as text/uri-list; with exactly one file and a picture given,
    // also that picture, for targets that take pictures rather than files.
    static std::unique_ptr<QMimeData> mimeDataFor(const QStringList &paths,
                                                  const QImage &picture = QImage());

    // Runs a drag of data from source with icon under the pointer and returns
    // the action the target performed (Qt::IgnoreAction when dropped nowhere).
    // The real one runs the toolkit's drag loop until the drop; tests give
    // one that answers at once.
    using runner = std::function<Qt::DropAction(QObject *source, std::unique_ptr<QMimeData> data,
                                                const QPixmap &icon)>;
    static runner toolkitRunner();

    // The icon under the pointer: picture scaled down to at most side pixels.
    static QPixmap iconFor(const QImage &picture, int side = 96);
};

#endif
