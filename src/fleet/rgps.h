#pragma once

#include <QString>

#include <memory>
#include <vector>

// The live state of one vehicle: one record per row of the live list, owned by the fleet
// model for as long as the row exists. Texts are empty when unknown.
struct RGps
{
    // The fields every position report touches come first, side by side, so a report costs
    // as few cache lines as possible when tens of thousands of rows are live.
    QString terminalNo;      // key of the vehicle index
    QString state;           // "正常", "无效" or "离线"
    qint64 gpsTime = 0;      // local stamp (fleet/localtime.h), 0 = none
    double longitude = 0;
    double latitude = 0;
    double speed = 0;        // km/h as sent
    QString direction;       // as sent, e.g. "东北(45)"
    QString mileage;         // decimal text as sent
    QString alarmText;       // "正常" or the alarm text of the last report
    QString accText;
    QString roadInfo;
    QString address;
    // Place of the row in the live list, and its vehicle node (the node the vehicle node index
    // gives for vehicleId, or none), both kept by the model.
    int listIndex = -1;
    bool hidden = false;     // hidden by the live list's filters
    struct GroupNode *node = nullptr;

    QString vehicleId;
    QString plate;
    QString simNumber;
    QString companyName;
    QString driverInfo;      // the vehicle editor keeps the driver telephone here
    QString ownerName;
    QString ownerPhone;
    int cameraCount = 0;
    int voiceFlag = 0;
    QString driverName;
    QString speedLimit;
    QString routeLine;
    QString transportType;   // "1": passenger transport
    QString videoNo;         // non-empty: a "4G" vehicle
    QString installDate;
    QString currentDriver;
};

// One node of the grouped tree: a company or a vehicle, with a three-state check box.
struct GroupNode
{
    enum class Check : quint8 { Unchecked, PartlyChecked, Checked };

    QString name;            // company name or plate
    QString terminalNo;      // vehicles: target of commands sent from the tree
    QString sortKey;         // companies
    QString ownId;           // company id or vehicle id
    QString parentId;
    QString stateText;       // vehicles: copy of the row's state
    QString transportType;
    QString videoNo;
    qint64 timeStamp = 0;    // vehicles: GPS time (its "time text" is this, formatted)
    double speed = 0;
    int vehicleCount = 0;    // companies: vehicles below, at any depth
    int cameraCount = 0;
    int voiceFlag = 0;
    bool isCompany = false;
    bool hidden = false;     // companies without vehicles are hidden for most users
    Check check = Check::Unchecked;

    GroupNode *parent = nullptr;
    int indexInParent = 0;   // kept by the model so a view finds the node's row at once
    std::vector<std::unique_ptr<GroupNode>> children;
};
