#ifndef VELUMO_BENCHMARKS_LABELLEDSET_H
#define VELUMO_BENCHMARKS_LABELLEDSET_H

#include <QString>

// Writes the labelled copies of the photos in sourceFolder into workFolder,
// finds their duplicates at every similarity and prints pair precision and
// recall. 0 when it ran.
int runLabelledSet(const QString &sourceFolder, const QString &workFolder, int threads);

#endif
