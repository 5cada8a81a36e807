/*
 * Builds the translated sentences that tell the user what the view is doing or why it is empty,
 * and paints a sentence or the splash picture over the whole widget. The text functions work from
 * the numbers passed in and keep nothing between calls, so a caller can read its counts under a
 * lock and paint after letting go of it. The paint functions open a QPainter of their own on the
 * widget, so they belong inside its paint event, with no other painter active on it.
 */
#include "view/statustextpainter.h"

#include "view/viewmodes.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <algorithm>

// Texts keep the widget's translation context so that one translation file
// serves the whole view.

QString statusTextPainter::statusText(int state, int imagesToLoad, int entryCount, int hidden)
{
    // A state without a case of its own reads as ready, so a new work state needs its text added
    // here.
    switch (state) {
    case viewModes::loading:
        return QCoreApplication::translate("velumoWidget", "loading ") + QString::number(imagesToLoad) + QCoreApplication::translate("velumoWidget", " images... Press ESC to abort...");
    case viewModes::colorSorting: {
        QString text = QCoreApplication::translate("velumoWidget", "sorting ") + QString::number(entryCount) + QCoreApplication::translate("velumoWidget", " images by color...");
        // With 120 entries and 5 hidden, " (5 hidden) " goes between the count and the ESC hint;
        // with none hidden the bracket is left out.
        if (hidden > 0)
            text += QLatin1String(" (") + QString::number(hidden) + QCoreApplication::translate("velumoWidget", " hidden") + QLatin1String(") ");
        return text + QCoreApplication::translate("velumoWidget", " Press ESC to abort...");
    }
    case viewModes::saving:
        return QCoreApplication::translate("velumoWidget", "saving thumbs database...");
    case viewModes::waitingForLoad:
        return QCoreApplication::translate("velumoWidget", "Double click main area or press F5 to load...");
    default:
        return QCoreApplication::translate("velumoWidget", "Ready...");
    }
}

QString statusTextPainter::folderPlaceholder(int folders, unsigned files)
{
    if (folders <= 0)
        return QCoreApplication::translate("velumoWidget", "No folder selected");
    if (files == 0)
        return folders == 1 ? QCoreApplication::translate("velumoWidget", "Selected folder does not contain image files.")
                            : QCoreApplication::translate("velumoWidget", "Selected folders do not contain image files.");
    QString sentence;
    // The number belongs to the plural branch alone, as + binds tighter than ?:. One folder with 1
    // file gives "Selected folder contains one image file.", 3 folders with 250 files "Selected
    // folders contain 250 image files.".
    if (folders == 1)
        sentence = files == 1 ? QCoreApplication::translate("velumoWidget", "Selected folder contains one image file.")
                              : QCoreApplication::translate("velumoWidget", "Selected folder contains ") + QString::number(files) + QCoreApplication::translate("velumoWidget", " image files.");
    else
        sentence = files == 1 ? QCoreApplication::translate("velumoWidget", "Selected folders contain one image file.")
                              : QCoreApplication::translate("velumoWidget", "Selected folders contain ") + QString::number(files) + QCoreApplication::translate("velumoWidget", " image files.");
    return QCoreApplication::translate("velumoWidget", "Double click here to load and sort images.\n\n") + sentence
           + QCoreApplication::translate("velumoWidget", "\n\nUse CTRL- or Shift-click to add more folders.");
}

QString statusTextPainter::noImagesText(bool bHiddenOut)
{
    if (bHiddenOut)
        return QCoreApplication::translate("velumoWidget", "No images to display...\nSelect 'Show All Images' from the context menu or choose different folders...");
    return QCoreApplication::translate("velumoWidget", "No images to display...\nChoose different folders...");
}

QString statusTextPainter::loadingText()
{
    return QCoreApplication::translate("velumoWidget", "Loading images...");
}

void statusTextPainter::paintText(QWidget &widget, const QColor &background, const QString &text)
{
    // Set before the painter opens, because a painter takes its pen from the widget's palette at
    // that moment; the palette derives its text colour from the background.
    widget.setPalette(QPalette(background));
    QPainter painter(&widget);
    painter.fillRect(widget.rect(), background);
    painter.setFont(QFont(QStringLiteral("Verdana"), 16));
    painter.drawText(widget.contentsRect(), Qt::AlignCenter | Qt::TextWordWrap, text);
}

void statusTextPainter::paintSplash(QWidget &widget, const QColor &background, const QImage &splash)
{
    widget.setPalette(QPalette(background));
    QPainter painter(&widget);
    painter.fillRect(widget.rect(), background);
    // Leaves the plain background, and keeps the divisions below from meeting a width or height of
    // 0.
    if (splash.isNull())
        return;
    const int splashWidth = splash.width();
    const int splashHeight = splash.height();
    const int windowWidth = widget.width();
    const int windowHeight = widget.height();
    // The tighter side decides, and 1.0 keeps a small picture at its own size. An 800 x 600 splash
    // in a 400 x 400 window gets min(0.667, 0.5, 1.0) = 0.5, so it is drawn 400 x 300 at (0, 50).
    const double scale = std::min({double(windowHeight) / splashHeight, double(windowWidth) / splashWidth, 1.0});
    const QRect target(int(windowWidth / 2 - splashWidth * scale * 0.5),
                       int(windowHeight / 2 - splashHeight * scale * 0.5), int(splashWidth * scale),
                       int(splashHeight * scale));
    painter.drawImage(target, splash);
}

QString statusTextPainter::countText(int shown, int selected)
{
    // One source text per English form, each with %n so that a translation
    // gives every plural form of its language.
    const QString images = shown == 1 ? QCoreApplication::translate("velumoWidget", "%n image", nullptr, shown)
                                      : QCoreApplication::translate("velumoWidget", "%n images", nullptr, shown);
    if (selected <= 0)
        return images;
    // translate() fills in %n and leaves %1 for arg(): 12 shown and 3 selected give "12 images, 3
    // selected".
    return QCoreApplication::translate("velumoWidget", "%1, %n selected", nullptr, selected).arg(images);
}
