#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The row-list replies of the query and track services:
//
//   <Root>                      document element, name compared ignoring case
//     <carlist>                 its first child element, the list; name per query, ignoring case
//       <item>                  each child named exactly "item" is one row; others are skipped
//         <车牌号>..</车牌号>      value elements, named per query
//
// The reader streams the document (a 200,000-row alarm reply never becomes a tree in memory)
// and hands each row's values to the caller in the order of `fields`; a value element that is
// missing gives a null QString, so the caller can leave that field at its default and still add
// the row. Other children of an item are ignored; when a name occurs twice the first counts.
struct RowListResult
{
    enum class Outcome {
        Ok,        // the whole document was read
        Empty,     // no text at all (no answer)
        NotXml,    // not well-formed; rowsRead rows came before the error
        WrongRoot, // the document element is not "Root"
        WrongList, // the first child of "Root" is not the list element
    };
    Outcome outcome = Outcome::Ok;
    qsizetype rowsRead = 0;
    QString error; // parser message with line and column, for NotXml
    // The text of a "msg" child of "Root" after the list: fleetd says there why a list is
    // empty or cut short.
    QString notice;

    bool ok() const { return outcome == Outcome::Ok; }
    // A short Chinese description of what went wrong, for the operator.
    QString describe() const;
};

using RowCallback = std::function<void(const QStringList &values)>;

RowListResult ReadRowList(const QString &text, const QString &listName, const QStringList &fields,
                          const RowCallback &onRow);
// The same on the reply's bytes: a document with an encoding declaration (encoding="GBK") is
// decoded while it is read; one without is taken as GBK text.
RowListResult ReadRowListBytes(const QByteArray &bytes, const QString &listName, const QStringList &fields,
                               const RowCallback &onRow);

// Value conversions shared by the row readers: a value that does not convert leaves the
// field as it was (false is returned).
bool ReadNumber(const QString &value, double &field);
// Date-times: "yyyy-mm-dd hh:mm:ss" and the other forms LocalStamp::parse reads.
bool ReadDateTime(const QString &value, qint64 &stamp);

// The replies of the mileage and picture queries: a document "root" (ignoring case) that may
// carry the query service's "resultCode" and "msg", and whose first child, when it is the list
// (name ignoring case), holds "item" rows as above. Rows are handed to `onRow` as they are
// read; `listFirst` says whether the first child was the list.
struct RootListResult
{
    RowListResult::Outcome outcome = RowListResult::Outcome::Ok;
    QString resultCode; // trimmed; empty when missing
    QString msg;
    bool listFirst = false;
    qsizetype rowsRead = 0;
    QString error;

    bool ok() const { return outcome == RowListResult::Outcome::Ok; }
    // What went wrong, as RowListResult::describe says it.
    QString describe() const;
};
RootListResult ReadRootListBytes(const QByteArray &bytes, const QString &listName, const QStringList &fields,
                                 const RowCallback &onRow);
