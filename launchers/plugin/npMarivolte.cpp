// npMarivolte: the plug-in's exports and per-instance entry points, its instances and its
// scriptable peer. Browser's plug-in thread only.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>

#include "launchers/common/ClientLaunch.h"
#include "launchers/plugin/nsPluginInstance.h"

namespace np {

namespace {

// Zeroed until NP_Initialize copies the browser's table in, so memalloc stays null before then and
// the scriptable IID request answers out of memory.
NPNetscapeFuncs g_browser{};

// The table must reach the browser's memory functions and the drawing entries after them.
constexpr std::size_t kBrowserTableMinimum = offsetof(NPNetscapeFuncs, forceredraw) + sizeof(void*);
// The plug-in table must have room for every entry we fill.
constexpr std::uint16_t kPluginTableVersion = 13;

// Building a u16string_view from a null pointer is undefined, so a null string from script becomes
// the empty view here.
std::u16string_view wide(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// pdata is null before New, after Destroy and after a SetWindow whose init failed; each caller
// checks for that.
nsPluginInstance* pluginOf(NPP instance) { return static_cast<nsPluginInstance*>(instance->pdata); }

NPError New(NPMIMEType, NPP instance, std::uint16_t, std::int16_t, char*[], char*[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    // nothrow new, so a failed allocation becomes an NPError code and no exception reaches the
    // browser.
    auto* plugin = new (std::nothrow) nsPluginInstance(instance);
    if (!plugin) return NPERR_OUT_OF_MEMORY_ERROR;
    instance->pdata = plugin;
    return NPERR_NO_ERROR;
}

NPError Destroy(NPP instance, NPSavedData**) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    // A null pdata, as left by a failed SetWindow, still answers no error, so the browser's later
    // destroy of that instance is harmless.
    if (nsPluginInstance* plugin = pluginOf(instance)) {
        plugin->shut();
        delete plugin;
        instance->pdata = nullptr;
    }
    return NPERR_NO_ERROR;
}

NPError SetWindow(NPP instance, NPWindow* window) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    nsPluginInstance* plugin = pluginOf(instance);
    if (!window || !plugin) return NPERR_GENERIC_ERROR;
    // init runs only on the first window; later calls skip it and go straight to the instance's
    // SetWindow, which the base class answers with no error.
    if (!plugin->isInitialized() && !plugin->init(window)) {
        // The instance cannot work without a window handle. It is deleted here and its destructor
        // detaches and releases the peer. Clearing pdata makes every later entry point see no
        // object.
        delete plugin;
        instance->pdata = nullptr;
        return NPERR_MODULE_LOAD_FAILED_ERROR;
    }
    return plugin->SetWindow(window);
}

NPError NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, std::uint16_t* stype) {
    if (!instance || !pluginOf(instance)) return NPERR_INVALID_INSTANCE_ERROR;
    return pluginOf(instance)->NewStream(type, stream, seekable, stype);
}
NPError DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
    if (!instance || !pluginOf(instance)) return NPERR_INVALID_INSTANCE_ERROR;
    return pluginOf(instance)->DestroyStream(stream, reason);
}
void StreamAsFile(NPP instance, NPStream* stream, const char* name) {
    if (instance && pluginOf(instance)) pluginOf(instance)->StreamAsFile(stream, name);
}
std::int32_t WriteReady(NPP instance, NPStream* stream) {
    // Without an object, the fallbacks match the base class defaults: WriteReady offers a large
    // buffer and Write claims every byte, so the browser does not stall on the stream.
    return instance && pluginOf(instance) ? pluginOf(instance)->WriteReady(stream) : 0x0FFFFFFF;
}
std::int32_t Write(NPP instance, NPStream* stream, std::int32_t offset, std::int32_t len, void* buffer) {
    return instance && pluginOf(instance) ? pluginOf(instance)->Write(stream, offset, len, buffer) : len;
}
void Print(NPP instance, NPPrint* print) {
    if (instance && pluginOf(instance)) pluginOf(instance)->Print(print);
}
std::int16_t HandleEvent(NPP instance, void* event) {
    return instance && pluginOf(instance) ? static_cast<std::int16_t>(pluginOf(instance)->HandleEvent(event)) : 0;
}
void URLNotify(NPP instance, const char* url, NPReason reason, void* data) {
    if (instance && pluginOf(instance)) pluginOf(instance)->URLNotify(url, reason, data);
}
NPError GetValue(NPP instance, NPPVariable variable, void* value) {
    if (!instance || !pluginOf(instance)) return NPERR_INVALID_INSTANCE_ERROR;
    return pluginOf(instance)->GetValue(variable, value);
}
NPError SetValue(NPP instance, NPNVariable variable, void* value) {
    if (!instance || !pluginOf(instance)) return NPERR_INVALID_INSTANCE_ERROR;
    return pluginOf(instance)->SetValue(variable, value);
}

NPError fillEntryPoints(NPPluginFuncs* funcs) {
    if (!funcs) return NPERR_INVALID_FUNCTABLE_ERROR;
    // A table too short for what we fill would be written past its end.
    if (funcs->size < offsetof(NPPluginFuncs, setvalue) + sizeof(void*))
        return NPERR_INVALID_FUNCTABLE_ERROR;
    funcs->version = kPluginTableVersion;
    funcs->newp = New;
    funcs->destroy = Destroy;
    funcs->setwindow = SetWindow;
    funcs->newstream = NewStream;
    funcs->destroystream = DestroyStream;
    funcs->asfile = StreamAsFile;
    funcs->writeready = WriteReady;
    funcs->write = Write;
    funcs->print = Print;
    funcs->event = HandleEvent;
    funcs->urlnotify = URLNotify;
    funcs->getvalue = GetValue;
    funcs->setvalue = SetValue;
    return NPERR_NO_ERROR;
}

}  // namespace

// Gives the rest of the plug-in the copied browser table.
const NPNetscapeFuncs& browserFuncs() { return g_browser; }

// nsPluginInstance

nsPluginInstance::~nsPluginInstance() {
    // forgetInstance comes before Release. If page script still holds the peer, it must not keep a
    // pointer to this instance after deletion.
    if (peer_) {
        peer_->forgetInstance();
        peer_->Release();
    }
}

bool nsPluginInstance::init(NPWindow* window) {
    // X11 has no window procedure to take over; the browser's window is only remembered.
    if (!window || !window->window) return false;
    window_ = window->window;
    initialized_ = true;
    return true;
}

void nsPluginInstance::shut() {
    window_ = nullptr;
    initialized_ = false;
}

nsScriptablePeer* nsPluginInstance::scriptablePeer() {
    if (!peer_) {
        peer_ = new (std::nothrow) nsScriptablePeer(this);
        if (!peer_) return nullptr;
        // Creation adds the instance's own reference and every call adds the caller's. After the
        // first request the count is 2, and the destructor drops only the instance's one.
        peer_->AddRef();  // the instance's own reference
    }
    peer_->AddRef();  // the caller's
    return peer_;
}

NPError nsPluginInstance::GetValue(NPPVariable variable, void* value) {
    if (variable == NPPVpluginScriptableInstance) {
        if (!value) return NPERR_INVALID_PARAM;
        nsScriptablePeer* peer = scriptablePeer();
        if (!peer) return NPERR_OUT_OF_MEMORY_ERROR;
        *static_cast<nsISupports**>(value) = static_cast<nsIMarivolte*>(peer);
        return NPERR_NO_ERROR;
    }
    if (variable == NPPVpluginScriptableIID) {
        if (!value) return NPERR_INVALID_PARAM;
        // The copy comes from the browser's allocator so the browser can free it with its own
        // memfree. Each request gets a new block.
        void* copy = g_browser.memalloc ? g_browser.memalloc(sizeof(nsIID)) : nullptr;
        if (!copy) return NPERR_OUT_OF_MEMORY_ERROR;
        std::memcpy(copy, &NS_IMARIVOLTE_IID, sizeof(nsIID));
        *static_cast<nsIID**>(value) = static_cast<nsIID*>(copy);
        return NPERR_NO_ERROR;
    }
    // Every other variable, such as NPPVpluginWindowBool, answers no error and leaves value
    // untouched.
    return NPERR_NO_ERROR;
}

// nsScriptablePeer

nsresult nsScriptablePeer::QueryInterface(const nsIID& iid, void** result) {
    if (!result) return NS_ERROR_NULL_POINTER;
    // nsISupports and nsIMarivolte yield the same pointer, so identity comparisons on the peer
    // hold.
    if (sameID(iid, NS_IMARIVOLTE_IID) || sameID(iid, NS_ISUPPORTS_IID)) {
        *result = static_cast<nsIMarivolte*>(this);
    } else if (sameID(iid, NS_ICLASSINFO_IID)) {
        *result = static_cast<nsIClassInfo*>(this);
    } else {
        *result = nullptr;
        // result is cleared before the failure code, so a caller never keeps a stale pointer.
        return NS_NOINTERFACE;
    }
    // Each successful query hands out one reference, which the caller must Release.
    AddRef();
    return NS_OK;
}

std::uint32_t nsScriptablePeer::Release() {
    // The count is read into a local first, because members must not be touched after delete this.
    const std::uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

nsresult nsScriptablePeer::Run(const char16_t* server, const char16_t* cname, const char16_t* csid,
                               const char16_t* uname) {
    // A peer whose instance was destroyed starts nothing and still reports success to script.
    if (!instance_) return NS_OK;
    try {
        launchers::launchClient(launchers::parameterText(wide(server), wide(cname), wide(csid), wide(uname)));
    } catch (...) {
        // No exception may cross into the browser; a launch that could not be made is not reported.
    }
    return NS_OK;
}

}  // namespace np

using namespace np;

extern "C" {

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(NPPluginFuncs* funcs) {
    return fillEntryPoints(funcs);
}

// The browser's table first; on this platform the browser also passes the plug-in's table
// here (null when it asked NP_GetEntryPoints instead).
__attribute__((visibility("default"))) NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* funcs) {
    if (!browser) return NPERR_INVALID_FUNCTABLE_ERROR;
    // Only major version 0 is taken: 0x00FF passes, and 0x0100 has major 1 and is refused.
    if ((browser->version >> 8) != 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    if (browser->size < kBrowserTableMinimum) return NPERR_INVALID_FUNCTABLE_ERROR;
    // Reset first, so a table shorter than ours leaves the later entries null rather than keeping
    // those of an earlier initialisation.
    g_browser = NPNetscapeFuncs{};
    // A browser table larger than ours is truncated to the fields declared here.
    std::memcpy(&g_browser, browser, std::min<std::size_t>(browser->size, sizeof g_browser));
    return funcs ? fillEntryPoints(funcs) : NPERR_NO_ERROR;
}

// g_browser is left as it is. A later NP_Initialize overwrites it.
__attribute__((visibility("default"))) NPError NP_Shutdown() { return NPERR_NO_ERROR; }

__attribute__((visibility("default"))) const char* NP_GetMIMEDescription() { return kMimeDescription; }

__attribute__((visibility("default"))) const char* NP_GetPluginVersion() { return "2.0.0.1"; }

// The first argument is ignored. Only the name and description are answered here, and the
// scriptable IID is answered only per instance.
__attribute__((visibility("default"))) NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    if (variable == NPPVpluginNameString) {
        *static_cast<const char**>(value) = kPluginName;
    } else if (variable == NPPVpluginDescriptionString) {
        *static_cast<const char**>(value) = kPluginDescription;
    } else {
        return NPERR_INVALID_PARAM;
    }
    return NPERR_NO_ERROR;
}

}  // extern "C"
