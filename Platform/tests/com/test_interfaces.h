// Small interfaces shared by the component-object tests and their fixture modules.
#pragma once

#include "platform/com.h"

// Three minimal interfaces, each adding one int-returning method to IUnknown, are given fixed IIDs
// here, along with one class ID. The InterfaceId specializations tie every interface type to its
// IID, so a template can find the identifier from the type alone.
struct IFixtureA : IUnknown {
  virtual int A() = 0;
};
struct IFixtureB : IUnknown {
  virtual int B() = 0;
};
struct IFixtureOuter : IUnknown {
  virtual int Outer() = 0;
};

inline constexpr IID IID_IFixtureA = platform::MakeGuid("5B0E1A10-3C4D-4E5F-8A6B-7C8D9E0F1A01");
inline constexpr IID IID_IFixtureB = platform::MakeGuid("5B0E1A10-3C4D-4E5F-8A6B-7C8D9E0F1A02");
inline constexpr IID IID_IFixtureOuter =
    platform::MakeGuid("5B0E1A10-3C4D-4E5F-8A6B-7C8D9E0F1A03");
inline constexpr CLSID CLSID_FixtureCounter =
    platform::MakeGuid("5B0E1A10-3C4D-4E5F-8A6B-7C8D9E0F1A10");

template <>
struct platform::InterfaceId<IFixtureA> {
  // Refers to the constant above instead of repeating the GUID, so the two cannot drift apart.
  static constexpr const IID& value = IID_IFixtureA;
};
template <>
struct platform::InterfaceId<IFixtureB> {
  static constexpr const IID& value = IID_IFixtureB;
};
template <>
struct platform::InterfaceId<IFixtureOuter> {
  static constexpr const IID& value = IID_IFixtureOuter;
};
