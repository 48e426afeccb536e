// MarivolteCtrl: the launcher control's module (CMarivolteCtrlModule), its class factory and
// the control CRARiva, behind the exports a COM host calls. Apartment-threaded: every call
// arrives on the page's thread; the counts are atomic only so that DllCanUnloadNow may be
// asked from elsewhere.
//
// The control has no window or drawing on this platform: no host here embeds controls in
// place, so it answers IUnknown, IDispatch, IRARiva and ISupportErrorInfo only. It may be
// aggregated: its own IUnknown (`inner`) then counts and answers for it, and the IUnknown
// methods of its other interfaces go to the outer object.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "launchers/activex/IRARiva.h"
#include "launchers/activex/Registration.h"
#include "launchers/common/ClientLaunch.h"
#include "launchers/common/RegistryHive.h"

using namespace com;
using rariva::IRARiva;

namespace {

// CMarivolteCtrlModule: live objects and server locks; the module may unload at zero.
struct CMarivolteCtrlModule {
    std::atomic<long> locks{0};
    void lock() { ++locks; }
    void unlock() { --locks; }
};
CMarivolteCtrlModule g_module;

constexpr char16_t kMethodName[] = u"Run";
constexpr const char16_t* kParameterNames[] = {u"server", u"cname", u"csid", u"uname"};

bool equalNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct CRARiva {
    IRARiva dispatch;              // IDispatch and IRARiva
    ISupportErrorInfo errorInfo;   // errors of IRARiva are described
    IUnknown inner;                // the control's own identity and reference count
    IUnknown* controlling;         // the outer object when aggregated, else &inner
    std::atomic<ULONG> refs{0};

    explicit CRARiva(IUnknown* outer);
    ~CRARiva() { g_module.unlock(); }

    static CRARiva* of(IRARiva* p) { return reinterpret_cast<CRARiva*>(p); }
    static CRARiva* of(ISupportErrorInfo* p) {
        return reinterpret_cast<CRARiva*>(reinterpret_cast<char*>(p) - offsetof(CRARiva, errorInfo));
    }
    static CRARiva* of(IUnknown* p) {
        return reinterpret_cast<CRARiva*>(reinterpret_cast<char*>(p) - offsetof(CRARiva, inner));
    }

    // The non-delegating QueryInterface: what the control itself implements.
    HRESULT query(REFIID riid, void** object) {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown) {
            *object = &inner;
            ++refs;
            return S_OK;
        }
        if (riid == IID_IDispatch || riid == rariva::IID_IRARiva) {
            *object = &dispatch;
        } else if (riid == IID_ISupportErrorInfo) {
            *object = &errorInfo;
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        controlling->vtbl->AddRef(controlling);
        return S_OK;
    }
    ULONG release() {
        const ULONG left = --refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT delegateQuery(REFIID riid, void** object) { return controlling->vtbl->QueryInterface(controlling, riid, object); }
    ULONG delegateAddRef() { return controlling->vtbl->AddRef(controlling); }
    ULONG delegateRelease() { return controlling->vtbl->Release(controlling); }

    // IUnknown of the control itself
    static HRESULT InnerQueryInterface(IUnknown* self, REFIID riid, void** object) { return of(self)->query(riid, object); }
    static ULONG InnerAddRef(IUnknown* self) { return ++of(self)->refs; }
    static ULONG InnerRelease(IUnknown* self) { return of(self)->release(); }

    // IRARiva
    static HRESULT QueryInterface(IRARiva* self, REFIID riid, void** object) { return of(self)->delegateQuery(riid, object); }
    static ULONG AddRef(IRARiva* self) { return of(self)->delegateAddRef(); }
    static ULONG Release(IRARiva* self) { return of(self)->delegateRelease(); }
    static HRESULT GetTypeInfoCount(IRARiva*, UINT* count) {
        if (!count) return E_INVALIDARG;
        *count = 0;  // no type information is served on this platform
        return S_OK;
    }
    static HRESULT GetTypeInfo(IRARiva*, UINT, LCID, ITypeInfo** info) {
        if (info) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    static HRESULT GetIDsOfNames(IRARiva*, REFIID riid, OLECHAR** names, UINT count, LCID, DISPID* ids) {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        if (!names || !ids || count == 0) return E_INVALIDARG;
        HRESULT result = S_OK;
        const bool isRun = names[0] && equalNoCase(names[0], kMethodName);
        ids[0] = isRun ? rariva::DISPID_Run : -1;
        if (!isRun) result = DISP_E_UNKNOWNNAME;
        // The names after the method's are its parameters, numbered from 0.
        for (UINT i = 1; i < count; ++i) {
            ids[i] = -1;
            for (DISPID p = 0; isRun && names[i] && p < 4; ++p) {
                if (equalNoCase(names[i], kParameterNames[p])) ids[i] = p;
            }
            if (ids[i] < 0) result = DISP_E_UNKNOWNNAME;
        }
        return result;
    }
    static HRESULT Invoke(IRARiva* self, DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO*, UINT* argumentError) {
        if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
        if (member != rariva::DISPID_Run || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (!params) return E_INVALIDARG;
        if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
        if (params->cArgs != 4 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
        BSTR values[4];
        // The arguments come last first: rgvarg[3] is the server.
        for (UINT i = 0; i < 4; ++i) {
            const VARIANT* v = &params->rgvarg[3 - i];
            if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
            if (v->vt == VT_BSTR) {
                values[i] = v->bstrVal;
            } else if (v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal) {
                values[i] = *v->pbstrVal;
            } else if (v->vt == VT_EMPTY) {
                values[i] = nullptr;  // an omitted value is the empty text
            } else {
                if (argumentError) *argumentError = 3 - i;
                return DISP_E_TYPEMISMATCH;
            }
        }
        if (result) result->vt = VT_EMPTY;
        return Run(self, values[0], values[1], values[2], values[3]);
    }
    static HRESULT Run(IRARiva*, BSTR server, BSTR cname, BSTR csid, BSTR uname) {
        try {
            launchers::launchClient(launchers::parameterText(bstrView(server), bstrView(cname), bstrView(csid),
                                                             bstrView(uname), launchers::kValueLimit));
        } catch (...) {
            // No exception may cross into the host; a launch that could not be made is not reported.
        }
        return S_OK;  // a failed launch is not the page's business
    }

    // ISupportErrorInfo
    static HRESULT ErrQueryInterface(ISupportErrorInfo* self, REFIID riid, void** object) {
        return of(self)->delegateQuery(riid, object);
    }
    static ULONG ErrAddRef(ISupportErrorInfo* self) { return of(self)->delegateAddRef(); }
    static ULONG ErrRelease(ISupportErrorInfo* self) { return of(self)->delegateRelease(); }
    static HRESULT InterfaceSupportsErrorInfo(ISupportErrorInfo*, REFIID riid) {
        return riid == rariva::IID_IRARiva ? S_OK : S_FALSE;
    }
};

constexpr rariva::IRARivaVtbl kRARivaVtbl = {CRARiva::QueryInterface, CRARiva::AddRef,        CRARiva::Release,
                                             CRARiva::GetTypeInfoCount, CRARiva::GetTypeInfo, CRARiva::GetIDsOfNames,
                                             CRARiva::Invoke,           CRARiva::Run};
constexpr ISupportErrorInfoVtbl kErrorInfoVtbl = {CRARiva::ErrQueryInterface, CRARiva::ErrAddRef, CRARiva::ErrRelease,
                                                  CRARiva::InterfaceSupportsErrorInfo};

constexpr IUnknownVtbl kInnerVtbl = {CRARiva::InnerQueryInterface, CRARiva::InnerAddRef, CRARiva::InnerRelease};

CRARiva::CRARiva(IUnknown* outer)
    : dispatch{&kRARivaVtbl}, errorInfo{&kErrorInfoVtbl}, inner{&kInnerVtbl}, controlling(outer ? outer : &inner) {
    g_module.lock();
}

static_assert(offsetof(CRARiva, dispatch) == 0);

// The class factory: one static object; its references lock the module.
HRESULT FactoryQueryInterface(IClassFactory* self, REFIID riid, void** object);
ULONG FactoryAddRef(IClassFactory*) {
    g_module.lock();
    return 2;
}
ULONG FactoryRelease(IClassFactory*) {
    g_module.unlock();
    return 1;
}
HRESULT FactoryCreateInstance(IClassFactory*, IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An outer object must hold the control by its own IUnknown.
    if (outer && !(riid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) CRARiva(outer);
    if (!control) return E_OUTOFMEMORY;
    ++control->refs;
    const HRESULT hr = control->query(riid, object);
    control->release();
    return hr;
}
HRESULT FactoryLockServer(IClassFactory*, int lock) {
    if (lock) g_module.lock();
    else g_module.unlock();
    return S_OK;
}
constexpr IClassFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance,
                                            FactoryLockServer};
IClassFactory g_factory{&kFactoryVtbl};

HRESULT FactoryQueryInterface(IClassFactory* self, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (!(riid == IID_IUnknown || riid == IID_IClassFactory)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = self;
    FactoryAddRef(self);
    return S_OK;
}

// The module's own path (%MODULE% of the registry entries).
std::string modulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&modulePath), &info) || !info.dli_fname) return {};
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : path.string();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(clsid == rariva::CLSID_RARiva)) return CLASS_E_CLASSNOTAVAILABLE;
    return FactoryQueryInterface(&g_factory, riid, object);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_module.locks == 0 ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    try {
        const std::string module = modulePath();
        if (module.empty()) return E_FAIL;
        launchers::IniRegistryHive hive(launchers::classesRootFile());
        return rariva::registerControl(hive, module);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    try {
        launchers::IniRegistryHive hive(launchers::classesRootFile());
        return rariva::unregisterControl(hive);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // extern "C"
