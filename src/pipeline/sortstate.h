#ifndef VELUMO_PIPELINE_SORTSTATE_H
#define VELUMO_PIPELINE_SORTSTATE_H

#include "analysis/array.h"
#include "analysis/som.h"

#include <QString>

#include <memory>

// What the jobs keep about the collection's arrangement from one job to the
// next: the folder key the collection was loaded from, under which the save
// stores and the cached sort looks up its arrangement (so an arrangement is
// always filed under the folders it arranges), and the sort map's records,
// kept between colour sorts while the number of images stays the same.
//
// Threads: the worker and every job it was given hold it through a shared
// pointer; only a running job reads or writes it, on the worker thread, and
// the worker frees the records once its thread is joined.
struct sortState
{
    QString collectionKey; // written by the load, read by the save and the cached sort
    std::unique_ptr<Array<SortMapRecord>> records;
};

#endif
