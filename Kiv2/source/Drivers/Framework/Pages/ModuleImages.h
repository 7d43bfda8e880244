// A page's pictures from its module's resources, through the platform's
// picture objects: an icon (the status lights) or a bitmap; and the driver's
// own picture that heads its pages.
#pragma once

#include <QIcon>
#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include "platform/types.h"

QIcon LoadModuleIcon(HMODULE module, UINT id);
QPixmap LoadModuleBitmap(HMODULE module, UINT id);

// The icon every driver module carries as its type image (its pictogram).
inline constexpr UINT kDriverIconId = 201;

// The driver's picture for the place a page keeps for one: the module's
// pictogram and, where `size` leaves room beside it, the driver's `name` in
// `ink`, on a clear ground.
QPixmap DriverPicture(HMODULE module, const QString& name, const QSize& size, const QColor& ink);
