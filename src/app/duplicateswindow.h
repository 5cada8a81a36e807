#ifndef VELUMO_APP_DUPLICATESWINDOW_H
#define VELUMO_APP_DUPLICATESWINDOW_H

#include "pipeline/duplicatesearch.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The window "Find Duplicates": the groups of duplicates among the loaded
// images, biggest first, each image with its icon, path, pixel size, file
// size and date; a similarity choice that regroups at once; in each group
// one image marked to keep and the others checked, marks the user may
// change. It acts on no file itself: it asks for two images side by side
// and for the checked files to go to the trash through its signals, and is
// told which files left.
//
// Threads: GUI thread; the search runs on threads of its own and closing
// the window aborts it.
class duplicatesWindow : public QWidget
{
    Q_OBJECT

public:
    explicit duplicatesWindow(QWidget *parent = nullptr);
    ~duplicatesWindow() override;

    // Starts the search over these images; the groups show when it ends.
    void search(QVector<duplicateCandidate> candidates);
    duplicateSearch &searcher() { return finder; }
    bool isSearching() const { return finder.isRunning(); }

    duplicateSimilarity similarity() const { return chosenSimilarity; }
    void setSimilarity(duplicateSimilarity similarity);

    // The groups shown, each in its order with the kept one first.
    QVector<QStringList> groupPaths() const;
    QStringList keptPaths() const;
    QStringList checkedPaths() const;
    // Marks; false for a path not shown. The kept image is never checked.
    bool setChecked(const QString &path, bool bChecked);
    bool setKept(const QString &path);
    // Whether the file's bytes equal another's of its group.
    bool isIdenticalCopy(const QString &path) const;
    QString statusText() const;

    // Asks for the checked files to go to the trash.
    void moveCheckedToTrash();
    // Asks for the chosen images side by side: the two rows selected, or the
    // one selected beside its group's kept image.
    void openSideBySide();
    // Selects exactly these rows (as the user does with the mouse).
    void selectPaths(const QStringList &paths);

public slots:
    // These files left (moved, trashed, deleted): they leave their groups,
    // and groups of one vanish.
    void filesLeft(const QStringList &paths);
    // The same for every file shown that is no longer there.
    void dropMissingFiles();

signals:
    void trashRequested(const QStringList &paths);
    void sideBySideRequested(const QString &first, const QString &second);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct shownGroup
    {
        QVector<int> members; // indices into the results, kept one first
    };

    void searchFinished();
    // The groups of the chosen similarity without the files gone; default marks.
    void regroup();
    void rebuildList();
    void updateStatus();
    void updateButtons();
    void itemChanged(QTreeWidgetItem *item, int column);
    void keepCurrent();
    // Selected image rows as indices into the results.
    QVector<int> selectedImages() const;
    int groupOf(int image) const;
    int imageAt(const QString &path) const;
    const duplicateImage &image(int index) const { return finder.results().images.at(index); }

    duplicateSearch finder;
    duplicateSimilarity chosenSimilarity = duplicateSimilarity::normal;
    QVector<shownGroup> groups;
    QSet<int> checked;
    QSet<int> gone;
    // Of the groups above, made again whenever they change.
    QHash<int, int> groupOfImage;
    QHash<QString, int> imageOfPath;
    bool bFilling = false;

    QComboBox *similarityChoice = nullptr;
    QTreeWidget *groupList = nullptr;
    QLabel *statusLabel = nullptr;
    QPushButton *keepButton = nullptr;
    QPushButton *sideBySideButton = nullptr;
    QPushButton *trashButton = nullptr;
};

#endif
