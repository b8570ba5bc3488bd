/*
 * Enciphers the session's user name and password as hex, giving an empty string when enciphering
 * fails.
 */
#include "reports/reportscontext.h"

#include "app/cipher.h"

QString ReportsContext::userHex() const
{
    return cipher.EncryptHex(userName()).value_or(QString());
}

QString ReportsContext::passwordHex() const
{
    return cipher.EncryptHex(password()).value_or(QString());
}
