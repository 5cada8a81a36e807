#ifndef VELUMO_APP_APPLICATIONSETUP_H
#define VELUMO_APP_APPLICATIONSETUP_H

#include <QString>

class QLocale;
class QProcessEnvironment;
class QTranslator;

// The start-up steps that run before any window exists. GUI thread only.
class applicationSetup
{
public:
    // Empty when the toolkit can reach a display with this environment (or is
    // told which platform to use); otherwise the one line to print before
    // exiting, because the GUI application would abort without one.
    static QString missingDisplayMessage(const QProcessEnvironment &environment);

    // Organisation and application name; together they select the settings store.
    static void setIdentity();

    // Plug-ins are looked up beside the executable first, then in the toolkit's
    // own installed folder; nothing from the environment is added.
    static void setPluginPath(const QString &executableDir);

    // Lifts the toolkit's decode limit so that photos above ~33 megapixels open.
    static void raiseImageAllocationLimit();

    // Loads the translation when exactly one regular "*.qm" file lies in dir.
    // Returns true when a translation was loaded into translator.
    static bool loadTranslation(QTranslator &translator, const QString &dir);

    // Where an installed program finds the translations it ships
    // (<prefix>/share/velumo/translations beside <prefix>/bin).
    static QString installedTranslationsDir(const QString &executableDir);
    // Loads velumo_<language>.qm from dir for the locale's languages, the
    // most specific first (de_AT, then de). Returns true when one was loaded.
    static bool loadInstalledTranslation(QTranslator &translator, const QString &dir,
                                         const QLocale &locale);
};

#endif
