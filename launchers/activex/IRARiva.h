// IRARiva: the launcher control's identity (class, interface, type library and application
// identifiers, programmatic ids) and its dual interface: the seven IDispatch slots, then
// Run in slot 7 with dispatch id 1. Declarations shared by the control and its hosts.
#pragma once

#include <string_view>

#include "launchers/activex/ComAbi.h"

namespace rariva {

inline constexpr com::CLSID CLSID_RARiva = {0x5499BDD0, 0xE55E, 0x489D, {0x8A, 0xA9, 0x02, 0x78, 0x65, 0x52, 0xB4, 0x3A}};
inline constexpr com::IID IID_IRARiva = {0x8263C664, 0xA886, 0x4C99, {0x87, 0xFD, 0x51, 0x29, 0xF0, 0x46, 0xE3, 0xE8}};
inline constexpr com::GUID LIBID_MarivolteCtrlLib = {0x6CA82A6B, 0x36BB, 0x4932, {0x99, 0xB6, 0x92, 0x4A, 0xE2, 0x5E, 0x02, 0x01}};
inline constexpr com::GUID APPID_MarivolteCtrl = {0x2BD0B572, 0x971C, 0x4910, {0x9C, 0xD0, 0xC8, 0xB7, 0x91, 0xE2, 0x96, 0x0F}};

inline constexpr com::DISPID DISPID_Run = 1;

struct IRARiva;
struct IRARivaVtbl {
    com::HRESULT (*QueryInterface)(IRARiva* self, com::REFIID riid, void** object);
    com::ULONG (*AddRef)(IRARiva* self);
    com::ULONG (*Release)(IRARiva* self);
    com::HRESULT (*GetTypeInfoCount)(IRARiva* self, com::UINT* count);
    com::HRESULT (*GetTypeInfo)(IRARiva* self, com::UINT index, com::LCID lcid, com::ITypeInfo** info);
    com::HRESULT (*GetIDsOfNames)(IRARiva* self, com::REFIID riid, com::OLECHAR** names, com::UINT count,
                                  com::LCID lcid, com::DISPID* ids);
    com::HRESULT (*Invoke)(IRARiva* self, com::DISPID member, com::REFIID riid, com::LCID lcid, com::WORD flags,
                           com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* exception,
                           com::UINT* argumentError);
    // Starts the installed client with "server=%s;cname=%s;csid=%s;uname=%s"; always S_OK.
    com::HRESULT (*Run)(IRARiva* self, com::BSTR server, com::BSTR cname, com::BSTR csid, com::BSTR uname);
};
struct IRARiva {
    const IRARivaVtbl* vtbl;
};

}  // namespace rariva
