/*
 * Keeps camera pictures as JPEG files in one folder. render() paints a synthetic road scene with a
 * caption; create() hands those bytes to save(), which writes them under a name with random bits,
 * readable by the owner only, and returns the "pic/" address. read() and removeOlderThan() touch
 * only names of the form isValidName() accepts. Both create() and save() call ensureFolder()
 * first, which makes a missing folder owner-only.
 */
#include "store/picturestore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Picture sizes by the console's index; render() clamps the index to 0 to 3 before looking one up.
const QSize kSizes[] = {{320, 240}, {480, 360}, {640, 480}, {800, 600}};

// Segments a to g of the digits 0 to 9, bit 0 = a (top), clockwise, g = middle.
const quint8 kSegments[] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Draws the digits, '-' and ':' of text as filled rectangles in the pen's colour, from the
// top-left point at. h is the digit height, w its width and t the stroke, at least 1.5 px.
// Example: h = 12 gives w = 6.6 and t = max(1.5, 1.44) = 1.5, so each digit moves x on by 6.6 + 3
// = 9.6.
void drawSegmentText(QPainter &p, const QString &text, QPointF at, double h)
{
    const double w = h * 0.55;
    const double t = std::max(1.5, h * 0.12);
    double x = at.x();
    const double y = at.y();
    for (QChar c : text) {
        if (c.isDigit()) {
            // Bit i of the digit's byte selects rectangle r[i] below, in the order a to g.
            const quint8 seg = kSegments[c.digitValue()];
            // The side segments (b, c, e, f) are each half the height, so the upper and lower ones
            // meet at the middle bar g.
            const QRectF r[] = {
                {x, y, w, t},                     // a
                {x + w - t, y, t, h / 2},         // b
                {x + w - t, y + h / 2, t, h / 2}, // c
                {x, y + h - t, w, t},             // d
                {x, y + h / 2, t, h / 2},         // e
                {x, y, t, h / 2},                 // f
                {x, y + (h - t) / 2, w, t},       // g
            };
            for (int i = 0; i < 7; ++i)
                if (seg & (1 << i))
                    p.fillRect(r[i], p.pen().color());
            x += w + t * 2;
        } else if (c == QLatin1Char('-')) {
            p.fillRect(QRectF(x, y + (h - t) / 2, w * 0.6, t), p.pen().color());
            x += w * 0.6 + t * 2;
        } else if (c == QLatin1Char(':')) {
            p.fillRect(QRectF(x, y + h * 0.25, t, t), p.pen().color());
            p.fillRect(QRectF(x, y + h * 0.7, t, t), p.pen().color());
            x += t * 3;
        } else {
            x += w * 0.6; // blanks and letters leave a gap
        }
    }
}

} // namespace

PictureStore::PictureStore(const QString &folder)
    : m_folder(folder)
{
}

// The pictures are fleetd's alone, whatever umask it was started with (the unit sets 0077, a
// start by hand may have 0): the folder and its files are made owner-only. A folder that exists
// already keeps the mode it was given.
namespace {
constexpr QFile::Permissions kOwnerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
} // namespace

// An existing folder is accepted whatever its mode. Otherwise the parents are made with the
// default mode and only the last level is made owner-only. A failed mkdir still counts as success
// when the folder is there afterwards.
bool PictureStore::ensureFolder() const
{
    if (QFileInfo(m_folder).isDir())
        return true;
    const QString parent = QFileInfo(m_folder).absolutePath();
    return QDir().mkpath(parent) && (QDir().mkdir(m_folder, kOwnerOnlyFolder) || QFileInfo(m_folder).isDir());
}

bool PictureStore::isValidName(const QString &fileName)
{
    // Letters, digits, '_' and '-' only, 1 to 100 of them, then ".jpg". No '/' can reach
    // QDir::filePath in read() or removeOlderThan().
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,100}\\.jpg$"));
    return re.match(fileName).hasMatch();
}

QByteArray PictureStore::render(const QString &plate, const QString &terminal, int channel, int size,
                                const QDateTime &when)
{
    // An index out of range takes the nearer of 0 and 3 instead of failing.
    const QSize s = kSizes[std::clamp(size, 0, 3)];
    QImage img(s, QImage::Format_RGB32);
    // A road scene of sorts: sky, road, lane marks; the channel tints the sky.
    QPainter p(&img);
    const QColor skies[] = {QColor(120, 170, 220), QColor(150, 150, 200), QColor(110, 190, 180),
                            QColor(200, 170, 120)};
    p.fillRect(QRect(0, 0, s.width(), s.height() / 2), skies[channel % 4]);
    p.fillRect(QRect(0, s.height() / 2, s.width(), s.height() / 2), QColor(70, 70, 75));
    // Lane marks every eighth of the width, three quarters of the way down, each a sixteenth wide.
    // Example at 640 × 480: marks at x = 0, 80, …, 560, 40 px wide and 480 / 60 + 2 = 10 px high.
    for (int x = 0; x < s.width(); x += s.width() / 8)
        p.fillRect(QRect(x, s.height() * 3 / 4, s.width() / 16, s.height() / 60 + 2), QColor(235, 235, 235));
    // A translucent black band over the top sixth holds the two caption lines.
    p.fillRect(QRect(0, 0, s.width(), s.height() / 6), QColor(0, 0, 0, 160));
    p.setPen(QColor(255, 230, 0));
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The font path is taken only with a GUI application object; its text is sized to a sixteenth
    // of the height (30 px at 480). The segment path writes the terminal number instead of the
    // plate, since drawSegmentText() draws only digits, '-' and ':'.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont f = p.font();
        f.setPixelSize(s.height() / 16);
        p.setFont(f);
        p.drawText(QRect(8, 4, s.width() - 16, s.height() / 12), Qt::AlignLeft | Qt::AlignVCenter,
                   plate + QStringLiteral("  %1路").arg(channel + 1));
        p.drawText(QRect(8, s.height() / 12, s.width() - 16, s.height() / 12), Qt::AlignLeft | Qt::AlignVCenter,
                   stamp);
    } else {
        const double h = s.height() / 20.0;
        drawSegmentText(p, terminal + QStringLiteral(" %1").arg(channel + 1), QPointF(8, 6), h);
        drawSegmentText(p, stamp, QPointF(8, 6 + h * 1.6), h);
    }
    p.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // Quality 85. The empty array returned on failure is what create() tests for.
    if (!img.save(&buffer, "JPG", 85))
        return QByteArray();
    return jpeg;
}

QString PictureStore::create(const QString &plate, const QString &terminal, int channel, int size,
                             const QDateTime &when)
{
    if (!ensureFolder())
        return QString();
    const QByteArray jpeg = render(plate, terminal, channel, size, when);
    if (jpeg.isEmpty())
        return QString();
    return save(terminal, channel, jpeg);
}

QString PictureStore::save(const QString &terminal, int channel, const QByteArray &jpeg)
{
    if (jpeg.isEmpty() || !ensureFolder())
        return QString();
    QString safeTerminal = terminal;
    // Only the ASCII letters and digits of the terminal go into the name, at most 32 of them, so
    // the name keeps to isValidName()'s characters.
    safeTerminal.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")));
    // Pictures are served to whoever has the address: the name carries 128 random bits so
    // that it cannot be guessed from the terminal number and the time.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    // 16 random bytes become 32 hex characters.
    const QByteArray token = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
    const QString name = QStringLiteral("%1_%2_%3.jpg")
                             .arg(safeTerminal.left(32))
                             .arg(channel)
                             .arg(QString::fromLatin1(token));
    // QSaveFile writes to a temporary file and renames it at commit(), so the name never shows a
    // half-written picture. Any step that fails discards the file, and the function returns empty
    // text.
    QSaveFile f(QDir(m_folder).filePath(name));
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(kOwnerOnlyFile) || f.write(jpeg) != jpeg.size()
        || !f.commit())
        return QString();
    return QStringLiteral("pic/") + name;
}

int PictureStore::removeOlderThan(const QDateTime &before) const
{
    int removed = 0;
    // Only *.jpg files directly in the folder are listed. The name check and the time of last
    // change then decide, and a file that cannot be removed is simply not counted.
    const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files);
    for (const QFileInfo &f : files) {
        if (isValidName(f.fileName()) && f.lastModified() < before && QFile::remove(f.filePath()))
            ++removed;
    }
    return removed;
}

QByteArray PictureStore::read(const QString &fileName) const
{
    if (!isValidName(fileName))
        return QByteArray();
    // isValidName() has already kept out separators, so the path stays inside the folder.
    QFile f(QDir(m_folder).filePath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}
