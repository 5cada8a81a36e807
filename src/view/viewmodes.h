#ifndef VELUMO_VIEW_VIEWMODES_H
#define VELUMO_VIEW_VIEWMODES_H

// The sorting view's arrangements and work states, for the painters and
// texts that need them without the widget. velumoWidget derives from it, so
// velumoWidget::sortByColor and viewModes::sortByColor are the same value.
struct viewModes
{
    // The values are saved in the settings.
    enum sortMode {
        sortByName = 0,
        sortByDate = 1,
        sortBySize = 2,
        sortByColor = 3,
        sortByDateTaken = 4
    };
    enum workState { ready = 0, loading = 1, colorSorting = 2, saving = 3, waitingForLoad = 4 };
};

#endif
