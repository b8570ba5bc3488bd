#pragma once

#include "reports/rowlistreader.h"

#include <QByteArray>

#include <optional>

// A fast path for the row-list replies as fleetd and the query services write them: GBK bytes,
// elements without attributes, values of plain text. It reads the bytes directly instead of
// through a general XML reader, which decodes and checks every character of a 20 MB track.
//
// The document is checked whole before any row is handed out. Anything outside the plain form
// (comments, CDATA, attributes, another encoding, nested values, odd bytes, a document that is
// not well-formed) gives nothing, and the caller reads the document with the general reader,
// which then gives the same rows or its exact error.
std::optional<RowListResult> ReadPlainRowList(const QByteArray &bytes, const QString &listName,
                                              const QStringList &fields, const RowCallback &onRow);
