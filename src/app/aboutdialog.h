#ifndef VELUMO_APP_ABOUTDIALOG_H
#define VELUMO_APP_ABOUTDIALOG_H

#include <QDialog>

// Fixed-size, window-modal box with the about picture and a Close button.
// Closing only hides it; it lives until its parent is destroyed.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;
};

#endif
