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

bool AskRealtimeKit(const QDBusConnection &bus, std::uint64_t threadId, std::uint32_t priority, int timeoutMs)
{
    if (!bus.isConnected())
        return false;
    const std::optional<qlonglong> maxPriority = BrokerProperty(bus, "MaxRealtimePriority", timeoutMs);
    const std::optional<qlonglong> maxRtTime = BrokerProperty(bus, "RTTimeUSecMax", timeoutMs);
    if (!maxPriority || !maxRtTime || *maxRtTime <= 0 || static_cast<qlonglong>(priority) > *maxPriority)
        return false;

    // The broker refuses a process whose real-time CPU time is not capped
    // at its limit; lower the cap, never raise it.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    const auto cap = static_cast<rlim_t>(*maxRtTime);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > cap) {
        limit.rlim_max = cap;
        limit.rlim_cur = cap;
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
            return false;
    } else if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
            return false;
    }

    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("MakeThreadRealtime"));
    call << QVariant::fromValue(static_cast<qulonglong>(threadId))
         << QVariant::fromValue(static_cast<uint>(priority));
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace divari
