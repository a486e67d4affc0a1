/*
 * Maps each Outcome to a fixed lowercase token that serves as the kind of an outcome event, so a
 * script reading the JSON can test a stable word rather than the message for people.
 */
#include "cli/outcomekind.h"

// Several tokens differ from the enumerator names: PeerLeft becomes disconnected, ConnectionError
// becomes connection, and NothingNeeded becomes nothing-to-send.
QString outcomeKind(Outcome outcome) {
    switch (outcome) {
        case Outcome::PeerLeft:
            return QStringLiteral("disconnected");
        case Outcome::Declined:
            return QStringLiteral("declined");
        case Outcome::CancelledByPeer:
            return QStringLiteral("cancelled-by-peer");
        case Outcome::Sent:
            return QStringLiteral("sent");
        case Outcome::Received:
            return QStringLiteral("received");
        case Outcome::Busy:
            return QStringLiteral("busy");
        case Outcome::ConnectionError:
            return QStringLiteral("connection");
        case Outcome::Cancelled:
            return QStringLiteral("cancelled");
        case Outcome::BadAddress:
            return QStringLiteral("bad-address");
        case Outcome::CannotOpen:
            return QStringLiteral("cannot-open");
        case Outcome::CannotRead:
            return QStringLiteral("cannot-read");
        case Outcome::CannotWrite:
            return QStringLiteral("cannot-write");
        case Outcome::BadName:
            return QStringLiteral("bad-name");
        case Outcome::PartialDiffers:
            return QStringLiteral("partial-differs");
        case Outcome::Corrupted:
            return QStringLiteral("corrupted");
        case Outcome::IdentityChanged:
            return QStringLiteral("identity-changed");
        case Outcome::LaneUnanswered:
            return QStringLiteral("lane-unanswered");
        case Outcome::Incomplete:
            return QStringLiteral("incomplete");
        case Outcome::NeedsLane:
            return QStringLiteral("needs-lane");
        case Outcome::NothingNeeded:
            return QStringLiteral("nothing-to-send");
        case Outcome::PinRequired:
            return QStringLiteral("pin-required");
        case Outcome::WrongPin:
            return QStringLiteral("wrong-pin");
        case Outcome::TooManyTries:
            return QStringLiteral("too-many-tries");
        case Outcome::Refused:
            return QStringLiteral("refused");
    }
    // Reached only for a value outside the listed enumerators, which gets the generic error token.
    return QStringLiteral("error");
}
