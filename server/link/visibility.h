#pragma once

#include "store/store.h"

#include <QSet>
#include <QVector>

// Which vehicles a user monitors, by its role: an administrator (role 1) every vehicle; a
// company monitor with sub-companies (role 2) the vehicles of its company and of every company
// below it; a company monitor without them (role 3) those of its own company; a monitoring user
// (role 0) the vehicles of its vehicle set, or, while that set is empty, those of its company
// and every company below it. The link server sends exactly these in the vehicle list, and the
// history and alarm services answer for exactly these.
struct Visibility
{
    bool all = false;
    bool bySet = false;  // the vehicle set decides, not the companies
    QSet<int> companies; // the companies whose vehicles are seen
    QSet<int> vehicles;  // the vehicle set

    bool allows(const Store::Vehicle &v) const { return allows(v.id, v.companyId); }
    bool allows(int vehicleId, int companyId) const
    {
        return all || (bySet ? vehicles.contains(vehicleId) : companies.contains(companyId));
    }
};

Visibility VisibilityOf(const Store::User &user, const QVector<Store::Company> &companies,
                        const QVector<int> &assignedVehicles);

// A company and every company below it.
QSet<int> CompanyAndDescendants(int companyId, const QVector<Store::Company> &companies);

// The companies whose records (companies, vehicles, users) a user other than an administrator
// manages: its own company alone for role 3, its company and those below it otherwise.
QSet<int> ManagedCompanies(const Store::User &user, const QVector<Store::Company> &companies);
