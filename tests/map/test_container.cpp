// The map-page container: unpacking, its failure endings, paths that try to leave the
// destination, and the pack/unpack round trip.
#include "map/container.h"
#include "map/mappages.h"

#include "app/configstore.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using MapContainer::Ending;

// One raw entry, with every field written by hand so broken entries can be made.
QByteArray entry(const QByteArray &tag, const QByteArray &path, const QByteArray &size, const QByteArray &data)
{
    // Each field is a fixed-width block. Its first byte holds the value's length and the value
    // follows it. For example, field(20, "4001") gives the byte 4, then "4001", then 15 filler
    // bytes.
    auto field = [](int width, const QByteArray &value) {
        QByteArray f(width, '\xcc'); // the unused rest of a field is undefined: not zeros
        f[0] = char(value.size());
        f.replace(1, value.size(), value);
        return f;
    };
    // An entry is a 10-byte tag, a 255-byte path and a 20-byte size text, so 285 bytes come before
    // the data. The data is appended as given and is not tied to the size text, which is how the
    // truncated and cut-off cases are built.
    return field(10, tag) + field(255, path) + field(20, size) + data;
}

// The explicit length of ten keeps the five trailing zero bytes, which a constructor reading a C
// string would stop at.
const QByteArray kHeader("FILE2\0\0\0\0\0", 10);

// Returns every file below the folder as a relative path with "/" separators, recursing into
// subfolders and prefixing their names. Folders themselves are never listed, so an empty folder
// adds nothing.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDir root(folder);
    // NoDotAndDotDot keeps the recursion from entering "." and ".." again and again.
    const QFileInfoList infos = root.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &i : infos) {
        if (i.isDir())
            for (const QString &f : filesBelow(i.filePath()))
                files << i.fileName() + QLatin1Char('/') + f;
        else
            files << i.fileName();
    }
    // Sorting makes comparisons against the expected lists independent of the order the file
    // system returns entries in.
    files.sort();
    return files;
}

// Each case unpacks into a fresh "dest" folder and checks both how unpacking ended and the exact
// files left behind. A failing entry keeps the files written before it, as the bad tag and bad
// size cases show.
TEST(Container, Unpacking)
{
    const QByteArray big(4001, 'x');
    struct Case {
        const char *name;
        QByteArray stream;
        Ending ending;
        QStringList files;   // below the destination, afterwards
    };
    const QByteArray gbkName = QByteArray("\xb5\xd8\xcd\xbc.txt"); // 地图.txt in GBK
    // The path cases show the rules. A ".." that climbs above the destination ends as UnsafePath.
    // A leading "\" is kept inside the destination. A drive letter reduces the path to its bare
    // file name, even when ".." follows it.
    const Case cases[] = {
        {"header only", kHeader, Ending::Complete, {}},
        {"nine bytes", QByteArray(9, 'F'), Ending::Complete, {}},
        {"subfolders created", kHeader + entry("KELOMAR", "mapres\\images\\car2\\car5.png", "3", "png"),
         Ending::Complete, {"mapres/images/car2/car5.png"}},
        {"drive letter keeps the file name", kHeader + entry("KELOMAR", "C:\\x\\y.htm", "2", "hi"),
         Ending::Complete, {"y.htm"}},
        {"empty file", kHeader + entry("KELOMAR", "empty.js", "0", ""), Ending::Complete, {"empty.js"}},
        {"4001 bytes", kHeader + entry("KELOMAR", "big.bin", "4001", big), Ending::Complete, {"big.bin"}},
        {"GBK path", kHeader + entry("KELOMAR", gbkName, "1", "a"), Ending::Complete, {QStringLiteral("地图.txt")}},
        {"bad tag ends, earlier files stay",
         kHeader + entry("KELOMAR", "a.htm", "1", "a") + entry("KELOMAX", "b.htm", "1", "b")
             + entry("KELOMAR", "c.htm", "1", "c"),
         Ending::BadTag, {"a.htm"}},
        {"size not a number", kHeader + entry("KELOMAR", "a.htm", "1", "a") + entry("KELOMAR", "b.htm", "1x", "b"),
         Ending::BadSize, {"a.htm"}},
        {"negative size", kHeader + entry("KELOMAR", "b.htm", "-1", "b"), Ending::BadSize, {}},
        {"data past the end writes what is there", kHeader + entry("KELOMAR", "short.htm", "10", "abc"),
         Ending::Truncated, {"short.htm"}},
        {"entry header cut off", kHeader + entry("KELOMAR", "a.htm", "1", "a") + QByteArray(100, 'K'),
         Ending::Truncated, {"a.htm"}},
        {"parent folder refused", kHeader + entry("KELOMAR", "..\\..\\evil.htm", "1", "e"), Ending::UnsafePath, {}},
        {"parent inside refused", kHeader + entry("KELOMAR", "a\\..\\..\\evil.htm", "1", "e"), Ending::UnsafePath, {}},
        {"absolute path stays inside", kHeader + entry("KELOMAR", "\\etc\\passwd", "1", "e"),
         Ending::Complete, {"etc/passwd"}},
        {"drive letter with parent keeps the name", kHeader + entry("KELOMAR", "C:\\..\\..\\z.htm", "1", "z"),
         Ending::Complete, {"z.htm"}},
        {"name of nothing", kHeader + entry("KELOMAR", "\\.\\", "1", "e"), Ending::UnsafePath, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new temporary folder per case keeps files of one case from appearing in the next.
        TestFolder outer;
        // The destination is not created here. For the cases that write nothing, filesBelow of a
        // missing folder still gives the expected empty list.
        const QString dest = outer.path(QStringLiteral("dest"));
        const MapContainer::UnpackResult r = UnpackContainer(c.stream, dest);
        // Endings are compared as int, and endingText names the actual ending in the failure
        // message.
        EXPECT_EQ(int(r.ending), int(c.ending)) << MapContainer::endingText(r.ending).toStdString();
        EXPECT_EQ(filesBelow(dest), c.files);
        // Nothing appears beside the destination (the ".." cases would write there).
        for (const QString &f : filesBelow(outer.path()))
            EXPECT_TRUE(f.startsWith(QLatin1String("dest/"))) << f.toStdString();
    }
}

TEST(Container, SymbolicLinksBelowTheDestinationAreNotFollowed)
{
    struct Case
    {
        const char *name;
        QString link;    // planted below the destination, pointing outside
        QByteArray path; // of the entry
    } cases[] = {
        {"link as a folder", QStringLiteral("res"), "res\\evil.htm"},
        {"link deeper down", QStringLiteral("res/map"), "res\\map\\evil.htm"},
        {"link as the file", QStringLiteral("evil.htm"), "evil.htm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder outer;
        const QString dest = outer.path(QStringLiteral("dest"));
        const QString outside = outer.path(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(outside));
        // The link sits at the entry's path or one of its parent folders, and mkpath first creates
        // the folders above it, such as dest/res for "res/map".
        const QString linkPath = dest + QLatin1Char('/') + c.link;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(linkPath).absolutePath()));
        // The file case points at a file outside; the folder cases at the folder.
        const bool fileLink = c.link.endsWith(QLatin1String(".htm"));
        const QString linkTarget = fileLink ? outside + QStringLiteral("/victim") : outside;
        if (fileLink) {
            QFile victim(linkTarget);
            ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
            victim.write("kept");
        }
        // QFile::link makes the planted entry. Without the ASSERT, a failure here would let the
        // case pass without any link to test.
        ASSERT_TRUE(QFile::link(linkTarget, linkPath));
        // "ok.htm" comes first and is written normally. r.written then shows that unpacking went
        // up to the linked entry and stopped there.
        const auto r = UnpackContainer(
            kHeader + entry("KELOMAR", "ok.htm", "1", "o") + entry("KELOMAR", c.path, "4", "evil"), dest);
        EXPECT_EQ(int(r.ending), int(Ending::UnsafePath)) << MapContainer::endingText(r.ending).toStdString();
        EXPECT_EQ(r.written, QStringList{QStringLiteral("ok.htm")});
        // Outside must be unchanged. For the folder links, no evil.htm appears there. For the file
        // link, only "victim" remains, still holding "kept".
        QStringList outsideFiles = QDir(outside).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(outsideFiles, fileLink ? QStringList{QStringLiteral("victim")} : QStringList{});
        if (fileLink) {
            QFile victim(linkTarget);
            ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
            EXPECT_EQ(victim.readAll(), QByteArray("kept"));
        }
    }
}

TEST(Container, ContentChunksAndReplacement)
{
    TestFolder dir;
    QByteArray big(4001, '\0');
    // Bytes follow i*7, so data written at the wrong offset or from a reused buffer would not
    // compare equal.
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    // The older file is 9000 bytes against 4001 new ones. If it were overwritten without being cut
    // to length, the equality check below would fail.
    dir.write("dest/big.bin", QByteArray(9000, 'o')); // an older, longer file is replaced
    const auto r = UnpackContainer(kHeader + entry("KELOMAR", "big.bin", "4001", big), dir.path("dest"));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(dir.read("dest/big.bin"), big);

    // A file that cannot be created ends the unpacking (a folder stands in its way).
    QDir().mkpath(dir.path("dest2/a.htm"));
    const auto w = UnpackContainer(kHeader + entry("KELOMAR", "a.htm", "1", "a") + entry("KELOMAR", "b.htm", "1", "b"),
                                   dir.path("dest2"));
    EXPECT_EQ(int(w.ending), int(Ending::WriteFailed));
    EXPECT_FALSE(QFileInfo::exists(dir.path("dest2/b.htm")));

    // An absent stream has its own ending, NoStream, unlike the nine-byte stream above, which ends
    // Complete.
    EXPECT_EQ(int(UnpackContainer(nullptr, dir.path("x")).ending), int(Ending::NoStream));
}

TEST(Container, PackRoundTrip)
{
    TestFolder dir;
    dir.write("src/51map.htm", "<html>");
    dir.write("src/mapres/images/car2/car0.png", QByteArray("\x89PNG\0\x01", 6));
    dir.write(QStringLiteral("src/地图/说明.txt"), "gbk path");
    dir.write("src/empty", "");
    QString error;
    // An empty prefix makes the entry paths relative to src itself. This is why the unpacked tree
    // can be compared with src file by file.
    const QList<MapContainer::Entry> entries = MapContainer::collectFolder(dir.path("src"), QString(), &error);
    ASSERT_TRUE(error.isEmpty());
    const QByteArray packed = MapContainer::pack(entries, &error);
    ASSERT_FALSE(packed.isEmpty()) << error.toStdString();
    EXPECT_TRUE(packed.startsWith(kHeader));
    // Separators are written as "\".
    EXPECT_TRUE(packed.contains("mapres\\images\\car2\\car0.png"));
    const auto r = UnpackContainer(packed, dir.path("out"));
    ASSERT_TRUE(r.ok());
    // The same sorted file lists plus identical contents prove the round trip, including the empty
    // file and the non-ASCII folder.
    EXPECT_EQ(filesBelow(dir.path("out")), filesBelow(dir.path("src")));
    for (const QString &f : filesBelow(dir.path("src")))
        EXPECT_EQ(dir.read("out/" + f), dir.read("src/" + f)) << f.toStdString();

    // Paths the container cannot carry are refused, not cut.
    EXPECT_TRUE(MapContainer::pack({{QString(300, QLatin1Char('a')), "x"}}, &error).isEmpty());
    // The emoji has no GBK form, so this name cannot be carried either and is refused in the same
    // way.
    EXPECT_TRUE(MapContainer::pack({{QStringLiteral("emoji\U0001F600.txt"), "x"}}, &error).isEmpty());
}

TEST(Container, InstallMapPages)
{
    TestFolder dir;
    ConfigStore config(dir.path("config.properties"));
    // The tile address is stored under the key "maptiles3" and must show up in settings.js under
    // the key "gdmap".
    config.WriteConfig("maptiles3", "http://tiles.example/{z}/{x}/{y}.png");
    const auto r = InstallMapPages(dir.path(), config);
    ASSERT_TRUE(r.ok()) << MapContainer::endingText(r.ending).toStdString();
    for (const char *page : {"51map.htm", "zaviri.htm", "baidu.htm", "gdmap.html", "gm.htm",
                             "mapres/fleetmap.js", "mapres/coordtransform.js", "mapres/leaflet/leaflet.js",
                             "mapres/basemap.js", "mapres/images/car2/car63.png", "mapres/images/car2/alarm.gif",
                             "mapres/images/car2/poi.ico"})
        EXPECT_TRUE(QFileInfo::exists(dir.path(QStringLiteral("res/map/") + page))) << page;
    const QByteArray settings = dir.read("res/map/mapres/settings.js");
    EXPECT_TRUE(settings.contains("\"gdmap\":\"http://tiles.example/{z}/{x}/{y}.png\"")) << settings.constData();

    // Edited pages are rewritten at every start; a deleted alarm icon comes back.
    dir.write("res/map/51map.htm", "edited");
    // The icon is removed here so the next install has to write it again from the bundled pages.
    QFile::remove(dir.path("res/map/mapres/images/car2/alarm.gif"));
    InstallMapPages(dir.path(), config);
    EXPECT_NE(dir.read("res/map/51map.htm"), QByteArray("edited"));
    // The restored icon must be a real GIF, checked by its leading "GIF8" bytes rather than just
    // by the file existing.
    EXPECT_TRUE(dir.read("res/map/mapres/images/car2/alarm.gif").startsWith("GIF8"));

    // An alarm icon the operator put in its place stays.
    dir.write("res/map/mapres/images/car2/alarm.gif", "GIF89a our own");
    InstallMapPages(dir.path(), config);
    EXPECT_EQ(dir.read("res/map/mapres/images/car2/alarm.gif"), QByteArray("GIF89a our own"));
}

} // namespace
