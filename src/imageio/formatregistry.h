#ifndef VELUMO_IMAGEIO_FORMATREGISTRY_H
#define VELUMO_IMAGEIO_FORMATREGISTRY_H

// The readers the decoding core asks, in order: the specific formats first,
// the toolkit's readers last as the fallback for everything they know.
//
// Threads: the lists are fixed after start-up; any thread may ask at any time.

#include "imageio/formatreader.h"

#include <cstddef>
#include <vector>

// Every registered reader, in the order they are asked.
const std::vector<const formatReader *> &registeredReaders();

// The registered readers whose probe accepts the first bytes of a file (at
// most formatReader::probeSize of them), in order; empty when none does.
std::vector<const formatReader *> readersForContent(const unsigned char *head, std::size_t size);

// The first of readersForContent, or null.
const formatReader *readerForContent(const unsigned char *head, std::size_t size);

// A reader asked before every registered one, for tests that need a format
// whose library behaves in a way the installed one does not (a missing
// decoder); null removes it. Set while no decode runs.
void setLeadingReader(const formatReader *reader);
const formatReader *leadingReader();

#endif
