#ifndef VELUMO_PIPELINE_STREAMLIMITS_H
#define VELUMO_PIPELINE_STREAMLIMITS_H

class QDataStream;

// Guards against length fields that promise more bytes than a stream holds,
// so that a damaged cache file never makes a reader allocate for data that
// is not there. Any thread; the stream belongs to the caller.
class streamLimits
{
public:
    // Looks at the next 32-bit length field of a QString or QByteArray without
    // consuming it. When the device can tell how many bytes remain and the
    // length (other than the null marker 0xFFFFFFFF) exceeds them, sets the
    // stream to ReadPastEnd and returns false. Returns false as well when the
    // stream has already failed.
    static bool lengthFits(QDataStream &stream);
};

#endif
