/*
 * Runs AskRealtimeKit against a scripted broker on a private message bus and checks both the exact
 * D-Bus messages it sends and the answer it draws from the replies. Each case opens two
 * connections to that bus: the fake broker registers on one, and the call under test goes out on
 * the other. The broker object lives on a thread of its own, so it can answer while the test
 * thread is inside AskRealtimeKit. Its call list is therefore shared between two threads and
 * guarded by a mutex.
 */
#include "platform/RealtimeKit.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>

#include <mutex>
#include <vector>

namespace divari {
namespace {

// A private message bus of its own, as a desktop session's bus is started.
class PrivateBus {
public:
    PrivateBus()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty() || !dir_.isValid())
            return;
        // The session bus's own configuration, listening on a socket of its own.
        daemon_.start(program,
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address"),
                       QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("socket"))});
        // The daemon prints its address once it listens, so the first readable output also serves
        // as the sign that it is ready. On every early return address_ stays empty, which the test
        // takes as its reason to skip.
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000))
            return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // With --nofork the daemon is the child process itself, so the kill reaches it and not a
        // launcher that has already exited.
        daemon_.kill();
        daemon_.waitForFinished();
    }
    QString address() const { return address_; }

private:
    // Declared before daemon_ and so destroyed after it: the folder holding the socket is removed
    // only when the process is gone.
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// The signature is kept beside the arguments because QVariant converts freely: toULongLong() would
// also accept a value sent as a 32-bit integer, and only the signature shows the type on the wire.
struct Call {
    QString member;
    QString signature;
    QVariantList arguments;
};

// Plays the broker: answers its two properties and MakeThreadRealtime, and
// records every call it gets.
class FakeRealtimeKit : public QDBusVirtualObject {
public:
    FakeRealtimeKit(int maxPriority, qlonglong maxRtTime, bool grants)
        : maxPriority_(maxPriority), maxRtTime_(maxRtTime), grants_(grants)
    {
    }
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        {
            // Recorded before any reply is sent, so a caller that has its answer also finds its
            // call in the list. The lock ends before sending.
            const std::lock_guard lock(mutex_);
            calls_.push_back({message.member(), message.signature(), message.arguments()});
        }
        // A property Get carries the interface name and then the property name, so argument 1
        // selects the answer. The interface is not checked here; the test checks it from the
        // record.
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            QVariant value;
            // The C++ type decides the D-Bus type of the reply: int goes out as a 32-bit and
            // qlonglong as a 64-bit signed integer.
            if (name == QLatin1String("MaxRealtimePriority"))
                value = QVariant::fromValue(maxPriority_);
            else if (name == QLatin1String("RTTimeUSecMax"))
                value = QVariant::fromValue(maxRtTime_);
            else
                return false;
            // Get is declared to return a variant, hence the QDBusVariant wrapper around the plain
            // value.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (message.member() == QLatin1String("MakeThreadRealtime")) {
            connection.send(
                grants_ ? message.createReply()
                        : message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                   QStringLiteral("refused")));
            return true;
        }
        return false;
    }
    std::vector<Call> calls() const
    {
        // Hands out a copy, so the test can go through it without holding the lock.
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    const int maxPriority_;
    const qlonglong maxRtTime_;
    const bool grants_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The recorded exchange for each answer of the broker: what is asked, in
// what form, and what the caller concludes.
TEST(RealtimeKitTest, AsksTheBrokerInItsOwnForm)
{
    PrivateBus bus;
    if (bus.address().isEmpty())
        GTEST_SKIP() << "no private bus: dbus-daemon is not installed or did not start";

    struct Case {
        const char *name;
        bool registered;
        int maxPriority;
        qlonglong maxRtTime;
        bool grants;
        bool expectGranted;
        bool expectRequest;
    };
    // The request below asks for priority 1. A maximum of 20 lets it through, so the broker's
    // grant or refusal decides; a maximum of 0 is too low, so the caller must give up without
    // sending MakeThreadRealtime.
    const Case cases[] = {
        {"grants", true, 20, 200000, true, true, true},
        {"refuses", true, 20, 200000, false, false, true},
        {"priority above its limit", true, 0, 200000, true, false, false},
        {"no broker on the bus", false, 20, 200000, true, false, false},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // QtDBus keeps connections by name for the whole process; a fresh suffix gives each case
        // new ones.
        const QString suffix = QString::number(index++);
        QDBusConnection service =
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("service") + suffix);
        QDBusConnection client =
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("client") + suffix);
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(client.isConnected());
        QThread thread;
        auto *broker = new FakeRealtimeKit(c.maxPriority, c.maxRtTime, c.grants);
        broker->moveToThread(&thread);
        thread.start();
        if (c.registered) {
            // The object is registered before the name, so whoever sees the name on the bus finds
            // the object answering.
            ASSERT_TRUE(
                service.registerVirtualObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), broker));
            ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
        }

        EXPECT_EQ(AskRealtimeKit(client, 4242, 1, 5000), c.expectGranted);

        const std::vector<Call> calls = broker->calls();
        if (c.registered) {
            // Must be an ASSERT: the loop and the checks after it index the first two calls.
            ASSERT_GE(calls.size(), 2u);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(calls[i].member, QStringLiteral("Get"));
                EXPECT_EQ(calls[i].signature, QStringLiteral("ss"));
                EXPECT_EQ(calls[i].arguments.value(0).toString(),
                          QStringLiteral("org.freedesktop.RealtimeKit1"));
            }
            EXPECT_EQ(calls[0].arguments.value(1).toString(), QStringLiteral("MaxRealtimePriority"));
            EXPECT_EQ(calls[1].arguments.value(1).toString(), QStringLiteral("RTTimeUSecMax"));
        }
        if (c.expectRequest) {
            ASSERT_EQ(calls.size(), 3u);
            EXPECT_EQ(calls[2].member, QStringLiteral("MakeThreadRealtime"));
            // An unsigned 64-bit thread id followed by an unsigned 32-bit priority.
            EXPECT_EQ(calls[2].signature, QStringLiteral("tu"));
            EXPECT_EQ(calls[2].arguments.value(0).toULongLong(), 4242u);
            EXPECT_EQ(calls[2].arguments.value(1).toUInt(), 1u);
            // The broker's condition: the real-time CPU time is capped.
            rlimit limit{};
            // Resource limits belong to the process, so the test can read here what the call has
            // set.
            ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
            EXPECT_LE(limit.rlim_max, static_cast<rlim_t>(c.maxRtTime));
            EXPECT_LE(limit.rlim_cur, limit.rlim_max);
        } else {
            // Reading the two properties is allowed; a third call would be the request that must
            // not happen.
            EXPECT_LE(calls.size(), 2u);
        }

        if (c.registered) {
            service.unregisterService(QStringLiteral("org.freedesktop.RealtimeKit1"));
            service.unregisterObject(QStringLiteral("/org/freedesktop/RealtimeKit1"));
        }
        thread.quit();
        thread.wait();
        // The broker belongs to the other thread; deleting it from here is allowed only because
        // that thread has finished.
        delete broker;
        QDBusConnection::disconnectFromBus(QStringLiteral("service") + suffix);
        QDBusConnection::disconnectFromBus(QStringLiteral("client") + suffix);
    }
}

} // namespace
} // namespace divari
