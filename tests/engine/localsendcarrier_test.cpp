// Sending to a LocalSend device through the sending role, against this program's own
// LocalSend receiver on loopback: what arrives, and how each answer of the device ends the
// send.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "localsend/server.h"
#include "rolefixtures.h"

namespace {

// A receiving service that also serves LocalSend on a port of the system's choosing.
struct LocalSendReceiver : Receiver {
    // An empty PIN is what every case that is not about PINs uses. Port 0 lets the system pick the
    // LocalSend port.
    explicit LocalSendReceiver(const QString& pin = QString()) {
        service.setLocalSendDevice(QStringLiteral("Receptor"), QStringLiteral("desktop"), pin);
        service.setLocalSendEnabled(true, 0);
    }
    // The LocalSend server's own port, which is separate from port().
    QString address() const {
        return QStringLiteral("localsend://127.0.0.1:%1")
            .arg(service.localSendServer()->serverPort());
    }
};

// A folder with a nested folder inside it, plus one loose file. paths() offers the folder and the
// loose file, so the sender must walk the folder itself.
struct Files {
    Files() {
        QDir(dir.path()).mkpath(QStringLiteral("album/sub"));
        writeFile(dir.filePath(QStringLiteral("album/uno.bin")), patternBytes(300 * 1024, 1));
        writeFile(dir.filePath(QStringLiteral("album/sub/dos.txt")), QByteArray("dos"));
        writeFile(dir.filePath(QStringLiteral("suelto.bin")), patternBytes(70000, 2));
    }
    QStringList paths() const {
        return {dir.filePath(QStringLiteral("album")), dir.filePath(QStringLiteral("suelto.bin"))};
    }
    QTemporaryDir dir;
};

TEST(LocalSendCarrier, FilesAndAFolderArriveWholeEachReported) {
    LocalSendReceiver receiver;
    ASSERT_TRUE(receiver.service.localSendListening());
    Files files;
    Sender sender(receiver.port());
    QStringList started;
    QList<FileVerdict> verdicts;
    QObject::connect(&sender.session, &SendingSession::fileStarted,
                     [&](const QString& path, qint64) { started.append(path); });
    QObject::connect(&sender.session, &SendingSession::fileEnded,
                     [&](const QString&, FileVerdict verdict) { verdicts.append(verdict); });
    ASSERT_TRUE(sender.session.chooseFiles(files.paths()));
    sender.session.start(receiver.address());
    // Waits for both sides to end, since the sender's end alone does not show that the receiver
    // finished writing.
    ASSERT_TRUE(waitUntil([&] { return !sender.ended.isEmpty() && !receiver.ended.isEmpty(); }));
    EXPECT_EQ(sender.ended, QList<Outcome>{Outcome::Sent});
    EXPECT_EQ(receiver.ended, QList<Outcome>{Outcome::Received});
    for (const char* name : {"album/uno.bin", "album/sub/dos.txt", "suelto.bin"}) {
        EXPECT_EQ(readFile(receiver.folder() + QLatin1String(name)),
                  readFile(files.dir.filePath(QLatin1String(name))))
            << name;
    }
    // Sorted because files may start in any order. Files from the folder keep the "album/" prefix
    // of the chosen folder.
    started.sort();
    EXPECT_EQ(started,
              (QStringList{QStringLiteral("album/sub/dos.txt"), QStringLiteral("album/uno.bin"),
                           QStringLiteral("suelto.bin")}));
    // One Arrived verdict for each of the three files.
    EXPECT_EQ(verdicts, QList<FileVerdict>(3, FileVerdict::Arrived));
    // Over HTTPS, the certificate seen is the receiver's own.
    EXPECT_TRUE(sender.session.localSendLink().secure);
    EXPECT_EQ(sender.session.localSendLink().fingerprint,
              receiver.service.localSendServer()->fingerprint());
    EXPECT_EQ(sender.session.localSendLink().alias, QStringLiteral("Receptor"));
}

// Each answer a device can give, and what the sending user would do, as an outcome; a send
// that ends before the device accepted leaves nothing in its folder.
TEST(LocalSendCarrier, EveryAnswerEndsTheSendAsItShould) {
    enum class Act {
        Decline,
        NoPin,
        WrongPin,
        RightPin,
        WrongCertificate,
        Text,
        Cancel,
        ReceiverCancels
    };
    struct Case {
        const char* what;
        Act act;
        Outcome senderEnd;
        // offered tells whether the receiving side saw the offer at all. arrived tells whether
        // suelto.bin ended up in its folder.
        bool offered;  // the receiving user saw the offer
        bool arrived;
    };
    const Case cases[] = {
        {"declined", Act::Decline, Outcome::Declined, true, false},
        {"no PIN", Act::NoPin, Outcome::PinRequired, false, false},
        {"wrong PIN", Act::WrongPin, Outcome::WrongPin, false, false},
        {"right PIN", Act::RightPin, Outcome::Sent, true, true},
        {"another certificate", Act::WrongCertificate, Outcome::IdentityChanged, false, false},
        {"a text", Act::Text, Outcome::NeedsLane, false, false},
        {"sender cancels", Act::Cancel, Outcome::Cancelled, true, false},
        {"receiver cancels", Act::ReceiverCancels, Outcome::CancelledByPeer, true, false},
    };
    Files files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the three PIN acts give the receiver PIN 4321. NoPin sends none, and WrongPin sends
        // "1111".
        const bool pinned = c.act == Act::NoPin || c.act == Act::WrongPin || c.act == Act::RightPin;
        LocalSendReceiver receiver(pinned ? QStringLiteral("4321") : QString());
        ASSERT_TRUE(receiver.service.localSendListening());
        Sender sender(receiver.port());
        if (c.act == Act::Decline) {
            // With automatic acceptance off, the offer stays open until the handler declines it.
            receiver.acceptOffers = false;
            QObject::connect(&receiver.service, &ReceivingService::offerArrived,
                             [&] { receiver.service.decline(); });
        }
        if (c.act == Act::Cancel) {
            receiver.acceptOffers = false;  // the offer waits: the sender cancels meanwhile
            QObject::connect(&receiver.service, &ReceivingService::offerArrived,
                             [&] { sender.session.cancel(); });
        }
        if (c.act == Act::ReceiverCancels) {
            // Cancels at the first progress report that shows bytes, so the cancel falls in the
            // middle of the transfer.
            QObject::connect(&receiver.service, &ReceivingService::progress,
                             [&](const TransferProgress& p) {
                                 if (p.bytesDone > 0) {
                                     receiver.service.cancel();
                                 }
                             });
        }
        if (c.act == Act::WrongPin || c.act == Act::RightPin) {
            sender.session.setLocalSendPin(c.act == Act::RightPin ? QStringLiteral("4321")
                                                                  : QStringLiteral("1111"));
        }
        if (c.act == Act::WrongCertificate) {
            // The session is told to expect a fixed fingerprint. The case expects IdentityChanged,
            // with identityChange().now showing the receiver's real fingerprint.
            sender.session.setLocalSendFingerprint(QString(64, QLatin1Char('A')));
        }
        if (c.act == Act::Text) {
            ASSERT_TRUE(sender.session.chooseText(QStringLiteral("hola")));
        } else {
            ASSERT_TRUE(sender.session.chooseFiles(files.paths()));
        }
        sender.session.start(receiver.address());
        ASSERT_TRUE(waitUntil([&] { return !sender.ended.isEmpty(); }));
        EXPECT_EQ(sender.ended, QList<Outcome>{c.senderEnd});
        EXPECT_EQ(!receiver.offers.isEmpty(), c.offered);
        // Only suelto.bin is checked. If it is absent, the files after acceptance did not all get
        // written.
        EXPECT_EQ(QFile::exists(receiver.folder() + QStringLiteral("suelto.bin")), c.arrived);
        if (c.act == Act::WrongCertificate) {
            EXPECT_EQ(sender.session.identityChange().now,
                      receiver.service.localSendServer()->fingerprint());
        }
        // The PIN and the certificate were for that send only.
        if (c.act == Act::RightPin) {
            // Cleared so the second send's end can be waited on by itself. No PIN is set again
            // before that send.
            sender.ended.clear();
            sender.session.start(receiver.address());
            ASSERT_TRUE(waitUntil([&] { return !sender.ended.isEmpty(); }));
            EXPECT_EQ(sender.ended, QList<Outcome>{Outcome::PinRequired});
        }
    }
    // After the loop, an address with nothing after the scheme must end the send as BadAddress
    // before any receiver is reached.
    Sender sender(1);
    ASSERT_TRUE(sender.session.chooseFiles(files.paths()));
    sender.session.start(QStringLiteral("localsend://"));
    ASSERT_TRUE(waitUntil([&] { return !sender.ended.isEmpty(); }));
    EXPECT_EQ(sender.ended, QList<Outcome>{Outcome::BadAddress});
}

}  // namespace
