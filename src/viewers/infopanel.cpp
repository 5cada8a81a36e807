/*
 * Shows an image's fields as an HTML table and keeps the unescaped list beside it, so that the
 * clipboard gets plain text. A GPS value becomes a link with a private scheme that carries the
 * value itself; a click comes back through openLink, which turns it into map addresses and hands
 * them to the opener one by one until one is taken. showFields replaces the list, the table and
 * the copy action's state together.
 */
#include "viewers/infopanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

const QLatin1String gpsName("gps");
const QLatin1String mapScheme("velumo-map");

} // namespace

infoPanel::infoPanel(QWidget *parent)
    : QWidget(parent), text(new QTextBrowser(this)), copy(new QAction(tr("Copy"), this)),
      openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text);
    // Links are handled here: a map position is no page to navigate to.
    text->setOpenLinks(false);
    text->setTextInteractionFlags(Qt::TextBrowserInteraction);
    text->setContextMenuPolicy(Qt::ActionsContextMenu);
    text->addAction(copy);
    connect(text, &QTextBrowser::anchorClicked, this, &infoPanel::openLink);
    connect(copy, &QAction::triggered, this, [this] {
        // The action starts enabled, so before the first showFields this test is what keeps the
        // clipboard from being overwritten with nothing.
        if (!shown.isEmpty())
            QApplication::clipboard()->setText(fieldsText());
    });
}

void infoPanel::showFields(const fieldList &fields)
{
    shown = fields;
    QString html = QStringLiteral("<table cellspacing=\"2\">");
    for (const auto &field : fields) {
        QString value = field.second.toHtmlEscaped();
        if (field.first == gpsName) {
            QUrl link;
            link.setScheme(mapScheme);
            // The value travels in the path: "48.8584, 2.2945" is written as
            // velumo-map:48.8584,%202.2945, and link.path() in openLink decodes it again.
            link.setPath(field.second);
            value = QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(link.toString(QUrl::FullyEncoded).toHtmlEscaped(), value);
        }
        html += QStringLiteral("<tr><td style=\"color:gray\">%1</td><td>%2</td></tr>")
                    .arg(field.first.toHtmlEscaped(), value);
    }
    html += QStringLiteral("</table>");
    text->setHtml(html);
    copy->setEnabled(!fields.isEmpty());
}

QString infoPanel::fieldsText() const
{
    QStringList lines;
    for (const auto &field : shown)
        lines.append(field.first + QStringLiteral(": ") + field.second);
    return lines.join(QLatin1Char('\n'));
}

QList<QUrl> infoPanel::mapUrls(const QString &gpsValue)
{
    const QStringList parts = gpsValue.split(QLatin1Char(','));
    bool bLatitude = false;
    bool bLongitude = false;
    const double latitude = parts.value(0).trimmed().toDouble(&bLatitude);
    const double longitude = parts.value(1).trimmed().toDouble(&bLongitude);
    // A missing part reads as an empty string and fails to convert; the size test also turns away
    // a third part, as in "1,2,3".
    if (parts.size() != 2 || !bLatitude || !bLongitude)
        return {};
    // Fixed notation with six decimals, 48.8584 becoming 48.858400, keeps exponents out of the
    // addresses.
    const QString lat = QString::number(latitude, 'f', 6);
    const QString lon = QString::number(longitude, 'f', 6);
    QUrl web(QStringLiteral("https://www.openstreetmap.org/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("mlat"), lat);
    query.addQueryItem(QStringLiteral("mlon"), lon);
    web.setQuery(query);
    web.setFragment(QStringLiteral("map=16/%1/%2").arg(lat, lon));
    return {QUrl(QStringLiteral("geo:%1,%2").arg(lat, lon)), web};
}

void infoPanel::openLink(const QUrl &link)
{
    if (link.scheme() != mapScheme)
        return;
    for (const QUrl &url : mapUrls(link.path()))
        if (openUrl(url))
            return;
}
