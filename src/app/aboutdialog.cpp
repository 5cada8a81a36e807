/*
 * Puts a picture from the application's resources and a Close button at fixed coordinates, all in
 * the constructor; both widgets are children of the dialog, so Qt deletes them together with it.
 */
#include "app/aboutdialog.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("About Velumo"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(572, 380);

    // No layout: both children keep their fixed geometry.
    auto *picture = new QLabel(this);
    picture->setGeometry(0, 0, 616, 345);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    picture->setPixmap(QPixmap(QStringLiteral(":/about2")));

    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setGeometry(488, 350, 80, 25);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
}

AboutDialog::~AboutDialog() = default;
