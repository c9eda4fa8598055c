// The session and sleep signals on Linux: what the screen saver and logind
// send, sent on a private bus that stands in for the session bus and the
// system bus alike; the session is named by XDG_SESSION_ID (no logind to ask).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "platform/session_signals.h"

namespace kestrin::test {

// Runs its own dbus-daemon, points both bus addresses at it, and counts how often the watcher's
// callback fires in FLocks.
class TestSessionSignals : public QObject {
    Q_OBJECT

private:
    QProcess FBus;
    QString FAddress;
    int FLocks = 0;
    // Made once in initTestCase after the environment is set, and destroyed in cleanupTestCase
    // before the daemon is killed.
    std::unique_ptr<kestrin::platform::TSessionSignals> FSignals;

    // Every call goes through the connection named "emitter", which Qt reuses once it exists, so
    // all signals come from one sender and arrive in the order sent.
    void Send(const QString& path, const QString& interface, const QString& member, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
        signal.setArguments(arguments);
        QDBusConnection::connectToBus(FAddress, QStringLiteral("emitter")).send(signal);
    }

private slots:
    // The address is read from the daemon and set in the environment before FSignals is made, so
    // whatever the watcher reads at construction already sees the private bus.
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
        FBus.start(daemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(FBus.waitForStarted());
        // With --print-address=1 the daemon writes its address as the first line on stdout; this
        // waits up to 10 seconds for it.
        QVERIFY(QTest::qWaitFor([&] { return FBus.canReadLine(); }, 10000));
        FAddress = QString::fromUtf8(FBus.readLine()).trimmed();
        const QByteArray address = FAddress.toUtf8();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.constData(), 1);
        ::setenv("XDG_SESSION_ID", "2", 1);  // logind's path for it: .../session/_32
        // The callback only counts, so each test can see how many locks a signal caused.
        FSignals = std::make_unique<kestrin::platform::TSessionSignals>([this] { ++FLocks; });
    }

    // The watcher goes first, while its bus is still up, then the sender's connection, then the
    // daemon.
    void cleanupTestCase() {
        FSignals.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("emitter"));
        if (FBus.state() != QProcess::NotRunning) {
            FBus.kill();
            FBus.waitForFinished();
        }
    }

    void subscribesToEverySignalThere() {
        const std::vector<std::string> expected = {
            "org.freedesktop.ScreenSaver.ActiveChanged", "org.gnome.ScreenSaver.ActiveChanged",
            "org.freedesktop.login1.Manager.PrepareForSleep", "org.freedesktop.login1.Session.Lock",
            "org.freedesktop.login1.Session.Active"};
        // Sources must match these five names exactly and in this order.
        QCOMPARE(FSignals->Sources(), expected);
    }

    void locksOnTheSignalsThatMeanIt_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("arguments");
        // How many locks the first signal alone should cause; the marker signal sent after it adds
        // one more.
        QTest::addColumn<int>("locks");
        const QString saver = QStringLiteral("org.freedesktop.ScreenSaver");
        const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
        const QString session = QStringLiteral("org.freedesktop.login1.Session");
        const QString own = QStringLiteral("/org/freedesktop/login1/session/_32");
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        // Builds PropertiesChanged's arguments: the interface name, the changed properties, and an
        // empty list of invalidated ones.
        const auto active = [&](bool value) {
            return QVariantList{session, QVariantMap{{QStringLiteral("Active"), value}}, QStringList{}};
        };
        QTest::newRow("screen saver on") << QStringLiteral("/ScreenSaver") << saver << "ActiveChanged"
                                         << QVariantList{true} << 1;
        QTest::newRow("screen saver off")
            << QStringLiteral("/ScreenSaver") << saver << "ActiveChanged" << QVariantList{false} << 0;
        QTest::newRow("GNOME's screen saver on") << QStringLiteral("/org/gnome/ScreenSaver") << "org.gnome.ScreenSaver"
                                                 << "ActiveChanged" << QVariantList{true} << 1;
        QTest::newRow("going to sleep") << QStringLiteral("/org/freedesktop/login1") << manager << "PrepareForSleep"
                                        << QVariantList{true} << 1;
        QTest::newRow("waking up") << QStringLiteral("/org/freedesktop/login1") << manager << "PrepareForSleep"
                                   << QVariantList{false} << 0;
        QTest::newRow("own session locked") << own << session << "Lock" << QVariantList{} << 1;
        // Path _33 names a session other than the one XDG_SESSION_ID gives, so its Lock must be
        // ignored.
        QTest::newRow("another session locked")
            << QStringLiteral("/org/freedesktop/login1/session/_33") << session << "Lock" << QVariantList{} << 0;
        // Leaving the session (Active false) counts as a lock; coming back does not.
        QTest::newRow("switched away") << own << properties << "PropertiesChanged" << active(false) << 1;
        QTest::newRow("switched back") << own << properties << "PropertiesChanged" << active(true) << 0;
    }
    void locksOnTheSignalsThatMeanIt() {
        QFETCH(QString, path);
        QFETCH(QString, interface);
        QFETCH(QString, member);
        QFETCH(QVariantList, arguments);
        QFETCH(int, locks);
        // The count is reset for each row, because FSignals and its callback live across all rows.
        FLocks = 0;
        Send(path, interface, member, arguments);
        // Then one that locks, from the same sender: once it is in, so is the first.
        Send(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
             QStringLiteral("PrepareForSleep"), {true});
        // Waits until the marker has been counted; for "waking up" that is FLocks 1, from the
        // marker alone.
        QVERIFY(QTest::qWaitFor([&] { return FLocks >= locks + 1; }, 10000));
        // The short extra wait lets any stray extra lock arrive, so the exact comparison below can
        // catch it.
        QTest::qWait(20);
        QCOMPARE(FLocks, locks + 1);
    }
};

}  // namespace kestrin::test

QTEST_GUILESS_MAIN(kestrin::test::TestSessionSignals)
#include "session_signals_dbus_test.moc"
