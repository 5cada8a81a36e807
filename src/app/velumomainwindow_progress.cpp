#include "app/velumomainwindow.h"

#include "view/velumowidget.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

// What the status bar tells beyond the status text: the progress of a load
// or a colour sort and the number of selected images; and the list a viewer
// browses.

void velumoMainWindow::updateProgress()
{
    const int state = sortWidget->workState();
    if (state == velumoWidget::loading) {
        progressBar->setRange(0, std::max(sortWidget->imagesToLoad(), 1));
        loadProgressed();
        progressBar->show();
    } else if (state == velumoWidget::colorSorting) {
        sortPasses = 0;
        progressBar->setRange(0, SortMap::passes);
        progressBar->setValue(0);
        progressBar->show();
    } else {
        progressBar->hide();
    }
}

void velumoMainWindow::loadProgressed()
{
    if (sortWidget->workState() != velumoWidget::loading)
        return;
    progressBar->setValue(std::min(sortWidget->loadedImageCount(), progressBar->maximum()));
}

void velumoMainWindow::sortPassCompleted()
{
    if (sortWidget->workState() != velumoWidget::colorSorting)
        return;
    // The sort reports after every pass and once more when it ends.
    sortPasses = std::min(sortPasses + 1, int(SortMap::passes));
    progressBar->setValue(sortPasses);
}

void velumoMainWindow::showSelectedCount(int count)
{
    if (count <= 0) {
        selectedCountLabel->clear();
        selectedCountLabel->hide();
        return;
    }
    selectedCountLabel->setText(count == 1 ? tr("1 image selected")
                                           : QString::number(count) + tr(" images selected"));
    selectedCountLabel->show();
}

QStringList velumoMainWindow::browsingListFor(const QString &path) const
{
    const QStringList arranged = sortWidget->orderedPaths();
    if (arranged.contains(path))
        return arranged;
    // Opened from the explorer or the command line, outside what is loaded.
    const QDir folder = QFileInfo(path).absoluteDir();
    QStringList names = folder.entryList(sortWidget->imageNameFilters(), QDir::Files);
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&collator](const QString &first, const QString &second) { return collator.compare(first, second) < 0; });
    QStringList paths;
    for (const QString &name : std::as_const(names))
        paths << folder.filePath(name);
    if (!paths.contains(path))
        paths.prepend(path);
    return paths;
}
