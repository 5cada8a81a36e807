#ifndef VELUMO_VIEWERS_INFOPANEL_H
#define VELUMO_VIEWERS_INFOPANEL_H

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QTextBrowser;

// The Info dock's contents: one image's fields as (name, value) rows of
// selectable text, a GPS position as a link that opens the desktop's map (or
// a map in the browser), and "Copy", which puts every row on the clipboard as
// "name: value" lines. GUI thread only; the fields are read elsewhere.
class infoPanel : public QWidget
{
    Q_OBJECT

public:
    using fieldList = QList<QPair<QString, QString>>;

    explicit infoPanel(QWidget *parent = nullptr);

    // Shows the fields of one image; an empty list clears the panel.
    void showFields(const fieldList &fields);
    const fieldList &fields() const { return shown; }

    // The rows as the clipboard gets them.
    QString fieldsText() const;

    QAction *copyAction() const { return copy; }

    // Opens a URL on the desktop; false when nothing could take it. Tests
    // answer it instead of the desktop.
    void setUrlOpener(std::function<bool(const QUrl &)> opener) { openUrl = std::move(opener); }

    // The map places tried for a GPS field's value ("48.8584, 2.2945"), in
    // order: a geo: URI for the desktop's map, then a map in the browser.
    static QList<QUrl> mapUrls(const QString &gpsValue);

private:
    void openLink(const QUrl &link);

    QTextBrowser *text = nullptr;
    QAction *copy = nullptr;
    fieldList shown;
    std::function<bool(const QUrl &)> openUrl;
};

#endif
