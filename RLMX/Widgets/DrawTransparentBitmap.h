// Drawing a picture with one colour left out, as the about boxes draw their
// logo.
#pragma once

#include <QImage>

#include "platform/winuser.h"

class QPainter;

// Draws `image` at (x, y) in device pixels, leaving out the pixels of
// `transparent`.
void DrawTransparentImage(QPainter& painter, int x, int y, const QImage& image,
                          COLORREF transparent);
// Bitmap `bitmapId` of the program's resources; a null image when the
// program has no such bitmap.
QImage LoadProgramBitmap(unsigned bitmapId);
// DrawTransparentImage for bitmap `bitmapId` of the program's resources;
// nothing is drawn when the program has no such bitmap.
void DrawTransparentBitmap(QPainter& painter, int x, int y, unsigned bitmapId,
                           COLORREF transparent);
