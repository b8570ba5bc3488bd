#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Windows that the dispatcher drives; each is implemented by its window and is optional.

// "查岗应答": the station-check answer window, created when needed and shown.
class StationCheckSink
{
public:
    virtual ~StationCheckSink() = default;
    virtual void ShowStationCheck(std::optional<int> checkNo, std::optional<QString> firstText,
                                  std::optional<QString> secondText) = 0;
};

// "终端参数查询结果": a new window per reply; `titleSuffix` is "(plate,terminal number)".
class ParameterResultSink
{
public:
    virtual ~ParameterResultSink() = default;
    virtual void ShowParameterResult(const QString &titleSuffix, const QString &values) = 0;
};

// The photo window "图像抓拍", while it is open.
class PhotoWindowSink
{
public:
    virtual ~PhotoWindowSink() = default;
    virtual bool isOpen() const = 0;
    virtual QDateTime PictureArrived(const QString &terminalNo, const QString &address, int channel) = 0;
    virtual void SetCaptureStatus(const QString &key, const QString &text) = 0;
};
