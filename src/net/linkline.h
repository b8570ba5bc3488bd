#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// A link line is a name, optionally one blank and a payload of ","-separated fields.
// The receiver cuts the line at every blank: token 0 is the name, token 1 the payload, and
// anything after a second blank is ignored.
struct LinkLineParts
{
    QStringView name;
    QStringView payload;
};

LinkLineParts SplitLinkLine(QStringView line);

// The payload cut at every ","; an empty payload gives no field, two adjacent separators an
// empty field. The views point into the payload.
class LinkFields
{
public:
    LinkFields() = default;
    explicit LinkFields(QStringView payload) { split(payload); }

    void split(QStringView payload);
    qsizetype size() const { return qsizetype(m_fields.size()); }
    QStringView operator[](qsizetype i) const { return m_fields[size_t(i)]; }
    // Field i, or an empty view when the payload has fewer fields.
    QStringView at(qsizetype i) const { return i < size() ? m_fields[size_t(i)] : QStringView(); }

private:
    std::vector<QStringView> m_fields;
};

// Numbers as the link carries them: decimal, surrounding blanks ignored. False (and the
// target untouched) for anything else, including NaN and infinities.
bool ParseLinkInt(QStringView text, int &value);
bool ParseLinkDouble(QStringView text, double &value);
