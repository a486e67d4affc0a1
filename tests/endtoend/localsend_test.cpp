// Windows and LocalSend: one window sends to another's LocalSend server on loopback, as to
// any LocalSend device.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "common/localsendname.h"
#include "common/outcometext.h"
#include "copies.h"
#include "discovery/serviceannouncer.h"
#include "localsend/discovery.h"
#include "localsend/server.h"
#include "shell/addresschooser.h"
#include "shell/formruvo.h"

namespace {

using Kind = ScriptedUserDialogs::Kind;

// A receiving window that serves LocalSend with a PIN, and a file to send it.
class LocalSendWindows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.w().Receiving()->localSendListening());
        localsend::Server* server = receiver.w().Receiving()->localSendServer();
        server->receiver().setPin(QStringLiteral("4321"));
        address = QStringLiteral("localsend://127.0.0.1:%1").arg(server->serverPort());
        bytes = patternBytes(6 << 20, 7);
        path = source.filePath(QStringLiteral("informe.pdf"));
        writeFile(path, bytes);
    }

    Copy receiver{0, false, true};
    Copy sender{0, false, true};
    QTemporaryDir source;
    QString address, path;
    QByteArray bytes;
};

// Asked for a PIN, the window asks its user, and after a wrong one again; with the right one
// the file goes. LocalSend cannot pause: "Pausa" stays off while the file goes.
TEST_F(LocalSendWindows, AWindowSendsToALocalSendDeviceWithThePinItAsksFor) {
    TFormruvo& w = sender.w();
    int blocks = 0;
    bool pauseOffered = false;
    QObject::connect(w.Sending(), &SendingSession::blockRequested, [&] {
        ++blocks;
        pauseOffered = pauseOffered || w.PausarEnvio->isEnabled();
    });
    sender.send(path, address);
    // The boxes come later, from the event loop.
    sender.dialogs.queueText(QStringLiteral("1111"));
    sender.dialogs.queueText(QStringLiteral(" 4321 "));

    ASSERT_TRUE(receiver.acceptOffer());
    EXPECT_EQ(receiver.w().DireccionRecibida->text(),
              localSendName(ServiceAnnouncer::defaultName(), QStringLiteral("Ruvo"),
                            QStringLiteral("127.0.0.1")));
    const QString sent = outcomeText(Outcome::Sent, Side::Sending);
    ASSERT_TRUE(waitUntil([&] { return sender.panel(1) == sent; }, 20000))
        << sender.panel(1).toStdString();
    EXPECT_EQ(readFile(receiver.receiveFolder() + QStringLiteral("informe.pdf")), bytes);
    EXPECT_EQ(sender.dialogs.texts(Kind::Text),
              (QStringList{QStringLiteral("El receptor pide un PIN. Indique el PIN:"),
                           QStringLiteral("PIN incorrecto. Indique el PIN:")}));
    EXPECT_TRUE(sender.dialogs.failures().isEmpty());
    EXPECT_GT(blocks, 0);
    EXPECT_FALSE(pauseOffered);
    EXPECT_EQ(w.Enviar->text(), QStringLiteral("Enviar"));
    EXPECT_EQ(w.Direcciones->recent().value(0), address);
}

// A device found on the network must show the certificate it announced: another one stops
// the send before anything goes, and the user may send all the same. Cancel on the PIN box
// leaves the device's words in the status bar. A text is not for LocalSend: nothing starts.
TEST_F(LocalSendWindows, AnotherCertificateNoPinOrATextStopTheSendWithAWord) {
    TFormruvo& w = sender.w();
    localsend::DeviceInfo self;
    self.alias = QStringLiteral("ana@portatil");
    self.fingerprint = QStringLiteral("SELF");
    localsend::Discovery found(self, nullptr);
    localsend::DeviceInfo device = receiver.w().Receiving()->localSendServer()->receiver().device();
    device.fingerprint = QString(64, u'0');
    found.addRegistered(device, QHostAddress(QHostAddress::LocalHost));
    w.Direcciones->setLocalSendDiscovery(&found);
    ASSERT_EQ(w.Direcciones->localSendFingerprint(address), device.fingerprint);

    bool pinAnswered = false;
    sender.dialogs.onAsk = [&](const ScriptedUserDialogs::Asked& asked) {
        pinAnswered = pinAnswered || asked.kind == Kind::Text;
    };
    sender.send(path, address);
    sender.dialogs.queueYesNo(true);
    sender.dialogs.queueText(QString());
    ASSERT_TRUE(waitUntil([&] { return pinAnswered; }, 20000));
    const QStringList questions = sender.dialogs.texts(Kind::YesNo);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].endsWith(QStringLiteral("¿Enviar de todos modos?")))
        << questions[0].toStdString();
    EXPECT_EQ(sender.panel(1), outcomeText(Outcome::PinRequired, Side::Sending));
    EXPECT_EQ(w.Sending()->state(), SendingSession::State::Idle);
    EXPECT_FALSE(receiver.w().Recibir->isEnabled());

    ASSERT_TRUE(w.Sending()->chooseText(QStringLiteral("hola")));
    w.EnviarClick();
    EXPECT_EQ(sender.panel(1), QStringLiteral("LocalSend no recibe textos."));
    EXPECT_EQ(w.Sending()->state(), SendingSession::State::Idle);
    EXPECT_EQ(w.Enviar->text(), QStringLiteral("Enviar"));
    EXPECT_TRUE(sender.dialogs.failures().isEmpty());
}

}  // namespace
