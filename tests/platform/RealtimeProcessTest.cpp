// The real-time paths in a process of their own (tests/platform/RealtimeChild.cpp):
// a thread that runs past its real-time CPU time, and the real broker
// (Debian's rtkit-daemon) on a private system bus. Both need root; each
// skips with the reason where the system does not allow it.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace divari {
namespace {

constexpr int kSkip = 77;

struct ChildRun {
    int exitCode = -1;
    bool crashed = false;
    QString out;
    QString err;
};

ChildRun RunChild(const QString &program, const QStringList &arguments,
                  const QProcessEnvironment &environment = {})
{
    QProcess child;
    if (!environment.isEmpty())
        child.setProcessEnvironment(environment);
    child.start(program, arguments);
    ChildRun run;
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    return run;
}

// A real-time thread that spins past the soft limit drops itself to normal
// priority and the program goes on, past the hard limit too; the drop is
// reported once.
TEST(RealtimeOverrunTest, TheThreadDropsToNormalPriorityAndTheProgramGoesOn)
{
    if (geteuid() != 0)
        GTEST_SKIP()
            << "needs root: an ordinary user's thread gets real-time priority only through the broker";
    const ChildRun run = RunChild(QStringLiteral(REALTIME_CHILD), {QStringLiteral("overrun")});
    if (!run.crashed && run.exitCode == kSkip)
        GTEST_SKIP() << run.out.toStdString();
    EXPECT_FALSE(run.crashed) << "the overrun ended the program\n"
                              << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("SCHED_OTHER"))) << run.out.toStdString();
    EXPECT_EQ(run.err.count(QStringLiteral("ran past its CPU time limit")), 1) << run.err.toStdString();
}

// The guard takes only the real-time overrun: the process's CPU time limit
// still ends the program.
TEST(RealtimeOverrunTest, TheProcessCpuTimeLimitStillEndsTheProgram)
{
    const ChildRun run = RunChild(QStringLiteral(REALTIME_CHILD), {QStringLiteral("cpu-limit")});
    EXPECT_TRUE(run.crashed) << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("ran past"))) << run.err.toStdString();
}

// A system bus of its own: the system bus's rules for who may own and call
// what, with the installed services' rules (rtkit's among them), on a socket
// in `dir` that every user may reach.
class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const QString &dir) : socket_(dir + QStringLiteral("/system_bus_socket"))
    {
        const QString config = dir + QStringLiteral("/system.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(
            QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <includedir>/usr/share/dbus-1/system.d</includedir>
</busconfig>
)")
                .arg(socket_)
                .toUtf8());
        file.close();
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000))
            return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateSystemBus()
    {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    QString address() const { return address_; }
    QString errors() { return QString::fromUtf8(daemon_.readAllStandardError()); }

private:
    QString socket_;
    QProcess daemon_;
    QString address_;
};

// Plays polkit's authority, which rtkit asks before it grants: the test's
// container has no polkitd, and a polkitd there would find no desktop
// session to grant to. Says yes and records the actions asked about.
class StandInPolkit : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("CheckAuthorization") || message.arguments().size() < 2)
            return false;
        {
            const std::lock_guard lock(mutex_);
            actions_ << message.arguments().at(1).toString();
        }
        // (is_authorized, is_challenge, details)
        QDBusArgument result;
        result.beginStructure();
        result << true << false << QMap<QString, QString>();
        result.endStructure();
        connection.send(message.createReply(QVariant::fromValue(result)));
        return true;
    }
    QStringList actions() const
    {
        const std::lock_guard lock(mutex_);
        return actions_;
    }

private:
    mutable std::mutex mutex_;
    QStringList actions_;
};

// An ordinary user's thread, which the kernel refuses real-time priority,
// gets SCHED_RR from Debian's rtkit-daemon through the program's own request.
TEST(RealtimeKitDaemonTest, AnOrdinaryUsersThreadGetsRoundRobinFromTheBroker)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: rtkit-daemon changes other users' threads and starts as root";
    const QString rtkit = QStringLiteral("/usr/libexec/rtkit-daemon");
    if (!QFile::exists(rtkit))
        GTEST_SKIP() << "rtkit-daemon is not installed (Debian package rtkit)";
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "dbus-daemon or setpriv is not installed";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The user `nobody` reaches the socket and runs a copy of the child here.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString child = dir.filePath(QStringLiteral("realtime_child"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(REALTIME_CHILD), child));

    PrivateSystemBus bus(dir.path());
    ASSERT_FALSE(bus.address().isEmpty()) << bus.errors().toStdString();

    QDBusConnection polkitBus = QDBusConnection::connectToBus(bus.address(), QStringLiteral("polkit"));
    ASSERT_TRUE(polkitBus.isConnected());
    QThread polkitThread;
    StandInPolkit polkit;
    polkit.moveToThread(&polkitThread);
    polkitThread.start();
    const struct StopThread {
        QThread &thread;
        ~StopThread()
        {
            thread.quit();
            thread.wait();
        }
    } stopPolkit{polkitThread};
    ASSERT_TRUE(
        polkitBus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), &polkit));
    ASSERT_TRUE(polkitBus.registerService(QStringLiteral("org.freedesktop.PolicyKit1")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    QProcess daemon;
    daemon.setProcessEnvironment(environment);
    // As root in the test's own folders: no rtkit user, chroot or canary.
    daemon.start(rtkit, {QStringLiteral("--stderr"), QStringLiteral("--no-drop-privileges"),
                         QStringLiteral("--no-chroot"), QStringLiteral("--no-canary")});
    ASSERT_TRUE(daemon.waitForStarted());
    bool registered = false;
    for (int i = 0; i < 200 && !registered && daemon.state() == QProcess::Running; ++i) {
        registered =
            polkitBus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.RealtimeKit1"));
        if (!registered)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(registered) << "rtkit-daemon did not take its name\n"
                            << QString::fromUtf8(daemon.readAllStandardError()).toStdString();

    const ChildRun run = RunChild(QStringLiteral("setpriv"),
                                  {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                   QStringLiteral("--clear-groups"), child, QStringLiteral("broker")},
                                  environment);
    daemon.terminate();
    daemon.waitForFinished();
    const std::string log =
        (run.out + run.err + QString::fromUtf8(daemon.readAllStandardError())).toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("direct request: Operation not permitted"))) << log;
    EXPECT_TRUE(run.out.contains(QStringLiteral("raised: real-time, policy SCHED_RR"))) << log;
    EXPECT_EQ(run.exitCode, 0) << log;
    EXPECT_EQ(polkit.actions(), QStringList{QStringLiteral("org.freedesktop.RealtimeKit1.acquire-real-time")})
        << log;

    polkitBus.unregisterService(QStringLiteral("org.freedesktop.PolicyKit1"));
    polkitBus.unregisterObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
    QDBusConnection::disconnectFromBus(QStringLiteral("polkit"));
}

} // namespace
} // namespace divari
