#ifndef VELUMO_VIEW_STATUSTEXTPAINTER_H
#define VELUMO_VIEW_STATUSTEXTPAINTER_H

#include <QString>

class QColor;
class QImage;
class QWidget;

// The sorting view's words: the status text of each work state, the
// placeholders painted when there is nothing to show, and the splash. Texts
// are translated in the context of velumoWidget, piece by piece. GUI thread.
class statusTextPainter
{
public:
    // Status text of work state `state`; hidden = hidden in place + hidden out.
    static QString statusText(int state, int imagesToLoad, int entryCount, int hidden);
    // The invitation to load for `folders` chosen folders holding `files` image files.
    static QString folderPlaceholder(int folders, unsigned files);
    // "No images to display..." with the hint that fits.
    static QString noImagesText(bool bHiddenOut);
    static QString loadingText();
    // The status bar's counts: "N images", or "N images, M selected" when
    // any are selected.
    static QString countText(int shown, int selected);

    // Paints text centred and word-wrapped in 16-point Verdana on the background colour.
    static void paintText(QWidget &widget, const QColor &background, const QString &text);
    // Paints the splash picture centred, shrunk to fit, never enlarged.
    static void paintSplash(QWidget &widget, const QColor &background, const QImage &splash);
};

#endif
