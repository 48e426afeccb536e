// Plays a Mozilla-family browser hosting the plug-in: loads the library, initialises it with
// the browser's table and takes its entry points, creates an instance, gives it a window,
// asks for its scriptable peer and IID, and calls the peer's run. A stand-in client in a
// temporary install folder records what it was started with.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "launchers/plugin/NpApi.h"
#include "launchers/plugin/nsIMarivolte.h"
#include "launchers/tests/StandInClient.h"

using namespace np;

namespace {

using InitializeFn = NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*);
using GetEntryPointsFn = NPError (*)(NPPluginFuncs*);
using ShutdownFn = NPError (*)();
using GetMimeFn = const char* (*)();
using GetValueFn = NPError (*)(void*, NPPVariable, void*);

// Counts calls to the browser allocator, so a test can check how many blocks a request took.
int g_allocations = 0;
void* browserAlloc(std::uint32_t size) {
    ++g_allocations;
    return std::malloc(size);
}
void* failingAlloc(std::uint32_t) { return nullptr; }
void browserFree(void* p) { std::free(p); }

// A full-size table. Version 19 has major 0 and passes the plug-in's major-version check.
NPNetscapeFuncs browserTable() {
    NPNetscapeFuncs b{};
    b.size = sizeof b;
    b.version = 19;  // major 0, minor 19
    b.memalloc = browserAlloc;
    b.memfree = browserFree;
    return b;
}

struct PluginLibrary {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved references fails in
    // SetUp rather than later in a test.
    void* handle = dlopen(PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~PluginLibrary() {
        if (handle) dlclose(handle);
    }
    template <typename Fn>
    Fn symbol(const char* name) const {
        // A missing export gives a null function pointer.
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

struct BrowserHost : ::testing::Test {
    launchertest::StandInClient client;
    PluginLibrary library;
    NPNetscapeFuncs browser = browserTable();
    NPPluginFuncs plugin{};
    // pdata starts null so New can fill it. ndata points at the fixture as the browser's own data.
    NPP_t instance{nullptr, this};
    // Only the address of this int is used: it is the non-null window handle that init requires.
    int fakeXWindow = 0;
    // The clip rectangle is top, left, bottom, right, covering the whole 400 by 40 window.
    NPWindow window{&fakeXWindow, 0, 0, 400, 40, {0, 0, 40, 400}, nullptr, NPWindowTypeWindow};

    void SetUp() override {
        ASSERT_NE(library.handle, nullptr) << dlerror();
        // The size must be set before NP_GetEntryPoints, or the plug-in's table-length check
        // rejects it.
        plugin.size = sizeof plugin;
        // A null plug-in table means this call only copies the browser table; the entry points
        // come from the next call.
        ASSERT_EQ(library.symbol<InitializeFn>("NP_Initialize")(&browser, nullptr), NPERR_NO_ERROR);
        ASSERT_EQ(library.symbol<GetEntryPointsFn>("NP_GetEntryPoints")(&plugin), NPERR_NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(library.symbol<ShutdownFn>("NP_Shutdown")(), NPERR_NO_ERROR); }

    // A writable buffer because NPMIMEType is a non-const char pointer.
    char mime[32] = "application/x-qvvm-vazo20";
    void newInstance() { ASSERT_EQ(plugin.newp(mime, &instance, 1, 0, nullptr, nullptr, nullptr), NPERR_NO_ERROR); }
    // getvalue yields a reference and QueryInterface adds another. Releasing the first leaves the
    // caller one reference, and the instance keeps its own.
    nsIMarivolte* peer() {
        nsISupports* supports = nullptr;
        EXPECT_EQ(plugin.getvalue(&instance, NPPVpluginScriptableInstance, &supports), NPERR_NO_ERROR);
        nsIMarivolte* marivolte = nullptr;
        EXPECT_EQ(supports->QueryInterface(NS_IMARIVOLTE_IID, reinterpret_cast<void**>(&marivolte)), NS_OK);
        supports->Release();
        return marivolte;
    }
};

}  // namespace

TEST_F(BrowserHost, TheBrowserTableIsCheckedBeforeItIsCopied) {
    auto initialize = library.symbol<InitializeFn>("NP_Initialize");
    // Mirrors the plug-in's minimum: the table must reach past forceredraw.
    constexpr std::size_t minimum = offsetof(NPNetscapeFuncs, forceredraw) + sizeof(void*);
    struct Case {
        bool null;
        std::uint16_t version, size;
        NPError want;
    };
    // Covers each refusal and the acceptances just inside each limit. Every accepted case also
    // replaces the plug-in's copied browser table.
    const Case cases[] = {
        {true, 0, 0, NPERR_INVALID_FUNCTABLE_ERROR},
        {false, 0x0100, sizeof(NPNetscapeFuncs), NPERR_INCOMPATIBLE_VERSION_ERROR},
        {false, 0x00FF, sizeof(NPNetscapeFuncs), NPERR_NO_ERROR},
        {false, 13, minimum - 1, NPERR_INVALID_FUNCTABLE_ERROR},
        {false, 13, minimum, NPERR_NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.size);
        NPNetscapeFuncs b = browserTable();
        b.version = c.version;
        b.size = c.size;
        EXPECT_EQ(initialize(c.null ? nullptr : &b, nullptr), c.want);
    }
    EXPECT_EQ(library.symbol<GetEntryPointsFn>("NP_GetEntryPoints")(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    NPPluginFuncs shortTable{};
    // Ends before getvalue, so setvalue does not fit and nothing may be written.
    shortTable.size = offsetof(NPPluginFuncs, getvalue);
    EXPECT_EQ(library.symbol<GetEntryPointsFn>("NP_GetEntryPoints")(&shortTable), NPERR_INVALID_FUNCTABLE_ERROR);
    EXPECT_EQ(shortTable.newp, nullptr);

    // On this platform the browser may pass its table and ours in one call.
    NPPluginFuncs both{};
    both.size = sizeof both;
    NPNetscapeFuncs b = browserTable();
    // Passing both tables in one call fills the plug-in table as NP_GetEntryPoints would.
    ASSERT_EQ(initialize(&b, &both), NPERR_NO_ERROR);
    EXPECT_EQ(both.version, 13);
    EXPECT_NE(both.newp, nullptr);
    EXPECT_NE(both.setvalue, nullptr);
    // The table filled in SetUp is untouched by the later calls.
    EXPECT_EQ(plugin.version, 13);
}

TEST_F(BrowserHost, RegistrationDataIsWhatABrowserOnThisPlatformReads) {
    EXPECT_STREQ(library.symbol<GetMimeFn>("NP_GetMIMEDescription")(),
                 "application/x-qvvm-vazo20:vazo:Quorventis Marivolte for Mozilla");
    auto getValue = library.symbol<GetValueFn>("NP_GetValue");
    const char* text = nullptr;
    ASSERT_EQ(getValue(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Quorventis Marivolte for Mozilla");
    ASSERT_EQ(getValue(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "Quorventis Marivolte for Mozilla");
    // The scriptable IID is an instance variable; asked of the module it is refused.
    EXPECT_EQ(getValue(nullptr, NPPVpluginScriptableIID, &text), NPERR_INVALID_PARAM);
}

TEST_F(BrowserHost, InstanceEntryPointsAnswerWithTheirCodes) {
    EXPECT_EQ(plugin.newp(mime, nullptr, 1, 0, nullptr, nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(plugin.setwindow(nullptr, &window), NPERR_INVALID_INSTANCE_ERROR);
    // pdata is still null, so there is no object to give a window to.
    EXPECT_EQ(plugin.setwindow(&instance, &window), NPERR_GENERIC_ERROR);  // no plug-in object yet
    newInstance();
    EXPECT_EQ(plugin.setwindow(&instance, nullptr), NPERR_GENERIC_ERROR);
    EXPECT_EQ(plugin.setwindow(&instance, &window), NPERR_NO_ERROR);
    // Already initialised: init is skipped and the default SetWindow answers.
    EXPECT_EQ(plugin.setwindow(&instance, &window), NPERR_NO_ERROR);  // already initialised
    int other = 0;
    EXPECT_EQ(plugin.getvalue(&instance, NPPVpluginWindowBool, &other), NPERR_NO_ERROR);
    EXPECT_EQ(plugin.writeready(&instance, nullptr), 0x0FFFFFFF);
    EXPECT_EQ(plugin.write(&instance, nullptr, 0, 1234, nullptr), 1234);
    EXPECT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
    // Destroy clears pdata so later entry points see no object.
    EXPECT_EQ(instance.pdata, nullptr);

    // A window without a handle cannot be taken: the instance is destroyed.
    newInstance();
    NPWindow empty = window;
    empty.window = nullptr;
    // init refuses a null handle, so SetWindow deletes the object and reports a load failure.
    EXPECT_EQ(plugin.setwindow(&instance, &empty), NPERR_MODULE_LOAD_FAILED_ERROR);
    EXPECT_EQ(instance.pdata, nullptr);
    // Destroying after that failure is still accepted.
    EXPECT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
}

TEST_F(BrowserHost, ScriptableIidIsAFreshCopyFromTheBrowsersAllocator) {
    newInstance();
    nsIID* first = nullptr;
    nsIID* second = nullptr;
    const int before = g_allocations;
    ASSERT_EQ(plugin.getvalue(&instance, NPPVpluginScriptableIID, &first), NPERR_NO_ERROR);
    ASSERT_EQ(plugin.getvalue(&instance, NPPVpluginScriptableIID, &second), NPERR_NO_ERROR);
    // One allocation per request proves neither call reused an earlier block.
    EXPECT_EQ(g_allocations - before, 2);
    ASSERT_NE(first, second);
    const unsigned char iid[16] = {0xA7, 0x90, 0xB8, 0xA3, 0xEB, 0x4C, 0x0F, 0x49,
                                   0x93, 0xA8, 0x83, 0xD6, 0x75, 0x99, 0x6F, 0xA0};  // in memory order
    // Compared byte for byte with the expected IID as it lies in memory.
    EXPECT_EQ(std::memcmp(first, iid, 16), 0);
    EXPECT_EQ(std::memcmp(second, iid, 16), 0);
    // Both blocks came from browserAlloc, so the browser side frees them.
    browserFree(first);
    browserFree(second);

    // A browser whose allocator fails gets the out-of-memory code.
    NPNetscapeFuncs starving = browserTable();
    starving.memalloc = failingAlloc;
    // Re-initialising replaces the copied table under the live instance. The next request uses the
    // failing allocator, because the table is read at call time.
    ASSERT_EQ(library.symbol<InitializeFn>("NP_Initialize")(&starving, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(plugin.getvalue(&instance, NPPVpluginScriptableIID, &first), NPERR_OUT_OF_MEMORY_ERROR);
    EXPECT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
}

TEST_F(BrowserHost, ThePeerAnswersItsInterfacesAndClassInformation) {
    newInstance();
    nsIMarivolte* marivolte = peer();
    ASSERT_NE(marivolte, nullptr);
    void* p = nullptr;
    EXPECT_EQ(marivolte->QueryInterface(NS_ISUPPORTS_IID, &p), NS_OK);
    // Same pointer as the nsIMarivolte one.
    EXPECT_EQ(p, marivolte);
    // Drops the reference that the query added.
    marivolte->Release();
    nsIClassInfo* info = nullptr;
    ASSERT_EQ(marivolte->QueryInterface(NS_ICLASSINFO_IID, reinterpret_cast<void**>(&info)), NS_OK);
    std::uint32_t value = 0;
    EXPECT_EQ(info->GetImplementationLanguage(&value), NS_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(info->GetFlags(&value), NS_OK);
    // 24 is PLUGIN_OBJECT (16) plus DOM_OBJECT (8). The 1 above is CPLUSPLUS.
    EXPECT_EQ(value, 24u);
    char* text = nullptr;
    EXPECT_EQ(info->GetContractID(&text), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(info->GetClassDescription(&text), NS_ERROR_NOT_IMPLEMENTED);
    nsCID cid{};
    EXPECT_EQ(info->GetClassIDNoAlloc(&cid), NS_ERROR_NOT_IMPLEMENTED);
    info->Release();
    const nsIID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    // Pre-set to non-null to show a refused query clears it.
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(marivolte->QueryInterface(other, &p), NS_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(marivolte->QueryInterface(NS_IMARIVOLTE_IID, nullptr), NS_ERROR_NULL_POINTER);
    // The caller's last reference. The instance's own keeps the peer alive until destroy.
    marivolte->Release();
    EXPECT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
}

TEST_F(BrowserHost, RunStartsOneClientPerCallAndNothingOnceTheObjectIsGone) {
    client.registerInstallFolder();
    // Canonical, to match the folder the launched client records.
    const std::string folder = std::filesystem::canonical(client.installFolder()).string();
    newInstance();
    ASSERT_EQ(plugin.setwindow(&instance, &window), NPERR_NO_ERROR);
    nsIMarivolte* marivolte = peer();
    ASSERT_NE(marivolte, nullptr);
    EXPECT_EQ(marivolte->Run(u"relay:7780", u"weekly", u"view-pw", u"\u5f20\u4e09"), NS_OK);
    // Null and empty strings produce the same empty fields.
    EXPECT_EQ(marivolte->Run(nullptr, u"", nullptr, u""), NS_OK);
    EXPECT_EQ(client.running().size(), 2u);
    std::multiset<std::string> arguments;
    // A multiset, because the two clients may record in either order.
    for (const auto& r : client.waitRecords(2)) {
        arguments.insert(r.argument);
        EXPECT_EQ(r.folder, folder);
    }
    // The fourth wide string arrives UTF-8 encoded.
    EXPECT_EQ(arguments, (std::multiset<std::string>{"server=relay:7780;cname=weekly;csid=view-pw;uname=\xe5\xbc\xa0\xe4\xb8\x89",
                                                     "server=;cname=;csid=;uname="}));
    client.releaseAll();

    // The page removed the object; its script still holds the peer.
    ASSERT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
    // The instance's destructor made the peer forget it, so Run succeeds but starts nothing.
    EXPECT_EQ(marivolte->Run(u"relay:7780", u"weekly", u"view-pw", u"late"), NS_OK);
    EXPECT_TRUE(client.running().empty());
    // After destroy only the caller's reference remains, so this Release deletes the peer.
    marivolte->Release();
}

TEST_F(BrowserHost, ValuesAreInsertedUnescapedAndTheTextStaysWithin1023Characters) {
    client.registerInstallFolder();
    newInstance();
    nsIMarivolte* marivolte = peer();
    const std::u16string longName(2000, u'n');
    // Semicolons and equals signs in the values are inserted as given.
    EXPECT_EQ(marivolte->Run(u"h;x", u"c=d", u"i", longName.c_str()), NS_OK);
    const auto records = client.waitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const std::string head = "server=h;x;cname=c=d;csid=i;uname=";
    // The head is 34 characters, so 989 of the 2000 'n's fit before the text stops at 1023.
    EXPECT_EQ(records[0].argument, head + std::string(1023 - head.size(), 'n'));
    marivolte->Release();
    EXPECT_EQ(plugin.destroy(&instance, nullptr), NPERR_NO_ERROR);
}
