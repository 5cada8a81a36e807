#ifndef VELUMO_APP_COMMANDLINE_H
#define VELUMO_APP_COMMANDLINE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The program's arguments: `velumo [FOLDER | IMAGE]...`, plus --help,
// --version, `--info IMAGE...` or `velumo --find-duplicates [--similarity
// strict|normal|loose] FOLDER...`. Parsed from the raw bytes before any application object exists,
// because the GUI application aborts without a display and --help must not.
// Every path is checked here, so a bad one ends the run with one line on
// standard error before a window opens.
class commandLine
{
public:
    enum outcome { startProgram, exitSuccess, exitFailure, printInfo, findDuplicates };
    static constexpr int failureStatus = 2;

    struct request
    {
        outcome result = startProgram;
        // exitSuccess: the text for standard output; exitFailure: one line
        // (without its line break) for standard error.
        QString text;
        // Canonical folders to choose and load: those given, or when none is
        // given, the folders of the images given (each once, in order).
        QStringList folders;
        // Absolute paths of the images to open in viewers, in order;
        // printInfo: the paths given, as given.
        QStringList images;
        // findDuplicates: 0 strict, 1 normal, 2 loose; the folders are the
        // canonical ones given, each once, in order.
        int similarity = 1;
    };

    // What --info prints: each readable image's fields as "name: value"
    // lines, a blank line between images; for each image that cannot be
    // read, one line in errors, and then status is failureStatus. Needs no
    // display; reads the files on the calling thread.
    struct infoReport
    {
        QString text;
        QStringList errors; // without line breaks
        int status = 0;
    };
    static infoReport reportInfo(const QStringList &images);

    // text with its line breaks, tabs and other control characters written
    // as escapes (\n, \r, \t, \xNN), so that a message naming a path stays
    // one line.
    static QString oneLine(const QString &text);

    // arguments[0] is the program; the rest are taken as the user typed them.
    static request parse(const QList<QByteArray> &arguments);
    static request parse(int argc, char **argv);

    // Paths taken as the command line's path arguments are, for paths that
    // come from elsewhere (dropped on the window): folders to choose and
    // load, images to open; exitFailure naming the first bad path.
    static request forPaths(const QStringList &paths);
    // A file name the command line takes for an image's (any case).
    static bool isImageFileName(const QString &fileName);
};

#endif
