/*
 * Turns EXIF blocks and XMP packets into one photoMetadata record, and that record into text for
 * display. Both readers write a field only while it still holds its absent value, so the source
 * read first wins and the caller's order decides. A block that parses only in part sets bDamaged
 * and still gives the values that could be read. metadataFields then formats the record through
 * the small text functions, which return an empty string for an absent value, and empty rows are
 * left out.
 */
#include "imageio/photometadata.h"

#include "imageio/exifblock.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>

namespace {

// EXIF blocks of other formats than JPEG (boxes, chunks) may exceed an APP1
// segment; their values still fit in a few megabytes.
constexpr std::size_t largestExifBlock = 16u * 1024 * 1024;

// Accepts a null entry, so the result of exif_content_get_entry can be passed straight in. The
// text may lack its closing NUL, so the length is bounded by the entry's size, and the padding
// some cameras write is trimmed.
QString asciiValue(const ExifEntry *entry)
{
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size == 0)
        return QString();
    const char *text = reinterpret_cast<const char *>(entry->data);
    return QString::fromUtf8(text, int(strnlen(text, entry->size))).trimmed();
}

// The first value of a rational entry; 0 when absent, malformed or 0/0.
double rationalValue(const ExifEntry *entry, ExifByteOrder order, int index = 0)
{
    if (!entry || !entry->data || index < 0 || unsigned(index) >= entry->components)
        return 0;
    const unsigned char *at = entry->data + 8 * index;
    // The component count is only what the entry claims, so the bytes are checked too. A rational
    // takes 8 bytes, so index 2, the seconds of a coordinate, needs at least 24.
    if (entry->size < 8u * (unsigned(index) + 1))
        return 0;
    if (entry->format == EXIF_FORMAT_RATIONAL) {
        const ExifRational value = exif_get_rational(at, order);
        // The division is done in double: 1/250 gives 0.004. A zero denominator gives 0, which
        // callers treat as absent.
        return value.denominator ? double(value.numerator) / value.denominator : 0;
    }
    if (entry->format == EXIF_FORMAT_SRATIONAL) {
        const ExifSRational value = exif_get_srational(at, order);
        return value.denominator ? double(value.numerator) / value.denominator : 0;
    }
    return 0;
}

// A short or long entry's first value; -1 when absent or malformed.
long integerValue(const ExifEntry *entry, ExifByteOrder order)
{
    if (!entry || !entry->data || entry->components < 1)
        return -1;
    // Some tags may be written in either width, so both are accepted. When an entry holds several
    // values, only the first counts.
    if (entry->format == EXIF_FORMAT_SHORT && entry->size >= 2)
        return exif_get_short(entry->data, order);
    if (entry->format == EXIF_FORMAT_LONG && entry->size >= 4)
        return long(exif_get_long(entry->data, order));
    return -1;
}

// Degrees from the three rationals degrees, minutes, seconds and a reference
// letter; false when any part is missing.
bool gpsCoordinate(const ExifEntry *value, const ExifEntry *reference, ExifByteOrder order,
                   char negative, double *degrees)
{
    if (!value || value->components < 3 || value->format != EXIF_FORMAT_RATIONAL)
        return false;
    const QString letter = asciiValue(reference);
    // 48 degrees, 51 minutes and 30.24 seconds give 48 + 0.85 + 0.0084 = 48.8584. A part with a
    // zero denominator counts as 0.
    double result = rationalValue(value, order, 0) + rationalValue(value, order, 1) / 60 +
                    rationalValue(value, order, 2) / 3600;
    if (!std::isfinite(result))
        return false;
    // EXIF stores coordinates without a sign, so the letter for south or west makes the result
    // negative. Any other letter, or none, leaves it positive.
    if (letter.startsWith(QLatin1Char(negative), Qt::CaseInsensitive))
        result = -result;
    *degrees = result;
    return true;
}

// "2019:07:14 18:02:11" as EXIF writes it, in the text the dock shows.
QString exifDateText(const QString &value)
{
    // Takes EXIF's colons as well as XMP's hyphens and "T". The pattern is tied only to the start,
    // so a fraction or a zone may follow: "2019-07-14T18:02:11+02:00" gives "2019-07-14 18:02:11".
    // A year of 0000, as a camera with an unset clock may write, counts as no date.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})[:-](\\d{2})[:-](\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch() || match.captured(1) == QLatin1String("0000"))
        return QString();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4),
             match.captured(5), match.captured(6));
}

QString offsetText(const QString &value)
{
    // Tied at both ends, so that only a complete offset such as "+02:00" passes and blanks or
    // partial values become empty.
    static const QRegularExpression form(QStringLiteral("^[+-]\\d{2}:\\d{2}$"));
    return form.match(value).hasMatch() ? value : QString();
}

void setIfEmpty(QString *field, const QString &value)
{
    if (field->isEmpty())
        *field = value.trimmed();
}

} // namespace

void readExifBlock(const unsigned char *block, std::size_t size, photoMetadata *metadata)
{
    bool bSound = false;
    const exifDataHolder data = loadExifBlock(block, size, largestExifBlock, false, &bSound);
    // Without data nothing is filled in, and the damage mark stays as it was.
    if (!data)
        return;
    if (!bSound)
        metadata->bDamaged = true;
    // libexif keeps the values as raw bytes in the block's own byte order, so each number read
    // below needs it.
    const ExifByteOrder order = exif_data_get_byte_order(data.get());
    ExifContent *ifd0 = data->ifd[EXIF_IFD_0];
    ExifContent *exif = data->ifd[EXIF_IFD_EXIF];
    ExifContent *gps = data->ifd[EXIF_IFD_GPS];

    // The offset is read only together with the date it belongs to; otherwise an offset from one
    // source could end up beside a date from another.
    if (metadata->dateTaken.isEmpty()) {
        metadata->dateTaken =
            exifDateText(asciiValue(exif_content_get_entry(exif, EXIF_TAG_DATE_TIME_ORIGINAL)));
        if (!metadata->dateTaken.isEmpty())
            metadata->timeOffset = offsetText(
                asciiValue(exif_content_get_entry(exif, EXIF_TAG_OFFSET_TIME_ORIGINAL)));
    }
    setIfEmpty(&metadata->make, asciiValue(exif_content_get_entry(ifd0, EXIF_TAG_MAKE)));
    setIfEmpty(&metadata->model, asciiValue(exif_content_get_entry(ifd0, EXIF_TAG_MODEL)));
    setIfEmpty(&metadata->lens, asciiValue(exif_content_get_entry(exif, EXIF_TAG_LENS_MODEL)));
    setIfEmpty(&metadata->description,
               asciiValue(exif_content_get_entry(ifd0, EXIF_TAG_IMAGE_DESCRIPTION)));
    if (metadata->exposureSeconds <= 0)
        metadata->exposureSeconds =
            rationalValue(exif_content_get_entry(exif, EXIF_TAG_EXPOSURE_TIME), order);
    if (metadata->fNumber <= 0)
        metadata->fNumber = rationalValue(exif_content_get_entry(exif, EXIF_TAG_FNUMBER), order);
    if (metadata->focalLength <= 0)
        metadata->focalLength =
            rationalValue(exif_content_get_entry(exif, EXIF_TAG_FOCAL_LENGTH), order);
    // integerValue returns -1 for a missing entry, while this field marks absence with 0; the
    // maximum turns one into the other.
    if (metadata->iso <= 0)
        metadata->iso = int(std::max(
            0L, integerValue(exif_content_get_entry(exif, EXIF_TAG_ISO_SPEED_RATINGS), order)));
    if (metadata->focalLength35 <= 0)
        metadata->focalLength35 = int(std::max(
            0L, integerValue(exif_content_get_entry(exif, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM), order)));
    // Here -1 is the mark for absence, since 0 is a real value meaning that the flash did not
    // fire, so integerValue's result is stored unchanged.
    if (metadata->flash < 0)
        metadata->flash = int(integerValue(exif_content_get_entry(exif, EXIF_TAG_FLASH), order));
    if (metadata->orientation == 0) {
        const long orientation =
            integerValue(exif_content_get_entry(ifd0, EXIF_TAG_ORIENTATION), order);
        // A value outside 1 to 8 is ignored, and the field stays 0, open to a later block.
        if (orientation >= 1 && orientation <= 8)
            metadata->orientation = int(orientation);
    }
    if (!metadata->bHasGps && gps) {
        // Both coordinates are worked out in locals and stored together, so the record never holds
        // a latitude without its longitude.
        double latitude = 0;
        double longitude = 0;
        if (gpsCoordinate(exif_content_get_entry(gps, ExifTag(EXIF_TAG_GPS_LATITUDE)),
                          exif_content_get_entry(gps, ExifTag(EXIF_TAG_GPS_LATITUDE_REF)), order,
                          'S', &latitude) &&
            gpsCoordinate(exif_content_get_entry(gps, ExifTag(EXIF_TAG_GPS_LONGITUDE)),
                          exif_content_get_entry(gps, ExifTag(EXIF_TAG_GPS_LONGITUDE_REF)), order,
                          'W', &longitude) &&
            std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180) {
            metadata->bHasGps = true;
            metadata->latitude = latitude;
            metadata->longitude = longitude;
        }
    }
}

// Walks the packet once, remembers which wanted property it is inside, and gathers the values in
// locals. They go into the record only after the loop, so what stood before a break in the XML is
// still used.
void readXmpPacket(const QByteArray &packet, photoMetadata *metadata)
{
    QXmlStreamReader xml(packet);
    QString element;      // the property being read, "prefix:name"
    QString date;
    QString title;
    QString description;
    QString rating;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Names are compared with their usual prefixes, not by namespace. Nested elements such
            // as rdf:Alt and rdf:li do not change the remembered property, so the text inside them
            // still counts for dc:title or dc:description.
            const QString name = xml.qualifiedName().toString();
            if (name == QLatin1String("dc:title") || name == QLatin1String("dc:description") ||
                name == QLatin1String("xmp:Rating") || name == QLatin1String("exif:DateTimeOriginal") ||
                name == QLatin1String("photoshop:DateCreated"))
                element = name;
            // Properties written as attributes of rdf:Description.
            for (const QXmlStreamAttribute &attribute : xml.attributes()) {
                const QString attributeName = attribute.qualifiedName().toString();
                // The original date replaces a creation date already found, while the creation
                // date is taken only if no date has been seen. The original date therefore wins in
                // either order; the element branch below keeps the same rule.
                if (attributeName == QLatin1String("xmp:Rating"))
                    rating = attribute.value().toString();
                else if (attributeName == QLatin1String("exif:DateTimeOriginal") ||
                         (attributeName == QLatin1String("photoshop:DateCreated") && date.isEmpty()))
                    date = attribute.value().toString();
            }
        } else if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            const QString text = xml.text().toString().trimmed();
            // A title may be given in several languages, one rdf:li each; the first text that is
            // not blank stands.
            if (element == QLatin1String("dc:title") && title.isEmpty())
                title = text;
            else if (element == QLatin1String("dc:description") && description.isEmpty())
                description = text;
            else if (element == QLatin1String("xmp:Rating"))
                rating = text;
            else if (element == QLatin1String("exif:DateTimeOriginal") ||
                     (element == QLatin1String("photoshop:DateCreated") && date.isEmpty()))
                date = text;
        } else if (token == QXmlStreamReader::EndElement) {
            // Only the property's own end tag clears it. The end of an inner rdf:li leaves it in
            // place for the next one.
            if (xml.qualifiedName() == element)
                element.clear();
        }
    }
    // A packet that merely stops early, or is empty, is not called damaged; other XML errors are.
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        metadata->bDamaged = true;
    setIfEmpty(&metadata->title, title);
    setIfEmpty(&metadata->description, description);
    bool bNumber = false;
    // Only whole numbers from 0 to 5 are kept. "4.5" does not convert and -1 is out of range, so
    // both leave the rating absent.
    const int stars = rating.trimmed().toInt(&bNumber);
    if (metadata->rating < 0 && bNumber && stars >= 0 && stars <= 5)
        metadata->rating = stars;
    // XMP holds date and zone in one string, so both are taken from it, and only when EXIF or an
    // earlier packet gave no date.
    if (metadata->dateTaken.isEmpty() && !date.isEmpty()) {
        metadata->dateTaken = exifDateText(date);
        static const QRegularExpression zone(QStringLiteral("([+-]\\d{2}:\\d{2}|Z)$"));
        const QRegularExpressionMatch match = zone.match(date);
        // "2019-07-14T18:02:11Z" gives the offset "+00:00". A date without seconds fails in
        // exifDateText, and then no offset is stored either.
        if (!metadata->dateTaken.isEmpty() && match.hasMatch())
            metadata->timeOffset =
                match.captured(1) == QLatin1String("Z") ? QStringLiteral("+00:00") : match.captured(1);
    }
}

QString exposureText(double seconds)
{
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // values.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return QString();
    // Long times read best as decimals and short ones as fractions: 0.8 gives "0.8 s", while 0.004
    // gives 1 / 0.004 = 250 and so "1/250 s".
    if (seconds >= 0.5)
        return QString::number(seconds, 'g', 3) + QStringLiteral(" s");
    return QStringLiteral("1/%1 s").arg(qRound64(1.0 / seconds));
}

QString apertureText(double fNumber)
{
    if (!(fNumber > 0) || !std::isfinite(fNumber))
        return QString();
    // Rounding to one decimal hides the error of a stored fraction, so 5.5999 shows as "f/5.6".
    // The 'g' format drops a trailing zero: 8 gives "f/8".
    return QStringLiteral("f/") + QString::number(std::round(fNumber * 10) / 10, 'g', 4);
}

QString gpsText(double latitude, double longitude)
{
    // Always four decimals, with a minus sign for south and west instead of a letter: -33.5 and
    // 151.25 give "-33.5000, 151.2500".
    return QStringLiteral("%1, %2").arg(latitude, 0, 'f', 4).arg(longitude, 0, 'f', 4);
}

namespace {

QString cameraText(const photoMetadata &metadata)
{
    // Most cameras repeat their maker in the model's name.
    if (metadata.model.startsWith(metadata.make, Qt::CaseInsensitive) || metadata.make.isEmpty())
        return metadata.model;
    if (metadata.model.isEmpty())
        return metadata.make;
    return metadata.make + QLatin1Char(' ') + metadata.model;
}

QString orientationText(int orientation)
{
    switch (orientation) {
    case 1: return QStringLiteral("normal");
    case 2: return QStringLiteral("mirrored");
    case 3: return QStringLiteral("rotated 180°");
    case 4: return QStringLiteral("mirrored vertically");
    case 5: return QStringLiteral("mirrored, rotated 90° clockwise");
    case 6: return QStringLiteral("rotated 90° clockwise");
    case 7: return QStringLiteral("mirrored, rotated 90° counter-clockwise");
    case 8: return QStringLiteral("rotated 90° counter-clockwise");
    // 0, the mark for an absent orientation, ends here, and the empty text keeps the row out of
    // the list.
    default: return QString();
    }
}

QString millimetres(double value)
{
    // Rounds to a tenth and drops a trailing zero: 4.25 gives "4.3 mm" and 50 gives "50 mm".
    return QString::number(std::round(value * 10) / 10, 'g', 5) + QStringLiteral(" mm");
}

} // namespace

QList<QPair<QString, QString>> metadataFields(const photoMetadata &metadata)
{
    QList<QPair<QString, QString>> fields;
    // Every row goes through this helper, which skips empty values. The order of the calls below
    // is therefore the order of the list, and names must be Latin-1.
    auto add = [&fields](const char *name, const QString &value) {
        if (!value.isEmpty())
            fields.append(qMakePair(QString::fromLatin1(name), value));
    };
    // Both readers store an offset only beside a date, so this row never consists of an offset
    // alone.
    add("date taken", metadata.timeOffset.isEmpty()
                          ? metadata.dateTaken
                          : metadata.dateTaken + QLatin1Char(' ') + metadata.timeOffset);
    add("camera", cameraText(metadata));
    add("lens", metadata.lens);
    add("exposure", exposureText(metadata.exposureSeconds));
    add("aperture", apertureText(metadata.fNumber));
    add("iso", metadata.iso > 0 ? QString::number(metadata.iso) : QString());
    add("focal length", metadata.focalLength > 0 ? millimetres(metadata.focalLength) : QString());
    add("focal length in 35 mm",
        metadata.focalLength35 > 0 ? millimetres(metadata.focalLength35) : QString());
    // Bit 0 of the EXIF value says whether the flash fired; the other bits hold details such as
    // the mode. 25 has the bit set and reads "fired", 16 does not.
    add("flash", metadata.flash < 0 ? QString()
                 : (metadata.flash & 1) ? QStringLiteral("fired")
                                        : QStringLiteral("did not fire"));
    add("orientation", orientationText(metadata.orientation));
    add("colour profile", metadata.colourProfile);
    add("gps", metadata.bHasGps ? gpsText(metadata.latitude, metadata.longitude) : QString());
    add("title", metadata.title);
    add("description", metadata.description);
    // A rating of 0 is a real value and is shown; only the negative mark for absence is left out.
    add("rating", metadata.rating >= 0 ? QString::number(metadata.rating) : QString());
    return fields;
}
