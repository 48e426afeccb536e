// The launch contract with the real client: the control's Run and the plug-in's run start
// the real Marivolte from an install folder; the clients join the real relay under Xvfb with
// the four values the page gave, one as presenter, one as viewer.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "launchers/activex/IRARiva.h"
#include "launchers/plugin/NpApi.h"
#include "launchers/plugin/nsIMarivolte.h"
#include "launchers/tests/StandInClient.h"
#include "relay/tests/RelayHarness.h"
#include "tests/support/XvfbServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool waitForText(const fs::path& file, const std::string& text, std::chrono::milliseconds timeout = 40s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (slurp(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The started clients are children of this process (the launchers reap them); they are
// ended here whatever the test's outcome.
struct EndClients {
    const launchertest::StandInClient& folder;
    ~EndClients() {
        for (pid_t pid : folder.running()) kill(pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (!folder.running().empty() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        for (pid_t pid : folder.running()) kill(pid, SIGKILL);
    }
};

void* browserAlloc(std::uint32_t size) { return std::malloc(size); }

}  // namespace

TEST(RealClientLaunch, TheControlAndThePlugInStartClientsThatJoinWithThePagesValues) {
    relaytest::RelayProcess relay;
    ASSERT_TRUE(relay.waitListening()) << relay.err();
    const std::string name = relaytest::uniqueName("launch");
    relaytest::putConference({name, "Launcher review", "", "view-pw", "pres-pw"});
    xtest::XvfbServer screen;
    ASSERT_TRUE(screen.ok());

    launchertest::StandInClient install;  // the folder; its "Marivolte" becomes the real client
    const fs::path folder = install.installFolder();
    // The real program, its trace kept in the folder (one log per started client).
    std::ofstream(folder / "Marivolte", std::ios::trunc)
        << "#!/bin/sh\nexec '" << MARIVOLTE_PROGRAM << "' \"$@\" 2>\"$(pwd -P)/client.$$.log\"\n";
    install.registerInstallFolder();
    EndClients ending{install};
    screen.makeDefault();
    setenv("MARIVOLTE_TRACE", "1", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::u16string server = relaytest::u16("127.0.0.1:" + std::to_string(relay.port()));
    const std::u16string cname = relaytest::u16(name);

    // Internet Explorer's way: the control's Run.
    void* control = dlopen(CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(control, nullptr) << dlerror();
    auto getClassObject = reinterpret_cast<com::HRESULT (*)(com::REFCLSID, com::REFIID, void**)>(dlsym(control, "DllGetClassObject"));
    com::IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(rariva::CLSID_RARiva, com::IID_IClassFactory, reinterpret_cast<void**>(&factory)), com::S_OK);
    rariva::IRARiva* rariva = nullptr;
    ASSERT_EQ(factory->vtbl->CreateInstance(factory, nullptr, rariva::IID_IRARiva, reinterpret_cast<void**>(&rariva)), com::S_OK);
    factory->vtbl->Release(factory);
    com::BSTR values[] = {com::bstrAlloc(server), com::bstrAlloc(cname), com::bstrAlloc(u"pres-pw"), com::bstrAlloc(u"Ann")};
    EXPECT_EQ(rariva->vtbl->Run(rariva, values[0], values[1], values[2], values[3]), com::S_OK);
    for (com::BSTR b : values) com::bstrFree(b);
    rariva->vtbl->Release(rariva);
    ASSERT_EQ(install.running().size(), 1u);
    const fs::path annLog = folder / ("client." + std::to_string(install.running().front()) + ".log");
    ASSERT_TRUE(waitForText(annLog, "CMainFrame::setWindowTitle Launcher review - Marivolte Meeting"))
        << slurp(annLog) << relay.err();

    // A Mozilla browser's way: the plug-in's scriptable peer.
    void* plugin = dlopen(PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    np::NPNetscapeFuncs browser{};
    browser.size = sizeof browser;
    browser.version = 19;
    browser.memalloc = browserAlloc;
    np::NPPluginFuncs funcs{};
    funcs.size = sizeof funcs;
    auto initialize = reinterpret_cast<np::NPError (*)(np::NPNetscapeFuncs*, np::NPPluginFuncs*)>(dlsym(plugin, "NP_Initialize"));
    ASSERT_EQ(initialize(&browser, &funcs), np::NPERR_NO_ERROR);
    np::NPP_t instance{};
    char mime[] = "application/x-qvvm-vazo20";
    ASSERT_EQ(funcs.newp(mime, &instance, 1, 0, nullptr, nullptr, nullptr), np::NPERR_NO_ERROR);
    np::nsISupports* peer = nullptr;
    ASSERT_EQ(funcs.getvalue(&instance, np::NPPVpluginScriptableInstance, &peer), np::NPERR_NO_ERROR);
    np::nsIMarivolte* marivolte = nullptr;
    ASSERT_EQ(peer->QueryInterface(np::NS_IMARIVOLTE_IID, reinterpret_cast<void**>(&marivolte)), np::NS_OK);
    peer->Release();
    EXPECT_EQ(marivolte->Run(server.c_str(), cname.c_str(), u"view-pw", u"Bob"), np::NS_OK);
    marivolte->Release();
    EXPECT_EQ(funcs.destroy(&instance, nullptr), np::NPERR_NO_ERROR);
    ASSERT_EQ(install.running().size(), 2u);
    ASSERT_TRUE(waitForText(annLog, "CWebMeetingView::members Ann|Bob\r\n")) << slurp(annLog);
    dlclose(plugin);
    dlclose(control);
}
