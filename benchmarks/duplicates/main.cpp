// velumo-bench-duplicates --labelled PHOTO_FOLDER [WORK_FOLDER]
//   precision and recall of every similarity on copies of real photos.
// velumo-bench-duplicates N [WORK_FOLDER]
//   cold and warm search times on N synthetic photos, 5 % of them duplicates.

#include "labelledset.h"
#include "syntheticset.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <thread>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("--labelled")) {
        QTemporaryDir work;
        return runLabelledSet(arguments.at(2), arguments.size() > 3 ? arguments.at(3) : work.path(),
                              threads);
    }
    bool bNumber = false;
    const int count = arguments.size() >= 2 ? arguments.at(1).toInt(&bNumber) : 0;
    if (bNumber && count > 0) {
        QTemporaryDir work;
        return runSyntheticSet(count, arguments.size() > 2 ? arguments.at(2) : work.path(), threads);
    }
    QTextStream(stderr) << "usage: velumo-bench-duplicates --labelled PHOTO_FOLDER [WORK_FOLDER]\n"
                           "       velumo-bench-duplicates N [WORK_FOLDER]\n";
    return 2;
}
