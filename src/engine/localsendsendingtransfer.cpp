/*
 * Adapts a localsend::Sender to the Transfer interface. The constructor relays the sender's
 * signals as Transfer signals, and start() hands the sender the file list. When the sender ends,
 * senderEnded stores its detail text and maps its End value to an Outcome before emitting ended.
 * Because of that order, detail() is already set inside any ended handler.
 */
#include "engine/localsendsendingtransfer.h"

LocalSendSendingTransfer::LocalSendSendingTransfer(std::vector<localsend::Sender::File> files,
                                                   bool perFile, const localsend::DeviceInfo& self,
                                                   const Identity* identity, QObject* parent)
    : Transfer(parent), m_sender(self, identity), m_files(std::move(files)), m_perFile(perFile) {
    connect(&m_sender, &localsend::Sender::reached, this, &Transfer::connected);
    // Acceptance is reported as started with offset 0 (no resumed offset is reported for this
    // carrier), followed at once by flowing.
    connect(&m_sender, &localsend::Sender::accepted, this, [this] {
        emit started(0);
        emit flowing();
    });
    connect(&m_sender, &localsend::Sender::progress, this, [this](qint64 done, qint64 total) {
        emit progress(done, total);
        emit activity();
    });
    // Per-file signals are wired only for an offer of several entries. The index is the sender's
    // position in its list, and that list is m_files in the same order.
    if (m_perFile) {
        connect(&m_sender, &localsend::Sender::fileStarted, this, [this](int index) {
            // m_files is the list handed to the sender in start(), so the index picks the same
            // entry the sender means.
            const auto& file = m_files[std::size_t(index)];
            emit fileStarted(file.name, file.size);
        });
        connect(&m_sender, &localsend::Sender::fileSent, this, [this](int index) {
            emit fileEnded(m_files[std::size_t(index)].name, FileVerdict::Arrived);
        });
        connect(&m_sender, &localsend::Sender::fileNotWanted, this, [this](int index) {
            emit fileEnded(m_files[std::size_t(index)].name, FileVerdict::NotWanted);
        });
    }
    connect(&m_sender, &localsend::Sender::ended, this, &LocalSendSendingTransfer::senderEnded);
}

void LocalSendSendingTransfer::start(const QString& host, quint16 port, const QString& pin,
                                     const QString& knownFingerprint) {
    m_sender.start(host, port, m_files, pin, knownFingerprint);
}

void LocalSendSendingTransfer::cancel() {
    m_sender.cancel();  // ends through senderEnded
}

void LocalSendSendingTransfer::senderEnded(localsend::Sender::End end, const QString& detail) {
    using End = localsend::Sender::End;
    m_detail = detail;
    // The outcome starts as ConnectionError, so an End value missing from the switch still ends
    // the transfer as an error.
    Outcome outcome = Outcome::ConnectionError;
    switch (end) {
        case End::Sent:
            outcome = Outcome::Sent;
            break;
        case End::NothingToSend:
            outcome = Outcome::NothingNeeded;
            break;
        case End::Partial:
            outcome = Outcome::Incomplete;
            break;
        case End::PinRequired:
            outcome = Outcome::PinRequired;
            break;
        case End::WrongPin:
            outcome = Outcome::WrongPin;
            break;
        case End::Declined:
            outcome = Outcome::Declined;
            break;
        case End::Busy:
            outcome = Outcome::Busy;
            break;
        case End::TooManyTries:
            outcome = Outcome::TooManyTries;
            break;
        case End::Refused:
            outcome = Outcome::Refused;
            break;
        case End::FingerprintChanged:
            outcome = Outcome::IdentityChanged;
            break;
        case End::ConnectionError:
            outcome = Outcome::ConnectionError;
            break;
        case End::CannotRead:
            outcome = Outcome::CannotRead;
            break;
        case End::Cancelled:
            outcome = Outcome::Cancelled;
            break;
        case End::CancelledByPeer:
            outcome = Outcome::CancelledByPeer;
            break;
    }
    emit ended(outcome);
}
