/*
 * Carries out the sorting view's requests to the user and the desktop with Qt dialogs, the
 * desktop's URL handler and D-Bus. The boxes that can carry details share showBox. createProgress
 * gives the caller a dialogProgress, whose advance is to be called as files are done and whose
 * answer tells whether to go on. showInFileManager asks the file manager service first and falls
 * back to opening the folder through openUrl.
 */
#include "view/desktopbridge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QUrl>

namespace {

class dialogProgress : public operationProgress
{
public:
    dialogProgress(QWidget *parent, const QString &label, int total) : dialog(parent)
    {
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setLabelText(label);
        dialog.setRange(0, total);
        dialog.setMinimumDuration(500);
        // Without these two, reaching the total would reset and hide the dialog; it stays until
        // this object is destroyed.
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
    }

    // Once shown, a window-modal dialog's setValue processes events, which
    // is how a Cancel click gets through between files.
    bool advance(int handled) override
    {
        // setValue comes first, so a click handled during the call already shows in the answer.
        dialog.setValue(handled);
        return !dialog.wasCanceled();
    }

private:
    // Held by value although it has a parent: it must be destroyed before that parent, which
    // deletes the children it still has.
    QProgressDialog dialog;
};

// The static QMessageBox calls offer no detailed text, hence a box of our own.
QMessageBox::StandardButton showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                    const QString &text, const QString &details,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    if (!details.isEmpty())
        box.setDetailedText(details);
    // exec runs its own event loop, so other GUI events are handled before this returns.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

// Defining the destructors here gives each class's virtual table one home.
operationProgress::~operationProgress() = default;

desktopBridge::~desktopBridge() = default;

QMessageBox::StandardButton desktopBridge::question(QWidget *parent, const QString &title,
                                                    const QString &text, const QString &details,
                                                    QMessageBox::StandardButton defaultButton)
{
    // No is the only button with a rejecting role, so closing the box or pressing Escape answers
    // No.
    return showBox(parent, QMessageBox::Question, title, text, details,
                   QMessageBox::Yes | QMessageBox::No, defaultButton);
}

void desktopBridge::warning(QWidget *parent, const QString &title, const QString &text,
                            const QString &details)
{
    showBox(parent, QMessageBox::Warning, title, text, details, QMessageBox::Ok, QMessageBox::Ok);
}

void desktopBridge::information(QWidget *parent, const QString &title, const QString &text,
                                const QString &details)
{
    showBox(parent, QMessageBox::Information, title, text, details, QMessageBox::Ok,
            QMessageBox::Ok);
}

void desktopBridge::critical(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

QString desktopBridge::existingDirectory(QWidget *parent, const QString &caption,
                                         const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(parent, caption, startFolder,
                                             QFileDialog::ShowDirsOnly);
}

std::unique_ptr<operationProgress> desktopBridge::createProgress(QWidget *parent,
                                                                 const QString &label, int total)
{
    return std::make_unique<dialogProgress>(parent, label, total);
}

bool desktopBridge::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool desktopBridge::showInFileManager(const QString &path)
{
    // A relative path is resolved against the working directory, since the service runs in another
    // process with its own.
    const QUrl file = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
        // A short wait: an absent service answers at once, a starting file
        // manager soon; the GUI must not hang on a stuck bus.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        // An error or a timeout arrives as another message type and leads on to the folder: for
        // /tmp/pics/a.png that is /tmp/pics.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
