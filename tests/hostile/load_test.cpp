// Load on a receiving copy: while a transfer between two copies (separate processes) is
// served, held by the sender's pause so that it is still served when the last peer comes,
// 200 more peers connect and go: some stay silent, some send garbage, some
// offer files, some drop the connection at once. The listen queue holds 5, so many connects
// wait for a SYN retry; the timeouts allow for that and stay bounded. The transfer ends
// byte-identical, every extra peer is told "o" and closed, and the copy holds as many file
// descriptors afterwards as before.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "harnessprocess.h"
#include "hostilesupport.h"
#include "peerstorm.h"

namespace {

constexpr int kPeers = 200;
// 200 connects a second; bursts beyond the listen queue of 5 wait for SYN retries.
constexpr int kBurst = 10;
constexpr int kSpacingMs = 5;
constexpr int kPeerTimeoutMs = 15000;

TEST(Load, TransferSurvivesAStormOfPeersWithoutLeakingDescriptors) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("recv")));
    const qint64 size = 16 << 20;
    const QString source = root.filePath(QStringLiteral("load.bin"));
    const QString received = root.filePath(QStringLiteral("recv/load.bin"));
    ASSERT_TRUE(writePatternFile(source, size, 3));

    // The transfer's own offer is accepted by a command, so that no storm peer's offer is
    // ever accepted.
    HarnessProcess receiver(QStringLiteral("receiver"));
    ASSERT_TRUE(
        receiver.start({QStringLiteral("--listen-port"), QStringLiteral("0"),
                        QStringLiteral("--folder"), root.filePath(QStringLiteral("recv")) + u'/'}))
        << receiver.transcript().toStdString();
    ASSERT_FALSE(receiver.status().empty());
    const QStringList descriptorsBefore = receiver.openDescriptors();
    ASSERT_FALSE(descriptorsBefore.isEmpty());

    HarnessProcess sender(QStringLiteral("sender"));
    ASSERT_TRUE(sender.start({QStringLiteral("--listen-port"), QStringLiteral("0"),
                              QStringLiteral("--connect-port"), QString::number(receiver.port()),
                              QStringLiteral("--folder"), root.path() + u'/',
                              QStringLiteral("--send"), source}))
        << sender.transcript().toStdString();
    ASSERT_GE(receiver.waitForLine(QStringLiteral("offer load.bin %1").arg(size), 30000), 0)
        << receiver.transcript().toStdString();
    receiver.command(QStringLiteral("click Recibir"));
    ASSERT_TRUE(waitUntil([&] { return fileSize(received) > 0; }, 30000));
    // The sender pauses: the transfer stays served (a peer coming now must be told "o") for
    // however long the storm takes on this machine, and resumes afterwards.
    sender.command(QStringLiteral("click PausarEnvio"));
    ASSERT_TRUE(receiver.waitForStatus(
        [](const HarnessProcess::Status& s) {
            return s.at(QStringLiteral("pausarRecepcionEnabled")) == QStringLiteral("0");
        },
        30000))
        << receiver.transcript().toStdString();

    // The storm, while this thread also reads the copies' output between its polls.
    const qint64 dropsBefore = listenDrops();
    PeerStorm storm(receiver.port(), kPeers, kBurst, kSpacingMs, kPeerTimeoutMs);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(storm.run(60000, [&] { QCoreApplication::processEvents(); }));
    const qint64 stormMs = clock.elapsed();
    const qint64 drops = listenDrops() - dropsBefore;
    // Held by the pause, the transfer was served from the first peer to the last.
    const qint64 heldAt = fileSize(received);
    EXPECT_LT(heldAt, size);
    EXPECT_EQ(receiver.status().at(QStringLiteral("served")), QStringLiteral("1"));
    sender.command(QStringLiteral("click PausarEnvio"));
    const std::string timing = "storm " + std::to_string(stormMs) + " ms";

    // Every peer the copy came to know was told "o" and closed. Only a silent peer whose
    // handshake the kernel dropped at the full listen queue may be unknown to the copy: it
    // thinks it is connected, but sends nothing that would tell the copy about it.
    int stranded = 0;
    for (int n = 0; n < kPeers; ++n) {
        const PeerStorm::Result& r = storm.results()[static_cast<size_t>(n)];
        SCOPED_TRACE(std::to_string(n) + "; " + timing);
        EXPECT_TRUE(r.connected);
        if (r.behaviour == PeerStorm::Behaviour::Drops) {
            continue;
        }
        if (r.behaviour == PeerStorm::Behaviour::Silent && r.timedOut && r.received.isEmpty()) {
            ++stranded;
            continue;
        }
        EXPECT_EQ(r.received, QByteArray("o"));
        EXPECT_TRUE(r.closedByCopy);
    }
    EXPECT_LE(stranded, std::max<qint64>(drops, 0))
        << "silent peers got no answer although the listen queue never overflowed";

    EXPECT_GE(receiver.waitForLine(QStringLiteral("panel1 Recibido!"), 240000), 0)
        << receiver.transcript().toStdString() << sender.transcript().toStdString();
    EXPECT_GE(sender.waitForLine(QStringLiteral("panel1 Enviado!"), 30000), 0)
        << sender.transcript().toStdString();
    EXPECT_EQ(sha256OfFile(received), sha256OfFile(source));
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("recv"))).entryList(QDir::Files),
              QStringList{QStringLiteral("load.bin")});

    // Every connection is gone, and with it every descriptor it held.
    QStringList descriptorsAfter;
    EXPECT_TRUE(waitUntil(
        [&] {
            descriptorsAfter = receiver.openDescriptors();
            return descriptorsAfter.size() == descriptorsBefore.size();
        },
        15000))
        << "before: " << descriptorsBefore.join(u' ').toStdString()
        << "\nafter: " << descriptorsAfter.join(u' ').toStdString();
    const HarnessProcess::Status status = receiver.status();
    EXPECT_EQ(status.at(QStringLiteral("listening")), QStringLiteral("1"));
    EXPECT_EQ(status.at(QStringLiteral("connections")), QStringLiteral("0"));
    std::printf(
        "storm of %d peers: %lld ms, %lld dropped at the listen queue, %d silent "
        "peers never known to the copy; transfer of %lld MiB held by a pause meanwhile\n",
        kPeers, static_cast<long long>(stormMs), static_cast<long long>(drops), stranded,
        static_cast<long long>(size >> 20));

    EXPECT_TRUE(sender.stop()) << sender.transcript().toStdString();
    EXPECT_TRUE(receiver.stop()) << receiver.transcript().toStdString();
}

}  // namespace
