/*
 * Gets a thread a higher priority by asking a broker over D-Bus. Both requests first read the
 * broker's limits as properties, give up early when the wish lies outside them, and only then send
 * the method call. The real-time request also lowers this process's RLIMIT_RTTIME between the two
 * steps. Each D-Bus call blocks the calling thread, and a failed step ends the request with false.
 */
#include "platform/RealtimeKit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <sys/resource.h>

#include <optional>

namespace divari {

namespace {

constexpr char kService[] = "org.freedesktop.RealtimeKit1";
constexpr char kPath[] = "/org/freedesktop/RealtimeKit1";
constexpr char kInterface[] = "org.freedesktop.RealtimeKit1";

// The Get reply wraps the value in a variant, so it is unwrapped before the conversion. An error,
// a timeout or a value that is no number gives nullopt.
std::optional<qlonglong> BrokerProperty(const QDBusConnection &bus, const char *name, int timeoutMs)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QLatin1String(kInterface) << QLatin1String(name);
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

bool CapRealtimeCpuTime(std::uint64_t maxMicroseconds)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    rlimit capped = limit;
    if (capped.rlim_max == RLIM_INFINITY || capped.rlim_max > maxMicroseconds)
        capped.rlim_max = static_cast<rlim_t>(maxMicroseconds);
    // At the hard limit the kernel sends SIGKILL, checked before SIGXCPU: a
    // soft limit equal to the hard one would never warn.
    const auto soft = static_cast<rlim_t>(SoftRealtimeCpuTime(capped.rlim_max));
    // With no limits set and a maximum of 200000, the hard limit becomes 200000 and the soft one
    // 100000. A hard limit already at 150000 stays and gives a soft limit of 75000. The soft limit
    // must come down too, as setrlimit rejects one above the hard limit.
    if (capped.rlim_cur == RLIM_INFINITY || capped.rlim_cur > soft)
        capped.rlim_cur = soft;
    if (capped.rlim_cur == limit.rlim_cur && capped.rlim_max == limit.rlim_max)
        return true;
    return setrlimit(RLIMIT_RTTIME, &capped) == 0;
}

bool AskRealtimeKit(const QDBusConnection &bus, std::uint64_t threadId, std::uint32_t priority, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    const std::optional<qlonglong> maxPriority = BrokerProperty(bus, "MaxRealtimePriority", timeoutMs);
    const std::optional<qlonglong> maxRtTime = BrokerProperty(bus, "RTTimeUSecMax", timeoutMs);
    // Checked before the cap, so a hopeless request leaves the process limits untouched. A
    // negative time would turn into a huge unsigned maximum in the cast below.
    if (!maxPriority || !maxRtTime || *maxRtTime <= 0 || static_cast<qlonglong>(priority) > *maxPriority)
        return false;

    // The broker refuses a process whose real-time CPU time is not capped
    // at its limit.
    if (!CapRealtimeCpuTime(static_cast<std::uint64_t>(*maxRtTime)))
        return false;

    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("MakeThreadRealtime"));
    // The argument types form the D-Bus signature and must match the method's: an unsigned 64-bit
    // thread id, then an unsigned 32-bit priority.
    call << QVariant::fromValue(static_cast<qulonglong>(threadId))
         << QVariant::fromValue(static_cast<uint>(priority));
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool AskRealtimeKitHighPriority(const QDBusConnection &bus, std::uint64_t threadId, std::int32_t nice,
                                int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    const std::optional<qlonglong> minNice = BrokerProperty(bus, "MinNiceLevel", timeoutMs);
    // A lower nice value is the stronger one: with a minimum of -15, -5 passes and -20 does not.
    if (!minNice || static_cast<qlonglong>(nice) < *minNice)
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("MakeThreadHighPriority"));
    call << QVariant::fromValue(static_cast<qulonglong>(threadId))
         << QVariant::fromValue(static_cast<int>(nice));
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace divari
