#ifndef VELUMO_APP_VELUMOMAINWINDOW_H
#define VELUMO_APP_VELUMOMAINWINDOW_H

#include <QMainWindow>

class velumoMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit velumoMainWindow(QWidget *parent = nullptr);
};

#endif
