#pragma once

#include <QString>

#include <vector>

#include "engine/transfer.h"
#include "localsend/sender.h"

// A LocalSend device as a carrier of the sending role: the files go out by prepare-upload
// and uploads (HTTPS with this copy's identity when the device speaks it, plain HTTP when it
// speaks only that), and the device's answers become the role's outcomes. LocalSend has no
// pause: "Pausa" and "Reanudar" do nothing here.
class LocalSendSendingTransfer : public Transfer {
    Q_OBJECT

public:
    // `files` in the order offered; `perFile` reports each file's start and end (an offer
    // of several files or a folder). `identity` may be null: then HTTP only works.
    LocalSendSendingTransfer(std::vector<localsend::Sender::File> files, bool perFile,
                             const localsend::DeviceInfo& self, const Identity* identity,
                             QObject* parent = nullptr);

    Carrier carrier() const override { return Carrier::LocalSend; }
    // `knownFingerprint`, when not empty, is the certificate the device must show.
    void start(const QString& host, quint16 port, const QString& pin,
               const QString& knownFingerprint);

    // Once connected(): whether the link is HTTPS, the device's certificate, its alias.
    bool secure() const { return m_sender.secure(); }
    const QString& receiverFingerprint() const { return m_sender.receiverFingerprint(); }
    const QString& seenFingerprint() const { return m_sender.seenFingerprint(); }
    const QString& receiverAlias() const { return m_sender.receiverAlias(); }
    // After ended(): the status of a Refused offer, the file of a CannotRead.
    const QString& detail() const { return m_detail; }

    void accept(const QString&) override {}
    void decline() override {}
    void pause() override {}
    void resume() override {}
    void cancel() override;

private:
    void senderEnded(localsend::Sender::End end, const QString& detail);

    localsend::Sender m_sender;
    std::vector<localsend::Sender::File> m_files;
    bool m_perFile;
    QString m_detail;
};
