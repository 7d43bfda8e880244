/*
 * Holds one function description with its names and pairs each parameter with its name.
 */
#include "CFuncDescInfo.h"

CFuncDescInfo::~CFuncDescInfo() {
  if (desc_ && typeInfo_) typeInfo_->ReleaseFuncDesc(desc_);
}

HRESULT CFuncDescInfo::Load(ITypeInfo* typeInfo, UINT index) {
  if (!typeInfo) return E_POINTER;
  // The description must go back to the type information that gave it, so this precedes the change
  // of typeInfo_.
  if (desc_ && typeInfo_) typeInfo_->ReleaseFuncDesc(desc_);
  desc_ = nullptr;
  names_.clear();
  typeInfo_ = typeInfo;
  HRESULT hr = typeInfo->GetFuncDesc(index, &desc_);
  if (FAILED(hr)) {
    desc_ = nullptr;
    return hr;
  }
  const bool put = desc_->invkind == INVOKE_PROPERTYPUT || desc_->invkind == INVOKE_PROPERTYPUTREF;
  // A function with two parameters asks for three names, its own first.
  const UINT wanted = put ? 1u : static_cast<UINT>(desc_->cParams) + 1u;
  std::vector<BSTR> raw(wanted, nullptr);
  UINT got = 0;
  hr = typeInfo->GetNames(desc_->memid, raw.data(), wanted, &got);
  // The description stays loaded here, without names.
  if (FAILED(hr)) return hr;
  names_.reserve(got);
  for (UINT i = 0; i < got && i < wanted; ++i) {
    platform::Bstr name;
    name.Attach(raw[i]);
    names_.push_back(std::move(name));
  }
  return S_OK;
}

CParamDescInfo CFuncDescInfo::Param(UINT i) const noexcept {
  CParamDescInfo info;
  if (!desc_ || i >= ParamCount()) return info;
  const ELEMDESC& e = desc_->lprgelemdescParam[i];
  info.type = &e.tdesc;
  info.param = &e.paramdesc;
  // names_[0] is the function's own name, so parameter 0 takes names_[1]; a property put has no
  // such entry and its parameter stays unnamed.
  if (i + 1 < names_.size()) info.name = names_[i + 1].Get();
  return info;
}
