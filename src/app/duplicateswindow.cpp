/*
 * Shows the groups of duplicate images found by a search and lets the user choose which to keep
 * and which to send away. The search's finished signal leads to regroup, which builds the groups
 * for the chosen similarity, and rebuildList then redraws the list from them. Images are known by
 * their index in the search results, and the first member of a group is the one to keep. The
 * window deletes no files: it emits requests, and filesLeft must be called once files are really
 * gone.
 */
#include "app/duplicateswindow.h"

#include "app/velumomainwindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The last entry is not a column; it gives the number of columns.
enum column { markColumn, pathColumn, pixelSizeColumn, fileSizeColumn, dateColumn, noteColumn, columnCount };

// Image rows store their index under this role. Group headings store nothing, and the invalid
// value read from them is how the other methods tell the two apart.
constexpr int imageRole = Qt::UserRole;

} // namespace

duplicatesWindow::duplicatesWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Find Duplicates"));

    similarityChoice = new QComboBox(this);
    similarityChoice->setObjectName(QStringLiteral("similarityChoice"));
    // In the order of duplicateSimilarity.
    similarityChoice->addItems({tr("Strict"), tr("Normal"), tr("Loose")});
    // Set before the signal is connected, so that choosing the initial entry does not call
    // setSimilarity on a half-built window.
    similarityChoice->setCurrentIndex(int(chosenSimilarity));
    connect(similarityChoice, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { setSimilarity(duplicateSimilarity(index)); });

    groupList = new QTreeWidget(this);
    groupList->setObjectName(QStringLiteral("groupList"));
    groupList->setColumnCount(columnCount);
    groupList->setHeaderLabels({tr("Keep"), tr("Path"), tr("Pixel Size"), tr("File Size"), tr("Date"), tr("Note")});
    groupList->setIconSize(QSize(duplicateSearch::iconSide, duplicateSearch::iconSide));
    groupList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    groupList->setRootIsDecorated(false);
    groupList->header()->setSectionResizeMode(pathColumn, QHeaderView::Stretch);
    connect(groupList, &QTreeWidget::itemChanged, this, &duplicatesWindow::itemChanged);
    connect(groupList, &QTreeWidget::itemSelectionChanged, this, &duplicatesWindow::updateButtons);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    keepButton = new QPushButton(tr("Keep This One"), this);
    keepButton->setObjectName(QStringLiteral("keepButton"));
    connect(keepButton, &QPushButton::clicked, this, &duplicatesWindow::keepCurrent);
    sideBySideButton = new QPushButton(tr("Open Side by Side"), this);
    sideBySideButton->setObjectName(QStringLiteral("sideBySideButton"));
    connect(sideBySideButton, &QPushButton::clicked, this, &duplicatesWindow::openSideBySide);
    trashButton = new QPushButton(tr("Move Checked to Trash"), this);
    trashButton->setObjectName(QStringLiteral("trashButton"));
    connect(trashButton, &QPushButton::clicked, this, &duplicatesWindow::moveCheckedToTrash);

    auto *choiceRow = new QHBoxLayout;
    choiceRow->addWidget(new QLabel(tr("Similarity:"), this));
    choiceRow->addWidget(similarityChoice);
    choiceRow->addStretch(1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(statusLabel, 1);
    buttonRow->addWidget(keepButton);
    buttonRow->addWidget(sideBySideButton);
    buttonRow->addWidget(trashButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(choiceRow);
    layout->addWidget(groupList, 1);
    layout->addLayout(buttonRow);
    resize(900, 600);

    connect(&finder, &duplicateSearch::finished, this, &duplicatesWindow::searchFinished);
    updateStatus();
    updateButtons();
}

// The search is aborted while the widgets that searchFinished would update still exist.
duplicatesWindow::~duplicatesWindow()
{
    finder.abort();
}

// Indexes belong to one set of results, so all that refers to the old ones, gone included, is
// cleared. The search starts before the list is rebuilt, because updateStatus asks the finder
// whether it is running.
void duplicatesWindow::search(QVector<duplicateCandidate> candidates)
{
    groups.clear();
    checked.clear();
    gone.clear();
    finder.start(std::move(candidates));
    rebuildList();
}

void duplicatesWindow::closeEvent(QCloseEvent *event)
{
    // The abort comes before the status update, which depends on whether the finder is still
    // running. The groups already shown are kept.
    finder.abort();
    updateStatus();
    QWidget::closeEvent(event);
}

void duplicatesWindow::searchFinished()
{
    regroup();
}

// Keeps the choice box and the stored value in step, whichever changes first. Going from Strict to
// Loose by a call moves the box, whose signal calls this method again; that inner call stores the
// value and regroups, and the outer one then finds nothing left to do.
void duplicatesWindow::setSimilarity(duplicateSimilarity similarity)
{
    if (similarityChoice->currentIndex() != int(similarity))
        similarityChoice->setCurrentIndex(int(similarity)); // comes back here
    if (chosenSimilarity == similarity)
        return;
    chosenSimilarity = similarity;
    // During a search the new value is only stored; regroup uses it when the search finishes.
    if (!finder.isRunning())
        regroup();
}

// Starts afresh from the results, so checks and kept images chosen by hand are replaced by the
// defaults: the first member is kept and the rest are checked. The files in gone stay excluded.
void duplicatesWindow::regroup()
{
    groups.clear();
    checked.clear();
    for (const QVector<int> &found : finder.results().groupsFor(chosenSimilarity)) {
        shownGroup group;
        for (int member : found)
            if (!gone.contains(member))
                group.members.append(member);
        // One image alone is no duplicate: a pair that has lost one file is not shown.
        if (group.members.size() < 2)
            continue;
        for (int i = 1; i < group.members.size(); ++i)
            checked.insert(group.members.at(i));
        groups.append(group);
    }
    // Files leaving may have made smaller groups overtake bigger ones.
    std::stable_sort(groups.begin(), groups.end(), [](const shownGroup &a, const shownGroup &b) {
        // Bigger groups come first, and the stable sort leaves groups of equal size in the order
        // the search gave them.
        return a.members.size() > b.members.size();
    });
    rebuildList();
}

// Redraws everything from groups and checked, which hold the truth; the rows are only a copy. Code
// that changes the groups must end here, or the two lookup maps would point to old groups. The old
// rows are destroyed, and the selection goes with them.
void duplicatesWindow::rebuildList()
{
    groupOfImage.clear();
    imageOfPath.clear();
    // Both maps are filled together and before the rows are made, because isIdenticalCopy looks
    // images up through them.
    for (int g = 0; g < groups.size(); ++g)
        for (int index : groups.at(g).members) {
            groupOfImage.insert(index, g);
            imageOfPath.insert(image(index).path, index);
        }
    // While this is set, itemChanged ignores signals, so that filling the list is not mistaken for
    // the user ticking a box.
    bFilling = true;
    groupList->clear();
    const QLocale locale;
    // Made apart from the list and handed to it at once: rows inserted one
    // by one into a shown list cost it a layout each.
    QList<QTreeWidgetItem *> groupItems;
    groupItems.reserve(groups.size());
    for (int g = 0; g < groups.size(); ++g) {
        const shownGroup &group = groups.at(g);
        auto *groupItem = new QTreeWidgetItem;
        groupItems.append(groupItem);
        // Without the selectable flag a heading cannot join the selection, which is meant to hold
        // images.
        groupItem->setFlags(Qt::ItemIsEnabled);
        groupItem->setText(markColumn, tr("Group %1: %2 images").arg(g + 1).arg(group.members.size()));
        for (int i = 0; i < group.members.size(); ++i) {
            const int index = group.members.at(i);
            const duplicateImage &shown = image(index);
            auto *row = new QTreeWidgetItem(groupItem);
            row->setData(markColumn, imageRole, index);
            if (!shown.icon.isNull())
                row->setIcon(markColumn, QIcon(QPixmap::fromImage(shown.icon)));
            // The kept image gets no check box, so the user cannot mark it for the trash by
            // clicking.
            if (i == 0) {
                row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                row->setText(markColumn, tr("Keep"));
                QFont bold = row->font(markColumn);
                bold.setBold(true);
                row->setFont(markColumn, bold);
            } else {
                row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
                row->setCheckState(markColumn, checked.contains(index) ? Qt::Checked : Qt::Unchecked);
            }
            row->setText(pathColumn, shown.path);
            row->setText(pixelSizeColumn, shown.pixelSize.isValid()
                                              ? tr("%1 x %2").arg(shown.pixelSize.width()).arg(shown.pixelSize.height())
                                              : tr("unknown"));
            row->setText(fileSizeColumn, velumoMainWindow::formatFileSize(shown.fileSize));
            row->setText(dateColumn, locale.toString(shown.modified, QLocale::ShortFormat));
            if (isIdenticalCopy(shown.path))
                row->setText(noteColumn, tr("identical copy"));
        }
    }
    groupList->addTopLevelItems(groupItems);
    // Spanning is a property of the view's row and not of the item, so the headings must already
    // be in the list.
    for (QTreeWidgetItem *groupItem : groupItems)
        groupItem->setFirstColumnSpanned(true);
    groupList->expandAll();
    bFilling = false;
    updateStatus();
    updateButtons();
}

void duplicatesWindow::updateStatus()
{
    // Asked first, because empty groups during a search do not mean that nothing was found.
    if (finder.isRunning()) {
        statusLabel->setText(tr("Searching for duplicates..."));
        return;
    }
    int images = 0;
    // Groups of 3 and 2 images give "2 groups, 5 images".
    for (const shownGroup &group : groups)
        images += int(group.members.size());
    if (groups.isEmpty())
        statusLabel->setText(tr("No duplicates found"));
    else
        statusLabel->setText((groups.size() == 1 ? tr("1 group") : tr("%1 groups").arg(groups.size())) +
                             QLatin1String(", ") + tr("%1 images").arg(images));
}

QString duplicatesWindow::statusText() const
{
    return statusLabel->text();
}

// Side by side needs a pair: either two selected images, from any groups, or one that can be set
// against the kept image of its group. A kept image selected alone has no partner. openSideBySide
// follows the same rule.
void duplicatesWindow::updateButtons()
{
    const QVector<int> selected = selectedImages();
    bool bPair = selected.size() == 2;
    if (selected.size() == 1) {
        const int group = groupOf(selected.first());
        bPair = group >= 0 && groups.at(group).members.first() != selected.first();
    }
    sideBySideButton->setEnabled(bPair);
    keepButton->setEnabled(selected.size() == 1);
    trashButton->setEnabled(!checked.isEmpty());
}

// Carries a tick made by the user into checked. The row already shows the new state, so only the
// buttons need an update and the list is not rebuilt.
void duplicatesWindow::itemChanged(QTreeWidgetItem *item, int column)
{
    if (bFilling || column != markColumn)
        return;
    const QVariant index = item->data(markColumn, imageRole);
    // Headings fail the first test and kept images the second.
    if (!index.isValid() || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    if (item->checkState(markColumn) == Qt::Checked)
        checked.insert(index.toInt());
    else
        checked.remove(index.toInt());
    updateButtons();
}

QVector<QStringList> duplicatesWindow::groupPaths() const
{
    QVector<QStringList> paths;
    for (const shownGroup &group : groups) {
        QStringList members;
        for (int index : group.members)
            members.append(image(index).path);
        paths.append(members);
    }
    return paths;
}

// Each group holds at least two members, so first always has something to return.
QStringList duplicatesWindow::keptPaths() const
{
    QStringList paths;
    for (const shownGroup &group : groups)
        paths.append(image(group.members.first()).path);
    return paths;
}

// Walks the groups rather than the checked indexes themselves, so the paths come out in the order
// shown.
QStringList duplicatesWindow::checkedPaths() const
{
    QStringList paths;
    for (const shownGroup &group : groups)
        for (int index : group.members)
            if (checked.contains(index))
                paths.append(image(index).path);
    return paths;
}

// Knows only images in the groups shown now; other paths give -1.
int duplicatesWindow::imageAt(const QString &path) const
{
    return imageOfPath.value(path, -1);
}

int duplicatesWindow::groupOf(int index) const
{
    return groupOfImage.value(index, -1);
}

bool duplicatesWindow::setChecked(const QString &path, bool bChecked)
{
    const int index = imageAt(path);
    // An index of 0 or more is also in groupOfImage, so groupOf cannot return -1 here. The kept
    // image is refused, since it must not be marked for the trash.
    if (index < 0 || groups.at(groupOf(index)).members.first() == index)
        return false;
    if (bChecked)
        checked.insert(index);
    else
        checked.remove(index);
    rebuildList();
    return true;
}

// The place in the group is what marks the kept image, so this moves it to the front. Choosing C
// in A, B, C gives C, A, B: C loses its check, and A gets a check box but stays unchecked until
// the user ticks it.
bool duplicatesWindow::setKept(const QString &path)
{
    const int index = imageAt(path);
    if (index < 0)
        return false;
    QVector<int> &members = groups[groupOf(index)].members;
    members.removeOne(index);
    members.prepend(index);
    checked.remove(index);
    rebuildList();
    return true;
}

void duplicatesWindow::keepCurrent()
{
    const QVector<int> selected = selectedImages();
    if (selected.size() == 1)
        setKept(image(selected.first()).path);
}

// Two images are copies when both lead to the same original, an image without one standing for
// itself. If 7 and 9 both name 4, all three match, and 7 and 9 still match each other after 4 has
// left the group.
bool duplicatesWindow::isIdenticalCopy(const QString &path) const
{
    const int index = imageAt(path);
    if (index < 0)
        return false;
    auto original = [this](int i) { return image(i).identicalTo >= 0 ? image(i).identicalTo : i; };
    for (int other : groups.at(groupOf(index)).members)
        if (other != index && original(other) == original(index))
            return true;
    return false;
}

QVector<int> duplicatesWindow::selectedImages() const
{
    QVector<int> selected;
    for (QTreeWidgetItem *item : groupList->selectedItems()) {
        const QVariant index = item->data(markColumn, imageRole);
        if (index.isValid())
            selected.append(index.toInt());
    }
    return selected;
}

void duplicatesWindow::selectPaths(const QStringList &paths)
{
    // Paths that are not in the list are ignored, and the earlier selection is dropped even if
    // none is found.
    groupList->clearSelection();
    for (int g = 0; g < groupList->topLevelItemCount(); ++g) {
        QTreeWidgetItem *groupItem = groupList->topLevelItem(g);
        for (int i = 0; i < groupItem->childCount(); ++i) {
            QTreeWidgetItem *row = groupItem->child(i);
            if (paths.contains(image(row->data(markColumn, imageRole).toInt()).path))
                row->setSelected(true);
        }
    }
}

// Only asks for the move. The rows stay until filesLeft names the files that went, so a file that
// could not be moved remains listed.
void duplicatesWindow::moveCheckedToTrash()
{
    const QStringList paths = checkedPaths();
    if (!paths.isEmpty())
        emit trashRequested(paths);
}

void duplicatesWindow::openSideBySide()
{
    const QVector<int> selected = selectedImages();
    if (selected.size() == 2) {
        emit sideBySideRequested(image(selected.at(0)).path, image(selected.at(1)).path);
    } else if (selected.size() == 1) {
        const int group = groupOf(selected.first());
        // With one image selected, the kept one is sent first and the selected one second.
        const int kept = group >= 0 ? groups.at(group).members.first() : -1;
        if (kept >= 0 && kept != selected.first())
            emit sideBySideRequested(image(kept).path, image(selected.first()).path);
    }
}

// Takes files out of the groups without a new search, and keeps the user's other checks and
// choices, which regroup would reset.
void duplicatesWindow::filesLeft(const QStringList &paths)
{
    bool bChanged = false;
    for (const QString &path : paths) {
        const int index = imageAt(path);
        if (index < 0)
            continue;
        // Remembered so that a later regroup, which reads the unchanged results, does not bring
        // the file back.
        gone.insert(index);
        checked.remove(index);
        bChanged = true;
    }
    if (!bChanged)
        return;
    QVector<shownGroup> left;
    for (shownGroup &group : groups) {
        shownGroup kept;
        for (int index : group.members)
            if (!gone.contains(index))
                kept.members.append(index);
        // If A leaves A, B, C, the group becomes B, C with B kept. If A leaves A, B, the group is
        // dropped, and B must lose its check or it would still count as marked for the trash.
        if (kept.members.size() > 1)
            left.append(kept);
        else
            for (int index : kept.members)
                checked.remove(index);
    }
    // A kept image that left hands the mark to the next, which is not checked.
    for (shownGroup &group : left)
        checked.remove(group.members.first());
    // The same order as in regroup, needed again because the sizes have changed.
    std::stable_sort(left.begin(), left.end(), [](const shownGroup &a, const shownGroup &b) {
        return a.members.size() > b.members.size();
    });
    groups = left;
    rebuildList();
}

// Collects the paths first and calls filesLeft afterwards, because that call replaces the groups
// being walked here.
void duplicatesWindow::dropMissingFiles()
{
    QStringList missing;
    for (const shownGroup &group : groups)
        for (int index : group.members) {
            const QFileInfo file(image(index).path);
            // exists follows links and is false for a link whose target is gone. The link itself
            // is still on disk, so it stays in the list.
            if (!file.exists() && !file.isSymLink())
                missing.append(file.filePath());
        }
    filesLeft(missing);
}
