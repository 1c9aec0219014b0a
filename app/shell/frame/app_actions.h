#pragma once
// What a page may ask of another feature: the root answers each with that
// feature's action object, so no feature's views include another's.
#include "model/history_record.h"
#include "model/membership_plan.h"
#include "model/pack.h"
#include "shell/frame/page_id.h"

#include <QCoro/QCoroTask>
#include <memory>

class QWidget;

namespace kestrel {

struct Order;

class AppActions {
public:
    virtual ~AppActions() = default;

    virtual QCoro::Task<void> login() = 0;
    virtual void navigateTo(PageId page) = 0;
    virtual QCoro::Task<void> refreshCatalog() = 0;
    virtual void showPackDetail(std::shared_ptr<Pack> pack) = 0;
    virtual void showResourcePlatforms(std::shared_ptr<Pack> pack) = 0;
    virtual void download(std::shared_ptr<Pack> pack) = 0;
    virtual void purchase(std::shared_ptr<Pack> pack) = 0;
    virtual void memberCheckout(MembershipPlan plan) = 0;
    virtual void showPayment(Order order) = 0;
    virtual void deleteAccountHistory(HistoryRecord record) = 0;
    virtual void openUpdate(bool required) = 0;
    // Shows a section of the console and starts its loader.
    virtual void showAdminSection(int section) = 0;
    // The administrator's release publishing dialog.
    virtual void publishUpdate() = 0;
    // The resource editor: a new resource without `pack`, else editing the
    // resource of `pack`, or a copy of it. Shows nothing until the editor exists.
    virtual void openResourceEditor(std::shared_ptr<Pack> pack, bool copy)
    {
        (void)pack;
        (void)copy;
    }
    // The administrator's ticket desk, shown at the end of the console's home:
    // a view of the tickets feature, which the console's views may not include.
    virtual QWidget* createTicketDesk(QWidget* parent)
    {
        (void)parent;
        return nullptr;
    }
};

}  // namespace kestrel
