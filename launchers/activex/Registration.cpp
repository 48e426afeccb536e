/*
 * Writes and removes the launcher control's registry entries in a RegistryHive. registerControl
 * writes the module entries (AppID, ProgIDs, class key, type library, interface), then the
 * proxy/stub entries, then the component categories, and each group calls commit on its own. A
 * failing module or proxy/stub group returns SELFREG_E_CLASS at once, while the category steps all
 * run and the last one that fails gives the result. unregisterControl deletes its trees whatever
 * each deletion returns, and only the final commit decides its result.
 */
#include "launchers/activex/Registration.h"

#include <cstdio>
#include <filesystem>

#include "launchers/activex/IRARiva.h"

namespace rariva {

namespace {

constexpr std::string_view kClassName = "RARiva Class";
// The versioned ProgID; kIndependentProgId leads to it through its CurVer value.
constexpr std::string_view kProgId = "MarivolteCtrl.RARiva.20";
constexpr std::string_view kIndependentProgId = "MarivolteCtrl.RARiva";
// Recompose on resize, can't link inside, inside-out, activate when visible, set client
// site first.
constexpr std::string_view kMiscStatus = "131473";

constexpr com::GUID CATID_SafeForScripting = {0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
constexpr com::GUID CATID_SafeForInitializing = {0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// Keys are backslash-separated paths under the hive's root, such as
// "CLSID\\{5499BDD0-E55E-489D-8AA9-02786552B43A}".
std::string classKey() { return "CLSID\\" + guidText(CLSID_RARiva); }
std::string interfaceKey() { return "Interface\\" + guidText(IID_IRARiva); }
// The proxy/stub built into the module has the interface's identifier as its class.
std::string proxyStubKey() { return "CLSID\\" + guidText(IID_IRARiva); }
std::string typeLibKey() { return "TypeLib\\" + guidText(LIBID_MarivolteCtrlLib); }

// Several values in a row; false at the first that the hive refuses.
struct Writer {
    launchers::RegistryHive& hive;
    // Once false, the && short-circuits, so no later set or key call reaches the hive, though the
    // values written before the refusal stay in the hive.
    bool ok = true;
    void set(const std::string& key, std::string_view name, std::string_view value) {
        ok = ok && hive.setValue(key, name, value);
    }
    void key(const std::string& key) { ok = ok && hive.createKey(key); }
};

// Commits only when every write succeeded; otherwise it returns false without calling commit.
bool registerModule(launchers::RegistryHive& hive, std::string_view module) {
    const std::string appId = guidText(APPID_MarivolteCtrl), clsid = guidText(CLSID_RARiva);
    const std::string libId = guidText(LIBID_MarivolteCtrlLib);
    Writer w{hive};
    w.set("AppID\\" + appId, "", "MarivolteCtrl");
    // Links the module's file name to the AppID written in the line before.
    w.set("AppID\\MarivolteCtrl.DLL", "AppID", appId);
    w.set(std::string(kProgId), "", kClassName);
    w.set(std::string(kProgId) + "\\CLSID", "", clsid);
    w.set(std::string(kIndependentProgId), "", kClassName);
    w.set(std::string(kIndependentProgId) + "\\CLSID", "", clsid);
    w.set(std::string(kIndependentProgId) + "\\CurVer", "", kProgId);
    const std::string k = classKey();
    w.set(k, "", kClassName);
    w.set(k, "AppID", appId);
    w.set(k + "\\ProgID", "", kProgId);
    w.set(k + "\\VersionIndependentProgID", "", kIndependentProgId);
    // A key with no value: its presence is the entry.
    w.key(k + "\\Programmable");
    w.set(k + "\\InprocServer32", "", module);
    w.set(k + "\\InprocServer32", "ThreadingModel", "Apartment");
    w.key(k + "\\Control");
    w.set(k + "\\ToolboxBitmap32", "", std::string(module) + ", 102");
    w.set(k + "\\MiscStatus", "", "0");
    w.set(k + "\\MiscStatus\\1", "", kMiscStatus);
    w.set(k + "\\TypeLib", "", libId);
    w.set(k + "\\Version", "", "2.0");
    // The type library lives in the module (resource 1).
    const std::string lib = typeLibKey() + "\\1.0";
    w.set(lib, "", "MarivolteCtrl 1.0 Type Library");
    w.set(lib + "\\FLAGS", "", "0");
    w.set(lib + "\\0\\win32", "", module);
    // The folder of the module's path, e.g. "/opt/x/lib" for "/opt/x/lib/ctrl.so".
    w.set(lib + "\\HELPDIR", "", std::filesystem::path(module).parent_path().string());
    w.set(interfaceKey(), "", "IRARiva");
    w.set(interfaceKey() + "\\TypeLib", "", libId);
    w.set(interfaceKey() + "\\TypeLib", "Version", "1.0");
    return w.ok && hive.commit();
}

bool registerProxyStub(launchers::RegistryHive& hive, std::string_view module) {
    Writer w{hive};
    w.set(interfaceKey(), "", "IRARiva");
    // Eight counts the interface's vtable slots: the seven IDispatch slots plus Run.
    w.set(interfaceKey() + "\\NumMethods", "", "8");
    // Points at proxyStubKey, whose class identifier is the interface's own identifier.
    w.set(interfaceKey() + "\\ProxyStubClsid32", "", guidText(IID_IRARiva));
    w.set(proxyStubKey(), "", "PSFactoryBuffer");
    w.set(proxyStubKey() + "\\InprocServer32", "", module);
    w.set(proxyStubKey() + "\\InprocServer32", "ThreadingModel", "Both");
    return w.ok && hive.commit();
}

// The component-categories manager: a category's description under its locale (1033).
com::HRESULT registerCategory(launchers::RegistryHive& hive, const com::GUID& category, std::string_view description) {
    // "409" is 1033 written in hexadecimal (0x409).
    const bool ok = hive.setValue("Component Categories\\" + guidText(category), "409", description) && hive.commit();
    return ok ? com::S_OK : com::E_FAIL;
}

com::HRESULT registerImplemented(launchers::RegistryHive& hive) {
    Writer w{hive};
    // Under the class key, so unregisterControl removes these entries along with classKey.
    w.key(classKey() + "\\Implemented Categories\\" + guidText(CATID_SafeForScripting));
    w.key(classKey() + "\\Implemented Categories\\" + guidText(CATID_SafeForInitializing));
    return w.ok && hive.commit() ? com::S_OK : com::E_FAIL;
}

}  // namespace

std::string guidText(const com::GUID& g) {
    // 38 characters plus the NUL: two braces, 32 hex digits and four hyphens.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                  g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

com::HRESULT registerControl(launchers::RegistryHive& hive, std::string_view modulePath) {
    if (!registerModule(hive, modulePath)) return com::SELFREG_E_CLASS;
    if (!registerProxyStub(hive, modulePath)) return com::SELFREG_E_CLASS;
    com::HRESULT result = com::S_OK;
    // All three steps run while the list is built, before the loop, so each one is attempted
    // whatever the others return.
    for (const com::HRESULT step : {registerCategory(hive, CATID_SafeForScripting, "Controls that are safely scriptable"),
                                    registerCategory(hive, CATID_SafeForInitializing,
                                                     "Controls safely initializable from persistent data"),
                                    registerImplemented(hive)}) {
        // A later failure overwrites an earlier one, so the last failing step's code is returned.
        if (step != com::S_OK) result = step;
    }
    return result;
}

com::HRESULT unregisterControl(launchers::RegistryHive& hive) {
    // The results of deleteTree are ignored; the Component Categories descriptions are not among
    // the deleted trees.
    hive.deleteTree("AppID\\" + guidText(APPID_MarivolteCtrl));
    hive.deleteTree("AppID\\MarivolteCtrl.DLL");
    hive.deleteTree(kProgId);
    hive.deleteTree(kIndependentProgId);
    hive.deleteTree(classKey());
    hive.deleteTree(typeLibKey());
    hive.deleteTree(interfaceKey());
    hive.deleteTree(proxyStubKey());
    return hive.commit() ? com::S_OK : com::SELFREG_E_CLASS;
}

}  // namespace rariva
