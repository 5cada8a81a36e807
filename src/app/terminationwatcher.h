#ifndef VELUMO_APP_TERMINATIONWATCHER_H
#define VELUMO_APP_TERMINATIONWATCHER_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into the signal terminationRequested() in the GUI
// thread, so that `kill` or Ctrl+C in a terminal closes the main window in
// order (settings written, viewers closed) instead of killing the process.
// The handler only writes one byte to a socket pair; a notifier reads it in
// the event loop. Only one watcher is active per process: while one exists,
// further ones stay inactive. Destroying the active watcher restores the
// default handlers.
class terminationWatcher : public QObject
{
    Q_OBJECT

public:
    explicit terminationWatcher(QObject *parent = nullptr);
    ~terminationWatcher() override;

signals:
    void terminationRequested();

private slots:
    void readSignal();

private:
    QSocketNotifier *notifier = nullptr;
};

#endif
