// The schedule window's rows and the colour labels of their playlist files,
// read from the files' tags when the schedule's lines are read: the label
// cell's image and the name's colour.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "AttributeReads.h"
#include "platform/Defaults.h"
#include "platform/FileLabels.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/ScheduleItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/playlist/ScheduleTestSupport.h"
#include "ui/ScheduleItemsTableModel.h"

#include <QBrush>
#include <QFile>
#include <QImage>

#include <sys/xattr.h>

using namespace vantelo::test;

namespace {

// An image of one colour, to tell the label images apart.
QImage swatch(Qt::GlobalColor colour)
{
    QImage image(12, 12, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

// Three files cover the cases: a label written through FileLabels, a colour found among raw tags,
// and no label. One loaded model is then asked for all three rows under both settings of the name
// colouring.
TEST(ScheduleItemsLabel, RowsShowTheirPlaylistFilesLabelImageAndColour)
{
    const QString folder = makeTempFolder(QStringLiteral("schedule-labels"));
    PlaylistDocument::registerXMLPlaylistFileFormat();
    auto playlist = [&](const QString &name) { return writePlaylist(folder, name, {{1800}}); };
    const QString blue = playlist(QStringLiteral("Blue.xpls"));
    const QString words = playlist(QStringLiteral("Words.xpls"));
    const QString plain = playlist(QStringLiteral("Plain.xpls"));
    // A true result means the label could not be written. The skip comes before the shared
    // defaults are touched, so there is nothing to put back.
    if (platform::FileLabels::setLabelNumberOfFile(blue, 4))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    // Tags that are not colours come first; the colour is matched without case.
    const QByteArray tags("Urgent,news,green");
    // The attribute is written directly, so the tags reach the reader exactly as spelled here. The
    // size leaves out the terminating zero, and flags of 0 create the attribute or replace it.
    ASSERT_EQ(setxattr(QFile::encodeName(words).constData(), "user.xdg.tags", tags.constData(), size_t(tags.size()), 0), 0);

    RecordingApplicationDelegateServices services;
    services.setImage(QStringLiteral("Blue"), swatch(Qt::blue));
    services.setImage(QStringLiteral("Green"), swatch(Qt::green));

    struct Row {
        QString path;
        const char *image; // none: no label
        QColor label;
    };
    // Label 4 goes with the Blue image and 2 with Green. The Words file must end up at 2 although
    // "green" is its third tag and in lower case.
    const Row rows[] = {
        {blue, "Blue", platform::FileLabels::colorForLabelNumber(4)},
        {words, "Green", platform::FileLabels::colorForLabelNumber(2)},
        {plain, nullptr, QColor()},
    };
    QList<std::shared_ptr<ScheduleItem>> items;
    // The path follows two empty tab-separated fields. The list's size is taken before the append,
    // so the items are numbered 0, 1 and 2.
    for (const Row &row : rows)
        items.append(std::make_shared<ScheduleItem>(QStringLiteral("\t\t%1\t0").arg(row.path), int32_t(items.size())));
    ScheduleItemsTableModel model;
    model.reloadItems(items);

    platform::Defaults &defaults = platform::Defaults::standard();
    // The model is not reloaded between the two settings, so the name's colour has to follow the
    // current default, while the label image stays the same in both.
    for (bool colourNames : {true, false}) {
        defaults.setValue(QStringLiteral("fileNameColorDisplay"), colourNames);
        for (int r = 0; r < int(std::size(rows)); ++r) {
            const Row &row = rows[r];
            SCOPED_TRACE(row.path.toStdString() + (colourNames ? " coloured" : " plain"));
            const QVariant image = model.data(model.index(r, ScheduleItemsTableModel::ColumnLabel), Qt::DecorationRole);
            if (row.image)
                EXPECT_EQ(image.value<QImage>(), services.imageNamed(QString::fromLatin1(row.image)));
            else
                EXPECT_FALSE(image.isValid());

            // The name in the label's colour, darkened, when names are coloured.
            const QColor text = model.data(model.index(r, ScheduleItemsTableModel::ColumnDescription), Qt::ForegroundRole)
                                    .value<QBrush>()
                                    .color();
            // Of the six combinations only Blue and Words with colouring on come here. The Plain
            // row has an invalid colour and stays black even then.
            if (colourNames && row.label.isValid()) {
                EXPECT_NEAR(text.hsvHueF(), row.label.hsvHueF(), 0.01);
                // Both values are on a scale of 0 to 1: a label of value 1.0 would need a name of
                // about 0.7, with the hue unchanged.
                EXPECT_NEAR(text.valueF(), row.label.valueF() - 0.3, 0.01);
            } else {
                EXPECT_EQ(text, QColor(Qt::black));
            }
        }
    }
    // The standard defaults are shared by the whole process, so the key would otherwise carry over
    // into later tests.
    defaults.removeObject(QStringLiteral("fileNameColorDisplay"));
}

TEST(ScheduleItemsLabel, TheLabelIsReadWithTheLineAndTheRowsReadNoAttribute)
{
    const QString folder = makeTempFolder(QStringLiteral("schedule-label-reads"));
    PlaylistDocument::registerXMLPlaylistFileFormat();
    const QString path = writePlaylist(folder, QStringLiteral("Morning.xpls"), {{1800}});
    if (platform::FileLabels::setLabelNumberOfFile(path, 4))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    RecordingApplicationDelegateServices services;
    services.setImage(QStringLiteral("Blue"), swatch(Qt::blue));
    services.setImage(QStringLiteral("Red"), swatch(Qt::red));
    platform::Defaults &defaults = platform::Defaults::standard();
    // With colouring off the name would be black, which has no hue to compare.
    defaults.setValue(QStringLiteral("fileNameColorDisplay"), true);

    const QString line = QStringLiteral("\t\t%1\t0").arg(path);
    // Counting starts before the item is built, so reads made by its constructor and by the reload
    // are both included.
    AttributeReads reads(path);
    ScheduleItemsTableModel model;
    model.reloadItems({std::make_shared<ScheduleItem>(line, 0)});
    // This proves that the counter notices reads; without it the zero expected below could pass
    // for a counter that sees nothing.
    EXPECT_GT(reads.count(), 0);

    // Showing the row, again and again, never waits on the file.
    const auto labelImage = [&] {
        return model.data(model.index(0, ScheduleItemsTableModel::ColumnLabel), Qt::DecorationRole).value<QImage>();
    };
    const auto nameColour = [&] {
        return model.data(model.index(0, ScheduleItemsTableModel::ColumnDescription), Qt::ForegroundRole)
            .value<QBrush>()
            .color();
    };
    // The reset comes before the first cell is asked for, so even a single read put off until the
    // first showing would be counted.
    reads.reset();
    for (int repaint = 0; repaint < 3; ++repaint) {
        EXPECT_EQ(labelImage(), services.imageNamed(QStringLiteral("Blue")));
        EXPECT_NEAR(nameColour().hsvHueF(), platform::FileLabels::colorForLabelNumber(4).hsvHueF(), 0.01);
    }
    EXPECT_EQ(reads.count(), 0);

    // A label changed on disk shows once the schedule is read again.
    ASSERT_FALSE(platform::FileLabels::setLabelNumberOfFile(path, 6));
    // The file now holds label 6, yet the row keeps the image of label 4 until the reload.
    EXPECT_EQ(labelImage(), services.imageNamed(QStringLiteral("Blue")));
    // The new item is built from the same text, so only the file's label differs from the first
    // load.
    model.reloadItems({std::make_shared<ScheduleItem>(line, 0)});
    EXPECT_EQ(labelImage(), services.imageNamed(QStringLiteral("Red")));
    EXPECT_NEAR(nameColour().hsvHueF(), platform::FileLabels::colorForLabelNumber(6).hsvHueF(), 0.01);
    defaults.removeObject(QStringLiteral("fileNameColorDisplay"));
}
