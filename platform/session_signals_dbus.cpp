// The session's lock and the machine's sleep on a Linux desktop, through
// D-Bus: the desktop's screen saver (org.freedesktop.ScreenSaver, and GNOME's
// own name for it) says ActiveChanged(true) when the screen locks; logind
// says Lock to the session, makes it inactive when another session is
// switched to, and says PrepareForSleep(true) before the system sleeps.
// Missing buses or services are left out quietly.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QVariantMap>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/session_signals.h"

namespace kestrin::platform {

namespace {

const char* const kLogin1Service = "org.freedesktop.login1";
const char* const kLogin1Session = "org.freedesktop.login1.Session";
const char* const kLogin1Manager = "org.freedesktop.login1.Manager";
const int kLookUpTimeoutMs = 2000;

// logind's object path for a session id: each byte outside [A-Za-z0-9], and
// a leading digit, as _ and two hex digits.
QString SessionPathFromId(const QByteArray& Id) {
    QString path = QStringLiteral("/org/freedesktop/login1/session/");
    for (int i = 0; i < Id.size(); ++i) {
        const auto c = static_cast<unsigned char>(Id[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || (digit && i > 0)) {
            path += QChar(c);
        } else {
            path += QStringLiteral("_%1").arg(c, 2, 16, QChar(u'0'));
        }
    }
    return path;
}

// This process's logind session: asked of logind, else named by
// XDG_SESSION_ID; empty when neither knows one.
QString OwnSessionPath(QDBusConnection& System) {
    QDBusMessage ask = QDBusMessage::createMethodCall(kLogin1Service, QStringLiteral("/org/freedesktop/login1"),
                                                      kLogin1Manager, QStringLiteral("GetSessionByPID"));
    ask << static_cast<uint>(::getpid());
    const QDBusMessage answer = System.call(ask, QDBus::Block, kLookUpTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()) {
        const QString path = qvariant_cast<QDBusObjectPath>(answer.arguments().first()).path();
        if (!path.isEmpty()) return path;
    }
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr || *id == '\0') return {};
    return SessionPathFromId(QByteArray(id));
}

// The session bus only where one is known: without an address libdbus
// would start a bus of its own for the display, which outlives the program.
bool SessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    const std::string bus = std::string(runtime) + "/bus";
    return ::access(bus.c_str(), F_OK) == 0;
}

}  // namespace

struct TSessionSignals::TWatch : QObject {
    Q_OBJECT

public:
    explicit TWatch(std::function<void()> OnLock) : FOnLock(std::move(OnLock)) {}

    std::vector<std::string> Sources;

public slots:
    void ScreenSaverActiveChanged(bool Active) {
        if (Active) FOnLock();
    }
    void SessionLock() { FOnLock(); }
    void PrepareForSleep(bool Starting) {
        if (Starting) FOnLock();
    }
    void SessionPropertiesChanged(const QString& Interface, const QVariantMap& Changed, const QStringList&) {
        if (Interface != QLatin1String(kLogin1Session)) return;
        const auto active = Changed.find(QStringLiteral("Active"));
        if (active != Changed.end() && !active->toBool()) FOnLock();
    }

private:
    std::function<void()> FOnLock;
};

TSessionSignals::TSessionSignals(std::function<void()> OnLock) : FWatch(std::make_unique<TWatch>(std::move(OnLock))) {
    TWatch* watch = FWatch.get();
    // Any sender: a forged signal can only lock, and the screen savers differ in who sends.
    if (SessionBusKnown()) {
        QDBusConnection session = QDBusConnection::sessionBus();
        for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
            if (session.connect(QString(), QString(), QLatin1String(name), QStringLiteral("ActiveChanged"), watch,
                                SLOT(ScreenSaverActiveChanged(bool))))
                watch->Sources.push_back(std::string(name) + ".ActiveChanged");
        }
    }
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return;
    if (system.connect(QString(), QStringLiteral("/org/freedesktop/login1"), kLogin1Manager,
                       QStringLiteral("PrepareForSleep"), watch, SLOT(PrepareForSleep(bool))))
        watch->Sources.push_back(std::string(kLogin1Manager) + ".PrepareForSleep");
    const QString own = OwnSessionPath(system);
    if (own.isEmpty()) return;
    if (system.connect(QString(), own, kLogin1Session, QStringLiteral("Lock"), watch, SLOT(SessionLock())))
        watch->Sources.push_back(std::string(kLogin1Session) + ".Lock");
    if (system.connect(QString(), own, QStringLiteral("org.freedesktop.DBus.Properties"),
                       QStringLiteral("PropertiesChanged"), watch,
                       SLOT(SessionPropertiesChanged(QString, QVariantMap, QStringList))))
        watch->Sources.push_back(std::string(kLogin1Session) + ".Active");
}

TSessionSignals::~TSessionSignals() = default;

std::vector<std::string> TSessionSignals::Sources() const { return FWatch->Sources; }

}  // namespace kestrin::platform

#include "session_signals_dbus.moc"
