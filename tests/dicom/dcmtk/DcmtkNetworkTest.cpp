/*
 * Checks how DcmtkNetwork hands answers to its caller, what it does without any peer set, and
 * which leftovers it removes from its folder when constructed. The requests take a context object
 * and a callback, and WaitFor runs the Qt event loop so that queued answers can arrive on the
 * test's thread.
 */
#include "dicom/dcmtk/DcmtkNetwork.h"
#include "dicom/dcmtk/DcmtkObjectSender.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

using namespace divari;

namespace {

template <typename Done> bool WaitFor(Done done)
{
    // Events have to be processed here, as a plain sleep would keep queued answers from arriving.
    // After 60 seconds it gives up, so a lost answer fails the test instead of hanging it.
    QDeadlineTimer guard(60000);
    while (!done()) {
        if (guard.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

// Without peers nothing reaches the network, so these answer at once; what
// is tested is the hand-over: on the caller's thread, never to a context
// that is gone.
TEST(DcmtkNetworkTest, AnswersComeOnTheCallersThreadAndNeverToAContextThatIsGone)
{
    DcmtkNetwork network;
    const DicomSettings none;
    auto gone = std::make_unique<QObject>();
    bool goneCalled = false;
    network.queryWorklist(none, QDate::currentDate(), gone.get(), [&](WorklistAnswer) { goneCalled = true; });
    // Destroyed before the event loop has run, so the answer is still to be delivered when its
    // context goes.
    gone.reset();

    QObject context;
    std::optional<WorklistAnswer> worklist;
    std::optional<PeerAnswer> pacs;
    std::optional<PeerAnswer> worklistTest;
    std::thread::id worklistThread;
    network.queryWorklist(none, QDate::currentDate(), &context, [&](WorklistAnswer answer) {
        worklistThread = std::this_thread::get_id();
        worklist = std::move(answer);
    });
    network.testPacs(none, &context, [&](PeerAnswer answer) { pacs = std::move(answer); });
    network.testWorklist(none, &context, [&](PeerAnswer answer) { worklistTest = std::move(answer); });
    // The answers arrive in the order asked, so the last one proves the
    // first was handed over (or dropped) already.
    ASSERT_TRUE(WaitFor([&] { return worklistTest.has_value(); }));
    EXPECT_FALSE(goneCalled);
    ASSERT_TRUE(worklist && pacs);
    EXPECT_EQ(worklistThread, std::this_thread::get_id());
    EXPECT_FALSE(worklist->ok);
    EXPECT_EQ(worklist->text, QStringLiteral("no worklist is set"));
    EXPECT_FALSE(pacs->ok);
    EXPECT_EQ(pacs->text, QStringLiteral("no PACS is set"));
    EXPECT_FALSE(worklistTest->ok);

    const std::unique_ptr<ObjectSender> sender = network.makeSender(none);
    ASSERT_TRUE(sender);
    // Even an empty batch reports the missing configuration, not success.
    const SendResult result = sender->sendBatch({}, [](std::size_t, const SendResult &) {});
    EXPECT_EQ(result.outcome, SendOutcome::ConfigurationFailure);
}

TEST(DcmtkNetworkTest, TheMp4sOfSendsThatAProgramEndedInAreRemovedAtStart)
{
    QTemporaryDir dir;
    const auto make = [&](const char *name) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    };
    ASSERT_TRUE(make("recording-a1B2c3.mp4"));
    ASSERT_TRUE(make("notes.txt"));
    // The constructor does the clearing. The text file beside the recording shows that it does not
    // empty the whole folder.
    const DcmtkNetwork network(dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});
}
