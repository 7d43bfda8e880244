// The classes of the contract fixture module.
#pragma once

#include "Kiv2.h"
#include "Zls.h"
#include "platform/guid.h"

// As inline constexpr, each id can sit in a header that several sources include. CoCreateInstance
// finds a fixture class only while the registered module uses the same value.
inline constexpr CLSID CLSID_ContractFixtureTunnel =
    platform::MakeGuid("382BD770-D8F5-4B6B-BD1F-F133BBA78CE0");
inline constexpr CLSID CLSID_ContractFixtureCommand =
    platform::MakeGuid("79770E7E-31D0-4843-AC8B-4028E423D08A");
inline constexpr CLSID CLSID_ContractFixtureHttp =
    platform::MakeGuid("BC1FFE47-A0F7-4D30-8946-E3B53524AC68");
inline constexpr CLSID CLSID_ContractFixtureStream =
    platform::MakeGuid("AFEA142D-A5DF-4E66-8880-1DE7A7DF9A4B");
