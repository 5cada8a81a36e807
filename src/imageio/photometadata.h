#ifndef VELUMO_IMAGEIO_PHOTOMETADATA_H
#define VELUMO_IMAGEIO_PHOTOMETADATA_H

// What a photo says about itself: the camera data of its EXIF block, the
// title, description and rating of its XMP packet, its colour profile's name.
// EXIF is read with libexif, XMP with the toolkit's XML reader, and each
// format's blocks through its own library (libjpeg's saved markers, libheif,
// libwebp's demuxer, libjxl's boxes, LibRaw for camera RAW files, libtiff's
// layout for TIFF). A damaged block gives what could be read of it.
//
// Threads: pure functions over the caller's bytes; callable from any thread.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>

struct photoMetadata
{
    // As the camera recorded it, "2019-07-14 18:02:11", and its offset from
    // UTC, "+02:00"; each empty when the file holds none.
    QString dateTaken;
    QString timeOffset;
    QString make;
    QString model;
    QString lens;
    double exposureSeconds = 0; // 0: absent
    double fNumber = 0;
    int iso = 0;
    double focalLength = 0; // millimetres
    int focalLength35 = 0;  // its 35 mm film equivalent
    int flash = -1;         // the EXIF Flash value; -1: absent
    int orientation = 0;    // 1..8; 0: absent
    QString colourProfile;  // the embedded profile's description
    bool bHasGps = false;
    double latitude = 0; // degrees, north positive
    double longitude = 0; // degrees, east positive
    QString title;
    QString description;
    int rating = -1; // 0..5; -1: absent
    bool bDamaged = false; // a block could be read only in part

    bool hasDateTaken() const { return !dateTaken.isEmpty(); }
};

// Reads every block the file's format carries. formatName is the decoding
// layer's name of the format ("JPEG", "HEIC", "AVIF", "WebP", "JPEG XL",
// "RAW", "TIFF"); other formats give no fields.
photoMetadata readPhotoMetadata(const unsigned char *data, std::size_t size,
                                const QString &formatName);

// Fills from an EXIF block starting with "Exif\0\0"; fields already set stay.
void readExifBlock(const unsigned char *block, std::size_t size, photoMetadata *metadata);

// Fills from an XMP packet; fields already set (EXIF's) stay.
void readXmpPacket(const QByteArray &packet, photoMetadata *metadata);

// The fields the file holds as (name, value) pairs in English, in the Info
// dock's order: "date taken", "camera", "lens", "exposure", "aperture", "iso",
// "focal length", "focal length in 35 mm", "flash", "orientation",
// "colour profile", "gps", "title", "description", "rating".
QList<QPair<QString, QString>> metadataFields(const photoMetadata &metadata);

// "1/250 s", "2 s", "0.8 s"; "f/5.6"; "48.8584, 2.2945".
QString exposureText(double seconds);
QString apertureText(double fNumber);
QString gpsText(double latitude, double longitude);

#endif
