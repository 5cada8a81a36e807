#ifndef VELUMO_PIPELINE_DUPLICATESIGNATURES_H
#define VELUMO_PIPELINE_DUPLICATESIGNATURES_H

#include "analysis/duplicatefinder.h"

#include <QImage>

// The duplicate signature of one image from its thumbnail and colour features:
// the thumbnail squeezed to the hash's luma grid (its aspect does not matter,
// a copy has the same one), hashed. A null thumbnail gives hash 0.
// Any thread.
duplicateSignatureOf duplicateSignatureFor(const QImage &thumbnail, const FeatureVector &features);

#endif
