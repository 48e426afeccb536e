// Plays the browser that hosts the launcher control: loads the library, registers it, gets
// its class object, creates the control and calls Run through IDispatch::Invoke and
// through its vtable slot. A stand-in client in a temporary install folder records what it
// was started with.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launchers/activex/IRARiva.h"
#include "launchers/activex/Registration.h"
#include "launchers/common/RegistryHive.h"
#include "launchers/tests/StandInClient.h"

using namespace com;
using rariva::IRARiva;
using rariva::guidText;

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT (*)();

// The control library, loaded as a browser loads it.
struct ControlLibrary {
    // The library is opened as the fixture is built, before SetUp runs. RTLD_NOW resolves every
    // symbol at load, so an unresolved import shows up as a null handle, and SetUp reports dlerror
    // for it.
    void* handle = dlopen(CONTROL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~ControlLibrary() {
        if (handle) dlclose(handle);
    }
    template <typename Fn>
    Fn symbol(const char* name) const {
        // dlsym gives null for an unknown name. SetUp asserts on the result, but TearDown and the
        // registration tests call it directly.
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

// BstrArgs owns the strings for one call: bstrAlloc makes them up front and bstrFree frees them at
// scope end. VARIANTs built from values only borrow them and must not outlive this object.
struct BstrArgs {
    std::vector<BSTR> values;
    explicit BstrArgs(std::initializer_list<std::u16string_view> texts) {
        for (auto t : texts) values.push_back(bstrAlloc(t));
    }
    ~BstrArgs() {
        for (BSTR b : values) bstrFree(b);
    }
};

// Each test gets a fresh client record, a freshly loaded library and one IRARiva reference. The
// members are destroyed after TearDown, library before client.
struct ControlHost : ::testing::Test {
    launchertest::StandInClient client;
    ControlLibrary library;
    IRARiva* control = nullptr;

    // The path runs DllGetClassObject, then CreateInstance with no outer object as IUnknown, then
    // QueryInterface for IRARiva. The factory and the IUnknown are released as soon as the next
    // reference is held, so control ends up as the fixture's only reference.
    void SetUp() override {
        ASSERT_NE(library.handle, nullptr) << dlerror();
        auto getClassObject = library.symbol<GetClassObjectFn>("DllGetClassObject");
        ASSERT_NE(getClassObject, nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(getClassObject(rariva::CLSID_RARiva, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        IUnknown* unknown = nullptr;
        ASSERT_EQ(factory->vtbl->CreateInstance(factory, nullptr, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        factory->vtbl->Release(factory);
        ASSERT_EQ(unknown->vtbl->QueryInterface(unknown, rariva::IID_IRARiva, reinterpret_cast<void**>(&control)), S_OK);
        unknown->vtbl->Release(unknown);
    }
    void TearDown() override {
        if (control) control->vtbl->Release(control);
        // The control is released just before this check. S_OK therefore shows that the test left
        // no object or class factory alive.
        EXPECT_EQ(library.symbol<PlainFn>("DllCanUnloadNow")(), S_OK);
    }

    // What a page's script call turns into: Invoke of dispatch id 1 with the arguments last first.
    HRESULT invokeRun(std::vector<VARIANT> argsInPageOrder, UINT* argumentError = nullptr) {
        // DISPPARAMS lists arguments last first, so reversing page order puts uname at index 0 and
        // server at index 3.
        std::vector<VARIANT> reversed(argsInPageOrder.rbegin(), argsInPageOrder.rend());
        // There are no named arguments: the array of named ids is null and its count is 0.
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        VARIANT result{};
        // The result is pre-filled with a type tag that is not VT_EMPTY, so the check below proves
        // Invoke wrote the result.
        result.vt = 0xFFFF;
        const HRESULT hr = control->vtbl->Invoke(control, rariva::DISPID_Run, IID_NULL, 1033, DISPATCH_METHOD, &params,
                                                 &result, nullptr, argumentError);
        if (hr == S_OK) {
            EXPECT_EQ(result.vt, VT_EMPTY);
        }
        return hr;
    }
};

// The VARIANT shares the BSTR pointer without owning it; the BstrArgs that made it frees it.
VARIANT bstrVariant(BSTR b) {
    VARIANT v{};
    v.vt = VT_BSTR;
    v.bstrVal = b;
    return v;
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// There are three runs: one through Invoke with page values, and two through the vtable with empty
// BSTRs and null BSTRs. Each run must start one client in the install folder.
TEST_F(ControlHost, RunThroughInvokeAndThroughTheVtableStartsTheClientInItsFolder) {
    client.registerInstallFolder();
    const std::string folder = std::filesystem::canonical(client.installFolder()).string();

    // U+00C5 reaches the client as the UTF-8 bytes C3 85.
    BstrArgs page({u"relay.example:7780", u"Weekly review", u"pres-pw", u"Ann \u00c5berg"});
    ASSERT_EQ(invokeRun({bstrVariant(page.values[0]), bstrVariant(page.values[1]), bstrVariant(page.values[2]),
                         bstrVariant(page.values[3])}),
              S_OK);
    EXPECT_EQ(client.running().size(), 1u);

    BstrArgs empty({u"", u"", u"", u""});
    ASSERT_EQ(control->vtbl->Run(control, empty.values[0], empty.values[1], empty.values[2], empty.values[3]), S_OK);
    // Null BSTRs are expected to give the same text as empty ones: every value is blank.
    ASSERT_EQ(control->vtbl->Run(control, nullptr, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(client.running().size(), 3u);

    // A multiset compares the three records in any order and still counts the two identical
    // empty-value records twice.
    std::multiset<std::string> arguments;
    for (const auto& r : client.waitRecords(3)) {
        arguments.insert(r.argument);
        EXPECT_EQ(r.folder, folder);
    }
    // The literal is split after \x85 because a following "b" is a hex digit and would otherwise
    // join the escape.
    EXPECT_EQ(arguments, (std::multiset<std::string>{"server=relay.example:7780;cname=Weekly review;csid=pres-pw;uname=Ann \xc3\x85" "berg",
                                                     "server=;cname=;csid=;uname=",
                                                     "server=;cname=;csid=;uname="}));
}

// "h;x=1" and "a=b" are inserted as they are. cname is 258 units plus a surrogate pair, 260 units
// in all; a cut at 259 would end on a high surrogate, so the whole pair goes and 258 remain. uname
// is cut from 300 to 259. The total is 12+7+258+9+7+259 = 552 units, under the overall limit.
TEST_F(ControlHost, ValuesAreCutAt259CharactersAndInsertedUnescaped) {
    client.registerInstallFolder();
    const std::u16string longName(300, u'n');
    BstrArgs page({u"h;x=1", std::u16string(258, u'c') + u"\U0001F600", u"a=b", longName});
    ASSERT_EQ(control->vtbl->Run(control, page.values[0], page.values[1], page.values[2], page.values[3]), S_OK);
    const auto records = client.waitRecords(1);
    ASSERT_EQ(records.size(), 1u);
    // The emoji's second half would be the 260th unit: the whole character goes.
    EXPECT_EQ(records[0].argument,
              "server=h;x=1;cname=" + std::string(258, 'c') + ";csid=a=b;uname=" + std::string(259, 'n'));
}

TEST_F(ControlHost, WithoutAUsableInstallFolderNothingStartsAndRunStillSucceeds) {
    const std::string tooLong = "/" + std::string(129, 'f');  // 130 characters
    // The bad install values are a missing value, an empty one, a relative path, and 130
    // characters against the limit of 129.
    for (const std::string& value : {std::string("<none>"), std::string(""), std::string("relative/folder"), tooLong}) {
        SCOPED_TRACE(value);
        if (value == "<none>") client.clearInstallValue();
        else client.setInstallValue(value);
        BstrArgs page({u"s", u"n", u"i", u"u"});
        EXPECT_EQ(control->vtbl->Run(control, page.values[0], page.values[1], page.values[2], page.values[3]), S_OK);
        // Nothing has started in earlier rounds, so running() staying empty checks only the round
        // that just ran.
        EXPECT_TRUE(client.running().empty());
    }
}

// Three bad calls are refused: a wrong argument count, a wrong argument type and an unknown
// dispatch id. None of them may start the client. A by-reference argument is then accepted.
TEST_F(ControlHost, InvokeRefusesWhatIsNotACallOfRun) {
    client.registerInstallFolder();
    BstrArgs page({u"s", u"n", u"i", u"u"});
    std::vector<VARIANT> four;
    for (BSTR b : page.values) four.push_back(bstrVariant(b));
    std::vector<VARIANT> three(four.begin(), four.begin() + 3);
    EXPECT_EQ(invokeRun(three), DISP_E_BADPARAMCOUNT);
    std::vector<VARIANT> withNumber = four;
    withNumber[2].vt = 3;  // a 32-bit integer where csid goes
    // Setting 99 first shows that Invoke actually wrote the failing index.
    UINT bad = 99;
    EXPECT_EQ(invokeRun(withNumber, &bad), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 1u);  // csid is the second from the end
    // Invoke is called directly with dispatch id 2, a null result pointer and no error index,
    // which is neither Run nor a known member.
    DISPPARAMS params{four.data(), nullptr, 4, 0};
    EXPECT_EQ(control->vtbl->Invoke(control, 2, IID_NULL, 1033, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(client.running().empty());

    // A value passed by reference, as some script engines do, is accepted.
    VARIANT inner = bstrVariant(page.values[0]);
    VARIANT byRef{};
    // The wrapper points at inner, so inner must stay alive through the call.
    byRef.vt = VT_VARIANT | VT_BYREF;
    byRef.pvarVal = &inner;
    EXPECT_EQ(invokeRun({byRef, four[1], four[2], four[3]}), S_OK);
    EXPECT_EQ(client.running().size(), 1u);
}

// GetIDsOfNames takes the member name first and its parameter names after, matching without regard
// to case. "run" maps to 1, and "uname", the fourth of Run's parameters, maps to 3.
TEST_F(ControlHost, NamesAndInterfacesAreTheControlsOwn) {
    OLECHAR* names[] = {const_cast<OLECHAR*>(u"run"), const_cast<OLECHAR*>(u"uname")};
    DISPID ids[2] = {};
    EXPECT_EQ(control->vtbl->GetIDsOfNames(control, IID_NULL, names, 2, 1033, ids), S_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 3);
    OLECHAR* unknown[] = {const_cast<OLECHAR*>(u"Stop")};
    EXPECT_EQ(control->vtbl->GetIDsOfNames(control, IID_NULL, unknown, 1, 1033, ids), DISP_E_UNKNOWNNAME);

    void* p = nullptr;
    // IDispatch is answered with the same pointer as IRARiva, and the reference it adds is
    // released right after.
    EXPECT_EQ(control->vtbl->QueryInterface(control, IID_IDispatch, &p), S_OK);
    EXPECT_EQ(p, control);
    control->vtbl->Release(control);
    ISupportErrorInfo* errors = nullptr;
    ASSERT_EQ(control->vtbl->QueryInterface(control, IID_ISupportErrorInfo, reinterpret_cast<void**>(&errors)), S_OK);
    EXPECT_EQ(errors->vtbl->InterfaceSupportsErrorInfo(errors, rariva::IID_IRARiva), S_OK);
    // Error info is claimed only for IRARiva, so IDispatch gets S_FALSE.
    EXPECT_EQ(errors->vtbl->InterfaceSupportsErrorInfo(errors, IID_IDispatch), S_FALSE);
    errors->vtbl->Release(errors);
    // A refused QueryInterface must clear the out pointer, and a null out pointer gives E_POINTER.
    EXPECT_EQ(control->vtbl->QueryInterface(control, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(control->vtbl->QueryInterface(control, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ControlHost, RegistrationWritesEveryEntryAndUnregistrationRemovesThemButTheCategories) {
    ASSERT_EQ(library.symbol<PlainFn>("DllRegisterServer")(), S_OK);
    // InprocServer32 and the type library entry are expected to hold the canonical module path.
    const std::string module = std::filesystem::canonical(CONTROL_LIBRARY).string();
    const std::string clsid = "CLSID\\{5499BDD0-E55E-489D-8AA9-02786552B43A}";
    const std::string appid = "{2BD0B572-971C-4910-9CD0-C8B791E2960F}";
    struct Entry {
        std::string key, name, value;
    };
    // An empty name is a key's default value.
    const std::vector<Entry> entries = {
        {"AppID\\" + appid, "", "MarivolteCtrl"},
        {"AppID\\MarivolteCtrl.DLL", "AppID", appid},
        {"MarivolteCtrl.RARiva.20", "", "RARiva Class"},
        {"MarivolteCtrl.RARiva.20\\CLSID", "", "{5499BDD0-E55E-489D-8AA9-02786552B43A}"},
        {"MarivolteCtrl.RARiva", "", "RARiva Class"},
        {"MarivolteCtrl.RARiva\\CLSID", "", "{5499BDD0-E55E-489D-8AA9-02786552B43A}"},
        {"MarivolteCtrl.RARiva\\CurVer", "", "MarivolteCtrl.RARiva.20"},
        {clsid, "", "RARiva Class"},
        {clsid, "AppID", appid},
        {clsid + "\\ProgID", "", "MarivolteCtrl.RARiva.20"},
        {clsid + "\\VersionIndependentProgID", "", "MarivolteCtrl.RARiva"},
        {clsid + "\\InprocServer32", "", module},
        {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsid + "\\ToolboxBitmap32", "", module + ", 102"},
        {clsid + "\\MiscStatus", "", "0"},
        {clsid + "\\MiscStatus\\1", "", "131473"},
        {clsid + "\\TypeLib", "", "{6CA82A6B-36BB-4932-99B6-924AE25E0201}"},
        {clsid + "\\Version", "", "2.0"},
        {"TypeLib\\{6CA82A6B-36BB-4932-99B6-924AE25E0201}\\1.0", "", "MarivolteCtrl 1.0 Type Library"},
        {"TypeLib\\{6CA82A6B-36BB-4932-99B6-924AE25E0201}\\1.0\\0\\win32", "", module},
        {"Interface\\{8263C664-A886-4C99-87FD-5129F046E3E8}", "", "IRARiva"},
        {"Interface\\{8263C664-A886-4C99-87FD-5129F046E3E8}\\ProxyStubClsid32", "", "{8263C664-A886-4C99-87FD-5129F046E3E8}"},
        {"CLSID\\{8263C664-A886-4C99-87FD-5129F046E3E8}\\InprocServer32", "", module},
        {"Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409", "Controls that are safely scriptable"},
        {"Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", "409",
         "Controls safely initializable from persistent data"},
    };
    // These keys are checked only for existence; no value in them is compared.
    const std::vector<std::string> keys = {
        clsid + "\\Programmable", clsid + "\\Control",
        clsid + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}",
        clsid + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"};
    {
        // Read back as a registry reader would: keys in another letter case find the same entries.
        const launchers::IniRegistryHive hive(client.classesRoot());
        for (const Entry& e : entries) {
            EXPECT_EQ(hive.value(e.key, e.name).value_or("<missing>"), e.value) << e.key << " " << e.name;
        }
        for (const std::string& k : keys) EXPECT_TRUE(hive.hasKey(k)) << k;
        // The lower-case path and value name must still find the entry, because lookups ignore
        // case.
        EXPECT_EQ(hive.value("clsid\\{5499bdd0-e55e-489d-8aa9-02786552b43a}\\progid", "").value_or(""),
                  "MarivolteCtrl.RARiva.20");
    }
    ASSERT_EQ(library.symbol<PlainFn>("DllUnregisterServer")(), S_OK);
    const launchers::IniRegistryHive hive(client.classesRoot());
    for (const Entry& e : entries) {
        // rfind with position 0 is a prefix test. Category descriptions must survive
        // unregistration; every other entry must be gone.
        const bool category = e.key.rfind("Component Categories", 0) == 0;
        EXPECT_EQ(hive.value(e.key, e.name).has_value(), category) << e.key;
    }
    for (const std::string& k : keys) EXPECT_FALSE(hive.hasKey(k)) << k;
    // The raw file must hold no trace of the control's class id, which also catches leftovers
    // missing from the lists above.
    EXPECT_EQ(readFile(client.classesRoot()).find("5499BDD0"), std::string::npos);
}

TEST_F(ControlHost, TheClassObjectServesOnlyTheControl) {
    auto getClassObject = library.symbol<GetClassObjectFn>("DllGetClassObject");
    // The pointer is pre-set to non-null so the check shows a refused class id clears it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(rariva::IID_IRARiva, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(rariva::CLSID_RARiva, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A class factory that is still held keeps the library loaded. It is released before TearDown,
    // which expects S_OK.
    EXPECT_EQ(library.symbol<PlainFn>("DllCanUnloadNow")(), S_FALSE);
    factory->vtbl->Release(factory);
}

namespace {

// An object that aggregates the control: it counts its references and hands out the
// control's interfaces as its own.
struct Outer {
    // unknown is the first member, so an IUnknown* handed out here converts back to the Outer with
    // the reinterpret_cast in of().
    IUnknown unknown{&kVtbl};
    // The count starts at 1 for the test's own stack object. Release never destroys it.
    ULONG refs = 1;
    IUnknown* inner = nullptr;
    static Outer* of(IUnknown* p) { return reinterpret_cast<Outer*>(p); }
    static HRESULT QueryInterface(IUnknown* self, REFIID riid, void** object) {
        if (riid == IID_IUnknown) {
            *object = self;
            ++of(self)->refs;
            return S_OK;
        }
        // Every interface other than IUnknown is delegated to the control's own IUnknown.
        return of(self)->inner->vtbl->QueryInterface(of(self)->inner, riid, object);
    }
    static ULONG AddRef(IUnknown* self) { return ++of(self)->refs; }
    static ULONG Release(IUnknown* self) { return --of(self)->refs; }
    static constexpr IUnknownVtbl kVtbl = {QueryInterface, AddRef, Release};
};

}  // namespace

TEST_F(ControlHost, AnAggregatedControlAnswersForItsOuterObject) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(library.symbol<GetClassObjectFn>("DllGetClassObject")(rariva::CLSID_RARiva, IID_IClassFactory,
                                                                    reinterpret_cast<void**>(&factory)),
              S_OK);
    Outer outer;
    void* p = nullptr;
    // Aggregation is refused unless IUnknown is requested.
    EXPECT_EQ(factory->vtbl->CreateInstance(factory, &outer.unknown, rariva::IID_IRARiva, &p), CLASS_E_NOAGGREGATION);
    // On success, inner is the control's own IUnknown; it answers for the control and not for the
    // outer object.
    ASSERT_EQ(factory->vtbl->CreateInstance(factory, &outer.unknown, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    factory->vtbl->Release(factory);

    // The outer object hands out the control's interface; its IUnknown methods are the outer's.
    IRARiva* aggregated = nullptr;
    ASSERT_EQ(Outer::QueryInterface(&outer.unknown, rariva::IID_IRARiva, reinterpret_cast<void**>(&aggregated)), S_OK);
    // The aggregated interface adds its reference to the outer object, which moves refs from 1 to
    // 2.
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(aggregated->vtbl->QueryInterface(aggregated, IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // The identity is the outer IUnknown, and fetching it adds a third reference.
    EXPECT_EQ(identity, &outer.unknown);
    EXPECT_EQ(outer.refs, 3u);
    identity->vtbl->Release(identity);
    aggregated->vtbl->Release(aggregated);
    // Both releases go to the outer count, which returns to the stack owner's 1.
    EXPECT_EQ(outer.refs, 1u);

    // Releasing the control's own IUnknown ends it.
    EXPECT_EQ(outer.inner->vtbl->Release(outer.inner), 0u);
}

namespace {

// A hive whose commits fail from the nth on, as a store that became read-only would.
class FailingHive : public launchers::RegistryHive {
public:
    // Reads and edits go straight to an IniRegistryHive on the same file; only commit can fail.
    FailingHive(const std::filesystem::path& file, int failFrom) : real_(file), failFrom_(failFrom) {}
    bool createKey(std::string_view key) override { return real_.createKey(key); }
    bool setValue(std::string_view key, std::string_view name, std::string_view value) override {
        return real_.setValue(key, name, value);
    }
    void deleteTree(std::string_view key) override { real_.deleteTree(key); }
    bool hasKey(std::string_view key) const override { return real_.hasKey(key); }
    std::optional<std::string> value(std::string_view key, std::string_view name) const override {
        return real_.value(key, name);
    }
    // The counter is raised before the test. With failFrom 3, commits 1 and 2 write, and every
    // later one returns false without calling the real commit.
    bool commit() override { return ++commits_ < failFrom_ && real_.commit(); }

private:
    launchers::IniRegistryHive real_;
    int failFrom_, commits_ = 0;
};

}  // namespace

// With 3, both category commits and the membership fail. With 5, only the membership fails. Either
// way the module stays registered, the membership key is absent and E_FAIL comes back.
TEST_F(ControlHost, FailedCategoryStepsLeaveTheControlRegisteredAndAreReported) {
    // Commits: 1 module, 2 proxy/stub, 3 and 4 the categories, 5 the membership.
    for (const int failFrom : {3, 5}) {
        SCOPED_TRACE(failFrom);
        // Removing the file makes each round start from an empty hive.
        std::filesystem::remove(client.classesRoot());
        FailingHive hive(client.classesRoot(), failFrom);
        EXPECT_EQ(rariva::registerControl(hive, "/opt/marivolte/libMarivolteCtrl.so"), E_FAIL);
        // A separate hive read from the file sees only what was committed.
        const launchers::IniRegistryHive stored(client.classesRoot());
        EXPECT_EQ(stored.value("CLSID\\{5499BDD0-E55E-489D-8AA9-02786552B43A}\\InprocServer32", "").value_or(""),
                  "/opt/marivolte/libMarivolteCtrl.so");
        EXPECT_EQ(stored.hasKey("CLSID\\{5499BDD0-E55E-489D-8AA9-02786552B43A}\\Implemented Categories\\"
                                "{7DD95801-9882-11CF-9FA9-00AA006C42C4}"),
                  false);
    }
}
