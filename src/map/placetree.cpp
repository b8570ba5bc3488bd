/*
 * Parses the GBK place table into a flat vector of places linked by parent and child indexes, then
 * fixes the depth-first tree order that the search walks. load resets all state, including the
 * cached pinyin initials and the search position, so it may be called again. centreOf reads only
 * the stored coordinates. searchNext keeps its position between calls in m_nextStart and fills the
 * initials cache as it goes.
 */
#include "map/placetree.h"

#include "app/gbk.h"
#include "app/pinyin.h"
#include "app/resources.h"

#include <QHash>

void PlaceTree::load(const QByteArray &gbkText)
{
    m_places.clear();
    m_top.clear();
    m_order.clear();
    m_positionInOrder.clear();
    m_initials.clear();
    m_nextStart = -1;

    QHash<QString, int> byId;
    const QString text = Gbk::decode(gbkText);
    // Splitting on LF and chopping one CR accepts both CR LF and LF line ends; an empty line has
    // one field and is skipped.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QList<QStringView> f = line.split(u',');
        if (f.size() < 5)
            continue;
        Place p;
        p.parentId = f[0].trimmed().toString();
        p.id = f[1].trimmed().toString();
        // Unlike the id and coordinates, the name is kept untrimmed, so its spaces take part in
        // the search.
        p.name = f[2].toString();
        p.x = f[3].trimmed().toString();
        p.y = f[4].trimmed().toString();
        const int index = int(m_places.size());
        // Only places read earlier can be found here, so a line must follow its parent's line to
        // go under it.
        const auto parent = byId.constFind(p.parentId);
        if (parent != byId.constEnd()) {
            p.parent = *parent;
            m_places[size_t(*parent)].children.push_back(index);
        } else {
            m_top.push_back(index);
        }
        // The first place with a given id keeps it, so a later duplicate never becomes a parent.
        if (!byId.contains(p.id))
            byId.insert(p.id, index);
        m_places.push_back(std::move(p));
    }

    // Tree order, depth first, without recursion (a deep table must not exhaust the stack).
    m_positionInOrder.assign(m_places.size(), -1);
    // The top level is pushed in reverse, and so are the children, so places come off the stack in
    // file order: top [A, B] with A's child C gives A, C, B.
    std::vector<int> stack(m_top.rbegin(), m_top.rend());
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        m_positionInOrder[size_t(i)] = int(m_order.size());
        m_order.push_back(i);
        const auto &children = m_places[size_t(i)].children;
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(*it);
    }
    // The slots start empty; initials() computes each one on first use and keeps it.
    m_initials.assign(m_places.size(), std::nullopt);
}

bool PlaceTree::loadBuiltIn()
{
    QByteArray data;
    if (!ExtractResourceToStream(QStringLiteral("city"), QLatin1String(kResourceType), data)) {
        // An unreadable resource still clears the tree, so no earlier load survives.
        load({});
        return false;
    }
    load(data);
    return true;
}

std::optional<PlaceTree::Centre> PlaceTree::centreOf(int index) const
{
    if (index < 0 || index >= size())
        return std::nullopt;
    const Place *p = &m_places[size_t(index)];
    // down counts the levels already descended. A place with either coordinate "0" hands over to
    // its first child, and a childless place, or a fourth such place in the chain, ends with
    // nothing.
    for (int down = 0; p->x == QLatin1String("0") || p->y == QLatin1String("0"); ++down) {
        if (down == 3 || p->children.empty())
            return std::nullopt;
        p = &m_places[size_t(p->children.front())];
    }
    // A text that is not a number counts as 0.
    return Centre{p->x.toDouble() / 360000.0, p->y.toDouble() / 360000.0};
}

const QString &PlaceTree::initials(int index) const
{
    // The cache is mutable so this const method can fill a slot on first use.
    auto &slot = m_initials[size_t(index)];
    if (!slot)
        slot = PinyinInitials(m_places[size_t(index)].name).toLower();
    return *slot;
}

int PlaceTree::searchNext(const QString &text)
{
    const QString wanted = text.trimmed();
    const int count = int(m_order.size());
    if (wanted.isEmpty() || count == 0) {
        m_nextStart = -1;
        return -1;
    }
    const QString lower = wanted.toLower();
    // From the place after the last hit to the last place of the tree; past the end without a
    // hit, the next search begins at the top.
    const int start = m_nextStart >= 0 && m_nextStart < count ? m_nextStart : 0;
    for (int pos = start; pos < count; ++pos) {
        const int index = m_order[size_t(pos)];
        // The name is matched case-sensitively against the trimmed text, and the initials against
        // its lower-case form.
        if (m_places[size_t(index)].name.contains(wanted) || initials(index).contains(lower)) {
            m_nextStart = pos + 1;
            return index;
        }
    }
    m_nextStart = -1;
    return -1;
}
