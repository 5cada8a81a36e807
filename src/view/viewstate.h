#ifndef VELUMO_VIEW_VIEWSTATE_H
#define VELUMO_VIEW_VIEWSTATE_H

#include "pipeline/imagecollection.h"
#include "view/drawnentries.h"

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRegion>
#include <QVector>
#include <Qt>

#include <algorithm>
#include <vector>

// What the sorting view's painters and input handlers share: the zoom, the two
// view centres, the pitch hand-over between the painters, the focus image, the
// gesture in progress and what the last paint showed. Owned by velumoWidget;
// the painters read and write it during a paint, the handlers between paints.
// Entries are named by handles, resolved through the collection's locked view
// when used. GUI thread only.
struct viewState
{
    double zoom = 1.0; // within [1, 100]

    // Set through focusOn.
    entryHandle focusEntry;
    // While resort has moved the focus image out of the arrangement it has no
    // handle: its place in hiddenList, which show all returns in order to the
    // end of visibleList, so the focus comes back with it; -1 otherwise.
    int focusHiddenOutIndex = -1;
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
    entryHandle pressEntry;
    // A plain press on a selected entry: leaving the widget carries the selection out.
    bool bPressOnSelected = false;
    // The gesture went on as a drag and drop: its moves do nothing until the next press.
    bool bDraggedOut = false;
    // The centres at the press, where a drag carried out leaves the view.
    QPointF pressGridCenter{0.0, 0.0};
    QPointF pressColorCenter{0.0, 0.0};

    // The entries the painters drew and where, for hit testing.
    drawnEntries drawn;

    // Cells of the colour map seen at the last colour paint (mapSide x
    // mapSide, row-major), and how many window cells were visible.
    QVector<unsigned char> seenCells;
    int visibleCellCount = 0;

    // What the colour painters projected into the collection's work grids at
    // their last paint, kept while the same painter paints the same grids at
    // the same centre, pitch and size: the corners' minima and which blocks
    // of cells may show.
    struct cornerProjection
    {
        const void *painterKind = nullptr; // none: nothing kept
        QPointF centre;
        double pitch = 0;
        int widgetWidth = 0;
        int widgetHeight = 0;
        int mapSide = 0;
        const void *grids = nullptr;
        quint64 generation = 0;
        quint64 serial = 0; // of the projection, which must be the last into any grids
        int minX = 0;
        int minY = 0;
        int blockColumns = 0;
        std::vector<char> blockShown;

        bool holds(const cornerProjection &other) const
        {
            return painterKind && painterKind == other.painterKind && centre == other.centre &&
                   pitch == other.pitch && widgetWidth == other.widgetWidth &&
                   widgetHeight == other.widgetHeight && mapSide == other.mapSide &&
                   grids == other.grids && generation == other.generation;
        }
    };
    cornerProjection projected;
    // The sphere's clip to its disc at the last paint, and that disc.
    QRect discClipRect;
    QRegion discClip;

    bool hasRubberBand() const { return rubberBand.left() <= rubberBand.right() && rubberBand.top() <= rubberBand.bottom(); }
    void clearRubberBand() { rubberBand = QRect(QPoint(0, 0), QPoint(-1, -1)); }

    void focusOn(entryHandle entry)
    {
        focusEntry = entry;
        focusHiddenOutIndex = -1;
    }
    // An image has the focus, shown or hidden out.
    bool hasFocus() const { return !focusEntry.isNull() || focusHiddenOutIndex >= 0; }

    // The entries named here (focus, press entry, drawings) across a change
    // of the collection's lists: held as entries before the change, named by
    // new handles after lockedView::entriesRearranged. bDropRemoved: entries
    // with flagRemoved are about to be destroyed and are let go. An entry
    // moved out of visibleList loses its handle; the focus keeps its place in
    // hiddenList instead.
    struct heldEntries
    {
        imageEntry *focus = nullptr;
        imageEntry *press = nullptr;
        std::vector<imageEntry *> drawn;
    };
    heldEntries holdEntries(imageCollection::lockedView &images, bool bDropRemoved) const;
    void rehandleEntries(imageCollection::lockedView &images, const heldEntries &held);

    // Forgets the pitches, the gesture's button, the overview and the focus,
    // and lets both painters centre their views at their next paint.
    void resetNavigation()
    {
        gridPitch = colorPitch = -1;
        bLeftDown = bOverviewDrag = bOverviewShown = false;
        focusOn(entryHandle());
        bResetColorView = bResetGridView = true;
    }

    // A painter's first step: with an image focused and the other painter's
    // last pitch known, takes the zoom that keeps the image's on-screen size
    // for cells of size cell (bRecentre then set) and forgets that pitch.
    // Returns the pitch at the resulting zoom.
    double adoptOtherPitch(double cell, double &otherPitch, bool &bRecentre)
    {
        bRecentre = false;
        if (hasFocus() && otherPitch > 0) {
            zoom = std::clamp(otherPitch / cell, 1.0, 100.0);
            bRecentre = true;
            otherPitch = -1;
        }
        if (!hasFocus())
            otherPitch = -1;
        return cell * zoom;
    }
};

#endif
