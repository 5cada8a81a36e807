#ifndef VELUMO_TESTS_VIEW_RECORDINGBRIDGE_H
#define VELUMO_TESTS_VIEW_RECORDINGBRIDGE_H

#include "view/desktopbridge.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

// Answers every question, dialog and desktop call of the view at once and
// records what it was asked, as "kind|title|text".
class recordingBridge : public desktopBridge
{
public:
    QStringList asked;
    QList<QUrl> opened;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QString folder;      // the folder dialog's answer; null: cancelled
    int cancelAt = -1;   // the progress dialog is cancelled once this many files are done
    QList<int> progress; // totals of the progress dialogs made, then each advance

    QMessageBox::StandardButton question(QWidget *, const QString &title,
                                         const QString &text) override
    {
        asked.append(QStringLiteral("question|") + title + QLatin1Char('|') + text);
        return answer;
    }
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        asked.append(QStringLiteral("warning|") + title + QLatin1Char('|') + text);
    }
    void information(QWidget *, const QString &title, const QString &text) override
    {
        asked.append(QStringLiteral("information|") + title + QLatin1Char('|') + text);
    }
    void critical(QWidget *, const QString &title, const QString &text) override
    {
        asked.append(QStringLiteral("critical|") + title + QLatin1Char('|') + text);
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &start) override
    {
        asked.append(QStringLiteral("folder|") + caption + QLatin1Char('|') + start);
        return folder;
    }
    std::unique_ptr<operationProgress> createProgress(QWidget *, const QString &label,
                                                      int total) override
    {
        asked.append(QStringLiteral("progress|") + label + QLatin1Char('|') +
                     QString::number(total));
        struct fake : operationProgress
        {
            recordingBridge *bridge;
            explicit fake(recordingBridge *b) : bridge(b) {}
            bool advance(int handled) override
            {
                bridge->progress.append(handled);
                return bridge->cancelAt < 0 || handled < bridge->cancelAt;
            }
        };
        return std::make_unique<fake>(this);
    }
    void openUrl(const QUrl &url) override { opened.append(url); }
};

#endif
