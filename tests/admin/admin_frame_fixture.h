#pragma once
// The admin build's frame on the scripted gateway: page 6 with the sign-in
// page or the console, and the console's registry restored after each test.
#include "admin/console/admin_page.h"
#include "admin/console/admin_sections.h"
#include "admin/signin/admin_signin_page.h"
#include "admin_fixture.h"
#include "shots.h"
#include "catalog/catalog.h"
#include "support/frame_harness.h"

namespace kestrel::test {

// Tests put loaders into the console's registry; each gets the table back as it was.
struct RegistryRestore {
    std::vector<AdminSection> saved = adminSections();
    ~RegistryRestore() { adminSections() = saved; }
};

struct AdminFrameFixture : AdminFixture {
    RegistryRestore registry;
    FrameHarness frame;

    explicit AdminFrameFixture(bool signedIn = false) : AdminFixture(signedIn)
    {
        // The admin build is known once the catalogue was read with admin_enabled.
        run(s().catalog.loadCloudCatalog());
        frame.openFrame(*context);
    }
    ~AdminFrameFixture()
    {
        frame.app.reset();
        retireAfterFrame();
    }

    AdminPage* showAdmin(int width = 1280) { return frame.show<AdminPage>(PageId::Admin, width, 760); }
};

}  // namespace kestrel::test
