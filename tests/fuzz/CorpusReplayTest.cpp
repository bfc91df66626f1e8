// Every file of the seed corpus through the reader it seeds: what the fuzz
// build found (and its starting points) stays covered by every build.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace divari::fuzz {
namespace {

struct Target {
    const char *name;
    int (*entry)(const uint8_t *, std::size_t);
};

constexpr Target kTargets[] = {
#include "FuzzReplayTable.h"
};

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
        EXPECT_EQ(
            GetParam().entry(reinterpret_cast<const uint8_t *>(bytes.constData()), std::size_t(bytes.size())),
            0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace divari::fuzz
