// The pictures fleetd stores are readable by fleetd's user only, whatever umask it runs with
// (by hand, a umask of 0 is not rare in containers; the unit's UMask= covers only the service).
#include "store/picturestore.h"
#include "support/tempdir.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The umask of the process for one scope.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask)
        : m_before(::umask(mask))
    {}
    ~ScopedUmask() { ::umask(m_before); }

private:
    mode_t m_before;
};

mode_t modeOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

} // namespace

TEST(PictureFiles, AreOwnerOnlyWhateverTheUmask)
{
    TestFolder dir;
    const QString folder = dir.path(QStringLiteral("fleet.db.pictures"));
    QStringList made;
    {
        const ScopedUmask open(0);
        PictureStore store(folder);
        // The first picture makes the folder, the second finds it.
        for (int channel : {0, 1}) {
            const QString address = store.create(QStringLiteral("测A00001"), QStringLiteral("T1"), channel, 0,
                                                 QDateTime::currentDateTime());
            ASSERT_TRUE(address.startsWith(QLatin1String("pic/"))) << address.toStdString();
            made.append(folder + QLatin1Char('/') + address.mid(4));
        }
    }
    const struct
    {
        QString path;
        mode_t mode;
    } expected[] = {
        {folder, 0700},
        {made.value(0), 0600},
        {made.value(1), 0600},
    };
    for (const auto &e : expected)
        EXPECT_EQ(modeOf(e.path), e.mode) << e.path.toStdString() << " is " << std::oct << modeOf(e.path);
}
