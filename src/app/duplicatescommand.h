#ifndef VELUMO_APP_DUPLICATESCOMMAND_H
#define VELUMO_APP_DUPLICATESCOMMAND_H

#include <QStringList>

// `velumo --find-duplicates`: loads the images directly inside folders
// through the worker, as the program does, so that it reads and fills the
// same caches, then writes one line per group at the similarity (0 strict,
// 1 normal, 2 loose) to standard output: the group's paths separated by a
// tab, the one to keep first. Needs no display. Returns the exit status.
class duplicatesCommand
{
public:
    static int run(int argc, char **argv, const QStringList &folders, int similarity);
};

#endif
