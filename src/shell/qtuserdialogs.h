/*
 * Declares the Qt implementation of UserDialogs. Methods without "Later" block until the user
 * answers and return the result. The "Later" ones return at once and report through the callback
 * they are given.
 */
#pragma once

#include "shell/userdialogs.h"

// The real boxes: QMessageBox without icon and QFileDialog.
class QtUserDialogs : public UserDialogs {
public:
    bool askYesNo(QWidget* parent, const QString& text) override;
    void showMessage(QWidget* parent, const QString& text) override;
    // Destroying standing withdraws the question without calling answered; with a null standing
    // the question can only be answered by the user.
    void askYesNoLater(QWidget* parent, const QString& text, QObject* standing,
                       std::function<void(bool yes)> answered) override;
    void showMessageLater(QWidget* parent, const QString& text,
                          std::function<void()> closed) override;
    void askTextLater(QWidget* parent, const QString& text,
                      std::function<void(bool ok, const QString& typed)> answered) override;
    void showError(QWidget* parent, const QString& text) override;
    QString chooseOpenFile(QWidget* parent, const QString& initialDir) override;
    QStringList chooseOpenFiles(QWidget* parent, const QString& initialDir) override;
    void showTextLater(QWidget* parent, const QString& text, std::function<void()> closed) override;
    QString chooseFolder(QWidget* parent, const QString& start) override;
};
