#ifndef VELUMO_TESTS_VIEW_RECORDINGBRIDGE_H
#define VELUMO_TESTS_VIEW_RECORDINGBRIDGE_H

#include "view/desktopbridge.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>

// Answers every question, dialog and desktop call of the view at once and
// records what it was asked, as "kind|title|text"; details holds each box's
// detailed text (empty for none) at the same index.
class recordingBridge : public desktopBridge
{
public:
    QStringList asked;
    QStringList details;
    QList<QMessageBox::StandardButton> defaultButtons; // of each question, in order
    QList<QUrl> opened;
    QStringList shownInFileManager; // the paths given to showInFileManager, in order
    QSet<QUrl> unopenable; // openUrl reports that no application takes these
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    QString folder;      // the folder dialog's answer; null: cancelled
    int cancelAt = -1;   // the progress dialog is cancelled once this many files are done
    QList<int> progress; // totals of the progress dialogs made, then each advance

    QMessageBox::StandardButton question(QWidget *, const QString &title, const QString &text,
                                         const QString &detailedText,
                                         QMessageBox::StandardButton defaultButton) override
    {
        record(QStringLiteral("question"), title, text, detailedText);
        defaultButtons.append(defaultButton);
        return answer;
    }
    void warning(QWidget *, const QString &title, const QString &text,
                 const QString &detailedText) override
    {
        record(QStringLiteral("warning"), title, text, detailedText);
    }
    void information(QWidget *, const QString &title, const QString &text,
                     const QString &detailedText) override
    {
        record(QStringLiteral("information"), title, text, detailedText);
    }
    void critical(QWidget *, const QString &title, const QString &text) override
    {
        record(QStringLiteral("critical"), title, text, QString());
    }
    QString existingDirectory(QWidget *, const QString &caption, const QString &start) override
    {
        record(QStringLiteral("folder"), caption, start, QString());
        return folder;
    }
    std::unique_ptr<operationProgress> createProgress(QWidget *, const QString &label,
                                                      int total) override
    {
        record(QStringLiteral("progress"), label, QString::number(total), QString());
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
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return !unopenable.contains(url);
    }
    bool showInFileManager(const QString &path) override
    {
        shownInFileManager.append(path);
        return true;
    }

private:
    void record(const QString &kind, const QString &title, const QString &text, const QString &detailedText)
    {
        asked.append(kind + QLatin1Char('|') + title + QLatin1Char('|') + text);
        details.append(detailedText);
    }
};

#endif
