/*
 * Reads list replies of the services from XML: a root element, a list element, and item elements
 * whose child elements carry the fields. Each item becomes one call of the row callback, with its
 * values in the order of `fields`. The result reports the rows read, an outcome and any notice.
 * Byte input is tried first by the plain reader; otherwise the XML reader decodes it when the
 * declaration names an encoding, and the rest is decoded as GBK. ReadRootListBytes reads a variant
 * in which the list must be the root's first child, with resultCode and msg elements beside it.
 */
#include "reports/rowlistreader.h"

#include "app/gbk.h"
#include "reports/fastrowlist.h"
#include "fleet/localtime.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

#include <cmath>
#include <utility>

// Ok has no message; NotXml adds the parser's position text kept in error.
QString RowListResult::describe() const
{
    switch (outcome) {
    case Outcome::Ok:
        return QString();
    case Outcome::Empty:
        return QCoreApplication::translate("RowListReader", "服务器没有应答");
    case Outcome::NotXml:
        return QCoreApplication::translate("RowListReader", "应答不是正确的XML文档（%1）").arg(error);
    case Outcome::WrongRoot:
        return QCoreApplication::translate("RowListReader", "应答的根元素不是Root");
    case Outcome::WrongList:
        return QCoreApplication::translate("RowListReader", "应答中没有数据列表");
    }
    return QString();
}

QString RootListResult::describe() const
{
    // Copies outcome and error into a RowListResult to reuse its texts.
    RowListResult r;
    r.outcome = outcome;
    r.error = error;
    return r.describe();
}

namespace {

RowListResult Read(QXmlStreamReader &xml, const QString &listName, const QStringList &fields,
                   const RowCallback &onRow)
{
    RowListResult result;
    // A handful of names: comparing views is cheaper than hashing a copy of each name.
    const auto fieldIndex = [&fields](QStringView name) {
        for (int i = 0; i < fields.size(); ++i) {
            if (name == fields[i])
                return i;
        }
        return -1;
    };

    const auto fail = [&](RowListResult::Outcome o) {
        result.outcome = o;
        return result;
    };
    const auto notXml = [&] {
        result.error = QCoreApplication::translate("RowListReader", "%1, 行 %2 列 %3")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber())
                           .arg(xml.columnNumber());
        return fail(RowListResult::Outcome::NotXml);
    };

    // A document with no element and no parser error is still NotXml, only without position text.
    if (!xml.readNextStartElement())
        return xml.hasError() ? notXml() : fail(RowListResult::Outcome::NotXml);
    // The root's name is compared without case, so "root" and "ROOT" both pass.
    if (xml.name().compare(QLatin1String("Root"), Qt::CaseInsensitive) != 0)
        return fail(RowListResult::Outcome::WrongRoot);
    if (!xml.readNextStartElement())
        return xml.hasError() ? notXml() : fail(RowListResult::Outcome::WrongList);
    if (xml.name().compare(listName, Qt::CaseInsensitive) != 0)
        return fail(RowListResult::Outcome::WrongList);

    // One slot per field, reused for each item.
    QStringList values(fields.size(), QString());
    while (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("item")) {
            xml.skipCurrentElement();
            continue;
        }
        // Null marks a field not yet seen in this item.
        for (QString &v : values)
            v = QString();
        while (xml.readNextStartElement()) {
            const int i = fieldIndex(xml.name());
            // Only the first occurrence of a field is kept; repeats and unknown names are skipped
            // with their children. Example: fields {"a","b"} and an item holding only <b>2</b>
            // give {null, "2"}.
            if (i >= 0 && values[i].isNull()) {
                QString v = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (v.isNull())
                    v = QLatin1String(""); // present but empty: not the same as missing
                values[i] = v;
            } else {
                xml.skipCurrentElement();
            }
        }
        if (xml.hasError())
            break; // the item was cut off: it is not a row
        onRow(values);
        ++result.rowsRead;
    }
    // Rows already handed to onRow stay handed, even when a later error turns the outcome into
    // NotXml.
    if (xml.hasError())
        return notXml();
    // The rest of the document must be well-formed too (the list's end, the root's end).
    while (!xml.atEnd()) {
        // The first msg after the list that has text becomes the notice.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("msg")
            && result.notice.isEmpty())
            result.notice = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    }
    if (xml.hasError())
        return notXml();
    return result;
}

} // namespace

RowListResult ReadRowList(const QString &text, const QString &listName, const QStringList &fields,
                          const RowCallback &onRow)
{
    // Whitespace-only text is Empty with no rows, before any parsing.
    if (text.trimmed().isEmpty())
        return RowListResult{RowListResult::Outcome::Empty, 0, {}, {}};
    QXmlStreamReader xml(text);
    return Read(xml, listName, fields, onRow);
}

RowListResult ReadRowListBytes(const QByteArray &bytes, const QString &listName, const QStringList &fields,
                               const RowCallback &onRow)
{
    if (bytes.trimmed().isEmpty())
        return RowListResult{RowListResult::Outcome::Empty, 0, {}, {}};
    // The plain form the services write is read straight from its bytes.
    if (std::optional<RowListResult> plain = ReadPlainRowList(bytes, listName, fields, onRow))
        return *plain;
    // A document that names its encoding is decoded by the reader itself, in one pass; one
    // that does not is GBK by convention.
    const qsizetype declEnd = bytes.indexOf("?>");
    // The declaration must open the bytes and contain "encoding" before its "?>"; a declaration
    // without it, or no declaration, falls to GBK.
    if (bytes.startsWith("<?xml") && declEnd > 0 && bytes.left(declEnd).contains("encoding")) {
        QXmlStreamReader xml(bytes);
        return Read(xml, listName, fields, onRow);
    }
    return ReadRowList(Gbk::decode(bytes), listName, fields, onRow);
}

bool ReadNumber(const QString &value, double &field)
{
    // Surrounding blanks are allowed. Text that is not a number, or is infinite or NaN, is refused
    // and the field keeps its old value. Example: " 12.5 " sets 12.5.
    bool ok = false;
    const double d = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return false;
    field = d;
    return true;
}

bool ReadDateTime(const QString &value, qint64 &stamp)
{
    // On a failed parse the stamp keeps its old value.
    const auto parsed = LocalStamp::parse(QStringView(value).trimmed());
    if (!parsed)
        return false;
    stamp = *parsed;
    return true;
}

namespace {

RootListResult ReadRoot(QXmlStreamReader &xml, const QString &listName, const QStringList &fields,
                        const RowCallback &onRow)
{
    RootListResult result;
    const auto notXml = [&] {
        result.outcome = RowListResult::Outcome::NotXml;
        result.error = QCoreApplication::translate("RowListReader", "%1, 行 %2 列 %3")
                           .arg(xml.errorString())
                           .arg(xml.lineNumber())
                           .arg(xml.columnNumber());
        return result;
    };
    // No element at all gives NotXml, with position text only when the parser reported an error.
    if (!xml.readNextStartElement()) {
        if (!xml.hasError())
            result.outcome = RowListResult::Outcome::NotXml;
        return xml.hasError() ? notXml() : result;
    }
    if (xml.name().compare(QLatin1String("root"), Qt::CaseInsensitive) != 0) {
        result.outcome = RowListResult::Outcome::WrongRoot;
        return result;
    }
    bool first = true;
    bool sawCode = false, sawMsg = false;
    QStringList values(fields.size(), QString());
    while (xml.readNextStartElement()) {
        // True only for the root's first child, so the list is read only in that position.
        const bool isFirst = std::exchange(first, false);
        if (isFirst && xml.name().compare(listName, Qt::CaseInsensitive) == 0) {
            result.listFirst = true;
            while (xml.readNextStartElement()) {
                if (xml.name() != QLatin1String("item")) {
                    xml.skipCurrentElement();
                    continue;
                }
                for (QString &v : values)
                    v = QString();
                while (xml.readNextStartElement()) {
                    // Same rule as Read: the first occurrence is kept and the others are skipped.
                    const int i = int(fields.indexOf(xml.name().toString()));
                    if (i >= 0 && values[i].isNull()) {
                        QString v = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                        values[i] = v.isNull() ? QLatin1String("") : v;
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                // This break leaves only the list loop; the check after it also stops the loop
                // over the root's children.
                if (xml.hasError())
                    break;
                onRow(values);
                ++result.rowsRead;
            }
        } else if (!sawCode && xml.name() == QLatin1String("resultCode")) {
            sawCode = true;
            result.resultCode = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (!sawMsg && xml.name() == QLatin1String("msg")) {
            sawMsg = true;
            result.msg = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else {
            xml.skipCurrentElement();
        }
        if (xml.hasError())
            break;
    }
    // The rest is read only to find parse errors after the list.
    while (!xml.hasError() && !xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return notXml();
    // A list that is missing or not first gives WrongList, even though resultCode and msg may be
    // filled.
    if (!result.listFirst)
        result.outcome = RowListResult::Outcome::WrongList;
    return result;
}

} // namespace

RootListResult ReadRootListBytes(const QByteArray &bytes, const QString &listName, const QStringList &fields,
                                 const RowCallback &onRow)
{
    if (bytes.trimmed().isEmpty()) {
        RootListResult r;
        r.outcome = RowListResult::Outcome::Empty;
        return r;
    }
    // Same encoding choice as ReadRowListBytes, but without trying the plain reader first.
    const qsizetype declEnd = bytes.indexOf("?>");
    if (bytes.startsWith("<?xml") && declEnd > 0 && bytes.left(declEnd).contains("encoding")) {
        QXmlStreamReader xml(bytes);
        return ReadRoot(xml, listName, fields, onRow);
    }
    QXmlStreamReader xml(Gbk::decode(bytes));
    return ReadRoot(xml, listName, fields, onRow);
}
