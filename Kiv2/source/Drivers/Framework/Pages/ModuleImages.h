// A page's pictures from its module's resources, through the platform's
// picture objects: an icon (the status lights) or a bitmap (banners).
#pragma once

#include <QIcon>
#include <QPixmap>

#include "platform/types.h"

QIcon LoadModuleIcon(HMODULE module, UINT id);
QPixmap LoadModuleBitmap(HMODULE module, UINT id);
