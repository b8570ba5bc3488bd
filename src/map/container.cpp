#include "map/container.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>

// The container code does its own GBK conversion (through the same codec as the rest of the
// program) because it is also linked into the build-time packer, which does not link the
// whole core library.
namespace {

QTextCodec *gbk()
{
    static QTextCodec *const codec = QTextCodec::codecForName("GBK");
    return codec;
}

// Reads one length-prefixed field of `width` bytes. False when the stream ends inside it.
bool readField(QIODevice *in, int width, QByteArray *value)
{
    const QByteArray raw = in->read(width);
    if (raw.size() != width)
        return false;
    const int length = std::min<int>(quint8(raw[0]), width - 1);
    *value = raw.mid(1, length);
    return true;
}

void writeField(QByteArray &out, int width, const QByteArray &value)
{
    QByteArray field(width, '\0');
    field[0] = char(quint8(value.size()));
    std::copy(value.begin(), value.end(), field.begin() + 1);
    out += field;
}

// The relative target of an entry path, with "/" separators, or empty when the path must
// not be written. Drive-letter paths keep their file name only (as they always have).
QString safeRelativePath(const QString &containerPath)
{
    QString path = containerPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.contains(QLatin1Char(':')))
        path = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            return QString();
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

// The first folder or file of `relative` below `base` that exists as a symbolic link, as
// a relative path; empty when there is none.
QString symbolicLinkOnTheWay(const QString &base, const QString &relative)
{
    QString walked;
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        walked += walked.isEmpty() ? part : QLatin1Char('/') + part;
        const QFileInfo info(base + walked);
        if (info.isSymLink())
            return walked;
        if (!info.exists())
            return QString(); // nothing below a missing folder exists yet
    }
    return QString();
}

} // namespace

namespace MapContainer {

QString endingText(Ending ending)
{
    switch (ending) {
    case Ending::Complete: return QStringLiteral("complete");
    case Ending::NoStream: return QStringLiteral("no stream");
    case Ending::BadTag: return QStringLiteral("entry tag is not KELOMAR");
    case Ending::BadSize: return QStringLiteral("size field is not a decimal number");
    case Ending::Truncated: return QStringLiteral("stream ends inside an entry");
    case Ending::UnsafePath:
        return QStringLiteral("path leaves the destination folder or meets a symbolic link");
    case Ending::WriteFailed: return QStringLiteral("file could not be written");
    }
    return QString();
}

QByteArray pack(const QList<Entry> &entries, QString *error)
{
    QByteArray out("FILE2\0\0\0\0\0", kHeaderSize);
    for (const Entry &e : entries) {
        QString path = e.path;
        path.replace(QLatin1Char('/'), QLatin1Char('\\'));
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        const QByteArray gbkPath = gbk()->fromUnicode(path.constData(), int(path.size()), &state);
        if (state.invalidChars > 0 || gbkPath.isEmpty() || gbkPath.size() > kPathField - 1) {
            if (error)
                *error = QStringLiteral("cannot store the path in the container: %1").arg(e.path);
            return QByteArray();
        }
        writeField(out, kTagField, QByteArray(kTag));
        writeField(out, kPathField, gbkPath);
        writeField(out, kSizeField, QByteArray::number(e.data.size()));
        out += e.data;
    }
    return out;
}

QList<Entry> collectFolder(const QString &folder, const QString &prefix, QString *error)
{
    QList<Entry> entries;
    const QDir root(folder);
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << root.relativeFilePath(it.next());
    std::sort(files.begin(), files.end());
    for (const QString &relative : files) {
        QFile f(root.filePath(relative));
        if (!f.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(f.fileName());
            return {};
        }
        entries.append({prefix.isEmpty() ? relative : prefix + QLatin1Char('/') + relative, f.readAll()});
    }
    return entries;
}

} // namespace MapContainer

using namespace MapContainer;

UnpackResult UnpackContainer(QIODevice *stream, const QString &destination)
{
    UnpackResult result;
    if (!stream || !stream->isReadable()) {
        result.ending = Ending::NoStream;
        return result;
    }
    if (stream->size() - stream->pos() <= 9)
        return result;

    QString base = destination;
    if (!base.endsWith(QLatin1Char('/')) && !base.endsWith(QLatin1Char('\\')))
        base += QLatin1Char('/');
    stream->read(kHeaderSize);

    while (!stream->atEnd()) {
        QByteArray tag, rawPath, sizeText;
        if (!readField(stream, kTagField, &tag) || !readField(stream, kPathField, &rawPath)
            || !readField(stream, kSizeField, &sizeText)) {
            result.ending = Ending::Truncated;
            return result;
        }
        if (tag != kTag) {
            result.ending = Ending::BadTag;
            result.detail = QString::fromLatin1(tag);
            return result;
        }
        const QString path = gbk()->toUnicode(rawPath);
        result.detail = path;
        bool numeric = !sizeText.isEmpty();
        for (char c : sizeText)
            numeric = numeric && c >= '0' && c <= '9';
        bool converted = false;
        const qint64 size = sizeText.toLongLong(&converted);
        if (!numeric || !converted) {
            result.ending = Ending::BadSize;
            return result;
        }
        const QString relative = safeRelativePath(path);
        if (relative.isEmpty()) {
            result.ending = Ending::UnsafePath;
            return result;
        }
        // A symbolic link already below the destination (planted there, or left by someone)
        // would carry the write elsewhere: no folder or file on the way may be one.
        if (const QString link = symbolicLinkOnTheWay(base, relative); !link.isEmpty()) {
            result.ending = Ending::UnsafePath;
            result.detail = path + QStringLiteral(" (symbolic link ") + link + QLatin1Char(')');
            return result;
        }
        // The path field already bounds the name to 254 bytes; the whole target is not cut
        // to a length, since a cut inside a long destination would name a file outside it.
        const QString target = base + relative;
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            result.ending = Ending::WriteFailed;
            return result;
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            result.ending = Ending::WriteFailed;
            return result;
        }
        qint64 left = size;
        bool shortWrite = false;
        while (left > 0) {
            const QByteArray chunk = stream->read(std::min<qint64>(left, kChunk));
            if (chunk.isEmpty())
                break;
            if (out.write(chunk) != chunk.size()) {
                shortWrite = true;
                break;
            }
            left -= chunk.size();
        }
        out.close();
        result.written << relative;
        if (shortWrite || out.error() != QFile::NoError) {
            result.ending = Ending::WriteFailed;
            return result;
        }
        if (left > 0) {
            result.ending = Ending::Truncated;
            return result;
        }
    }
    result.detail.clear();
    return result;
}

UnpackResult UnpackContainer(const QByteArray &stream, const QString &destination)
{
    QByteArray copy = stream;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return UnpackContainer(&buffer, destination);
}
