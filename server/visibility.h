#pragma once

#include "store.h"

#include <QSet>
#include <QVector>

// Which vehicles a user monitors: an administrator (level 1) every vehicle; anyone else the
// vehicles of the user's company and of every company below it, plus the vehicles given to
// the user one by one. The link server sends exactly these in the vehicle list, and the
// history and alarm services answer for exactly these.
struct Visibility
{
    bool all = false;
    QSet<int> companies; // the user's company and its descendants
    QSet<int> vehicles;  // given one by one

    bool allows(const Store::Vehicle &v) const
    {
        return all || companies.contains(v.companyId) || vehicles.contains(v.id);
    }
};

Visibility VisibilityOf(const Store::User &user, const QVector<Store::Company> &companies,
                        const QVector<int> &assignedVehicles);

// A company and every company below it.
QSet<int> CompanyAndDescendants(int companyId, const QVector<Store::Company> &companies);
