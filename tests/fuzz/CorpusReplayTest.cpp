// Every file of the seed corpus through the reader it seeds: what the fuzz
// build found (and its starting points) stays covered by every build.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

namespace divari::fuzz {
namespace {

struct Target {
    const char *name;
    int (*entry)(const uint8_t *, std::size_t);
};

constexpr Target kTargets[] = {
#include "FuzzReplayTable.h"
};

// The process's peak resident memory so far, in MiB.
long PeakMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// No file of a few kilobytes may make a reader take this much: a damaged
// header that asks the decoders for gigabytes would, times the thumbnails
// decoded at once, take the workstation's memory.
constexpr long kLargestPeakRiseMiB = 256;

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EverySeedIsReadWithoutAFault)
{
    QuietLibraries();
    const QDir folder(QStringLiteral(DIVARI_FUZZ_CORPUS "/") + QLatin1String(GetParam().name));
    const QFileInfoList seeds = folder.entryInfoList(QDir::Files, QDir::Name);
    ASSERT_FALSE(seeds.isEmpty()) << folder.path().toStdString();
    for (const QFileInfo &seed : seeds) {
        SCOPED_TRACE(seed.fileName().toStdString());
        QFile file(seed.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const long peakBefore = PeakMiB();
        EXPECT_EQ(
            GetParam().entry(reinterpret_cast<const uint8_t *>(bytes.constData()), std::size_t(bytes.size())),
            0);
        EXPECT_LT(PeakMiB() - peakBefore, kLargestPeakRiseMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace divari::fuzz
