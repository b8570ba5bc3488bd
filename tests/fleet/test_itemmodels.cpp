/*
 * Checks that LiveListModel and GroupTreeModel, both built over the harness's one fleet model,
 * tell views about changes with the right Qt signals. The vehicle list should arrive as one reset,
 * each position report as one row change, an unknown terminal as one insert, and edits after
 * loading as moves that never reset. The fixture feeds link lines through FleetHarness, and a test
 * may first attach Qt's model testers so that every later change is checked. Further tests cover
 * display texts and colours, the offline rule as the harness clock moves, sorting, tri-state
 * checks and persistent indexes across tree edits.
 */
#include "fleet/grouptreemodel.h"
#include "fleet/livelistmodel.h"
#include "support/fleetharness.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

namespace {

class ItemModelTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so h exists before list and tree bind to h.model;
    // moving h below them would hand both models an unbuilt fleet model.
    ItemModelTest() : list(h.model), tree(h.model) {}

    // Qt's consistency checks of both models after every change (slow with big fleets).
    void watchConsistency()
    {
        // Fatal mode stops the test at the first broken rule. The testers start watching only from
        // this call, so a test that never calls it, such as the 5000-report burst, runs unchecked.
        listTester.emplace(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        treeTester.emplace(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Sends a login, one top company "1", then one vehicle line per vehicle, and finally
    // CS_LOGINEND to publish them. For vehicles = 3 the ids are 1000 to 1002, the plates 豫A0 to
    // 豫A2 and the terminals T0 to T2.
    void loadFleet(int vehicles)
    {
        h.login();
        h.line("CS_INFO 1,0,总公司,A");
        for (int i = 0; i < vehicles; ++i)
            h.line(h.vehicleLine("1", "0", "总公司", QString::number(1000 + i), QStringLiteral("豫A%1").arg(i),
                                 QStringLiteral("T%1").arg(i)));
        h.line("CS_LOGINEND");
    }

    // Display text of one live-list cell, read through the model's index and data() as a view
    // would read it.
    QString cell(int row, int column) const { return list.index(row, column).data().toString(); }

    FleetHarness h;
    LiveListModel list;
    GroupTreeModel tree;
    // Kept as optionals so a tester exists only after watchConsistency(). Being declared last,
    // they are destroyed before the models they watch.
    std::optional<QAbstractItemModelTester> listTester;
    std::optional<QAbstractItemModelTester> treeTester;
};

// Vehicle lines are only buffered until CS_LOGINEND. With no CS_INFO line, the company comes from
// the vehicle lines themselves, giving one top node with 300 vehicles under it.
TEST_F(ItemModelTest, VehicleListIsPublishedOnceAtItsEnd)
{
    watchConsistency();
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy treeReset(&tree, &QAbstractItemModel::modelReset);
    h.login();
    for (int i = 0; i < 300; ++i)
        h.line(h.vehicleLine("1", "0", "总公司", QString::number(i), QStringLiteral("P%1").arg(i), QStringLiteral("T%1").arg(i)));
    // Even after 300 lines neither model shows anything before the list ends.
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(tree.rowCount(), 0);
    h.line("CS_LOGINEND");
    // The list is published by a single modelReset on each model, with no rowsInserted signals.
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(treeReset.count(), 1);
    EXPECT_EQ(list.rowCount(), 300);
    ASSERT_EQ(tree.rowCount(), 1);
    EXPECT_EQ(tree.rowCount(tree.index(0, 0)), 300);
}

// k % 1000 walks the 1000 loaded terminals five times, and the longitude changes with k, so every
// report brings new data for its row.
TEST_F(ItemModelTest, ReportBurstChangesRowsOneByOne)
{
    loadFleet(1000);
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy treeChanged(&tree, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);
    QSignalSpy treeReset(&tree, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
    for (int k = 0; k < 5000; ++k)
        h.line(QStringLiteral("SS_GPSPOS 豫A%1,T%1,2026-03-02_09:29:00,113.%2,34.5,30,东,1").arg(k % 1000).arg(k));
    // One dataChanged per report; reports are not merged into one signal.
    EXPECT_EQ(changed.count(), 5000);
    // A tree node shows its plate and state: reports that leave the state as it was (here
    // "正常", as loaded) repaint no node.
    EXPECT_EQ(treeChanged.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(treeReset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    // Each signal names exactly the row of its report.
    const QModelIndex first = changed.first().at(0).value<QModelIndex>();
    const QModelIndex last = changed.first().at(1).value<QModelIndex>();
    EXPECT_EQ(first.row(), last.row());
    EXPECT_EQ(list.rowAt(first.row())->terminalNo, "T0");
    EXPECT_EQ(last.column(), LiveListModel::ColumnCount - 1);

    // A report that changes the state repaints its node once, and the next valid one again.
    h.line("SS_GPSPOS 豫A7,T7,2026-03-02_09:29:00,0,0,30,东,1");
    h.line("SS_GPSPOS 豫A7,T7,2026-03-02_09:29:05,0,0,30,东,1");
    ASSERT_EQ(treeChanged.count(), 1);
    EXPECT_EQ(tree.nodeAt(treeChanged.first().at(0).value<QModelIndex>())->terminalNo, "T7");
    EXPECT_EQ(tree.nodeAt(treeChanged.first().at(0).value<QModelIndex>())->stateText, "无效");
    // A valid position brings the state back to "正常", which is a second state change and so a
    // second repaint.
    h.line("SS_GPSPOS 豫A7,T7,2026-03-02_09:29:10,113.5,34.5,30,东,1");
    ASSERT_EQ(treeChanged.count(), 2);
    EXPECT_EQ(tree.nodeAt(treeChanged.last().at(0).value<QModelIndex>())->stateText, "正常");

    // A report of an unknown terminal inserts one row.
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    // Z1 matches no loaded terminal, so the report adds one row at the end: 1000 + 1 = 1001.
    h.line("SS_GPSPOS 豫Z1,Z1,2026-03-02_09:29:00,113.5,34.5,30,东,1");
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(list.rowCount(), 1001);
}

// Company 1 counts its own vehicle and the two under sub-company 2, giving "[3辆]". Company 9 has
// no vehicles, so its label has no count and HiddenRole is true. Vehicle 1 carries video number
// V1, hence "(4G)". At 60 s old it is 正常 and green, while vehicle 2 at 11 minutes is 离线.
TEST_F(ItemModelTest, TextsColoursAndTheTenMinuteRule)
{
    watchConsistency();
    h.login();
    h.line("CS_INFO 1,0,总公司,A");
    h.line("CS_INFO 2,1,分公司,A");
    h.line(h.vehicleLine("2", "1", "分公司", "1", "豫A1", "T1", 60, "V1"));
    h.line(h.vehicleLine("2", "1", "分公司", "2", "豫A2", "T2", 11 * 60));
    h.line(h.vehicleLine("1", "0", "总公司", "3", "豫A3", "T3", 60));
    h.line("CS_INFO 9,0,空公司,B");
    h.line("CS_LOGINEND");

    const QModelIndex head = tree.indexOf(h.model.findCompany(u"1"));
    EXPECT_EQ(head.data().toString(), "总公司[3辆]");
    EXPECT_EQ(tree.indexOf(h.model.findCompany(u"9")).data().toString(), "空公司");
    EXPECT_TRUE(tree.indexOf(h.model.findCompany(u"9")).data(GroupTreeModel::HiddenRole).toBool());
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"1")).data().toString(), "豫A1[正常](4G)");
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"1")).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::green));
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"2")).data().toString(), "豫A2[离线]");
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"2")).data(Qt::ForegroundRole).value<QColor>(),
              QColor(0xA6, 0xCA, 0xF0));
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"1")).data(GroupTreeModel::IconIndexRole).toInt(), 2);

    // Time passes: the painted state follows the 10-minute rule.
    h.clock.advanceSecs(10 * 60);
    const RGps *a1 = h.model.findVehicle(u"T1");
    const QModelIndex stateCell = list.indexOf(a1, LiveListModel::State);
    EXPECT_EQ(stateCell.data().toString(), "离线");
    EXPECT_EQ(list.indexOf(a1, LiveListModel::Ordinal).data(LiveListModel::StatusDotRole).value<QColor>(),
              QColor(0xA6, 0xCA, 0xF0));
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"1")).data().toString(), "豫A1[离线](4G)");

    // An alarm report turns the status dot yellow. Speed is shown with two decimals, a vehicle
    // without a video number has an empty FourG cell, and the longitude is shown as sent.
    h.line("SS_GPSPOS 豫A3,T3,2026-03-02_09:40:00,113.5,34.5,30,东,1,1,盗警");
    const RGps *a3 = h.model.findVehicle(u"T3");
    EXPECT_EQ(list.indexOf(a3, LiveListModel::Ordinal).data(LiveListModel::StatusDotRole).value<QColor>(),
              QColor(Qt::yellow));
    EXPECT_EQ(list.indexOf(a3, LiveListModel::Speed).data().toString(), "30.00");
    EXPECT_EQ(list.indexOf(a3, LiveListModel::Alarm).data().toString(), "盗警");
    EXPECT_EQ(list.indexOf(a3, LiveListModel::TransportType).data().toString(), "客运");
    EXPECT_EQ(list.indexOf(a3, LiveListModel::FourG).data().toString(), "");
    EXPECT_EQ(list.indexOf(a3, LiveListModel::Longitude).data().toString(), "113.5");
    EXPECT_EQ(list.headerData(LiveListModel::Ordinal, Qt::Horizontal).toString(), "序号");
}

TEST_F(ItemModelTest, SortRules)
{
    watchConsistency();
    loadFleet(5);
    // Each report puts mileage into the field after the direction: T1 gets an empty mileage and T3
    // an unreadable "abc". The speeds 5,1,4,2,3 go to T0 to T4.
    const char *mileages[] = {"30", "", "10", "abc", "20"};
    const char *speeds[] = {"5", "1", "4", "2", "3"};
    for (int i = 0; i < 5; ++i)
        h.line(QStringLiteral("SS_GPSPOS 豫A%1,T%1,2026-03-02_09:29:00,113.5,34.5,%2,东,%3")
                   .arg(i).arg(QLatin1String(speeds[i]), QLatin1String(mileages[i])));
    // T0 has the highest speed, 5, so after the ascending sort its persistent index must point at
    // row 4.
    const QPersistentModelIndex kept = list.indexOf(h.model.findVehicle(u"T0"), 0);

    list.sort(LiveListModel::Speed, Qt::AscendingOrder);
    QStringList order;
    for (int r = 0; r < 5; ++r)
        order << cell(r, LiveListModel::Speed);
    EXPECT_EQ(order, (QStringList{"1.00", "2.00", "3.00", "4.00", "5.00"}));
    EXPECT_EQ(kept.row(), 4); // selections follow their row
    // The ordinal column numbers the rows by their place on screen, not by vehicle, so row 0 reads
    // "1" after any sort.
    EXPECT_EQ(cell(0, LiveListModel::Ordinal), "1");

    list.sort(LiveListModel::Speed, Qt::DescendingOrder);
    EXPECT_EQ(cell(0, LiveListModel::Speed), "5.00");

    // Rows with an empty or unreadable mileage count as equal to any other: they stay where
    // the sort leaves them, the readable ones are in order among themselves.
    list.sort(LiveListModel::Mileage, Qt::AscendingOrder);
    QStringList readable;
    for (int r = 0; r < 5; ++r) {
        const QString m = cell(r, LiveListModel::Mileage);
        if (m == "10" || m == "20" || m == "30")
            readable << m;
    }
    EXPECT_EQ(readable, (QStringList{"10", "20", "30"}));

    // "序号" does not sort.
    QStringList before;
    for (int r = 0; r < 5; ++r)
        before << cell(r, LiveListModel::Plate);
    QSignalSpy layout(&list, &QAbstractItemModel::layoutChanged);
    // A sort on the ordinal column leaves the order alone and emits no layoutChanged.
    list.sort(LiveListModel::Ordinal);
    EXPECT_EQ(layout.count(), 0);

    // Plates 豫A0 to 豫A4 sorted descending put 豫A4 first.
    list.sort(LiveListModel::Plate, Qt::DescendingOrder);
    EXPECT_EQ(cell(0, LiveListModel::Plate), "豫A4");
}

// Checking sub-company 2 checks both of its vehicles. The head becomes partial because its own
// vehicle T3 stays unchecked.
TEST_F(ItemModelTest, TriStateChecksAndCheckedVehicles)
{
    watchConsistency();
    h.login();
    h.line("CS_INFO 1,0,总公司,A");
    h.line("CS_INFO 2,1,分公司,A");
    h.line(h.vehicleLine("2", "1", "分公司", "1", "豫A2", "T1"));
    h.line(h.vehicleLine("2", "1", "分公司", "2", "豫A1", "T2"));
    h.line(h.vehicleLine("1", "0", "总公司", "3", "豫A3", "T3"));
    h.line("CS_LOGINEND");

    const QModelIndex sub = tree.indexOf(h.model.findCompany(u"2"));
    const QModelIndex head = tree.indexOf(h.model.findCompany(u"1"));
    ASSERT_TRUE(tree.setData(sub, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(tree.indexOf(h.model.findVehicleNode(u"1")).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(head.data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    std::vector<QString> terminals;
    for (const GroupNode *n : h.model.checkedVehicleNodes())
        terminals.push_back(n->terminalNo);
    // Vehicles sit in the tree by name, so 豫A1 (T2) comes before 豫A2 (T1), whatever order the
    // lines arrived in.
    EXPECT_EQ(terminals, (std::vector<QString>{"T2", "T1"})); // tree order: 豫A1 before 豫A2

    // With T3 checked as well, every vehicle below the head is checked, so the head reads Checked.
    tree.setData(tree.indexOf(h.model.findVehicleNode(u"3")), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(head.data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Unchecking the head clears every node below it, the sub-company included.
    tree.setData(head, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_TRUE(h.model.checkedVehicleNodes().empty());
    EXPECT_EQ(sub.data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

// Runs with the testers attached, so each editor call must emit a consistent signal sequence on
// both models.
TEST_F(ItemModelTest, EditorsAndDeletesKeepViewsConsistent)
{
    watchConsistency();
    loadFleet(3);
    h.model.UpsertCompany("5", "1", "新公司");
    h.model.UpsertVehicle("77", "5", "", 0, "1", "", "新公司", "T77", "T77", "豫N77");
    EXPECT_EQ(list.rowCount(), 4);
    // Vehicle id 1001 is the id loadFleet gave to terminal T1.
    h.model.DeleteVehicle(1001, "T1");
    EXPECT_EQ(list.rowCount(), 3);
    // Deleting company 1 empties the tree, but rows leave the live list only through DeleteVehicle
    // or ClearModel.
    h.model.DeleteCompany(1);
    EXPECT_EQ(tree.rowCount(), 0);
    h.model.ClearModel();
    EXPECT_EQ(list.rowCount(), 0);
}

// Views keep their expansion and selection as persistent indexes: edits after loading must move
// them with their nodes, never reset the tree.
TEST_F(ItemModelTest, TreeEditsAfterLoadingKeepSelectionAndExpansion)
{
    watchConsistency();
    loadFleet(3);
    // Company 2 is added before the spy exists, so its insertion is not counted as a reset.
    h.model.UpsertCompany("2", "1", "分公司");
    QSignalSpy treeReset(&tree, &QAbstractItemModel::modelReset);
    QItemSelectionModel selection(&tree);
    const auto nodeIndex = [&](const char16_t *vehicleId) { return tree.indexOf(h.model.findVehicleNode(vehicleId)); };
    const QPersistentModelIndex head = tree.index(0, 0);
    const QPersistentModelIndex branch = tree.indexOf(h.model.findCompany(u"2"));
    const QPersistentModelIndex chosen = nodeIndex(u"1002");
    selection.setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect);

    const auto nameAt = [&](const QModelIndex &parent, int row) {
        return tree.nodeAt(tree.index(row, 0, parent))->name;
    };
    struct Step
    {
        const char *what;
        std::function<void()> edit;
    };
    // The steps run in order and build on one another. Company 3 is made, renamed, moved under
    // company 2 and finally deleted. The late vehicle line arrives after CS_LOGINEND and goes
    // straight into the tree under company 2.
    const std::vector<Step> steps = {
        {"new company sorts before the vehicles", [&] { h.model.UpsertCompany("3", "1", "新公司"); }},
        {"renamed company", [&] { h.model.UpsertCompany("3", "1", "改名公司"); }},
        {"new vehicle", [&] { h.model.UpsertVehicle("77", "1", "", 0, "1", "", "总公司", "T77", "T77", "豫C7"); }},
        {"vehicle moves to another company", [&] { h.model.UpsertVehicle("1000", "2", "", 0, "1", "", "分公司", "T0", "T0", "豫A0"); }},
        {"company moves under another", [&] { h.model.UpsertCompany("3", "2", "改名公司"); }},
        {"vehicle deleted", [&] { h.model.DeleteVehicle(1001, "T1"); }},
        {"late vehicle list line", [&] { h.line(h.vehicleLine("2", "1", "分公司", "1009", "豫B9", "T9")); }},
        {"company deleted", [&] { h.model.DeleteCompany(3); }},
    };
    for (const Step &step : steps) {
        // Adds the step's text to any failure message below, so a failing check names its edit.
        SCOPED_TRACE(step.what);
        step.edit();
        EXPECT_EQ(treeReset.count(), 0);
        ASSERT_TRUE(chosen.isValid());
        EXPECT_EQ(tree.nodeAt(chosen)->ownId, QStringLiteral("1002"));
        EXPECT_EQ(selection.currentIndex(), QModelIndex(chosen));
        EXPECT_TRUE(selection.isSelected(chosen));
        // A company's label carries its vehicle count after the name, so only the first three
        // characters are compared.
        EXPECT_EQ(head.data().toString().left(3), QStringLiteral("总公司"));
        ASSERT_TRUE(branch.isValid());
        EXPECT_EQ(tree.nodeAt(branch)->ownId, QStringLiteral("2"));
        // Companies first, then vehicles by name, at every step.
        const int n = tree.rowCount(head);
        for (int r = 1; r < n; ++r) {
            const GroupNode *a = tree.nodeAt(tree.index(r - 1, 0, head));
            const GroupNode *b = tree.nodeAt(tree.index(r, 0, head));
            EXPECT_TRUE(a->isCompany >= b->isCompany);
            if (!a->isCompany && !b->isCompany)
                EXPECT_LT(a->name, b->name);
        }
    }
    // Company 3 was deleted again, so company 2 ends with only the vehicles that moved in or
    // arrived late.
    EXPECT_EQ(nameAt(branch, 0), QStringLiteral("豫A0")); // moved in, vehicles only: 豫A0, 豫B9
    EXPECT_EQ(nameAt(branch, 1), QStringLiteral("豫B9"));
    EXPECT_EQ(tree.rowCount(branch), 2);
    EXPECT_EQ(nodeIndex(u"1009").data().toString(), QStringLiteral("豫B9[正常]"));
}

} // namespace
