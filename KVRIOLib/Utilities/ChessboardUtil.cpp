#include "KVRIOLib/Utilities/ChessboardUtil.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace {

constexpr int kCell = 48;
constexpr int kSquare = 24;

QImage makeCell()
{
    QImage cell(kCell, kCell, QImage::Format_RGB32);
    cell.fill(QColor(24, 24, 24));
    QPainter painter(&cell);
    painter.fillRect(QRect(0, 0, kSquare, kSquare), QColor(7, 7, 7));
    painter.fillRect(QRect(kSquare, kSquare, kSquare, kSquare), QColor(7, 7, 7));
    return cell;
}

} // namespace

void ChessboardUtil::drawInContext(QPainter *painter, const QRectF &bounds)
{
    if (!painter)
        return;
    // One cell for the run; QImage copies share their data, so handing it to
    // a brush from several threads is safe.
    static const QImage cell = makeCell();
    painter->save();
    painter->setBrushOrigin(0, 0);
    painter->fillRect(bounds, QBrush(cell));
    painter->restore();
}
