// CZLSScriptUtil ("ZLStreams.ZLSScriptUtil"): turns typed safe arrays into
// forms scripts can read: a string, an array of variants, or the elements
// pushed onto a script array object. It keeps no state besides its named
// properties; nothing is ever fired on its event interface.
#pragma once

#include <span>

#include "CZLNamedPropertyStore.h"
#include "Zls.h"
#include "platform/connectionpoints.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CZLSScriptUtil : public platform::ComObjectRoot<CZLSScriptUtil>,
                       public platform::DispatchImpl<IZLSScriptUtil>,
                       public platform::ConnectionPointContainerImpl,
                       public CZLNamedPropertyStore {
 public:
  static constexpr bool kAggregatable = true;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSScriptUtil>(),
        Interface<IDispatch, IZLSScriptUtil>(),
        Interface<IConnectionPointContainer>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  // IZLSScriptUtil
  HRESULT get_NamedPropCount(LONG* pVal) override;
  HRESULT put_NamedPropCount(LONG newVal) override;
  HRESULT SelfTest(VARIANT* pvarTst) override;
  HRESULT SaToBSTR(VARIANT varSA, VARIANT_BOOL vbUnicode, BSTR* pbstrData) override;
  HRESULT SaToVBArray(VARIANT varSA, VARIANT* pVBArray) override;
  HRESULT AppendSaToJsArray(VARIANT varSA, VARIANT varJsArray) override;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override;
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override;
  // The store's named-action handler and the interface member at once.
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) noexcept override;

  // CZLNamedPropertyStore
  HRESULT AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept override;

 private:
  platform::ConnectionPoint events_{*this, DIID__IZLSScriptUtilEvents};
};
