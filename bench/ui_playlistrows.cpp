// Painting the playlist rows: what the row cell costs.
//
// Paints 10,000 rows of mixed states (playing, paused, offline, played,
// selected, with attribute icons, at the normal level of detail) with the
// row cell into a QImage, against QStyledItemDelegate's default painting of
// the same rows (their title text) in the same run, and prints the ratio
// with the colours and gradients made while painting: only alpha copies
// should be made. Goal: a ratio of at most 3.
//
//   build/bench/bench_ui_playlistrows [rows]
#include "playlist/PlaylistItem.h"
#include "ui/PlaylistTableCellView.h"
#include "ui/PlaylistTableModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

class Rows : public PlaylistTableModelDataSource
{
public:
    QList<std::shared_ptr<PlaylistItem>> items;
    int64_t numberOfRowsInTableView() const override { return items.size(); }
    std::shared_ptr<PlaylistItem> tableViewObjectValueForRow(int64_t row) const override { return items.value(row); }
    int tableViewHeightOfRow(int64_t) const override { return 44; }
};

// Paints every row, each at its place in a band of rows that wraps around
// the image; answers the milliseconds taken.
double paintRows(QAbstractItemDelegate &delegate, PlaylistTableModel &model, QImage &image)
{
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    option.fontMetrics = QFontMetrics(option.font);
    option.palette = QApplication::palette();
    option.features = QStyleOptionViewItem::HasDisplay;
    QElapsedTimer timer;
    timer.start();
    const int rowsPerImage = image.height() / 44;
    for (int row = 0; row < model.rowCount(); ++row) {
        option.rect = QRect(0, (row % rowsPerImage) * 44, image.width(), 44);
        option.state = QStyle::State_Enabled | QStyle::State_Active;
        if (row % 17 == 0)
            option.state |= QStyle::State_Selected;
        option.text = model.index(row, 0).data().toString();
        delegate.paint(&painter, option, model.index(row, 0));
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;

    Rows rows;
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(QStringLiteral("Clip number %1 of the evening show").arg(i));
        item->setValidationStatus(i % 11 == 0 ? 3 : 2);
        item->setPlaybackStatus(i % 7 == 0 ? 1 : i % 13 == 0 ? 2 : 0);
        item->setIsAlreadyPlayed(i % 5 == 0);
        item->setPlaybackMode(i % 4);
        item->setAudioVolume(i % 3 == 0 ? 1.2 : 1.0);
        item->setDurationInSeconds(30 + i % 60);
        item->setRelativeStartTimeInSeconds(30.0 * i);
        rows.items.append(item);
    }
    PlaylistTableModel model(&rows);
    model.reload();

    QImage image(640, 44 * 20, QImage::Format_ARGB32_Premultiplied);
    PlaylistTableCellView cell;
    cell.setLevelOfDetails(1);
    QStyledItemDelegate plain;

    // One round each first: the shared tables, images and fonts are made
    // once, before anything is measured.
    paintRows(cell, model, image);
    paintRows(plain, model, image);
    PlaylistTableCellView::resetDrawingCounters();

    double cellTime = 0, plainTime = 0;
    const int rounds = 3;
    for (int round = 0; round < rounds; ++round) {
        plainTime += paintRows(plain, model, image);
        cellTime += paintRows(cell, model, image);
    }
    const PlaylistTableCellView::DrawingCounters counters = PlaylistTableCellView::drawingCounters();
    std::printf("rows painted per round:                 %d\n", count);
    std::printf("default delegate:                       %.1f ms per round\n", plainTime / rounds);
    std::printf("row cell:                               %.1f ms per round\n", cellTime / rounds);
    std::printf("ratio (goal: at most 3):                %.2f\n", cellTime / plainTime);
    std::printf("colours made while painting:            %lld\n", static_cast<long long>(counters.colorsMade));
    std::printf("gradients made while painting:          %lld\n", static_cast<long long>(counters.gradientsMade));
    std::printf("alpha copies made while painting:       %lld\n", static_cast<long long>(counters.alphaCopies));
    return 0;
}
