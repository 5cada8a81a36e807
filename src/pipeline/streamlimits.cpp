#include "pipeline/streamlimits.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

bool streamLimits::lengthFits(QDataStream &stream)
{
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice *device = stream.device();
    if (!device || device->isSequential())
        return true; // the stream's own chunked reading still bounds what is allocated
    // Into a local buffer: a QByteArray from peek(4) is one allocation per field.
    char field[4];
    if (device->peek(field, 4) < 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const quint32 length = stream.byteOrder() == QDataStream::BigEndian
                               ? qFromBigEndian<quint32>(field)
                               : qFromLittleEndian<quint32>(field);
    if (length == 0xFFFFFFFFu)
        return true;
    if (qint64(length) > device->bytesAvailable() - 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    return true;
}
