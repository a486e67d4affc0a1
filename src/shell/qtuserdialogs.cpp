/*
 * Implements the user's boxes with Qt, each titled with appTitle(). The plain methods and the file
 * choosers run a nested event loop and return the answer once the box closes. The "Later" methods
 * open a window-modal box, return at once and report through a callback tied to the box's finished
 * signal, and the box deletes itself once closed. askYesNoLater can also be withdrawn: destroying
 * its standing object rejects the box and skips the callback, which is how the pairing and
 * receiving questions close unanswered.
 */
#include "shell/qtuserdialogs.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "shell/apptitle.h"

namespace {

// The box lives on the stack, so it is gone on return; exec() blocks in a nested event loop and
// its result is the pressed standard button.
QMessageBox::StandardButton runBox(QWidget* parent, const QString& text,
                                   QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::NoIcon, appTitle(), text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// A box that opens window modal and deletes itself once answered.
QMessageBox* openBox(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                     QMessageBox::StandardButton defaultButton) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, appTitle(), text, buttons, parent);
    box->setDefaultButton(defaultButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace

// Yes is the default button, so Enter answers yes; any other way of closing returns false.
bool QtUserDialogs::askYesNo(QWidget* parent, const QString& text) {
    return runBox(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void QtUserDialogs::showMessage(QWidget* parent, const QString& text) {
    runBox(parent, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtUserDialogs::askYesNoLater(QWidget* parent, const QString& text, QObject* standing,
                                  std::function<void(bool yes)> answered) {
    QMessageBox* box = openBox(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Shared by both lambdas below; when the standing object is destroyed it is set before
    // reject(), whose finished signal would otherwise report a "No" the user never gave.
    auto withdrawn = std::make_shared<bool>(false);
    // The box is the connection context, so the handler goes away with the box.
    QObject::connect(
        box, &QDialog::finished, box, [box, withdrawn, answered = std::move(answered)] {
            if (!*withdrawn) {
                answered(box->standardButton(box->clickedButton()) == QMessageBox::Yes);
            }
        });
    if (standing != nullptr) {
        // Tied to the box too: once the box is answered and deleted, destroying standing later
        // does nothing.
        QObject::connect(standing, &QObject::destroyed, box, [box, withdrawn] {
            *withdrawn = true;
            box->reject();  // closed, and deleted with it
        });
    }
    // open() returns at once; the answer comes only through finished.
    box->open();
}

void QtUserDialogs::showMessageLater(QWidget* parent, const QString& text,
                                     std::function<void()> closed) {
    QMessageBox* box = openBox(parent, text, QMessageBox::Ok, QMessageBox::Ok);
    // The callback runs however the box is closed, with no result passed on.
    QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] { closed(); });
    box->open();
}

void QtUserDialogs::askTextLater(QWidget* parent, const QString& text,
                                 std::function<void(bool ok, const QString& typed)> answered) {
    auto* box = new QInputDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(appTitle());
    box->setInputMode(QInputDialog::TextInput);
    box->setLabelText(text);
    QObject::connect(box, &QDialog::finished, box,
                     [box, answered = std::move(answered)](int result) {
                         // Called on cancel too, with ok false; the text is read here, before the
                         // self-deleting dialog is gone.
                         answered(result == QDialog::Accepted, box->textValue());
                     });
    box->open();
}

// Looks exactly like showMessage: the same box with only OK.
void QtUserDialogs::showError(QWidget* parent, const QString& text) {
    runBox(parent, text, QMessageBox::Ok, QMessageBox::Ok);
}

// An empty string means the user cancelled.
QString QtUserDialogs::chooseOpenFile(QWidget* parent, const QString& initialDir) {
    return QFileDialog::getOpenFileName(parent, QString(), initialDir);
}

QStringList QtUserDialogs::chooseOpenFiles(QWidget* parent, const QString& initialDir) {
    return QFileDialog::getOpenFileNames(parent, QString(), initialDir);
}

void QtUserDialogs::showTextLater(QWidget* parent, const QString& text,
                                  std::function<void()> closed) {
    // The text in a box of its own: selectable, scrolled when long, and copied whole with
    // "Copiar" (the box stays open for another look).
    auto* box = new QDialog(parent);
    // The layout and every widget below are children of the box, so they are deleted with it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(appTitle());
    box->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(QStringLiteral("Texto recibido:"), box));
    auto* shown = new QPlainTextEdit(text, box);
    shown->setReadOnly(true);
    shown->setAccessibleName(QStringLiteral("Texto recibido"));
    layout->addWidget(shown);
    auto* buttons = new QDialogButtonBox(box);
    QPushButton* copy = buttons->addButton(QStringLiteral("Copiar"), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    // The lambda holds its own copy of the text, so the clipboard gets the full text however the
    // field scrolls.
    QObject::connect(copy, &QPushButton::clicked, box,
                     [text] { QGuiApplication::clipboard()->setText(text); });
    // Only "Cerrar" closes the box; "Copiar" has the action role and leaves it open.
    QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)] { closed(); });
    box->resize(360, 200);
    box->open();
}

QString QtUserDialogs::chooseFolder(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Directory"), start);
}
