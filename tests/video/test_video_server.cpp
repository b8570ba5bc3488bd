// fleet-video's rules: file names, the vehicle sources (a list file, and a store made by
// fleetd's own Store), and the bound on the recordings' disk use.
#include "store.h"
#include "support/tempdir.h"
#include "videoserver.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

TEST(VideoServerNames, OnlyPlainRecordingNamesAreServed)
{
    const struct
    {
        const char *name;
        bool valid;
        const char *videoNo;
    } cases[] = {
        {"V100001_0_20260501080000.vdo", true, "V100001"},
        {"A_B-1_3_20260501080000.vdo", true, "A_B-1"},
        {"../V100001_0_20260501080000.vdo", false, ""},
        {"V100001_0_20260501080000.vdo/../../x", false, ""},
        {"V100001_0_2026050108000.vdo", false, ""},
        {"V100001_0_20260501080000.mkv", false, ""},
        {"V100001_10_20260501080000.vdo", false, ""},
        {"talk_20260501080000.wav", false, ""},
        {"", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString videoNo;
        EXPECT_EQ(VideoServer::ValidFileName(QString::fromUtf8(c.name), &videoNo), c.valid);
        if (c.valid)
            EXPECT_EQ(videoNo, QString::fromUtf8(c.videoNo));
    }
    EXPECT_FALSE(VideoServer::ValidVideoNo(QStringLiteral("a/b")));
    EXPECT_FALSE(VideoServer::ValidVideoNo(QString(33, QLatin1Char('a'))));
}

TEST(VideoServerVehicles, ListFileSkipsMalformedLines)
{
    TestFolder dir;
    dir.write("list.txt", "# comment\nV1,测A1,4\nV2,测A2,9\nV3,测A3,x\n../V4,测A4,2\nV5\n\nV6,测A6,-1\n");
    QString error;
    const auto vehicles = VideoServer::ReadVehiclesFile(dir.path("list.txt"), &error);
    EXPECT_TRUE(error.isEmpty());
    ASSERT_EQ(vehicles.size(), 3);
    EXPECT_EQ(vehicles.value(QStringLiteral("V1")).plate, QStringLiteral("测A1"));
    EXPECT_EQ(vehicles.value(QStringLiteral("V1")).cameras, 4);
    EXPECT_EQ(vehicles.value(QStringLiteral("V2")).cameras, 6); // at most six cameras
    EXPECT_EQ(vehicles.value(QStringLiteral("V6")).cameras, 0);
    VideoServer::ReadVehiclesFile(dir.path("missing.txt"), &error);
    EXPECT_FALSE(error.isEmpty());
}

TEST(VideoServerVehicles, StoreOfFleetdGivesVideoNumbersPlatesAndCameras)
{
    TestFolder dir;
    const QString path = dir.path("fleetd.db");
    {
        Store store(path);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        const int company = store.addCompany(0, QStringLiteral("测试公司"));
        Store::Vehicle with;
        with.companyId = company;
        with.plate = QStringLiteral("测A00001");
        with.terminal = QStringLiteral("T1");
        with.sim = QStringLiteral("13800000001");
        with.videoNo = QStringLiteral("0123456789");
        with.cameras = 3;
        ASSERT_GT(store.addVehicle(with), 0);
        Store::Vehicle without = with;
        without.plate = QStringLiteral("测A00002");
        without.terminal = QStringLiteral("T2");
        without.videoNo.clear();
        ASSERT_GT(store.addVehicle(without), 0);
    }
    QString error;
    const auto vehicles = VideoServer::ReadStore(path, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(vehicles.size(), 1);
    EXPECT_EQ(vehicles.value(QStringLiteral("0123456789")).plate, QStringLiteral("测A00001"));
    EXPECT_EQ(vehicles.value(QStringLiteral("0123456789")).cameras, 3);
    VideoServer::ReadStore(dir.path("none.db"), &error);
    EXPECT_FALSE(error.isEmpty());
}

TEST(VideoServerRecordings, PruningKeepsTheNewestWithinTheLimit)
{
    TestFolder dir;
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("V1/V1_0_%1.vdo").arg(i);
        dir.write(name, QByteArray(1000, 'x'));
        QFile f(dir.path(name));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    dir.write("V1/notes.txt", QByteArray(5000, 'n')); // not a recording: never removed
    VideoServer::PruneRecordings(dir.path(), 3500);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(QFile::exists(dir.path(QStringLiteral("V1/V1_0_%1.vdo").arg(i))), i >= 3) << i;
    EXPECT_TRUE(QFile::exists(dir.path("V1/notes.txt")));
    VideoServer::PruneRecordings(dir.path(), 1000000);
    EXPECT_TRUE(QFile::exists(dir.path("V1/V1_0_5.vdo")));
}
