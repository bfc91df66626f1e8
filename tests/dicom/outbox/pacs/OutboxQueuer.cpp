// The program with jobs queued, as a crash finds it: opens an outbox on a
// folder, queues one still job per file named, sends them to the lab's
// Orthanc and never ends on its own; the test kills it.
// Usage: dicom_outbox_pacs_queuer FOLDER hold|STORES FILE...
//   hold:   no sender: the jobs only wait ("queued" once they are written)
//   STORES: after this many stores told to the outbox, the next store is
//           made but never told ("stalled"), as a kill in the middle of a
//           batch leaves it
#include "DicomTestObjects.h"
#include "PacsLab.h"

#include "dicom/dcmtk/DcmtkObjectSender.h"
#include "dicom/outbox/Outbox.h"
#include "platform/MessageService.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include <unistd.h>

using namespace divari;

namespace {

void Say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

[[noreturn]] void WaitForTheKill()
{
    for (;;)
        ::pause();
}

class StallingSender final : public ObjectSender {
public:
    StallingSender(DicomSettings settings, std::size_t stores) : inner_(std::move(settings)), stores_(stores)
    {
    }

    SendResult sendBatch(const std::vector<OutboxJob> &jobs, const JobEnded &jobEnded) override
    {
        return inner_.sendBatch(jobs, [&](std::size_t index, const SendResult &result) {
            if (told_ == stores_) {
                Say("stalled");
                WaitForTheKill();
            }
            ++told_;
            jobEnded(index, result);
        });
    }

private:
    DcmtkObjectSender inner_;
    std::size_t stores_;
    std::size_t told_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER hold|STORES FILE...\n", argv[0]);
        return 2;
    }
    const bool hold = qstrcmp(argv[2], "hold") == 0;
    bool number = false;
    const int stores = QByteArray(argv[2]).toInt(&number);
    if (!hold && (!number || stores < 0))
        return 2;

    RecordingMessageService messages;
    Outbox outbox(QString::fromLocal8Bit(argv[1]), messages);
    const ExaminationStudy study = test::TestStudy(false);
    const QDateTime queuedAt = QDateTime::currentDateTimeUtc();
    for (int i = 3; i < argc; ++i) {
        OutboxJob job = test::TestJob(DicomObjectKind::Still, QString::fromLocal8Bit(argv[i]), study);
        job.queuedAt = queuedAt.addMSecs(i); // sent in the order named
        if (!outbox.enqueue(job))
            return 1;
    }
    Say("queued");
    if (!hold)
        outbox.setSender(std::make_unique<StallingSender>(test::PacsLab::settings(), std::size_t(stores)));
    WaitForTheKill();
}
