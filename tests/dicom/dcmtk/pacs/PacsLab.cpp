/*
 * Runs the test's side of the lab without keeping any state between calls. The REST methods share
 * one blocking HTTP exchange on a loopback socket, while control of Orthanc and the making of
 * worklist files go to external programs through RunTool. Two environment variables name the lab's
 * folder and the control program, so inside() has to hold before the methods that read them are
 * used. Failures come back as values, a false or a status of 0, and it is for the caller to assert
 * on them.
 */
#include "PacsLab.h"

#include "DicomTestObjects.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace divari::test {

namespace {

// Each call opens its own connection. HTTP/1.0 with "Connection: close" lets the end of the stream
// mark the end of the reply, so no length or chunk is parsed. A failed connect or send, or a reply
// without an HTTP header, leaves status 0 and an empty body.
RestAnswer Http(const QByteArray &method, const QString &path, const QByteArray &body)
{
    RestAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8042);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const QByteArray request =
        method + ' ' + path.toUtf8() +
        " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    qsizetype sent = 0;
    while (sent < request.size()) {
        // send() may take a part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return where SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return answer;
        }
        sent += n;
    }
    QByteArray reply;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, n);
    }
    ::close(fd);
    const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/") || headerEnd < 0)
        return answer;
    // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 give 200.
    answer.status = reply.mid(reply.indexOf(' ') + 1, 3).toInt();
    answer.body = reply.mid(headerEnd + 4);
    return answer;
}

} // namespace

bool PacsLab::inside(QString *why)
{
    if (qEnvironmentVariableIsEmpty("PACSLAB_DIR") || qEnvironmentVariableIsEmpty("PACSLAB_ORTHANC")) {
        *why = QStringLiteral("run through pacslab/run: PACSLAB_DIR and PACSLAB_ORTHANC are not set");
        return false;
    }
    return true;
}

QString PacsLab::folder()
{
    return qEnvironmentVariable("PACSLAB_DIR");
}

bool PacsLab::stopOrthanc()
{
    return RunTool(qEnvironmentVariable("PACSLAB_ORTHANC"), {QStringLiteral("stop"), folder()});
}

bool PacsLab::killOrthanc()
{
    return RunTool(qEnvironmentVariable("PACSLAB_ORTHANC"), {QStringLiteral("kill"), folder()});
}

bool PacsLab::startOrthanc()
{
    return RunTool(qEnvironmentVariable("PACSLAB_ORTHANC"), {QStringLiteral("start"), folder()});
}

bool PacsLab::writeWorklist(const QString &name, const QByteArray &dump)
{
    const QString dumpPath = folder() + QStringLiteral("/") + name + QStringLiteral(".dump");
    QFile file(dumpPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(dump) != dump.size())
        return false;
    // Closing flushes Qt's buffer; dump2dcm is another process and would otherwise read a short or
    // empty dump.
    file.close();
    return RunTool(QStringLiteral("dump2dcm"),
                   {QStringLiteral("+te"), dumpPath,
                    folder() + QStringLiteral("/worklists/") + name + QStringLiteral(".wl")});
}

RestAnswer PacsLab::get(const QString &path)
{
    return Http("GET", path, {});
}

RestAnswer PacsLab::post(const QString &path, const QByteArray &body)
{
    return Http("POST", path, body);
}

RestAnswer PacsLab::remove(const QString &path)
{
    return Http("DELETE", path, {});
}

QStringList PacsLab::instancesWithUid(const QString &sopInstanceUid)
{
    QStringList ids;
    const RestAnswer found = post(QStringLiteral("/tools/lookup"), sopInstanceUid.toLatin1());
    // The lookup can match other levels than instances, so the type is checked. No answer, or a
    // body that is no JSON array, gives an empty list too.
    for (const QJsonValue &entry : found.json().array())
        if (entry.toObject().value(QStringLiteral("Type")).toString() == QStringLiteral("Instance"))
            ids << entry.toObject().value(QStringLiteral("ID")).toString();
    return ids;
}

DicomSettings PacsLab::settings()
{
    DicomSettings settings;
    settings.localAeTitle = QStringLiteral("DIVARI");
    settings.pacs = {QStringLiteral("127.0.0.1"), 4242, QStringLiteral("ORTHANC")};
    // A copy: a test that changes the PACS's title or port has to change the worklist's
    // separately.
    settings.worklist = settings.pacs;
    settings.connectTimeoutSeconds = 10;
    settings.dimseTimeoutSeconds = 30;
    return settings;
}

} // namespace divari::test
