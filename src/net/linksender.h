#pragma once

#include <QString>

// Sends one link line (the line terminator is added by the link). False when the link is
// down; the link itself tells the operator ("连接已经断开系统将再次尝试连接！").
class LinkSender
{
public:
    virtual ~LinkSender() = default;
    virtual bool SendLine(const QString &text) = 0;
};
