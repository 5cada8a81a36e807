#ifndef VELUMO_TESTS_METADATAFIXTURES_H
#define VELUMO_TESTS_METADATAFIXTURES_H

// Shared by the metadata and Info tests: reading (name, value) rows, and
// running the tools (exiftool, the encoders) that write their fixtures.

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace metadataFixtures {

using fieldList = QList<QPair<QString, QString>>;

// The value of the row called name; empty when there is none.
inline QString fieldValue(const fieldList &fields, const QString &name)
{
    for (const auto &field : fields)
        if (field.first == name)
            return field.second;
    return QString();
}

// True when the program ran to its end and exited with 0.
inline bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace metadataFixtures

#endif
