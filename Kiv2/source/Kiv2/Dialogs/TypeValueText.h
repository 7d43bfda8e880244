// How a value typed as text becomes a variant, for the parameter page and
// the command builder: digits alone are a 32-bit integer, digits with one
// point a 32-bit float, anything else (a sign, a blank, a comma, a second
// point, a letter, or a number out of range) the text itself. Numbers are
// read in the fixed en-US form whatever the process's locale.
#pragma once

#include <string_view>

#include "platform/oleauto.h"

// Clears `out` and gives it the typed value: E_POINTER for a null `out`,
// else S_OK.
HRESULT TypeValueText(std::u16string_view text, VARIANT* out);

class QWidget;

// The text of the single-line edit `controlId` under `root` through the
// rule: E_POINTER for a null `out`, E_FAIL when there is no such edit.
HRESULT TypeValueField(QWidget* root, int controlId, VARIANT* out);
