#ifndef VELUMO_VIEW_DESKTOPBRIDGE_H
#define VELUMO_VIEW_DESKTOPBRIDGE_H

#include <QMessageBox>
#include <QString>

#include <memory>

class QUrl;
class QWidget;

// Progress of one file operation, shown while it runs.
class operationProgress
{
public:
    virtual ~operationProgress();
    // handled files of the total are done; false once the user cancelled.
    virtual bool advance(int handled) = 0;
};

// Everything the sorting view asks of the user and the desktop: message
// boxes, the folder dialog, the progress dialog and opening a file with its
// default application. The sorting view calls nothing of the kind directly,
// so tests give it a subclass that answers without a modal loop and records
// what it was asked. GUI thread.
class desktopBridge
{
public:
    virtual ~desktopBridge();

    // A question with Yes and No, defaultButton the default; the button
    // chosen. details, when not empty, is the box's detailed text (behind
    // its "Show Details..." button).
    virtual QMessageBox::StandardButton question(QWidget *parent, const QString &title,
                                                 const QString &text,
                                                 const QString &details = QString(),
                                                 QMessageBox::StandardButton defaultButton = QMessageBox::No);
    // Boxes with a single OK button; details as for question.
    virtual void warning(QWidget *parent, const QString &title, const QString &text,
                         const QString &details = QString());
    virtual void information(QWidget *parent, const QString &title, const QString &text,
                             const QString &details = QString());
    virtual void critical(QWidget *parent, const QString &title, const QString &text);
    // A folder chosen in the folder dialog (folders only); a null string when cancelled.
    virtual QString existingDirectory(QWidget *parent, const QString &caption,
                                      const QString &startFolder);
    // Progress of total files: a window-modal progress dialog that appears
    // only when the work lasts more than about half a second, with a Cancel
    // button that takes effect between files.
    virtual std::unique_ptr<operationProgress> createProgress(QWidget *parent, const QString &label,
                                                              int total);
    // Hands url to the desktop's default application; false when none could
    // be started (no application is set up for the file's type).
    virtual bool openUrl(const QUrl &url);
    // Shows the file selected in the desktop's file manager (the freedesktop
    // FileManager1 service on the session bus); without that service, opens
    // the file's folder. False when neither worked.
    virtual bool showInFileManager(const QString &path);
};

#endif
