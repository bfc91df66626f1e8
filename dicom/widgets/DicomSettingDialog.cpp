/*
 * Lets the user edit the DICOM settings, test a peer with the values as typed, and store them.
 * Show() fills the widgets and Input() reads them back as raw text; CheckDicomSettingInput() turns
 * that text into a DicomSettings or the first problem found. Both accept() and RunTest() go
 * through that check, so a test follows the same rules as a save but stores nothing. The answer to
 * a test comes through a callback, and testRunning_ allows one test at a time until then.
 */
#include "dicom/widgets/DicomSettingDialog.h"

#include "dicom/DicomNetwork.h"
#include "platform/MessageService.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace divari {
namespace {

// A host name or an address, nothing a resolver would read as more.
bool ValidHost(const QString &text)
{
    // An empty text passes, which lets a peer that is not used stay blank. The 0x80 limit is
    // needed because isLetterOrNumber() also accepts letters outside ASCII. The colon lets an IPv6
    // address like "::1" through; a space or a slash is refused.
    for (const QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-' && c != u':' && c != u'_')
            return false;
    return true;
}

// Both ends of the range are allowed. Blank text and trailing letters make toInt() fail, so with 1
// to 65535 " 104 " gives 104, while "", "104a", "0" and "70000" give nothing.
std::optional<int> NumberIn(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

// The peer as typed, or why it cannot be kept.
QString CheckPeer(const QString &what, const QString &host, const QString &port, const QString &aeTitle,
                  DicomPeer &peer)
{
    // The peer is filled in before the checks, so after a returned problem it may be half set;
    // CheckDicomSettingInput() then drops the whole settings.
    peer.host = host.trimmed();
    peer.aeTitle = aeTitle.trimmed();
    if (!ValidHost(peer.host))
        return QStringLiteral("The %1 host \"%2\" is not a host name or address.").arg(what, peer.host);
    // The port is checked even when host and AE title are blank, so a peer that is not used still
    // needs a valid port.
    const std::optional<int> number = NumberIn(port, 1, 65535);
    if (!number)
        return QStringLiteral("The %1 port must be a number from 1 to 65535.").arg(what);
    peer.port = static_cast<uint16_t>(*number);
    if (!IsValidAeTitle(peer.aeTitle))
        return QStringLiteral("The %1 AE title must be at most 16 characters without a backslash.").arg(what);
    // The two results differ when exactly one is filled: host "pacs1" with a blank AE title gives
    // false != true and is refused. Both blank means that the peer is not used.
    if (peer.host.isEmpty() != peer.aeTitle.isEmpty())
        return QStringLiteral("The %1 needs both a host and an AE title, or neither.").arg(what);
    return {};
}

// The object name is the key that field() searches by, so renaming an edit breaks the callers that
// look it up.
QLineEdit *NamedEdit(const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

} // namespace

// The checks run in a fixed order and stop at the first problem, so the user hears of one at a
// time. No widget is touched, so no dialog is needed to call it.
DicomSettingCheck CheckDicomSettingInput(const DicomSettingInput &input)
{
    // These start from the defaults, not from the stored settings: a setting that is not copied
    // from the input below would be saved with its default value. A new one therefore has to go
    // through Show(), Input() and this function.
    DicomSettings settings;
    settings.localAeTitle = input.localAeTitle.trimmed();
    if (settings.localAeTitle.isEmpty() || !IsValidAeTitle(settings.localAeTitle))
        return {std::nullopt,
                QStringLiteral("The local AE title must be 1 to 16 characters without a backslash.")};
    QString problem =
        CheckPeer(QStringLiteral("PACS"), input.pacsHost, input.pacsPort, input.pacsAeTitle, settings.pacs);
    // The worklist is checked only once the PACS has passed, or its result would overwrite the
    // PACS problem.
    if (problem.isEmpty())
        problem = CheckPeer(QStringLiteral("worklist"), input.worklistHost, input.worklistPort,
                            input.worklistAeTitle, settings.worklist);
    if (!problem.isEmpty())
        return {std::nullopt, problem};
    const std::optional<int> connect = NumberIn(input.connectTimeout, 1, kMaxDicomTimeoutSeconds);
    const std::optional<int> dimse = NumberIn(input.dimseTimeout, 1, kMaxDicomTimeoutSeconds);
    if (!connect || !dimse)
        return {std::nullopt,
                QStringLiteral("The timeouts must be from 1 to %1 seconds.").arg(kMaxDicomTimeoutSeconds)};
    settings.connectTimeoutSeconds = *connect;
    settings.dimseTimeoutSeconds = *dimse;
    settings.stationOnly = input.stationOnly;
    settings.autoSend = input.autoSend;
    settings.tls = input.tls;
    settings.tlsCertificate = input.tlsCertificate.trimmed();
    settings.tlsPrivateKey = input.tlsPrivateKey.trimmed();
    settings.tlsCa = input.tlsCa.trimmed();
    // The TLS switch and the three paths must be set before this call, since it gets nothing but
    // the settings.
    problem = TlsFilesProblem(settings);
    if (!problem.isEmpty())
        return {std::nullopt, problem};
    const std::optional<int> localPort = NumberIn(input.localPort, 1, 65535);
    if (!localPort)
        return {std::nullopt, QStringLiteral("The listening port must be from 1 to 65535.")};
    settings.localPort = uint16_t(*localPort);
    settings.commit = input.commit;
    // The last test in CheckPeer() lets a PACS with neither host nor AE title through, so
    // commitment has to ask for one here.
    if (settings.commit && !settings.pacs.configured())
        return {std::nullopt, QStringLiteral("Storage commitment needs a PACS.")};
    return {settings, {}};
}

CDicomSetting::CDicomSetting(SettingsStore &store, MessageService &messages, DicomNetwork *network,
                             QWidget *parent)
    : QDialog(parent), store_(store), messages_(messages), network_(network)
{
    setObjectName(QStringLiteral("CDicomSetting"));
    setWindowTitle(QStringLiteral("DICOM Setting"));
    // The dialog deletes itself once accepted, cancelled or closed, so it must be created with
    // new, and a pointer to it must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    localAet_ = NamedEdit("localAet", this);
    auto *local = new QFormLayout;
    local->addRow(QStringLiteral("Local AE Title"), localAet_);

    // The edits come in as references to the member pointers, so one helper sets the members of
    // either peer. The prefix makes the object names: "pacs" gives "pacsHost", "pacsPort" and
    // "pacsAet".
    auto peerGroup = [this](const QString &title, QLineEdit *&host, QLineEdit *&port, QLineEdit *&aet,
                            const char *prefix) {
        auto *group = new QGroupBox(title, this);
        auto *form = new QFormLayout(group);
        host = NamedEdit((QByteArray(prefix) + "Host").constData(), group);
        port = NamedEdit((QByteArray(prefix) + "Port").constData(), group);
        aet = NamedEdit((QByteArray(prefix) + "Aet").constData(), group);
        form->addRow(QStringLiteral("Host"), host);
        form->addRow(QStringLiteral("Port"), port);
        form->addRow(QStringLiteral("AE Title"), aet);
        return group;
    };
    QGroupBox *pacs = peerGroup(QStringLiteral("PACS"), pacsHost_, pacsPort_, pacsAet_, "pacs");
    QGroupBox *worklist =
        peerGroup(QStringLiteral("Worklist"), worklistHost_, worklistPort_, worklistAet_, "worklist");

    stationOnly_ = new QCheckBox(QStringLiteral("Station only (items for the local AE title)"), this);
    autoSend_ = new QCheckBox(QStringLiteral("Auto send (each still and report once stored)"), this);
    commit_ = new QCheckBox(QStringLiteral("Storage commitment (the PACS confirms what it keeps)"), this);
    localPort_ = NamedEdit("localPort", this);
    connectTimeout_ = NamedEdit("connectTimeout", this);
    dimseTimeout_ = NamedEdit("dimseTimeout", this);
    auto *timeouts = new QFormLayout;
    timeouts->addRow(QStringLiteral("Connect timeout (s)"), connectTimeout_);
    timeouts->addRow(QStringLiteral("Answer timeout (s)"), dimseTimeout_);
    timeouts->addRow(QStringLiteral("Listening port"), localPort_);

    auto *tlsGroup = new QGroupBox(QStringLiteral("TLS"), this);
    auto *tlsForm = new QFormLayout(tlsGroup);
    tls_ = new QCheckBox(QStringLiteral("Use TLS with the worklist and the PACS"), tlsGroup);
    tls_->setObjectName(QStringLiteral("tls"));
    tlsForm->addRow(tls_);
    tlsCertificate_ = PathRow("tlsCertificate", QStringLiteral("Certificate"), tlsGroup, tlsForm);
    tlsPrivateKey_ = PathRow("tlsPrivateKey", QStringLiteral("Private key"), tlsGroup, tlsForm);
    tlsCa_ = PathRow("tlsCa", QStringLiteral("Trusted CA"), tlsGroup, tlsForm);

    testWorklist_ = new QPushButton(QStringLiteral("Test Worklist"), this);
    testPacs_ = new QPushButton(QStringLiteral("Test PACS"), this);
    answer_ = new QLabel(this);
    answer_->setObjectName(QStringLiteral("answerLine"));
    answer_->setWordWrap(true);
    answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    answer_->setMinimumHeight(2 * answer_->fontMetrics().height());
    // Without the services this text stays, because RunTest() returns at once and EnableButtons()
    // leaves both test buttons disabled.
    if (!network_)
        answer_->setText(QStringLiteral("The DICOM services are not available: the tests cannot run."));
    connect(testWorklist_, &QPushButton::clicked, this, [this] { RunTest(true); });
    connect(testPacs_, &QPushButton::clicked, this, [this] { RunTest(false); });

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok_, &QPushButton::clicked, this, &CDicomSetting::accept);
    connect(cancel, &QPushButton::clicked, this, &CDicomSetting::reject);

    auto *tests = new QHBoxLayout;
    tests->addWidget(testWorklist_);
    tests->addWidget(testPacs_);
    tests->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    auto *peers = new QHBoxLayout;
    peers->addWidget(pacs);
    peers->addWidget(worklist);
    auto *column = new QVBoxLayout(this);
    column->addLayout(local);
    column->addLayout(peers);
    column->addWidget(stationOnly_);
    column->addWidget(autoSend_);
    column->addWidget(commit_);
    column->addLayout(timeouts);
    column->addWidget(tlsGroup);
    column->addLayout(tests);
    column->addWidget(answer_);
    column->addLayout(buttons);
    setMinimumWidth(520);

    // Show() writes to every input widget, so it must come after all of them are created.
    Show(LoadDicomSettings(store_));
    EnableButtons();
}

// Returns the edit and leaves the button to be found by name: "tlsCa" gives "tlsCaChoose", which
// chooseButton() puts together in the same way.
QLineEdit *CDicomSetting::PathRow(const char *name, const QString &title, QWidget *parent, QFormLayout *form)
{
    QLineEdit *edit = NamedEdit(name, parent);
    auto *choose = new QPushButton(QStringLiteral("..."), parent);
    choose->setObjectName(QString::fromLatin1(name) + QStringLiteral("Choose"));
    auto *row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(choose);
    form->addRow(title, row);
    // Qt's own dialog, opened window-modal: nothing waits on it, and it
    // looks the same on every desktop.
    connect(choose, &QPushButton::clicked, this, [this, edit, title] {
        // The dialog starts in the folder of the path now in the field: "/etc/ssl/key.pem" opens
        // "/etc/ssl". With an empty field Qt picks the folder.
        auto *dialog = new QFileDialog(this, QStringLiteral("Choose the TLS %1 file").arg(title.toLower()),
                                       edit->text().isEmpty() ? QString() : QFileInfo(edit->text()).path(),
                                       QStringLiteral("PEM files (*.pem *.crt *.key);;All files (*)"));
        dialog->setObjectName(QStringLiteral("tlsFileDialog"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        // open() below returns at once, so the dialog must live on the heap; this frees it when it
        // closes.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Cancelling emits no fileSelected, so the old path stays. A chosen path only lands in the
        // field and is checked on OK or on a test.
        connect(dialog, &QFileDialog::fileSelected, edit, &QLineEdit::setText);
        dialog->open();
    });
    return edit;
}

QPushButton *CDicomSetting::chooseButton(const char *name) const
{
    return findChild<QPushButton *>(QString::fromLatin1(name) + QStringLiteral("Choose"));
}

// The search goes through the group boxes too and gives null for an unknown name, or for a name
// that belongs to another kind of widget, such as "tls".
QLineEdit *CDicomSetting::field(const char *name) const
{
    return findChild<QLineEdit *>(QString::fromLatin1(name));
}

void CDicomSetting::Show(const DicomSettings &settings)
{
    localAet_->setText(settings.localAeTitle);
    pacsHost_->setText(settings.pacs.host);
    pacsPort_->setText(QString::number(settings.pacs.port));
    pacsAet_->setText(settings.pacs.aeTitle);
    worklistHost_->setText(settings.worklist.host);
    worklistPort_->setText(QString::number(settings.worklist.port));
    worklistAet_->setText(settings.worklist.aeTitle);
    stationOnly_->setChecked(settings.stationOnly);
    autoSend_->setChecked(settings.autoSend);
    connectTimeout_->setText(QString::number(settings.connectTimeoutSeconds));
    dimseTimeout_->setText(QString::number(settings.dimseTimeoutSeconds));
    tls_->setChecked(settings.tls);
    tlsCertificate_->setText(settings.tlsCertificate);
    tlsPrivateKey_->setText(settings.tlsPrivateKey);
    tlsCa_->setText(settings.tlsCa);
    commit_->setChecked(settings.commit);
    localPort_->setText(QString::number(settings.localPort));
}

DicomSettingInput CDicomSetting::Input() const
{
    DicomSettingInput input;
    input.localAeTitle = localAet_->text();
    input.pacsHost = pacsHost_->text();
    input.pacsPort = pacsPort_->text();
    input.pacsAeTitle = pacsAet_->text();
    input.worklistHost = worklistHost_->text();
    input.worklistPort = worklistPort_->text();
    input.worklistAeTitle = worklistAet_->text();
    input.stationOnly = stationOnly_->isChecked();
    input.autoSend = autoSend_->isChecked();
    input.connectTimeout = connectTimeout_->text();
    input.dimseTimeout = dimseTimeout_->text();
    input.tls = tls_->isChecked();
    input.tlsCertificate = tlsCertificate_->text();
    input.tlsPrivateKey = tlsPrivateKey_->text();
    input.tlsCa = tlsCa_->text();
    input.commit = commit_->isChecked();
    input.localPort = localPort_->text();
    return input;
}

void CDicomSetting::accept()
{
    const DicomSettingCheck check = CheckDicomSettingInput(Input());
    if (!check.settings) {
        messages_.showMessage(check.problem, MessageIcon::Warning);
        return;
    }
    // The store tells its own failure; the dialog stays open with the values.
    if (!SaveDicomSettings(store_, *check.settings))
        return;
    // Sent after the store has succeeded and before the dialog closes, so directly connected slots
    // run while the dialog is still open.
    emit settingsSaved(*check.settings);
    QDialog::accept();
}

void CDicomSetting::RunTest(bool worklist)
{
    if (!network_ || testRunning_)
        return;
    // All fields are checked, not just those of the peer asked: a blank worklist port also stops a
    // test of the PACS. The problem goes to the answer line here, not to a message as in accept().
    const DicomSettingCheck check = CheckDicomSettingInput(Input());
    if (!check.settings) {
        answer_->setText(check.problem);
        return;
    }
    const DicomPeer &peer = worklist ? check.settings->worklist : check.settings->pacs;
    if (!peer.configured()) {
        answer_->setText(worklist ? QStringLiteral("No worklist is set: a host and an AE title are needed.")
                                  : QStringLiteral("No PACS is set: a host and an AE title are needed."));
        return;
    }
    // The flag, the text and the buttons are set before the network call, since done() changes the
    // same three; set afterwards, they could cover an answer that came during the call and leave
    // the buttons disabled.
    testRunning_ = true;
    answer_->setText(worklist ? QStringLiteral("Asking the worklist...")
                              : QStringLiteral("Asking the PACS..."));
    EnableButtons();
    const QString what = worklist ? QStringLiteral("Worklist") : QStringLiteral("PACS");
    // May run after RunTest() has returned, so `what` is captured by value. It writes to the
    // widgets, so it must run on the dialog's thread and while the dialog exists.
    auto done = [this, what](PeerAnswer answer) {
        testRunning_ = false;
        answer_->setText(
            QStringLiteral("%1 %2: %3")
                .arg(what, answer.ok ? QStringLiteral("OK") : QStringLiteral("failed"), answer.text));
        EnableButtons();
    };
    if (worklist)
        network_->testWorklist(*check.settings, this, std::move(done));
    else
        network_->testPacs(*check.settings, this, std::move(done));
}

// Both buttons go together, because the two tests share one answer line and one flag. Call this
// after each change of testRunning_.
void CDicomSetting::EnableButtons()
{
    testWorklist_->setEnabled(network_ && !testRunning_);
    testPacs_->setEnabled(network_ && !testRunning_);
}

} // namespace divari
