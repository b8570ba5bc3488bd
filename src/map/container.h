#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

// The packed map-page container: the built-in resource "map" that carries the map pages,
// their scripts and icons, written out below "res/map/" at every start so the browser can
// load them from disk.
//
// Layout: a 10-byte header ("FILE2" and five zero bytes; readers skip it unchecked), then
// entries back to back up to the end of the stream. An entry is three fixed-width
// length-prefixed fields, a 10-byte tag ("KELOMAR"), a 255-byte path (GBK, "\" between
// folders) and a 20-byte size in decimal digits, followed by that many bytes of data.
namespace MapContainer {

inline constexpr int kTagField = 10;
inline constexpr int kPathField = 255;
inline constexpr int kSizeField = 20;
inline constexpr int kHeaderSize = 10;
inline constexpr int kChunk = 2000;
inline constexpr char kTag[] = "KELOMAR";

// How an unpacking ended.
enum class Ending {
    Complete,    // every entry written (a stream of 9 bytes or fewer counts: nothing to do)
    NoStream,    // the device was missing or not readable
    BadTag,      // an entry's tag was not "KELOMAR"
    BadSize,     // a size field that is not a decimal number
    Truncated,   // an entry header or its data ran past the end of the stream
    UnsafePath,  // a path that would leave the destination folder (".." or an empty name), or
                 // that meets a symbolic link below it
    WriteFailed, // a folder or file could not be created, or a write came up short
};

struct UnpackResult
{
    Ending ending = Ending::Complete;
    QStringList written;   // relative paths written, in stream order ("/" separators)
    QString detail;        // the entry that ended the unpacking, for messages
    bool ok() const { return ending == Ending::Complete; }
};

QString endingText(Ending ending);

// One file to pack: its path inside the container ("/" or "\" separators) and its bytes.
struct Entry
{
    QString path;
    QByteArray data;
};

// Builds a container from entries. Paths are written with "\" separators in GBK; a path
// longer than 254 GBK bytes or with characters GBK cannot carry makes it fail (empty result,
// reason in *error).
QByteArray pack(const QList<Entry> &entries, QString *error = nullptr);

// Every file below `folder` (sorted, so the same folder always gives the same bytes).
QList<Entry> collectFolder(const QString &folder, const QString &prefix = QString(),
                           QString *error = nullptr);

} // namespace MapContainer

// Writes every entry of `stream` below `destination`, creating folders as needed and
// replacing files. Ends at the first broken entry; files written before it stay.
//
// A path with a drive letter (it contains ":") keeps only its file name. A path that would
// climb out of the destination ("..") or that names no file is refused and ends the
// unpacking; a leading "\" or "/" is taken relative to the destination. A folder or file on
// the way that is a symbolic link ends it as well (nothing is written through it). So nothing
// is ever written outside the destination folder.
MapContainer::UnpackResult UnpackContainer(QIODevice *stream, const QString &destination);
MapContainer::UnpackResult UnpackContainer(const QByteArray &stream, const QString &destination);
