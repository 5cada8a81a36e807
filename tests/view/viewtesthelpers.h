#ifndef VELUMO_TESTS_VIEW_VIEWTESTHELPERS_H
#define VELUMO_TESTS_VIEW_VIEWTESTHELPERS_H

// Fixtures shared by the sorting-view tests: a collection filled as a finished
// load leaves it, JPEG folders for the real worker, and gestures sent as the
// toolkit delivers them.

#include "finishedload.h"
#include "pipeline/imageentry.h"
#include "view/velumowidget.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <vector>

namespace viewTest {

// The folders of a file-operations test inside root: "photos", "target",
// and "data" as XDG_DATA_HOME, so that the trash lies on the same file
// system as the pictures and nothing reaches the real one.
inline bool makeFileOperationFolders(const QTemporaryDir &root)
{
    const QString data = root.filePath(QStringLiteral("data"));
    if (!root.isValid() || !QDir().mkpath(data))
        return false;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    return QDir().mkpath(root.filePath(QStringLiteral("photos")))
        && QDir().mkpath(root.filePath(QStringLiteral("target")));
}

inline QImage colouredImage(QSize size, int i)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 200, 60 + (i * 53) % 190));
    return image;
}

// Gives the entry a thumbnail as a load keeps it, with the small copy reduced
// from the picture itself rather than from its JPEG bytes, so that small
// drawings show the picture's exact colours.
inline void giveThumbnail(imageEntry &entry, const QImage &picture)
{
    QVERIFY(entry.compressThumbnail(picture));
    entry.smallThumbnail = std::max(picture.width(), picture.height()) > imageEntry::smallSide
                               ? reducedThumbnail(picture, imageEntry::smallSide)
                               : picture;
}

// Fills the collection as a finished load would: `count` loaded entries with
// 128 x 96 thumbnails, names in load order, each on its own map cell in
// reading order.
inline void fillCollection(velumoWidget &view, int count, const QString &path = QString())
{
    std::vector<imageEntry> entries(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        imageEntry &entry = entries[std::size_t(i)];
        giveThumbnail(entry, colouredImage(QSize(128, 96), i));
        entry.fileInfo = QFileInfo(path.isEmpty() ? QStringLiteral("/nonexistent/img%1.jpg").arg(i, 4, 10, QLatin1Char('0'))
                                                  : path);
        entry.flags = imageEntry::flagLoaded;
    }
    fillLoaded(view.collection, entries, [](int i, int) { return i; });
}

// The i-th entry in name order, or null.
inline imageEntry *entryAt(velumoWidget &view, int i)
{
    return view.collection.locked().byName().value(i);
}

// Every entry of visibleList, in list order, for a range-for over
// `imageEntry &`. The entries stay where they are until the collection
// changes; use them only while no job runs.
inline std::vector<std::reference_wrapper<imageEntry>> visibleEntries(velumoWidget &view)
{
    imageCollection::lockedView images = view.collection.locked();
    return std::vector<std::reference_wrapper<imageEntry>>(images.visibleList().begin(), images.visibleList().end());
}

// JPEG files of one flat colour each, hue stepping with the index, so that
// their colour features lie at known distances from each other.
inline void writeJpegs(const QString &folder, int count, QSize size = QSize(160, 120))
{
    for (int i = 0; i < count; ++i)
        QVERIFY(colouredImage(size, i).save(QStringLiteral("%1/photo%2.jpg").arg(folder).arg(i, 3, 10, QLatin1Char('0')), "JPG", 90));
}

// Mouse events sent straight to the widget, with the buttons held after the event.
inline void sendMouse(QWidget &widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(pos), QPointF(widget.mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(&widget, &event);
}

inline void press(QWidget &widget, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonPress, pos, button, button, modifiers);
}

inline void moveHeld(QWidget &widget, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, modifiers);
}

inline void hover(QWidget &widget, QPoint pos)
{
    sendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

inline void release(QWidget &widget, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, modifiers);
}

// A left press at `from`, one move to `to`, a release there.
inline void drag(QWidget &widget, QPoint from, QPoint to, Qt::KeyboardModifiers pressModifiers = Qt::NoModifier,
                 Qt::KeyboardModifiers releaseModifiers = Qt::NoModifier)
{
    press(widget, from, pressModifiers);
    moveHeld(widget, to, pressModifiers);
    release(widget, to, releaseModifiers);
}

inline void click(QWidget &widget, QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    press(widget, pos, modifiers);
    release(widget, pos, modifiers);
}

inline void wheel(QWidget &widget, QPoint pos, int delta)
{
    QWheelEvent event(QPointF(pos), QPointF(widget.mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

inline void contextMenu(QWidget &widget, QPoint pos, QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse)
{
    QContextMenuEvent event(reason, pos, widget.mapToGlobal(pos));
    QApplication::sendEvent(&widget, &event);
}

// The context menu's entry with that text.
inline QAction *menuAction(QWidget &widget, const QString &text)
{
    for (QAction *action : widget.findChildren<QAction *>())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The context menu if it is open.
inline QMenu *openMenu()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(top); menu && menu->isVisible())
            return menu;
    return nullptr;
}

inline void closeMenus()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (auto *menu = qobject_cast<QMenu *>(top))
            menu->hide();
}

// What the last paints recorded for the entry, or null when it was not drawn.
// Valid until the next paint.
inline const drawnEntries::drawing *drawingOf(velumoWidget &view, const imageEntry *entry)
{
    imageCollection::lockedView images = view.collection.locked();
    return view.paintedView().drawn.find(images.handleOf(entry));
}

inline bool isDrawn(velumoWidget &view, const imageEntry *entry)
{
    return drawingOf(view, entry) != nullptr;
}

inline bool isDrawnTwice(velumoWidget &view, const imageEntry *entry)
{
    const drawnEntries::drawing *drawn = drawingOf(view, entry);
    return drawn && drawn->bTwice;
}

// The entry's first and second drawn rectangle; null ones when not drawn (twice).
inline QRect drawnRect(velumoWidget &view, const imageEntry *entry)
{
    const drawnEntries::drawing *drawn = drawingOf(view, entry);
    return drawn ? drawn->first : QRect();
}

inline QRect secondDrawnRect(velumoWidget &view, const imageEntry *entry)
{
    const drawnEntries::drawing *drawn = drawingOf(view, entry);
    return drawn && drawn->bTwice ? drawn->second : QRect();
}

// The entry the view's hit test finds at point, or null.
inline imageEntry *entryHitAt(velumoWidget &view, QPoint point)
{
    return view.collection.locked().resolve(view.hitTest(point));
}

// The focus image, or null.
inline imageEntry *focusedEntry(velumoWidget &view)
{
    return view.collection.locked().resolve(view.paintedView().focusEntry);
}

// A plain click in the middle of the entry's picture: focuses it.
inline void focusOn(velumoWidget &view, const imageEntry *entry)
{
    click(view, drawnRect(view, entry).center());
}

} // namespace viewTest

#endif
