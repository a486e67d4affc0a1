#include "shell/addresschooser.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHostAddress>
#include <QLineEdit>

#include <memory>

#include "discovery/localsendlisting.h"
#include "localsend/discovery.h"

namespace {

QStringList labels(const AddressChooser& chooser) {
    QStringList list;
    for (const AddressChooser::Entry& entry : chooser.entries()) {
        list.append(entry.label);
    }
    return list;
}

TEST(AddressChooser, RemembersTheNewestFirstOnceAndOnlyTheLastFew) {
    struct Case {
        const char* stored;
        QStringList sent;
        QString expected;
    };
    const Case cases[] = {
        {"", {QStringLiteral("10.0.0.1")}, QStringLiteral("10.0.0.1")},
        {"10.0.0.1 portatil.local",
         {QStringLiteral("portatil.local")},
         QStringLiteral("portatil.local 10.0.0.1")},
        {"a b c d e f g h", {QStringLiteral("i")}, QStringLiteral("i a b c d e f g")},
        // Blank texts and texts with a space (which the setting could not hold) are left out.
        {"a", {QStringLiteral("  "), QStringLiteral("x y")}, QStringLiteral("a")},
        {"  a   b  ", {QStringLiteral(" c ")}, QStringLiteral("c a b")},
        {"1 2 3 4 5 6 7 8 9 10", {}, QStringLiteral("1 2 3 4 5 6 7 8")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        QLineEdit field;
        AddressChooser chooser(&field, nullptr);
        chooser.setRecent(QString::fromLatin1(c.stored));
        for (const QString& address : c.sent) {
            chooser.remember(address);
        }
        EXPECT_EQ(chooser.recentSetting(), c.expected);
        EXPECT_EQ(labels(chooser), chooser.recent());
    }
}

TEST(AddressChooser, ChoosingFillsTheFieldUnlessASendHoldsIt) {
    QLineEdit field;
    AddressChooser chooser(&field, nullptr);
    QAction* arrow = field.actions().value(0);
    ASSERT_NE(arrow, nullptr);
    EXPECT_FALSE(arrow->isVisible());  // nothing to choose yet
    chooser.remember(QStringLiteral("192.168.1.20"));
    EXPECT_TRUE(arrow->isVisible());

    EXPECT_TRUE(chooser.choose(QStringLiteral("192.168.1.20")));
    EXPECT_EQ(field.text(), QStringLiteral("192.168.1.20"));
    EXPECT_FALSE(chooser.choose(QStringLiteral("10.9.9.9")));

    field.setText(QStringLiteral("10.0.0.5"));
    field.setReadOnly(true);
    chooser.choose(QStringLiteral("192.168.1.20"));
    EXPECT_EQ(field.text(), QStringLiteral("10.0.0.5"));
}

// A copy of Ruvo that also serves LocalSend is found both ways: by its own announcement and
// as a LocalSend device of the same address whose alias is its announced name. It is listed
// once, as a copy; a LocalSend device that only shares one of the two is another device.
TEST(AddressChooser, ACopyFoundBothWaysIsListedOnceAsACopy) {
    localsend::Discovery::Device device;
    device.info.alias = QStringLiteral("ana@portatil");
    device.address = QHostAddress(QStringLiteral("10.0.0.5"));
    struct Case {
        const char* what;
        const char* name;
        const char* address;
        bool listed;
    };
    const Case cases[] = {
        {"the same copy", "ana@portatil", "10.0.0.5", false},
        {"another name at the address", "luis@torre", "10.0.0.5", true},
        {"the name at another address", "ana@portatil", "10.0.0.6", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PeerBrowser::Peer peer;
        peer.name = QString::fromUtf8(c.name);
        peer.address = QString::fromLatin1(c.address);
        EXPECT_EQ(localSendOnly({device}, {peer}).size(), c.listed ? 1 : 0);
    }
}

TEST(AddressChooser, LocalSendDevicesFoundAreListedByAliasWithALocalSendAddress) {
    QLineEdit field;
    AddressChooser chooser(&field, nullptr);
    chooser.remember(QStringLiteral("10.0.0.9"));
    localsend::DeviceInfo self;
    self.alias = QStringLiteral("ana@portatil");
    self.fingerprint = QStringLiteral("SELF");
    auto discovery = std::make_unique<localsend::Discovery>(self, nullptr);
    chooser.setLocalSendDiscovery(discovery.get());
    localsend::DeviceInfo phone;
    phone.alias = QStringLiteral("Pixel 7");
    phone.fingerprint = QStringLiteral("9C01B7D4");
    phone.port = 53318;
    // A registration may come from an IPv4 address in its IPv6 form.
    discovery->addRegistered(phone, QHostAddress(QStringLiteral("::ffff:192.168.1.7")));

    EXPECT_EQ(labels(chooser),
              (QStringList{QStringLiteral("Pixel 7 (LocalSend)"), QStringLiteral("10.0.0.9")}));
    const AddressChooser::Entry entry = chooser.entries().front();
    const QString address = QStringLiteral("localsend://192.168.1.7:53318");
    EXPECT_EQ(entry.address, address);
    EXPECT_TRUE(entry.localSend);
    EXPECT_FALSE(chooser.entries().back().localSend);
    EXPECT_TRUE(chooser.pairable().isEmpty());
    EXPECT_TRUE(chooser.choose(QStringLiteral("Pixel 7 (LocalSend)")));
    EXPECT_EQ(field.text(), address);
    EXPECT_EQ(chooser.localSendFingerprint(address), QStringLiteral("9C01B7D4"));
    EXPECT_TRUE(chooser.localSendFingerprint(QStringLiteral("localsend://10.0.0.9")).isEmpty());

    // The discovery over, its devices leave the list.
    discovery.reset();
    EXPECT_EQ(labels(chooser), QStringList{QStringLiteral("10.0.0.9")});
}

}  // namespace
