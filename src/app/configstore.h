#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <vector>

// The configuration store: section "sys" of config.properties, an INI file of GBK text.
// The same store serves other INI files of the program ("conf.ini" of the night parameter
// dialogs) through the calls that name their section.
//
// Section and key names compare without letter case. Every write is on disk when the call
// returns: the whole file is written to a temporary file beside it and renamed over it, so a
// crash or a kill at any moment leaves either the old or the new file, never half of one.
// Lines the store does not understand and keys it was not asked about are written back
// byte for byte. Reads pick up edits made to the file by hand while the program runs.
class ConfigStore
{
public:
    explicit ConfigStore(QString filePath);

    QString filePath() const { return m_path; }
    bool exists() const;
    // False when the file exists but could not be read: reads give the defaults, and no write
    // replaces the file (it would lose every key the file holds).
    bool readable() const;

    // Value of key `name` in section "sys"; `defaultValue` when the key is missing.
    // Values are trimmed of surrounding blanks, as the INI readers of the field do.
    QString ReadConfig(const QString &name, const QString &defaultValue = QString()) const;

    // Writes the key at once. False when the file could not be written (the old file stays).
    bool WriteConfig(const QString &name, const QString &value);

    // The same for any section; a dialog's keys are written together in one replacement of
    // the file. A missing section is appended at the end of the file.
    QString readValue(const QString &section, const QString &name, const QString &defaultValue = QString()) const;
    bool writeValues(const QString &section, const QList<QPair<QString, QString>> &values);

    // Start-up fix-up: a file whose first line is not exactly "[sys]" gets that line inserted
    // at its top. A missing or empty file is left alone. True when the file was changed.
    bool FixUpSectionHeader();

private:
    struct Line
    {
        QByteArray raw;   // the line as it stood in the file, without its line end
        bool isSection = false;
        bool isKey = false;
        QString section;  // section the line belongs to (for a header: its own name)
        QString key;
        QString value;
    };

    struct Signature
    {
        bool exists = false;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const Signature &) const = default;
    };

    Signature currentSignature() const;
    void reloadIfChanged() const;
    static std::vector<Line> parse(const QByteArray &content);
    static Line parseLine(const QByteArray &raw, const QString &section);
    bool save(const std::vector<Line> &lines);

    QString m_path;
    mutable QMutex m_mutex;
    mutable std::vector<Line> m_lines;
    mutable Signature m_signature;
    mutable bool m_unreadable = false;
    mutable bool m_loaded = false;
};
