// Helpers shared by the core's dialogs and property pages.
#pragma once

#include <QFont>

#include <functional>
#include <vector>

#include "platform/types.h"

class QWidget;
struct IUnknown;

// The widget's font with a bold weight: the title lines and headings of the
// core's dialogs and pages.
QFont BoldFontOf(QWidget* widget);

// Shows `object` in the platform's property frame with the pages it names
// (ISpecifyPropertyPages): E_NOINTERFACE without that interface (nothing is
// shown), S_OK when it names none it can give, else the frame's result.
HRESULT ShowObjectPropertyFrame(QWidget* owner, IUnknown* object, const OLECHAR* caption);

// Plays the operator in the frame's place for tests: receives what the frame
// would show and answers for it. An empty function restores the real frame;
// answers the hook it replaced. Process-wide; set on the GUI thread.
using PropertyFrameHook = std::function<HRESULT(
    QWidget* owner, const OLECHAR* caption, IUnknown* object, const std::vector<CLSID>& pages)>;
PropertyFrameHook SetPropertyFrameHookForTest(PropertyFrameHook hook);
