#pragma once

#include <QString>

#include <cstdint>

namespace divari {

class SettingsStore;

// One DICOM peer: where it listens and the AE title it answers to.
struct DicomPeer {
    QString host;
    uint16_t port = 104;
    QString aeTitle;

    bool configured() const { return !host.isEmpty() && port != 0 && !aeTitle.isEmpty(); }
    bool operator==(const DicomPeer &) const = default;
};

// The DICOM values of the settings store (main key). A missing or edited
// value loads as its default; the loader holds every value in its range.
struct DicomSettings {
    QString localAeTitle = QStringLiteral("DIVARI"); // "DICOM_LOCAL_AET", at most 16 characters
    DicomPeer pacs;                                  // "DICOM_PACS_HOST", "_PORT", "_AET"
    DicomPeer worklist;                              // "DICOM_WORKLIST_HOST", "_PORT", "_AET"
    bool stationOnly = false;       // "DICOM_STATION_ONLY": only items for the local AE title
    bool autoSend = false;          // "DICOM_AUTO_SEND": queue each file once it is stored
    int connectTimeoutSeconds = 10; // "DICOM_CONNECT_TIMEOUT"
    int dimseTimeoutSeconds = 30;   // "DICOM_DIMSE_TIMEOUT"
    // TLS for the worklist and the PACS: this station's certificate and key
    // (PEM files) and the one CA that the peers' certificates must come from.
    bool tls = false;       // "DICOM_TLS"
    QString tlsCertificate; // "DICOM_TLS_CERTIFICATE"
    QString tlsPrivateKey;  // "DICOM_TLS_PRIVATE_KEY"
    QString tlsCa;          // "DICOM_TLS_CA"
    // "DICOM_COMMIT": after each batch the PACS is asked to commit what it
    // stored, and its answer comes to the listening port "DICOM_LOCAL_PORT".
    bool commit = false;
    uint16_t localPort = 11113;

    bool committing() const { return commit && pacs.configured(); }

    // No DICOM setting at all: nothing of DICOM shows or runs.
    bool anyPeer() const { return pacs.configured() || worklist.configured(); }
    bool operator==(const DicomSettings &) const = default;
};

// An AE title: at most 16 characters of the default repertoire, without
// backslash or control characters (empty passes: no peer).
bool IsValidAeTitle(const QString &text);

// The longest timeout a setting may hold, in seconds.
constexpr int kMaxDicomTimeoutSeconds = 600;

DicomSettings LoadDicomSettings(const SettingsStore &store);
// False when the values could not be written.
bool SaveDicomSettings(SettingsStore &store, const DicomSettings &settings);

// Why the TLS files of the settings cannot be used, in the words a message
// shows; empty when TLS is off or every file is there, and the private key
// is readable by its owner only.
QString TlsFilesProblem(const DicomSettings &settings);

} // namespace divari
