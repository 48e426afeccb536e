// Registration: the registry entries of the launcher control, written into and removed from
// a hive that stands in for HKEY_CLASSES_ROOT. Called by DllRegisterServer and
// DllUnregisterServer on the installer's thread.
#pragma once

#include <string>
#include <string_view>

#include "launchers/activex/ComAbi.h"
#include "launchers/common/RegistryHive.h"

namespace rariva {

// "{5499BDD0-E55E-489D-8AA9-02786552B43A}": the registry's form of an identifier.
std::string guidText(const com::GUID& guid);

// The module (identity, programmatic ids, class key), the type library, the interface's
// proxy/stub, then the two component categories and the control's membership in them. Each
// step is committed on its own; a failed module or proxy/stub step ends the registration.
// The category steps are all attempted, and the result is the failure code of the last one
// that failed (S_OK when none did), so an earlier failure is not hidden by a later success.
com::HRESULT registerControl(launchers::RegistryHive& hive, std::string_view modulePath);

// Removes the module's and the proxy/stub's entries; the category descriptions stay.
com::HRESULT unregisterControl(launchers::RegistryHive& hive);

}  // namespace rariva
