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
    const QByteArray field = device->peek(4);
    if (field.size() < 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    const quint32 length = stream.byteOrder() == QDataStream::BigEndian
                               ? qFromBigEndian<quint32>(field.constData())
                               : qFromLittleEndian<quint32>(field.constData());
    if (length == 0xFFFFFFFFu)
        return true;
    if (qint64(length) > device->bytesAvailable() - 4) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return false;
    }
    return true;
}
