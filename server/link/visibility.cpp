/*
 * Decides which companies and vehicles a user sees: company sets grow down the tree, and the role
 * then picks every vehicle, the vehicle set, or the companies.
 */
#include "link/visibility.h"

QSet<int> CompanyAndDescendants(int companyId, const QVector<Store::Company> &companies)
{
    QSet<int> out;
    if (companyId <= 0) // 0 is the top of the tree, not a company
        return out;
    out.insert(companyId);
    // Passes repeat until one adds nothing, so a child listed before its parent is still caught on
    // a later pass.
    for (bool grew = true; grew;) {
        grew = false;
        for (const Store::Company &c : companies) {
            if (!out.contains(c.id) && out.contains(c.parent)) {
                out.insert(c.id);
                grew = true;
            }
        }
    }
    return out;
}

QSet<int> ManagedCompanies(const Store::User &user, const QVector<Store::Company> &companies)
{
    if (user.role == 3)
        return user.companyId > 0 ? QSet<int>{user.companyId} : QSet<int>();
    return CompanyAndDescendants(user.companyId, companies);
}

Visibility VisibilityOf(const Store::User &user, const QVector<Store::Company> &companies,
                        const QVector<int> &assignedVehicles)
{
    Visibility v;
    // Level 1 sees everything whatever its role.
    v.all = user.role == 1 || user.level == 1;
    if (v.all)
        return v;
    // An empty set falls through to the company rule.
    if (user.role == 0 && !assignedVehicles.isEmpty()) {
        v.bySet = true;
        for (int id : assignedVehicles)
            v.vehicles.insert(id);
        return v;
    }
    v.companies = ManagedCompanies(user, companies);
    return v;
}
