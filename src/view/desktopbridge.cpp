#include "view/desktopbridge.h"

#include <QDesktopServices>
#include <QFileDialog>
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
        dialog.setAutoClose(false);
        dialog.setAutoReset(false);
    }

    // Once shown, a window-modal dialog's setValue processes events, which
    // is how a Cancel click gets through between files.
    bool advance(int handled) override
    {
        dialog.setValue(handled);
        return !dialog.wasCanceled();
    }

private:
    QProgressDialog dialog;
};

} // namespace

operationProgress::~operationProgress() = default;

desktopBridge::~desktopBridge() = default;

QMessageBox::StandardButton desktopBridge::question(QWidget *parent, const QString &title,
                                                    const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No);
}

void desktopBridge::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void desktopBridge::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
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

void desktopBridge::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
