/*
 * Keeps an INI file in memory as a vector of parsed lines that still hold their raw bytes. Every
 * public call takes the mutex, and reloadIfChanged then parses the file again when its stat
 * signature differs from the one last seen. Writes edit a copy of the lines and save it through
 * QSaveFile. Only after a commit does the copy replace m_lines, so memory and disk stay in step.
 */
#include "app/configstore.h"

#include "app/gbk.h"

#include <QFile>
#include <QSaveFile>
#include <QtDebug>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSection = QStringLiteral("sys");

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A value must stay on its own line: a line break inside it would start a new key.
QString singleLine(QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return value;
}

} // namespace

ConfigStore::ConfigStore(QString filePath) : m_path(std::move(filePath)) {}

bool ConfigStore::exists() const
{
    return QFile::exists(m_path);
}

ConfigStore::Signature ConfigStore::currentSignature() const
{
    Signature s;
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) == 0) {
        s.exists = true;
        s.size = st.st_size;
        // Nanosecond modification time, size and inode together: an edit within the same second,
        // or a file renamed in over the old one, still changes the signature.
        s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.inode = st.st_ino;
    }
    return s;
}

void ConfigStore::reloadIfChanged() const
{
    const Signature now = currentSignature();
    // The first call always parses, since m_loaded starts false even when the file is missing.
    if (m_loaded && now == m_signature)
        return;
    m_lines.clear();
    m_unreadable = false;
    if (now.exists) {
        QFile f(m_path);
        QByteArray content;
        if (f.open(QIODevice::ReadOnly))
            content = f.readAll();
        // A failed open and a failed read both mark the file unreadable. Whatever content was read
        // is still parsed.
        if (f.error() != QFileDevice::NoError) {
            m_unreadable = true;
            qWarning() << "config: cannot read" << m_path << f.errorString() << "- the file will not be written";
        }
        m_lines = parse(content);
    }
    m_signature = now;
    m_loaded = true;
}

ConfigStore::Line ConfigStore::parseLine(const QByteArray &raw, const QString &section)
{
    Line line;
    line.raw = raw;
    line.section = section;
    const QByteArray t = raw.trimmed();
    if (t.startsWith('[')) {
        // "[[sys]]" is the section "[sys]" (names may hold brackets); otherwise the name ends
        // at the first "]".
        const qsizetype close = t.endsWith(']') ? t.size() - 1 : t.indexOf(']');
        if (close > 0) {
            line.isSection = true;
            line.section = Gbk::decode(t.mid(1, close - 1)).trimmed();
        }
        return line;
    }
    // Blank lines, comments and any line before the first header are kept only as raw bytes, never
    // as keys.
    if (t.isEmpty() || t.startsWith(';') || t.startsWith('#') || section.isEmpty())
        return line;
    const qsizetype eq = t.indexOf('=');
    // A line with no "=", or with "=" as its first character, has no key name.
    if (eq <= 0)
        return line;
    line.isKey = true;
    line.key = Gbk::decode(t.left(eq)).trimmed();
    line.value = Gbk::decode(t.mid(eq + 1)).trimmed();
    return line;
}

std::vector<ConfigStore::Line> ConfigStore::parse(const QByteArray &content)
{
    std::vector<Line> lines;
    QString section;
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        QByteArray raw = content.mid(start, end - start);
        if (raw.endsWith('\r'))
            raw.chop(1);
        Line line = parseLine(raw, section);
        if (line.isSection)
            section = line.section;
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

QString ConfigStore::ReadConfig(const QString &name, const QString &defaultValue) const
{
    return readValue(kSection, name, defaultValue);
}

bool ConfigStore::WriteConfig(const QString &name, const QString &value)
{
    return writeValues(kSection, {{name, value}});
}

QString ConfigStore::readValue(const QString &sectionName, const QString &name, const QString &defaultValue) const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    const QString section = sectionName.trimmed();
    const QString key = name.trimmed();
    for (const Line &line : m_lines) {
        if (line.isKey && sameName(line.section, section) && sameName(line.key, key))
            return line.value;
    }
    return defaultValue;
}

bool ConfigStore::writeValues(const QString &sectionName, const QList<QPair<QString, QString>> &values)
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    const QString section = sectionName.trimmed();
    // Works on a copy, so a failed save leaves m_lines matching the file still on disk.
    std::vector<Line> lines = m_lines;

    for (const auto &[name, value] : values) {
        const QString key = name.trimmed();
        auto it = std::find_if(lines.begin(), lines.end(), [&](const Line &l) {
            return l.isKey && sameName(l.section, section) && sameName(l.key, key);
        });
        if (it != lines.end()) {
            // Keep the key's spelling as the file has it.
            *it = parseLine(Gbk::encode(it->key) + '=' + Gbk::encode(singleLine(value)), it->section);
            continue;
        }
        Line fresh = parseLine(Gbk::encode(key) + '=' + Gbk::encode(singleLine(value)), section);
        auto header = std::find_if(lines.begin(), lines.end(), [&](const Line &l) {
            return l.isSection && sameName(l.section, section);
        });
        if (header == lines.end()) {
            // A blank line separates the new section from the text above it, unless the file
            // already ends in one.
            if (!lines.empty() && !lines.back().raw.trimmed().isEmpty())
                lines.push_back(parseLine(QByteArray(), QString()));
            lines.push_back(parseLine("[" + Gbk::encode(section) + "]", QString()));
            lines.push_back(std::move(fresh));
        } else {
            // After the last non-blank line of the first section of that name.
            auto pos = header + 1;
            // Example: with "[a]", "x=1", "", "[b]", a new key of section a goes right after
            // "x=1", ahead of the blank line.
            auto insertAt = pos;
            for (; pos != lines.end() && !pos->isSection; ++pos) {
                if (!pos->raw.trimmed().isEmpty())
                    insertAt = pos + 1;
            }
            lines.insert(insertAt, std::move(fresh));
        }
    }
    // All values of the call go out in one save: either every one of them reaches the file or none
    // does.
    if (!save(lines))
        return false;
    m_lines = std::move(lines);
    return true;
}

bool ConfigStore::FixUpSectionHeader()
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    if (m_lines.empty())
        return false;
    // The test is byte exact: a first line of " [sys]" or "[SYS]" still gets a new header above
    // it.
    if (m_lines.front().raw == "[sys]")
        return false;
    std::vector<Line> lines;
    lines.reserve(m_lines.size() + 1);
    lines.push_back(parseLine("[sys]", QString()));
    // The lines before the old first header now belong to "sys".
    QString section = kSection;
    // Every line is parsed again, because lines that stood before the first header only become
    // keys now that they sit under "sys".
    for (const Line &old : m_lines) {
        Line line = parseLine(old.raw, section);
        if (line.isSection)
            section = line.section;
        lines.push_back(std::move(line));
    }
    if (!save(lines))
        return false;
    m_lines = std::move(lines);
    return true;
}

bool ConfigStore::readable() const
{
    QMutexLocker lock(&m_mutex);
    reloadIfChanged();
    return !m_unreadable;
}

bool ConfigStore::save(const std::vector<Line> &lines)
{
    // Refuses whenever the last reload failed, since the lines in memory would then lack the
    // file's keys.
    if (m_unreadable) {
        qWarning() << "config: not written over" << m_path << "which could not be read";
        return false;
    }
    QByteArray content;
    for (const Line &line : lines) {
        content += line.raw;
        // Every line, the last one included, ends with CR LF, whatever line ends the file had
        // before.
        content += "\r\n";
    }
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly)) {
        qWarning() << "config: cannot write" << m_path << f.errorString();
        return false;
    }
    // The file holds the remembered credentials and the cipher key: owner only.
    if (::fchmod(f.handle(), S_IRUSR | S_IWUSR) != 0 || f.write(content) != content.size() || !f.flush()
        || ::fsync(f.handle()) != 0) {
        qWarning() << "config: write failed" << m_path << f.errorString();
        // Drops the temporary file; the old file stays in place.
        f.cancelWriting();
        return false;
    }
    if (!f.commit()) {
        qWarning() << "config: cannot replace" << m_path << f.errorString();
        return false;
    }
    // Taking the signature of the file just written keeps the next read from parsing it again.
    m_signature = currentSignature();
    m_loaded = true;
    return true;
}
