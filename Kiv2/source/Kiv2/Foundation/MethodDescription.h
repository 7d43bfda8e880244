// The description of an object's methods as a message a host can fill and
// send back: one command per visible function of the object's dispatch type
// information, its parameters in parameter set 0. Names, descriptions,
// parameter types, editors and edit values come from the class's method map
// where it has an entry for the function, else from the type information.
//
// These work on any object's IDispatch, so classes outside the object base
// (the protocols) describe themselves by the same rules.
#pragma once

#include "CFuncDescInfo.h"
#include "Kiv2.h"
#include "MethodMapEntry.h"

// How a function finds its method-map entry: by its DISPID, or by its name
// (the entry's number then becomes the command's ElementID).
enum class MethodMapMatch { kByDispId, kByName };

// How the description is made. The defaults are the general rules; a class
// with a command table of its own (the RTD protocol) matches by name and
// leaves the editor of a parameter without a table entry empty.
struct MethodDescriptionOptions {
  MethodDescriptionOptions(MethodMapMatch match = MethodMapMatch::kByDispId,
                           bool emptyEditorWithoutEntry = false) noexcept
      : match(match), emptyEditorWithoutEntry(emptyEditorWithoutEntry) {}
  MethodMapMatch match;
  // A parameter without a map entry gets "" as its editor, else the null
  // class id's text.
  bool emptyEditorWithoutEntry;
};

// A new message (CXMessage) with one command (CXCommand, CommandType
// ZLCACmdMethod) per function of `object`'s type information that is neither
// restricted, hidden nor non-browsable. Functions whose command cannot be
// created or described are left out. `map` may be null.
HRESULT DescribeDispatchMethods(IDispatch* object, const MethodMapEntry* map,
                                IZLCAMessage** message,
                                MethodDescriptionOptions options = {}) noexcept;

// Fills `command` from one function: ElementID (its DISPID, VT_I4), Name,
// ShortDescription (from a map entry only), Flags (0 method, 4 property get,
// 1 put, 2 put by reference, 255 other) and its parameters.
HRESULT DescribeMethod(IZLCACommand* command, const CFuncDescInfo& function,
                       const MethodMapEntry* map, MethodDescriptionOptions options = {}) noexcept;

// Replaces parameter set 0 of `command` by one CXParameter per parameter of
// `function`, matched by position to the parameter entries of `method` (which
// may be null). Parameters that cannot be described are skipped and the
// answer is then E_FAIL.
HRESULT DescribeParams(IZLCACommand* command, const MethodMapEntry* method,
                       const CFuncDescInfo& function,
                       MethodDescriptionOptions options = {}) noexcept;

// Gives `param` the edit values (CXValues of CXValue) that follow the
// parameter entry `entry` in its map; none when no edit value follows.
HRESULT BuildEditValues(IZLCAParameter* param, const MethodMapEntry* entry) noexcept;
