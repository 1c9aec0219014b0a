/*
 * Creates the two account pages behind the Page base type, so callers need not include either
 * concrete class.
 */
#include "account/pages/account_pages.h"
#include "account/pages/account_page.h"
#include "account/pages/membership_page.h"

namespace kestrel {

Page* createAccountPage(FrameState& state, QWidget* parent)
{
    return new AccountPage(state, parent);
}

Page* createMembershipPage(FrameState& state, QWidget* parent)
{
    return new MembershipPage(state, parent);
}

}  // namespace kestrel
