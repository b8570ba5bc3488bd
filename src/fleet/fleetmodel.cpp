/*
 * Keeps the live vehicle rows as a flat list indexed by terminal number, and the company and
 * vehicle tree of owned GroupNodes indexed by company id and vehicle id, and builds both from
 * vehicle-list lines and later upsert and delete messages. Every structural change emits an
 * about-to and a done signal so views can follow. While m_loading is set these are silent, and
 * only the reset pairs go out. ClearModel starts a silent load, and FinishVehicleList ends it by
 * reparenting, sorting, counting and hiding before the resets. Rows point at their vehicle nodes
 * through row->node, and removing a sub-tree clears those pointers before the nodes are destroyed.
 */
#include "fleet/fleetmodel.h"

#include "app/clock.h"
#include "fleet/localtime.h"
#include "fleet/textorder.h"
#include "net/linkline.h"
#include "net/linksender.h"

#include <cmath>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unordered_map>
#include <unordered_set>

namespace {

// Rows take these by assignment, so every row shares one of these two strings instead of holding
// its own text.
const QString kStateNormal = QStringLiteral("正常");
const QString kStateOffline = QStringLiteral("离线");

void setText(QString &field, QStringView value)
{
    // Reports repeat most texts unchanged: compare before copying to save an allocation.
    if (field != value)
        field = value.toString();
}

// Follows parent pointers upward. It is true when top is node itself or one of its ancestors, and
// it is used to refuse moves that would put a company under its own descendant.
bool isInSubtree(const GroupNode *node, const GroupNode *top)
{
    for (const GroupNode *n = node; n; n = n->parent) {
        if (n == top)
            return true;
    }
    return false;
}

} // namespace

// The fast path of nowStamp is only taken when the clock really is the system clock. The root is
// flagged as a company and is the fallback parent for nodes whose parent is not yet known.
FleetModel::FleetModel(const Clock &clock, LinkSender *sender, QObject *parent)
    : QObject(parent),
      m_clock(clock),
      m_systemClock(dynamic_cast<const SystemClock *>(&clock) != nullptr),
      m_sender(sender),
      m_root(std::make_unique<GroupNode>())
{
    m_root->isCompany = true;
}

FleetModel::~FleetModel() = default;

qint64 FleetModel::nowStamp() const
{
    // The views ask for every painted cell and the vehicle list for every line. The system
    // clock's local time costs a time-zone look-up each time (the C library checks the zone
    // file), so its offset from UTC is kept for a minute and only UTC is read per call.
    if (m_systemClock) {
        const qint64 utc = QDateTime::currentMSecsSinceEpoch();
        // Refreshed on the first call and after a minute, so a zone or daylight-saving change
        // shows up within a minute. For example, if the local stamp runs eight hours ahead, the
        // offset is 28,800,000 ms.
        if (!m_offsetAge.isValid() || m_offsetAge.elapsed() > 60000) {
            m_utcOffsetMs = LocalStamp::fromDateTime(QDateTime::fromMSecsSinceEpoch(utc)) - utc;
            m_offsetAge.start();
        }
        return utc + m_utcOffsetMs;
    }
    return LocalStamp::fromDateTime(m_clock.now());
}

// A zero stamp means no time was ever reported. The bound is strict: a stamp exactly ten minutes
// old is not stale yet.
bool FleetModel::isStale(qint64 stamp, qint64 now)
{
    return stamp == 0 || now - stamp > 10 * LocalStamp::kMinute;
}

bool FleetModel::isStale(qint64 stamp) const
{
    return isStale(stamp, nowStamp());
}

// Keeps the rule that each row's listIndex equals its position. After an erase at index i, every
// row from i onward has moved down one.
void FleetModel::renumberRows(size_t from)
{
    for (size_t i = from; i < m_rows.size(); ++i)
        m_rows[i]->listIndex = int(i);
}

// The index entry is added under terminalNo; an existing entry for the same key, compared ignoring
// case, is replaced rather than duplicated.
RGps *FleetModel::appendRow(const QString &terminalNo, const QString &plate)
{
    const int index = int(m_rows.size());
    if (!m_loading)
        Q_EMIT rowAboutToBeAppended(index);
    auto row = std::make_unique<RGps>();
    row->listIndex = index;
    row->terminalNo = terminalNo;
    row->plate = plate;
    RGps *raw = row.get();
    m_rows.push_back(std::move(row));
    m_vehicleIndex.insert(terminalNo, raw);
    if (!m_loading) {
        Q_EMIT rowAppended(index);
        Q_EMIT searchItemsChanged();
    }
    return raw;
}

// Does nothing unless the row still sits at its own listIndex. The index is scanned by value, so
// the row goes from under whatever key it is stored.
void FleetModel::removeRow(RGps *row)
{
    const int index = row->listIndex;
    if (index < 0 || index >= rowCount() || m_rows[size_t(index)].get() != row)
        return;
    if (!m_loading)
        Q_EMIT rowAboutToBeRemoved(index);
    // Must run before the erase destroys the row, because the predicate compares against the
    // pointer.
    m_vehicleIndex.removeIf([row](RGps *r) { return r == row; });
    m_rows.erase(m_rows.begin() + index);
    renumberRows(size_t(index));
    if (!m_loading) {
        Q_EMIT rowRemoved(index);
        Q_EMIT searchItemsChanged();
    }
}

// Appends as the last child and sets parent and indexInParent. It emits nothing; callers that need
// signals go through insertNode or moveNode.
GroupNode *FleetModel::addChild(GroupNode *parent, std::unique_ptr<GroupNode> node)
{
    node->parent = parent;
    node->indexInParent = int(parent->children.size());
    GroupNode *raw = node.get();
    parent->children.push_back(std::move(node));
    return raw;
}

// The node needs a parent, so the root cannot be detached, and its indexInParent must be current.
// Later siblings are renumbered, and the caller receives ownership.
std::unique_ptr<GroupNode> FleetModel::detach(GroupNode *node)
{
    GroupNode *parent = node->parent;
    auto &siblings = parent->children;
    const auto pos = siblings.begin() + node->indexInParent;
    std::unique_ptr<GroupNode> owned = std::move(*pos);
    siblings.erase(pos);
    for (size_t i = size_t(node->indexInParent); i < siblings.size(); ++i)
        siblings[i]->indexInParent = int(i);
    owned->parent = nullptr;
    return owned;
}

// Gathers every node of the sub-tree, then drops them from both node indexes and clears row
// pointers into them. Otherwise the indexes and rows would keep pointers into nodes that
// removeNode is about to destroy.
void FleetModel::forgetSubtree(GroupNode *node)
{
    std::unordered_set<const GroupNode *> gone;
    std::vector<const GroupNode *> stack{node};
    while (!stack.empty()) {
        const GroupNode *n = stack.back();
        stack.pop_back();
        gone.insert(n);
        for (const auto &child : n->children)
            stack.push_back(child.get());
    }
    const auto isGone = [&gone](GroupNode *n) { return gone.count(n) > 0; };
    m_companyIndex.removeIf(isGone);
    m_vehicleNodeIndex.removeIf(isGone);
    for (const auto &row : m_rows) {
        if (row->node && isGone(row->node))
            row->node = nullptr;
    }
}

GroupNode *FleetModel::insertNode(GroupNode *parent, std::unique_ptr<GroupNode> node)
{
    // The announced position is the current child count, which matches addChild appending at the
    // end.
    if (!m_loading)
        Q_EMIT nodeAboutToBeInserted(parent, int(parent->children.size()));
    GroupNode *added = addChild(parent, std::move(node));
    if (!m_loading)
        Q_EMIT nodeInserted();
    return added;
}

void FleetModel::removeNode(GroupNode *node)
{
    if (!m_loading)
        Q_EMIT nodeAboutToBeRemoved(node);
    // Must come before detach: once the detached owner is dropped the nodes are gone, and the
    // indexes still pointing at them would dangle.
    forgetSubtree(node);
    detach(node); // the returned owner destroys the sub-tree here
    if (!m_loading)
        Q_EMIT nodeRemoved();
}

void FleetModel::moveNode(GroupNode *node, GroupNode *newParent)
{
    if (!m_loading)
        Q_EMIT nodeAboutToBeMoved(node, newParent);
    // Node pointers stay the same, so neither index needs updating; only the parent and the
    // sibling positions change.
    addChild(newParent, detach(node));
    if (!m_loading)
        Q_EMIT nodeMoved();
}

void FleetModel::resortTree()
{
    if (!m_loading)
        Q_EMIT treeAboutToBeReordered();
    sortTree();
    if (!m_loading)
        Q_EMIT treeReordered();
}

// Rows not in the list, with listIndex below zero, are not announced.
void FleetModel::rowChanged(RGps *row)
{
    if (!m_loading && row && row->listIndex >= 0)
        Q_EMIT rowDataChanged(row->listIndex);
}

void FleetModel::nodeChanged(GroupNode *node)
{
    if (!m_loading && node)
        Q_EMIT nodeDataChanged(node);
}

// Fields are company id, parent id, company name, then vehicle id, plate, SIM, terminal number and
// more. A line with three to six fields only adds its company.
void FleetModel::ProcessVehicleInfo(QStringView payload)
{
    const LinkFields f(payload);
    const qsizetype n = f.size();
    if (n < 3)
        return;

    // Company: added once, under its parent when the parent is already known.
    GroupNode *company = m_companyIndex.find(f[0]);
    if (!company) {
        auto node = std::make_unique<GroupNode>();
        node->name = f[2].toString();
        node->isCompany = true;
        node->ownId = f[0].toString();
        node->parentId = f[1].toString();
        // Field 3 is a sort key only on a four-field line; longer lines use it as the vehicle id.
        if (n == 4)
            node->sortKey = f[3].toString();
        GroupNode *parent = m_companyIndex.find(f[1]);
        // A parent that is not yet indexed leaves the company under the root; FinishVehicleList
        // moves it once the whole list is in.
        company = insertNode(parent ? parent : m_root.get(), std::move(node));
        m_companyIndex.insert(company->ownId, company);
    }

    // The terminal number is field 6, so at least seven fields are needed for a vehicle.
    if (n > 6) {
        // Vehicle node.
        GroupNode *vnode = m_vehicleNodeIndex.find(f[3]);
        const bool nodeAdded = !vnode;
        if (!vnode) {
            auto node = std::make_unique<GroupNode>();
            node->ownId = f[3].toString();
            node->name = f[4].toString();
            vnode = insertNode(company, std::move(node));
            m_vehicleNodeIndex.insert(vnode->ownId, vnode);
        }
        setText(vnode->name, f[4]);
        vnode->isCompany = false;
        setText(vnode->ownId, f[3]);
        setText(vnode->parentId, f[1]);
        setText(vnode->terminalNo, f[6]);
        // Reset before parsing, so a line without these fields leaves zero. The node takes a
        // camera count only when its transport type is non-empty.
        vnode->cameraCount = 0;
        vnode->voiceFlag = 0;
        if (n > 21)
            m_texts.set(vnode->transportType, f[21].trimmed());
        if (!vnode->transportType.isEmpty() && n > 11 && !f[11].trimmed().isEmpty())
            ParseLinkInt(f[11], vnode->cameraCount);
        if (n > 16 && !f[16].trimmed().isEmpty())
            ParseLinkInt(f[16], vnode->voiceFlag);

        // Live row.
        bool created = false;
        RGps *row = m_vehicleIndex.find(f[6]);
        if (!row) {
            row = appendRow(f[6].toString(), f[4].toString());
            created = true;
        }
        // Texts that the row, its node and its company hold alike are shared, not copied:
        // with tens of thousands of vehicles every copy counts.
        // The node's id is the key of the vehicle node index: the row shares that copy.
        if (row->vehicleId != vnode->ownId)
            row->vehicleId = vnode->ownId;
        setText(row->plate, f[4]);
        if (company->name == f[2])
            row->companyName = company->name;
        else
            m_texts.set(row->companyName, f[2]);
        // Set to normal first, then downgraded below when the GPS time is old.
        row->state = kStateNormal;
        setText(row->terminalNo, f[6]);
        if (n > 7) {
            // An unparsable time keeps the row's previous GPS time.
            if (const auto t = LocalStamp::parseReportTime(f[7]))
                row->gpsTime = *t;
        }
        // Reset so that a line without a speed field shows 0 instead of the last speed.
        row->speed = 0;
        if (n > 8)
            ParseLinkDouble(f[8], row->speed);
        if (n > 9)
            m_texts.set(row->direction, f[9]);
        if (n > 10)
            setText(row->mileage, f[10]);
        if (n > 12)
            setText(row->driverInfo, f[12]);
        if (n > 13 && !f[13].isEmpty())
            ParseLinkDouble(f[13], row->longitude);
        if (n > 14 && !f[14].isEmpty())
            ParseLinkDouble(f[14], row->latitude);
        row->voiceFlag = 0;
        if (n > 16)
            ParseLinkInt(f[16], row->voiceFlag);
        if (n > 11)
            ParseLinkInt(f[11], row->cameraCount);
        if (n > 15) {
            setText(row->driverName, f[15].trimmed());
            // The current driver starts as the listed driver, sharing the same text.
            row->currentDriver = row->driverName;
        }
        if (n > 17)
            setText(row->ownerName, f[17]);
        if (n > 18)
            setText(row->ownerPhone, f[18]);
        if (n > 19)
            m_texts.set(row->speedLimit, f[19]);
        if (n > 20)
            m_texts.set(row->routeLine, f[20]);
        if (n > 21)
            m_texts.set(row->transportType, f[21]);
        if (n > 23) {
            setText(row->videoNo, f[23]);
            vnode->videoNo = row->videoNo;
        }
        if (n > 24)
            m_texts.set(row->installDate, f[24]);
        setText(row->simNumber, f[5]);

        // Off line when the GPS time is more than 10 minutes old, counted in whole minutes.
        const double minutes = double(nowStamp() - row->gpsTime) / double(LocalStamp::kMinute);
        // Rounding makes this differ from isStale. For example, 10.4 minutes rounds to 10 and
        // stays normal, while 10.6 rounds to 11 and goes off line. A zero GPS time is always off
        // line.
        if (row->gpsTime == 0 || std::nearbyint(minutes) > 10)
            row->state = kStateOffline;

        // The node mirrors the row so the tree can show plate, speed, time and state without
        // finding the row; the assignments share the row's strings.
        row->node = vnode;
        vnode->name = row->plate;
        vnode->ownId = row->vehicleId;
        vnode->terminalNo = row->terminalNo;
        if (company->parentId == f[1])
            vnode->parentId = company->parentId;
        vnode->speed = row->speed;
        vnode->timeStamp = row->gpsTime;
        vnode->stateText = row->state;

        // A row created above was already announced by appendRow.
        if (!created)
            rowChanged(row);
        // A node added just now was announced with its texts still empty.
        nodeChanged(vnode);
        // A vehicle the link announces after the list (a new one) counts at once.
        if (nodeAdded && !m_loading)
            recountTree();
    }
}

// Counts each top-level company; the root's own vehicleCount is not set.
void FleetModel::recountTree()
{
    for (const auto &child : m_root->children)
        CountVehicles(child.get());
}

void FleetModel::FinishVehicleList(int userLevel)
{
    // After ClearModel the load is already silent and its about-to-reset signals were already
    // sent, so they are not sent twice.
    const bool wasLoading = m_loading;
    if (!wasLoading) {
        Q_EMIT rowsAboutToBeReset();
        Q_EMIT treeAboutToBeReset();
    }
    m_loading = true; // no signal per change while the whole structure is redone

    // Companies that arrived before their parent go under it now.
    std::vector<GroupNode *> top;
    // A snapshot, because detach changes the root's child vector while the loop runs.
    for (const auto &child : m_root->children)
        top.push_back(child.get());
    // Each node directly under the root whose parentId names a known company moves under it,
    // vehicles as well as companies.
    for (GroupNode *node : top) {
        GroupNode *parent = m_companyIndex.find(node->parentId);
        // Never under itself or one of its own descendants (a loop in the company records).
        if (parent && parent != node && !isInSubtree(parent, node))
            addChild(parent, detach(node));
    }

    // Newest first, then grouped by company name (both descending; the sorts are stable).
    sortRowsByKey([](const RGps &r) { return r.gpsTime; }, std::greater<qint64>());
    // Rows of one company share its name: its key is made once.
    std::unordered_map<const QChar *, QByteArray> companyKeys;
    sortRowsByKey(
        [&companyKeys](const RGps &r) {
            // Keyed by the name's character buffer: rows that share one QString share one entry,
            // and equal names in separate buffers just compute the key again.
            auto it = companyKeys.find(r.companyName.constData());
            if (it == companyKeys.end())
                it = companyKeys.emplace(r.companyName.constData(), TextSortKey(r.companyName)).first;
            return it->second;
        },
        std::greater<QByteArray>());
    sortTree();

    for (const auto &child : m_root->children)
        CountVehicles(child.get());
    // Other user levels do not see companies without vehicles; levels 1 and 2 see every company.
    if (userLevel != 1 && userLevel != 2)
        hideEmptyCompanies(m_root.get());

    m_loading = false;
    Q_EMIT rowsReset();
    Q_EMIT treeReset();
#ifdef __GLIBC__
    // The list came as one line text per vehicle, read on another thread: its tens of
    // megabytes are free now but stay with the process unless handed back.
    malloc_trim(0);
#endif
}

// A company is hidden when its count is below one. Only visible companies are descended into, so
// companies under a hidden one keep their earlier flags.
void FleetModel::hideEmptyCompanies(GroupNode *node)
{
    for (const auto &child : node->children) {
        if (!child->isCompany)
            continue;
        child->hidden = child->vehicleCount < 1;
        if (!child->hidden)
            hideEmptyCompanies(child.get());
    }
}

// Returns the number of vehicle nodes under node, at any depth, and stores it on each company
// visited. For example, two vehicles plus a sub-company holding three give 5. A childless
// sub-company is set to 0 without a change signal.
int FleetModel::CountVehicles(GroupNode *node)
{
    if (!node || !node->isCompany)
        return 0;
    int count = 0;
    for (const auto &child : node->children) {
        if (!child->isCompany)
            count += 1;
        else if (!child->children.empty())
            count += CountVehicles(child.get());
        else
            child->vehicleCount = 0;
    }
    node->vehicleCount = count;
    nodeChanged(node);
    return count;
}

// Walks the tree with an explicit stack and sorts each child list once. indexInParent is rewritten
// for every child, including lists that were not sorted.
void FleetModel::sortTree()
{
    // Companies before vehicles; companies by sort key, vehicles by name (text order).
    std::vector<GroupNode *> stack{m_root.get()};
    while (!stack.empty()) {
        GroupNode *node = stack.back();
        stack.pop_back();
        auto &children = node->children;
        if (children.size() > 1) {
            std::vector<std::pair<QByteArray, std::unique_ptr<GroupNode>>> keyed;
            keyed.reserve(children.size());
            for (auto &c : children) {
                // The key is computed once per child, not per comparison. Companies with no sort
                // key get equal keys and keep their previous order, because the sort is stable.
                QByteArray key = TextSortKey(c->isCompany ? c->sortKey : c->name);
                keyed.emplace_back(std::move(key), std::move(c));
            }
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
                if (a.second->isCompany != b.second->isCompany)
                    return a.second->isCompany;
                return a.first < b.first;
            });
            for (size_t i = 0; i < keyed.size(); ++i)
                children[i] = std::move(keyed[i].second);
        }
        for (size_t i = 0; i < children.size(); ++i) {
            children[i]->indexInParent = int(i);
            if (!children[i]->children.empty())
                stack.push_back(children[i].get());
        }
    }
}

void FleetModel::UpsertCompany(const QString &companyId, const QString &parentId, const QString &name)
{
    // Looked up before any change. A parent that is unknown, or that would create a loop, leaves
    // an existing company where it is and puts a new one under the root.
    GroupNode *parent = m_companyIndex.find(parentId);
    GroupNode *own = m_companyIndex.find(companyId);
    if (own) {
        own->name = name;
        own->isCompany = true;
        own->ownId = companyId;
        own->parentId = parentId;
        nodeChanged(own);
        if (parent && parent != own->parent && !isInSubtree(parent, own))
            moveNode(own, parent);
        // Runs even when nothing moved, since the counts of the old and the new ancestors may both
        // change.
        recountTree(); // a moved company takes its vehicles along
    } else {
        auto node = std::make_unique<GroupNode>();
        node->name = name;
        node->isCompany = true;
        node->ownId = companyId;
        node->parentId = parentId;
        GroupNode *added = insertNode(parent ? parent : m_root.get(), std::move(node));
        // Indexed, so vehicles and sub-companies added later find it.
        m_companyIndex.insert(companyId, added);
    }
    resortTree();
}

void FleetModel::DeleteCompany(qint64 companyId)
{
    // The id is looked up as its decimal text. Removal takes sub-companies and vehicle nodes with
    // it; rows stay in the list but lose their node.
    GroupNode *node = m_companyIndex.find(QString::number(companyId));
    if (!node)
        return;
    removeNode(node);
    recountTree();
}

void FleetModel::UpsertVehicle(const QString &vehicleId, const QString &companyId, const QString &videoNo,
                               int voiceFlag, const QString &cameraCount, const QString &driverPhone,
                               const QString &companyName, const QString &newTerminalNo,
                               const QString &oldTerminalNo, const QString &plate)
{
    GroupNode *company = m_companyIndex.find(companyId);
    GroupNode *vnode = m_vehicleNodeIndex.find(vehicleId);
    if (vnode) {
        vnode->name = plate;
        vnode->isCompany = false;
        vnode->ownId = vehicleId;
        vnode->parentId = companyId;
        vnode->voiceFlag = voiceFlag;
        vnode->videoNo = videoNo;
        ParseLinkInt(cameraCount, vnode->cameraCount);
        nodeChanged(vnode);
        // A company that is not yet known leaves the node where it is; a new node then goes under
        // the root.
        if (company && vnode->parent != company)
            moveNode(vnode, company);
    } else {
        auto node = std::make_unique<GroupNode>();
        node->name = plate;
        node->isCompany = false;
        node->ownId = vehicleId;
        node->parentId = companyId;
        node->videoNo = videoNo;
        node->terminalNo = newTerminalNo;
        vnode = insertNode(company ? company : m_root.get(), std::move(node));
        m_vehicleNodeIndex.insert(vehicleId, vnode);
    }
    // Commands sent from the tree go to the node's terminal number.
    vnode->terminalNo = newTerminalNo;
    resortTree();
    recountTree();

    // The old number is tried first, then the new one.
    RGps *row = m_vehicleIndex.find(oldTerminalNo);
    // The link may have announced the saved vehicle before the save's answer came: its row
    // is then already there under the new number, and a second one would be a duplicate.
    if (!row && oldTerminalNo != newTerminalNo)
        row = m_vehicleIndex.find(newTerminalNo);
    // A new row also asks the link for its distance under the new number.
    if (!row) {
        row = appendRow(newTerminalNo, plate);
        if (m_sender)
            m_sender->SendLine(QStringLiteral("CS_GETDISTANCE ") + newTerminalNo);
    } else if (oldTerminalNo != newTerminalNo) {
        // A row the link made for the new number before the save's answer came is the same
        // vehicle: the older row, with its history in the list, stays.
        if (RGps *twin = m_vehicleIndex.find(newTerminalNo); twin && twin != row)
            removeRow(twin);
        // Re-keys the surviving row. When it was found under the new number the old key is absent
        // and the insert just replaces the entry.
        m_vehicleIndex.remove(oldTerminalNo);
        m_vehicleIndex.insert(newTerminalNo, row);
    }
    row->vehicleId = vehicleId;
    row->node = vnode;
    row->plate = plate;
    row->terminalNo = newTerminalNo;
    row->companyName = companyName;
    row->driverInfo = driverPhone;
    row->voiceFlag = voiceFlag;
    row->videoNo = videoNo;
    ParseLinkInt(cameraCount, row->cameraCount);
    rowChanged(row);
    if (!m_loading)
        Q_EMIT searchItemsChanged();
}

void FleetModel::DeleteVehicle(qint64 vehicleId, const QString &terminalNo)
{
    GroupNode *node = m_vehicleNodeIndex.find(QString::number(vehicleId));
    RGps *row = m_vehicleIndex.find(terminalNo);
    // Receivers are told before any change, with whichever of the two was found; either may be
    // null.
    if (node || row)
        Q_EMIT vehicleAboutToBeDeleted(node, row);
    // Looked up again: a receiver may have changed the model.
    if (GroupNode *gone = m_vehicleNodeIndex.find(QString::number(vehicleId))) {
        removeNode(gone);
        recountTree();
    }
    if (RGps *gone = m_vehicleIndex.find(terminalNo))
        removeRow(gone);
}

void FleetModel::ClearModel()
{
    Q_EMIT rowsAboutToBeReset();
    Q_EMIT treeAboutToBeReset();
    // Indexes are emptied before the rows and nodes they point at are destroyed.
    m_vehicleIndex.clear();
    m_companyIndex.clear();
    m_vehicleNodeIndex.clear();
    m_rows.clear();
    m_root->children.clear();
    m_texts.clear();
    // Left on, so the vehicle list that follows loads silently until FinishVehicleList.
    m_loading = true;
    Q_EMIT rowsReset();
    Q_EMIT treeReset();
}

// created must not be null. An unknown terminal number gets a new row at the end of the list.
RGps *FleetModel::rowForReport(QStringView terminalNo, QStringView plate, bool *created)
{
    RGps *row = m_vehicleIndex.find(terminalNo);
    *created = row == nullptr;
    return row ? row : appendRow(terminalNo.toString(), plate.toString());
}

QStringList FleetModel::quickSearchItems() const
{
    QStringList items;
    items.reserve(qsizetype(m_rows.size()));
    for (const auto &r : m_rows) {
        QString item;
        // The extra 3 covers the commas. Each item is plate, SIM, terminal and video number; for
        // example plate A1, empty SIM, terminal T9 and no video give "A1,,T9,".
        item.reserve(r->plate.size() + r->simNumber.size() + r->terminalNo.size() + r->videoNo.size() + 3);
        item.append(r->plate).append(QLatin1Char(',')).append(r->simNumber).append(QLatin1Char(','));
        item.append(r->terminalNo).append(QLatin1Char(',')).append(r->videoNo);
        items.append(std::move(item));
    }
    return items;
}

// Follows the order companies were first indexed, and includes hidden companies.
QStringList FleetModel::companyNames() const
{
    QStringList names;
    for (const GroupNode *node : m_companyIndex.inOrder())
        names.append(node->name);
    return names;
}

std::vector<GroupNode *> FleetModel::checkedVehicleNodes() const
{
    std::vector<GroupNode *> out;
    std::vector<GroupNode *> stack;
    // Children are pushed in reverse so that pops follow display order, giving a pre-order walk.
    // Only vehicle nodes marked Checked are collected, hidden or not.
    for (auto it = m_root->children.rbegin(); it != m_root->children.rend(); ++it)
        stack.push_back(it->get());
    while (!stack.empty()) {
        GroupNode *node = stack.back();
        stack.pop_back();
        if (!node->isCompany && node->check == GroupNode::Check::Checked)
            out.push_back(node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    return out;
}
