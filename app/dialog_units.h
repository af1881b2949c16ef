#pragma once

#include <QFontMetrics>
#include <QRect>

// Dialog units of a template to pixels with the dialog's font: x unit =
// average character width / 4, y unit = character height / 8.
inline QRect DialogUnitsToPixels(const QFontMetrics& metrics, int x, int y, int width, int height) {
  const double unitX = metrics.averageCharWidth() / 4.0;
  const double unitY = metrics.height() / 8.0;
  return QRect(int(x * unitX + 0.5), int(y * unitY + 0.5), int(width * unitX + 0.5),
               int(height * unitY + 0.5));
}
