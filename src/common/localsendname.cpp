/*
 * Builds a sender's display name; an empty model drops its segment and its comma.
 */
#include "common/localsendname.h"

QString localSendName(const QString& alias, const QString& model, const QString& address) {
    return QStringLiteral("%1 (%2%3, LocalSend)")
        .arg(alias, model.isEmpty() ? QString() : model + QStringLiteral(", "), address);
}
