// NpApi: the Netscape plug-in interface as this plug-in and its hosts use it, declared from
// the published API: the plug-in and browser function tables, instances, windows, streams,
// the variables and error codes, and the XPCOM base interfaces that scriptable peers of that
// generation implement (nsISupports, nsIClassInfo) in the C++ object layout the browser's
// compiler gives them. Plain declarations; everything runs on the browser's plug-in thread.
#pragma once

#include <cstdint>

namespace np {

using NPError = std::int16_t;
using NPReason = std::int16_t;
using NPBool = unsigned char;
using NPMIMEType = char*;

inline constexpr NPError NPERR_NO_ERROR = 0;
inline constexpr NPError NPERR_GENERIC_ERROR = 1;
inline constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
inline constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
inline constexpr NPError NPERR_MODULE_LOAD_FAILED_ERROR = 4;
inline constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
inline constexpr NPError NPERR_INVALID_PARAM = 9;
inline constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

// Plug-in variables asked with NPP_GetValue / NP_GetValue.
enum NPPVariable : int {
    NPPVpluginNameString = 1,
    NPPVpluginDescriptionString = 2,
    NPPVpluginWindowBool = 3,
    NPPVpluginScriptableInstance = 10,
    NPPVpluginScriptableIID = 11,
};
using NPNVariable = int;

struct NPP_t {
    void* pdata;  // the plug-in's
    void* ndata;  // the browser's
};
using NPP = NPP_t*;

struct NPRect {
    std::uint16_t top, left, bottom, right;
};
enum NPWindowType : int { NPWindowTypeWindow = 1, NPWindowTypeDrawable = 2 };
struct NPWindow {
    void* window;  // the X window (XEmbed) or drawable
    std::int32_t x, y;
    std::uint32_t width, height;
    NPRect clipRect;
    void* ws_info;
    NPWindowType type;
};

struct NPStream {
    void* pdata;
    void* ndata;
    const char* url;
    std::uint32_t end;
    std::uint32_t lastmodified;
    void* notifyData;
    const char* headers;
};
struct NPSavedData {
    std::int32_t len;
    void* buf;
};
struct NPPrint;
using NPEvent = void;

struct NPPluginFuncs {
    std::uint16_t size;
    std::uint16_t version;
    NPError (*newp)(NPMIMEType type, NPP instance, std::uint16_t mode, std::int16_t argc, char* argn[], char* argv[],
                    NPSavedData* saved);
    NPError (*destroy)(NPP instance, NPSavedData** save);
    NPError (*setwindow)(NPP instance, NPWindow* window);
    NPError (*newstream)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, std::uint16_t* stype);
    NPError (*destroystream)(NPP instance, NPStream* stream, NPReason reason);
    void (*asfile)(NPP instance, NPStream* stream, const char* fname);
    std::int32_t (*writeready)(NPP instance, NPStream* stream);
    std::int32_t (*write)(NPP instance, NPStream* stream, std::int32_t offset, std::int32_t len, void* buffer);
    void (*print)(NPP instance, NPPrint* platformPrint);
    std::int16_t (*event)(NPP instance, void* event);
    void (*urlnotify)(NPP instance, const char* url, NPReason reason, void* notifyData);
    void* javaClass;
    NPError (*getvalue)(NPP instance, NPPVariable variable, void* value);
    NPError (*setvalue)(NPP instance, NPNVariable variable, void* value);
};

// The browser's table, up to the entries this generation of the interface has in common.
struct NPNetscapeFuncs {
    std::uint16_t size;
    std::uint16_t version;
    void* geturl;
    void* posturl;
    void* requestread;
    void* newstream;
    void* write;
    void* destroystream;
    void* status;
    void* uagent;
    void* (*memalloc)(std::uint32_t size);
    void (*memfree)(void* ptr);
    void* memflush;
    void* reloadplugins;
    void* getJavaEnv;
    void* getJavaPeer;
    void* geturlnotify;
    void* posturlnotify;
    void* getvalue;
    void* setvalue;
    void* invalidaterect;
    void* invalidateregion;
    void* forceredraw;
};

// XPCOM: identifiers, results and the two base interfaces.
struct nsID {
    std::uint32_t m0;
    std::uint16_t m1, m2;
    std::uint8_t m3[8];
};
using nsIID = nsID;
using nsCID = nsID;
using nsresult = std::uint32_t;
inline bool sameID(const nsID& a, const nsID& b) {
    if (a.m0 != b.m0 || a.m1 != b.m1 || a.m2 != b.m2) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.m3[i] != b.m3[i]) return false;
    }
    return true;
}

inline constexpr nsresult NS_OK = 0;
inline constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001;
inline constexpr nsresult NS_NOINTERFACE = 0x80004002;
inline constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003;

inline constexpr nsIID NS_ISUPPORTS_IID = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr nsIID NS_ICLASSINFO_IID = {0x986C11D0, 0xF340, 0x11D4, {0x90, 0x75, 0x00, 0x10, 0xA4, 0xE7, 0x3D, 0x9A}};

class nsISupports {
public:
    virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~nsISupports() = default;
};

class nsIClassInfo : public nsISupports {
public:
    enum : std::uint32_t { SINGLETON = 1, THREADSAFE = 2, MAIN_THREAD_ONLY = 4, DOM_OBJECT = 8, PLUGIN_OBJECT = 16 };
    enum : std::uint32_t { CPLUSPLUS = 1 };
    virtual nsresult GetInterfaces(std::uint32_t* count, nsIID*** array) = 0;
    virtual nsresult GetHelperForLanguage(std::uint32_t language, nsISupports** helper) = 0;
    virtual nsresult GetContractID(char** contractID) = 0;
    virtual nsresult GetClassDescription(char** description) = 0;
    virtual nsresult GetClassID(nsCID** classID) = 0;
    virtual nsresult GetImplementationLanguage(std::uint32_t* language) = 0;
    virtual nsresult GetFlags(std::uint32_t* flags) = 0;
    virtual nsresult GetClassIDNoAlloc(nsCID* classID) = 0;

protected:
    ~nsIClassInfo() = default;
};

}  // namespace np
