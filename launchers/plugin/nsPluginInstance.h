// nsPluginInstance: one embedded object of the plug-in's MIME type on a page, and its
// scriptable peer nsScriptablePeer, through which the page's script starts the client.
// Browser's plug-in thread only; the peer's reference count is not thread-safe, as the
// browser's component model of this generation expects of plug-in objects.
#pragma once

#include <cstdint>

#include "launchers/plugin/NpApi.h"
#include "launchers/plugin/nsIMarivolte.h"

namespace np {

// The per-instance operations the entry points forward to, in their slot order.
class nsPluginInstanceBase {
public:
    virtual ~nsPluginInstanceBase() = default;
    virtual bool init(NPWindow* window) = 0;
    virtual void shut() = 0;
    virtual bool isInitialized() = 0;
    virtual NPError SetWindow(NPWindow*) { return NPERR_NO_ERROR; }
    virtual NPError NewStream(NPMIMEType, NPStream*, NPBool, std::uint16_t*) { return NPERR_NO_ERROR; }
    virtual NPError DestroyStream(NPStream*, NPReason) { return NPERR_NO_ERROR; }
    virtual void StreamAsFile(NPStream*, const char*) {}
    virtual std::int32_t WriteReady(NPStream*) { return 0x0FFFFFFF; }
    virtual std::int32_t Write(NPStream*, std::int32_t, std::int32_t len, void*) { return len; }
    virtual void Print(NPPrint*) {}
    virtual std::uint16_t HandleEvent(void*) { return 0; }
    virtual void URLNotify(const char*, NPReason, void*) {}
    virtual NPError GetValue(NPPVariable, void*) { return NPERR_NO_ERROR; }
    virtual NPError SetValue(NPNVariable, void*) { return NPERR_NO_ERROR; }
};

class nsPluginInstance;

// The class information part: what the browser's scripting bridge asks of a plug-in object.
class nsClassInfoMixin : public nsIClassInfo {
public:
    nsresult GetInterfaces(std::uint32_t*, nsIID***) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult GetHelperForLanguage(std::uint32_t, nsISupports**) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult GetContractID(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult GetClassDescription(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult GetClassID(nsCID**) override { return NS_ERROR_NOT_IMPLEMENTED; }
    nsresult GetImplementationLanguage(std::uint32_t* language) override {
        if (!language) return NS_ERROR_NULL_POINTER;
        *language = CPLUSPLUS;
        return NS_OK;
    }
    nsresult GetFlags(std::uint32_t* flags) override {
        if (!flags) return NS_ERROR_NULL_POINTER;
        *flags = PLUGIN_OBJECT | DOM_OBJECT;
        return NS_OK;
    }
    nsresult GetClassIDNoAlloc(nsCID*) override { return NS_ERROR_NOT_IMPLEMENTED; }

protected:
    ~nsClassInfoMixin() = default;
};

class nsScriptablePeer final : public nsIMarivolte, public nsClassInfoMixin {
public:
    explicit nsScriptablePeer(nsPluginInstance* instance) : instance_(instance) {}

    nsresult QueryInterface(const nsIID& iid, void** result) override;
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override;
    nsresult Run(const char16_t* server, const char16_t* cname, const char16_t* csid, const char16_t* uname) override;

    // The instance goes away: the peer may outlive it in the page's script, and then starts nothing.
    void forgetInstance() { instance_ = nullptr; }

private:
    ~nsScriptablePeer() = default;
    std::uint32_t refs_ = 0;
    nsPluginInstance* instance_;
};

class nsPluginInstance final : public nsPluginInstanceBase {
public:
    explicit nsPluginInstance(NPP instance) : instance_(instance) {}
    ~nsPluginInstance() override;

    bool init(NPWindow* window) override;
    void shut() override;
    bool isInitialized() override { return initialized_; }
    NPError GetValue(NPPVariable variable, void* value) override;

    // The browser's handle of this embedded object.
    NPP instance() const { return instance_; }
    // Adds a reference for the caller; created on the first request.
    nsScriptablePeer* scriptablePeer();

private:
    NPP instance_;
    bool initialized_ = false;
    void* window_ = nullptr;  // the X window the browser gave us; we draw nothing into it
    nsScriptablePeer* peer_ = nullptr;
};

// The browser's function table, copied at initialisation.
const NPNetscapeFuncs& browserFuncs();

}  // namespace np
