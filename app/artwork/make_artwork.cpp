// Draws the program's banner and icon. Run once after a change of the
// artwork; the PNGs it writes are kept in the source tree.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace {

// Every measure is a fraction of the box's width, so one drawing serves both sizes: the body's
// margin of 0.08 is about 20 pixels in the 256 icon and 6.4 in the 80 pixel banner mark. The
// height is not read, so the box has to be square.
void DrawMark(QPainter& p, const QRectF& box) {
  // A gateway: a rounded body with a status light, joined to three nodes.
  QColor body(0x0d, 0x47, 0x7a);
  QColor line(0xf2, 0xa9, 0x00);
  double s = box.width();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(box.x() + s * 0.08, box.y() + s * 0.08, s * 0.84, s * 0.84), s * 0.18,
                    s * 0.18);
  QPen wire(line, s * 0.06, Qt::SolidLine, Qt::RoundCap);
  p.setPen(wire);
  QPointF hub(box.x() + s * 0.5, box.y() + s * 0.56);
  QPointF nodes[3] = {{box.x() + s * 0.25, box.y() + s * 0.30},
                      {box.x() + s * 0.75, box.y() + s * 0.30},
                      {box.x() + s * 0.50, box.y() + s * 0.82}};
  // Wires go first, so that the discs drawn afterwards cover their ends.
  for (const QPointF& n : nodes) p.drawLine(hub, n);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  for (const QPointF& n : nodes) p.drawEllipse(n, s * 0.075, s * 0.075);
  p.setBrush(line);
  p.drawEllipse(hub, s * 0.11, s * 0.11);
  p.setBrush(QColor(0x35, 0xd0, 0x6b));
  p.drawEllipse(QPointF(box.x() + s * 0.78, box.y() + s * 0.78), s * 0.045, s * 0.045);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede the application object, which picks its platform plugin when constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(".");

  QImage icon(256, 256, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, and the mark leaves the corners unpainted.
  icon.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is saved.
    QPainter p(&icon);
    DrawMark(p, QRectF(0, 0, 256, 256));
  }
  icon.save(folder + "/icon.png");

  QImage banner(1100, 94, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&banner);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, banner.width(), 0);
    sky.setColorAt(0.0, QColor(0x0b, 0x2e, 0x4f));
    sky.setColorAt(1.0, QColor(0x1f, 0x6f, 0xa8));
    p.fillRect(banner.rect(), sky);
    // A faint trace of a measured bus signal across the banner.
    QPainterPath trace;
    trace.moveTo(300, 70);
    for (int x = 300; x <= 1100; x += 4) {
      double y = 62 + 14 * std::sin(x / 23.0) * std::cos(x / 97.0);
      // Integer division splits the trace into stretches of 40 pixels. Even ones follow the curve,
      // odd ones snap to multiples of 12: x = 320 gives 8 and stays smooth, x = 360 gives 9, where
      // a y of 50 becomes 48.
      trace.lineTo(x, (x / 40) % 2 ? std::round(y / 12) * 12 : y);
    }
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    p.drawPath(trace);
    DrawMark(p, QRectF(14, 7, 80, 80));
    QFont title("DejaVu Sans", 30, QFont::Bold);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(112, 8, 900, 50), Qt::AlignLeft | Qt::AlignVCenter, "QUINTOR");
    QFont sub("DejaVu Sans", 14);
    p.setFont(sub);
    p.setPen(QColor(0xf2, 0xa9, 0x00));
    p.drawText(QRectF(114, 54, 900, 30), Qt::AlignLeft | Qt::AlignVCenter,
               "Maintenance Tool  \u2013  find, add and update network diagnostic gateways");
  }
  banner.save(folder + "/banner.png");
  return 0;
}
