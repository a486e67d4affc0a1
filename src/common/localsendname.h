#pragma once

#include <QString>

// A LocalSend sender as both views name it: the alias it gives, the device model when it
// says one, and its address, "Pixel 7 (Android, 192.168.1.9, LocalSend)".
QString localSendName(const QString& alias, const QString& model, const QString& address);
