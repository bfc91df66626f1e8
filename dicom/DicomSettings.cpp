/*
 * Reads the DICOM settings from the store, writes them back and checks the TLS files. The guarding
 * is done on loading: titles, ports and timeouts pass through helpers that replace an unusable
 * value, while saving writes what it is given. ReadPeer() builds its keys from a prefix, and these
 * must stay equal to the keys that SaveDicomSettings() spells out. TlsFilesProblem() looks at the
 * file system at each call, so its answer holds for that moment only.
 */
#include "dicom/DicomSettings.h"

#include "settings/SettingsStore.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace divari {
namespace {

constexpr int kMaxAeTitleLength = 16;
// Leading and trailing blanks do not count; an invalid title reads empty.
QString CleanAeTitle(const QString &text)
{
    // Trimmed before the check, so blanks around a title do not use up its 16 characters.
    const QString trimmed = text.trimmed();
    return IsValidAeTitle(trimmed) ? trimmed : QString();
}

// The range is checked on the 32-bit value, before the cast: 70000 cast first would wrap to 4464
// and pass as a port. 0 is out of range too and gives the fallback.
uint16_t PortOr(int32_t value, uint16_t fallback)
{
    return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : fallback;
}

int TimeoutOr(int32_t value, int fallback)
{
    return value >= 1 && value <= kMaxDicomTimeoutSeconds ? value : fallback;
}

DicomPeer ReadPeer(const SettingsStore &store, const QString &prefix)
{
    DicomPeer peer;
    peer.host = store.readText(QString(), prefix + QStringLiteral("_HOST")).trimmed();
    // The fallback is the default that a new DicomPeer holds, 104.
    peer.port = PortOr(store.readNumber(QString(), prefix + QStringLiteral("_PORT")), peer.port);
    peer.aeTitle = CleanAeTitle(store.readText(QString(), prefix + QStringLiteral("_AET")));
    return peer;
}

} // namespace

// Trims nothing itself: a title of 15 characters with a blank on each side has 17 and fails. A
// backslash is refused because DICOM uses it to separate the values of a text element.
bool IsValidAeTitle(const QString &text)
{
    if (text.size() > kMaxAeTitleLength)
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || c == u'\\')
            return false;
    }
    return true;
}

DicomSettings LoadDicomSettings(const SettingsStore &store)
{
    DicomSettings settings;
    const QString local = CleanAeTitle(store.readText(QString(), QStringLiteral("DICOM_LOCAL_AET")));
    // An empty or invalid local title keeps the default. A peer's title has no such default: it
    // stays empty, and the peer then counts as not configured.
    if (!local.isEmpty())
        settings.localAeTitle = local;
    settings.pacs = ReadPeer(store, QStringLiteral("DICOM_PACS"));
    settings.worklist = ReadPeer(store, QStringLiteral("DICOM_WORKLIST"));
    // Switches are on for exactly 1; 0, 2 or -1 read as off.
    settings.stationOnly = store.readNumber(QString(), QStringLiteral("DICOM_STATION_ONLY")) == 1;
    settings.autoSend = store.readNumber(QString(), QStringLiteral("DICOM_AUTO_SEND")) == 1;
    settings.connectTimeoutSeconds = TimeoutOr(
        store.readNumber(QString(), QStringLiteral("DICOM_CONNECT_TIMEOUT")), settings.connectTimeoutSeconds);
    settings.dimseTimeoutSeconds = TimeoutOr(
        store.readNumber(QString(), QStringLiteral("DICOM_DIMSE_TIMEOUT")), settings.dimseTimeoutSeconds);
    settings.tls = store.readNumber(QString(), QStringLiteral("DICOM_TLS")) == 1;
    settings.tlsCertificate = store.readText(QString(), QStringLiteral("DICOM_TLS_CERTIFICATE")).trimmed();
    settings.tlsPrivateKey = store.readText(QString(), QStringLiteral("DICOM_TLS_PRIVATE_KEY")).trimmed();
    settings.tlsCa = store.readText(QString(), QStringLiteral("DICOM_TLS_CA")).trimmed();
    settings.commit = store.readNumber(QString(), QStringLiteral("DICOM_COMMIT")) == 1;
    settings.localPort =
        PortOr(store.readNumber(QString(), QStringLiteral("DICOM_LOCAL_PORT")), settings.localPort);
    return settings;
}

bool SaveDicomSettings(SettingsStore &store, const DicomSettings &settings)
{
    // All values go to the store in one call, whose result is the caller's answer. Switches are
    // written as 1 or 0 because the loader compares with 1.
    return store.writeMainValues({
        {QStringLiteral("DICOM_LOCAL_AET"), settings.localAeTitle},
        {QStringLiteral("DICOM_PACS_HOST"), settings.pacs.host},
        {QStringLiteral("DICOM_PACS_PORT"), int(settings.pacs.port)},
        {QStringLiteral("DICOM_PACS_AET"), settings.pacs.aeTitle},
        {QStringLiteral("DICOM_WORKLIST_HOST"), settings.worklist.host},
        {QStringLiteral("DICOM_WORKLIST_PORT"), int(settings.worklist.port)},
        {QStringLiteral("DICOM_WORKLIST_AET"), settings.worklist.aeTitle},
        {QStringLiteral("DICOM_STATION_ONLY"), settings.stationOnly ? 1 : 0},
        {QStringLiteral("DICOM_AUTO_SEND"), settings.autoSend ? 1 : 0},
        {QStringLiteral("DICOM_CONNECT_TIMEOUT"), settings.connectTimeoutSeconds},
        {QStringLiteral("DICOM_DIMSE_TIMEOUT"), settings.dimseTimeoutSeconds},
        {QStringLiteral("DICOM_TLS"), settings.tls ? 1 : 0},
        {QStringLiteral("DICOM_TLS_CERTIFICATE"), settings.tlsCertificate},
        {QStringLiteral("DICOM_TLS_PRIVATE_KEY"), settings.tlsPrivateKey},
        {QStringLiteral("DICOM_TLS_CA"), settings.tlsCa},
        {QStringLiteral("DICOM_COMMIT"), settings.commit ? 1 : 0},
        {QStringLiteral("DICOM_LOCAL_PORT"), int(settings.localPort)},
    });
}

QString TlsFilesProblem(const DicomSettings &settings)
{
    if (!settings.tls)
        return {};
    // The paths are references into `settings`, so the table must not outlive this call. The files
    // are checked in this order, and the first problem found is the one reported.
    const struct {
        const char *what;
        const QString &path;
    } files[] = {{"certificate of this station", settings.tlsCertificate},
                 {"private key", settings.tlsPrivateKey},
                 {"trusted CA certificate", settings.tlsCa}};
    for (const auto &file : files) {
        if (file.path.isEmpty())
            return QStringLiteral("TLS is on but no %1 file is chosen.").arg(QLatin1String(file.what));
        const QFileInfo info(file.path);
        if (!info.isFile() || !info.isReadable())
            return QStringLiteral("The %1 file \"%2\" is missing or cannot be read.")
                .arg(QLatin1String(file.what), file.path);
    }
    // A key that others can read is no secret any more: refuse it rather
    // than hand it to the peer as this station's proof.
    struct stat status {};
    // 077 covers every right of group and others: 0640 leaves 040 and is refused, 0600 leaves 0
    // and passes. stat() follows links, so the mode of the target counts. A key that cannot be
    // examined is refused as well.
    if (::stat(QFile::encodeName(settings.tlsPrivateKey).constData(), &status) != 0 ||
        (status.st_mode & 077) != 0)
        return QStringLiteral("The private key \"%1\" can be read by other users: make it readable by "
                              "its owner only (chmod 600 \"%1\") and choose it again.")
            .arg(settings.tlsPrivateKey);
    return {};
}

} // namespace divari
