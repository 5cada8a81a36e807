#ifndef VELUMO_VIEW_VIEWSTATE_H
#define VELUMO_VIEW_VIEWSTATE_H

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QVector>
#include <Qt>

#include <algorithm>

class imageEntry;

// What the sorting view's painters and input handlers share: the zoom, the two
// view centres, the pitch hand-over between the painters, the focus image, the
// gesture in progress and what the last paint showed. Owned by velumoWidget;
// the painters read and write it during a paint, the handlers between paints.
// GUI thread only.
struct viewState
{
    double zoom = 1.0; // within [1, 100]

    imageEntry *focusEntry = nullptr;
    QPoint focusScreenPos{0, 0}; // top-left of the focus entry's cell at its last painting
    // On-screen cell size of each painter's last paint; the other painter
    // takes it as its target size, then sets it back to -1.
    double gridPitch = -1.0;
    double colorPitch = -1.0;
    bool bResetColorView = true;
    bool bResetGridView = true;
    bool bModeChanged = false;
    bool bOverviewShown = false;

    // View centres in cells and the zoom of each painter's last paint.
    QPointF gridCenter{0.0, 0.0};
    double gridLastZoom = 1.0;
    QPointF colorCenter{0.0, 0.0};
    double colorLastZoom = 1.0;

    // The gesture: fixed at the left press, read by the moves, ended at the release.
    QPoint pressPos{0, 0};
    Qt::KeyboardModifiers pressModifiers = Qt::NoModifier;
    QPoint mousePos{0, 0}; // zoom centre of the painters
    QPoint lastDragPos{0, 0};
    QPointF dragDelta{0.0, 0.0}; // pan step since the last paint, consumed by the painter
    bool bLeftDown = false;
    bool bOverviewDrag = false; // set by the painters when a drag starts in the overview map
    QRect rubberBand{QPoint(0, 0), QPoint(-1, -1)}; // x1 > x2 means none
    imageEntry *pressEntry = nullptr;

    // Cells of the colour map seen at the last colour paint (mapSide x
    // mapSide, row-major), and how many window cells were visible.
    QVector<unsigned char> seenCells;
    int visibleCellCount = 0;

    bool hasRubberBand() const { return rubberBand.left() <= rubberBand.right() && rubberBand.top() <= rubberBand.bottom(); }
    void clearRubberBand() { rubberBand = QRect(QPoint(0, 0), QPoint(-1, -1)); }

    // Forgets the pitches, the gesture's button, the overview and the focus,
    // and lets both painters centre their views at their next paint.
    void resetNavigation()
    {
        gridPitch = colorPitch = -1;
        bLeftDown = bOverviewDrag = bOverviewShown = false;
        focusEntry = nullptr;
        bResetColorView = bResetGridView = true;
    }

    // A painter's first step: with an image focused and the other painter's
    // last pitch known, takes the zoom that keeps the image's on-screen size
    // for cells of size cell (bRecentre then set) and forgets that pitch.
    // Returns the pitch at the resulting zoom.
    double adoptOtherPitch(double cell, double &otherPitch, bool &bRecentre)
    {
        bRecentre = false;
        if (focusEntry && otherPitch > 0) {
            zoom = std::clamp(otherPitch / cell, 1.0, 100.0);
            bRecentre = true;
            otherPitch = -1;
        }
        if (!focusEntry)
            otherPitch = -1;
        return cell * zoom;
    }
};

#endif
