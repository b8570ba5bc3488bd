#pragma once

#include "reports/querytask.h"

#include <QString>

#include <functional>

class AddressWorker;
class Cipher;
class ConfigStore;
class FleetModel;
class Prompter;
class ServerSettings;
class TNtuWGS;
struct Endpoints;

// What the history window and the query windows need of the running console, handed to
// each window when it opens.
struct ReportsContext
{
    FleetModel &model;
    ServerSettings &settings;
    const Endpoints &endpoints; // currentQueryAddress is the base of the numbered queries
    const Cipher &cipher;
    ConfigStore &config;
    QString appFolder; // with a trailing separator
    const TNtuWGS &converter;
    AddressWorker &addresses;
    Prompter &prompter;
    std::function<int()> mapType;      // the main window's current map type
    std::function<QString()> userName; // the logged-in user
    std::function<QString()> password;
    TransportFactory makeTransport; // one transport per query, so each can be cancelled alone
    // The logged-in user's level (1 administrator, 2 manager, 3 operator).
    std::function<int()> userLevel = [] { return 3; };
    // The edit restriction flag of the login reply (1: only a vehicle's base data may change).
    std::function<int()> editFlag = [] { return 0; };

    // The logged-in credentials, enciphered for a request address.
    QString userHex() const;
    QString passwordHex() const;
};
