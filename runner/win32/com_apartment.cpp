/*
 * Calls CoUninitialize only after a successful CoInitializeEx; S_FALSE counts as success and needs
 * the pairing too.
 */
#include "win32/runner_win32.h"
#include "win32/win32_setup.h"

#include <objbase.h>

namespace kestrel::runner {

ComApartment::ComApartment()
{
    initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment()
{
    if (initialized_)
        CoUninitialize();
}

}  // namespace kestrel::runner
