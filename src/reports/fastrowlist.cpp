/*
 * Reads a row-list reply straight from its GBK bytes when it is in the plain form, calling the row
 * callback once per item element with the wanted field values in field order. ReadPlainRowList
 * runs a Scanner twice over the same bytes. The first pass only walks the prolog, the Root
 * element, the named list, its items and the trailing simple elements, and returns false at the
 * first thing it does not accept. Only when that pass succeeds does a second Scanner hand out
 * rows. All parsing methods share one cursor, m_p, which only moves forward: each method consumes
 * its construct or returns false.
 */
#include "reports/fastrowlist.h"

#include "app/gbk.h"

#include <QHash>

#include <cstring>

namespace {

bool isSpace(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The first byte of a two-byte GBK character; every byte from 0x81 up to 0xFE starts one.
bool isGbkLead(uchar c)
{
    return c >= 0x81 && c <= 0xFE;
}

// The second byte of a pair: 0x40 to 0xFE except 0x7F, so a lead byte followed by '<' (0x3C) or a
// control byte fails.
bool isGbkTrail(uchar c)
{
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// One pass over the document. With `deliver` false it only checks that the document is in the
// plain form; with `deliver` true (after a check that passed) it hands out the rows.
class Scanner
{
public:
    // Field names are encoded to GBK once, so each value tag's raw name bytes can be compared
    // without decoding. m_values starts with one null string per field.
    Scanner(const QByteArray &bytes, const QString &listName, const QStringList &fields, const RowCallback &onRow)
        : m_p(reinterpret_cast<const uchar *>(bytes.constData())),
          m_end(m_p + bytes.size()),
          m_listName(listName),
          m_onRow(onRow)
    {
        for (const QString &f : fields)
            m_fields.append(Gbk::encode(f));
        m_values = QStringList(fields.size(), QString());
    }

    // The steps follow the document's order: prolog, <Root>, blanks, the list, its items, trailing
    // simple elements, </Root>, then only blanks up to the end. An empty <Root/> is refused
    // because it cannot hold the list.
    bool run(bool deliver, RowListResult &result)
    {
        m_deliver = deliver;
        if (!prolog())
            return false;
        // The document element.
        Tag root;
        if (!startTag(root) || root.empty)
            return false;
        // Another document element, or another list: the general reader says which.
        if (decodeName(root).compare(QLatin1String("Root"), Qt::CaseInsensitive) != 0)
            return false;
        skipSpace();
        Tag list;
        // The list must be Root's first child; its name, like Root's, is compared
        // case-insensitively. An empty list tag is accepted and gives no rows.
        if (!startTag(list) || decodeName(list).compare(m_listName, Qt::CaseInsensitive) != 0)
            return false;
        if (!list.empty && !items(list, result))
            return false;
        // After the list: simple elements, of which the first "msg" is the notice.
        for (;;) {
            skipSpace();
            if (atEndTag())
                break;
            Tag t;
            QString text;
            if (!startTag(t) || !simpleContent(t, &text))
                return false;
            // The notice stays null until the first "msg", so two msg elements "a" and "b" give
            // the notice "a". This name comparison is byte for byte, so "Msg" is checked but
            // ignored.
            if (t.name == "msg" && result.notice.isNull())
                result.notice = text.trimmed();
        }
        if (!endTag(root))
            return false;
        return epilog();
    }

private:
    // The name shares the document's bytes instead of copying them, so a Tag is valid only while
    // those bytes live.
    struct Tag
    {
        QByteArray name;
        bool empty = false; // <name/>
    };

    bool prolog()
    {
        static const char kDecl[] = "<?xml";
        // The XML declaration is optional; when present, it is searched up to its "?>".
        if (m_end - m_p >= 5 && std::memcmp(m_p, kDecl, 5) == 0) {
            const uchar *close = m_p;
            while (close + 1 < m_end && !(close[0] == '?' && close[1] == '>'))
                ++close;
            // No "?>" before the end means the document is refused.
            if (close + 1 >= m_end)
                return false;
            QByteArray decl(reinterpret_cast<const char *>(m_p), close - m_p);
            // Lower-casing lets "GBK", "Gbk" and "gbk" all match.
            decl = decl.toLower();
            // Only the GBK family (or no encoding named: GBK by convention) is read here.
            const qsizetype enc = decl.indexOf("encoding");
            if (enc >= 0) {
                const QByteArray rest = decl.mid(enc);
                // Any text after "encoding" that contains one of these names is accepted, so
                // encoding="GB2312" passes; the quoted value itself is not parsed.
                if (!rest.contains("gbk") && !rest.contains("gb2312") && !rest.contains("gb18030"))
                    return false;
            }
            m_p = close + 2;
        }
        skipSpace();
        // After the declaration, the first non-blank byte must open an element, so an empty or
        // all-blank document fails here.
        return m_p < m_end && *m_p == '<';
    }

    bool epilog()
    {
        skipSpace();
        // Anything after the root's end tag other than blanks, such as a comment, makes the whole
        // document fall back.
        return m_p == m_end;
    }

    void skipSpace()
    {
        while (m_p < m_end && isSpace(*m_p))
            ++m_p;
    }

    // Does not consume anything; it needs two bytes, so a lone '<' at the end is not taken for an
    // end tag.
    bool atEndTag() const { return m_end - m_p >= 2 && m_p[0] == '<' && m_p[1] == '/'; }

    // A name: ASCII letters, digits, "_-.:" and GBK characters; not starting with a digit,
    // "-" or ".".
    bool name(QByteArray &out)
    {
        // GBK pairs are consumed whole, so a trail byte that equals an ASCII name character is not
        // judged on its own.
        const uchar *start = m_p;
        while (m_p < m_end) {
            const uchar c = *m_p;
            if (isGbkLead(c)) {
                if (m_p + 1 >= m_end || !isGbkTrail(m_p[1]))
                    return false;
                m_p += 2;
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                       || c == '-' || c == '.' || c == ':') {
                ++m_p;
            } else {
                break;
            }
        }
        // Checked after the scan: an empty name, or one starting with a digit, '-' or '.', fails,
        // for example "<1a>".
        if (m_p == start || (*start >= '0' && *start <= '9') || *start == '-' || *start == '.')
            return false;
        out = QByteArray::fromRawData(reinterpret_cast<const char *>(start), m_p - start);
        return true;
    }

    bool startTag(Tag &t)
    {
        if (m_p >= m_end || *m_p != '<')
            return false;
        ++m_p;
        if (!name(t.name) || m_p >= m_end)
            return false;
        // A self-closing tag must have '>' right after '/'; "<a />" already fails because the
        // blank stops the name.
        if (*m_p == '/') {
            if (m_p + 1 >= m_end || m_p[1] != '>')
                return false;
            m_p += 2;
            t.empty = true;
            return true;
        }
        if (*m_p != '>')
            return false; // attributes, blanks: the general reader decides
        ++m_p;
        t.empty = false;
        return true;
    }

    bool endTag(const Tag &t)
    {
        if (!atEndTag())
            return false;
        m_p += 2;
        QByteArray n;
        // Names must match byte for byte, so "<Item>…</item>" fails, although Root and the list
        // name were matched case-insensitively. No blank is allowed before '>'.
        if (!name(n) || n != t.name || m_p >= m_end || *m_p != '>')
            return false;
        ++m_p;
        return true;
    }

    // Text up to the next "<": checked, and decoded into `out` when asked.
    bool text(QString *out)
    {
        const uchar *start = m_p;
        // Pure ASCII without references can be turned into text with Latin-1, which skips both the
        // GBK decoding and the cache.
        bool plain = true; // ASCII without references
        while (m_p < m_end && *m_p != '<') {
            const uchar c = *m_p;
            // Every high byte must start a complete GBK pair; a lone lead byte or a bad trail byte
            // fails.
            if (c >= 0x80) {
                if (!isGbkLead(c) || m_p + 1 >= m_end || !isGbkTrail(m_p[1]))
                    return false;
                plain = false;
                m_p += 2;
                continue;
            }
            if (c == '&') {
                plain = false;
                const uchar *semi = m_p + 1;
                // The search for ';' stops a few bytes past '&'. That covers the named references
                // and "&#x10FFFF;"; a longer or unterminated reference fails.
                while (semi < m_end && semi - m_p <= 10 && *semi != ';')
                    ++semi;
                if (semi >= m_end || *semi != ';')
                    return false;
                // In this pass the reference is only validated; decoding happens later in
                // decodeText.
                if (!reference(m_p + 1, semi, nullptr))
                    return false;
                m_p = semi + 1;
                continue;
            }
            if (c == '\r' || (c < 0x20 && c != '\t' && c != '\n'))
                return false; // line ends to normalise, or characters XML does not allow
            // The sequence "]]>" may not appear in character data.
            if (c == '>' && m_p - start >= 2 && m_p[-1] == ']' && m_p[-2] == ']')
                return false;
            ++m_p;
        }
        // Reaching the end without a '<' means the element never closes.
        if (m_p >= m_end)
            return false;
        if (out) {
            const char *s = reinterpret_cast<const char *>(start);
            if (plain)
                *out = QString::fromLatin1(s, m_p - start);
            else
                *out = decodeCached(start, m_p);
            // A value that is present but empty is never left null, because items() uses null to
            // mean "not yet seen in this item".
            if (out->isNull())
                *out = QLatin1String("");
        }
        return true;
    }

    // &amp; &lt; &gt; &quot; &apos; &#n; &#xh; (between "&" and ";").
    static bool reference(const uchar *from, const uchar *to, QString *out)
    {
        const QByteArray r(reinterpret_cast<const char *>(from), to - from);
        static const struct
        {
            const char *name;
            char c;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto &n : named) {
            if (r == n.name) {
                if (out)
                    out->append(QLatin1Char(n.c));
                return true;
            }
        }
        if (r.size() < 2 || r[0] != '#')
            return false;
        bool ok = false;
        // "#x" is read as hex and "#" as decimal. toUInt fails on an empty body or on non-digits,
        // so "&#x;" and "&#X41;" are refused.
        const uint code = r[1] == 'x' ? r.mid(2).toUInt(&ok, 16) : r.mid(1).toUInt(&ok, 10);
        // The characters XML allows.
        if (!ok || !(code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
                     || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF)))
            return false;
        if (out) {
            const char32_t c = code;
            out->append(QString::fromUcs4(&c, 1));
        }
        return true;
    }

    // Runs only on text that text() has already accepted, so every '&' has its ';' and every high
    // byte starts a full pair; that is why the ';' search here needs no bound. Each run between
    // references is GBK-decoded in a single call.
    static QString decodeText(const uchar *from, const uchar *to)
    {
        QString out;
        const uchar *run = from;
        for (const uchar *p = from; p < to;) {
            if (*p == '&') {
                out += Gbk::decode(reinterpret_cast<const char *>(run), p - run);
                const uchar *semi = p + 1;
                while (*semi != ';')
                    ++semi;
                reference(p + 1, semi, &out);
                p = run = semi + 1;
            } else {
                p += *p >= 0x80 ? 2 : 1;
            }
        }
        out += Gbk::decode(reinterpret_cast<const char *>(run), to - run);
        return out;
    }

    static QString decodeName(const Tag &t) { return Gbk::decode(t.name); }

    // Texts with Chinese in them repeat from row to row (a plate, a direction, "ACC开"):
    // each is decoded once and then shared, which saves both the decoding and the memory.
    QString decodeCached(const uchar *from, const uchar *to)
    {
        const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char *>(from), to - from);
        const auto it = m_decoded.constFind(key);
        if (it != m_decoded.cend())
            return *it;
        const QString text = decodeText(from, to);
        // Entries stop being added once 4096 are held, and keys over 64 bytes are never added.
        // Such texts are decoded again each time they occur.
        if (m_decoded.size() < kDecodedCacheSize && key.size() <= 64)
            m_decoded.insert(QByteArray(key.constData(), key.size()), text);
        return text;
    }
    static constexpr qsizetype kDecodedCacheSize = 4096;

    // The content of an element that holds text only (or nothing), up to its end tag.
    bool simpleContent(const Tag &t, QString *out)
    {
        if (t.empty) {
            if (out)
                *out = QLatin1String("");
            return true;
        }
        if (!text(out))
            return false;
        return endTag(t);
    }

    // Elements in the list other than "item" are checked as simple elements and skipped. Each
    // item's values are reset to null, and each child is matched against the fields. Only the
    // first occurrence of a field within an item is kept; unknown children are checked and then
    // dropped. A field absent from an item reaches the callback as a null string.
    bool items(const Tag &list, RowListResult &result)
    {
        for (;;) {
            skipSpace();
            if (atEndTag())
                return endTag(list);
            Tag t;
            if (!startTag(t))
                return false;
            if (t.name != "item") {
                if (!simpleContent(t, nullptr))
                    return false;
                continue;
            }
            if (m_deliver) {
                for (QString &v : m_values)
                    v = QString();
            }
            if (!t.empty) {
                for (;;) {
                    skipSpace();
                    if (atEndTag())
                        break;
                    Tag value;
                    if (!startTag(value))
                        return false;
                    qsizetype i = -1;
                    // Field matching happens only in the delivering pass; the check pass needs the
                    // structure, not the values.
                    if (m_deliver) {
                        for (qsizetype k = 0; k < m_fields.size(); ++k) {
                            if (m_fields[k] == value.name) {
                                i = k;
                                break;
                            }
                        }
                    }
                    const bool wanted = i >= 0 && m_values[i].isNull();
                    if (!simpleContent(value, wanted ? &m_values[i] : nullptr))
                        return false;
                }
                if (!endTag(t))
                    return false;
            }
            if (m_deliver)
                m_onRow(m_values);
            // rowsRead is counted in both passes, so the returned count is the delivering pass's
            // own.
            ++result.rowsRead;
        }
    }

    const uchar *m_p;
    const uchar *m_end;
    QString m_listName;
    // A reference to the caller's callback, so the callback must outlive the Scanner.
    const RowCallback &m_onRow;
    QList<QByteArray> m_fields;
    QStringList m_values;
    // The cache belongs to one Scanner, so each pass starts with an empty one.
    QHash<QByteArray, QString> m_decoded;
    bool m_deliver = false;
};

} // namespace

// The check pass runs in its own scope, so its Scanner and cache are freed before the second one
// is built. The callback never sees a row from a document that turns out to be malformed.
std::optional<RowListResult> ReadPlainRowList(const QByteArray &bytes, const QString &listName,
                                              const QStringList &fields, const RowCallback &onRow)
{
    {
        RowListResult check;
        Scanner s(bytes, listName, fields, onRow);
        if (!s.run(false, check))
            return std::nullopt;
    }
    RowListResult result;
    Scanner s(bytes, listName, fields, onRow);
    if (!s.run(true, result))
        return std::nullopt; // cannot happen after the check; the general reader decides
    return result;
}
