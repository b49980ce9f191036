// The schedule editor's rows and the colour labels of their playlist files,
// read from the files' tags: the file name in its label's colour.

#include "ScheduleEditorTestSupport.h"

#include "platform/FileLabels.h"
#include "tests/doubles/AnsweringOperator.h"
#include "tools/FinderLabelColors.h"
#include "tools/ScheduleTableModel.h"
#include "tools/ScheduleWindowController.h"

#include <QColor>
#include <QFile>
#include <QSortFilterProxyModel>

#include <gtest/gtest.h>

using namespace vantelo::test;
using tools::ScheduleTableModel;
using tools::ScheduleWindowController;

// Two files differ only in their label, so a difference in the colour of their names can come only
// from the tag.
TEST(ScheduleEditorLabel, RowsShowTheirPlaylistFilesNameInItsLabelsColour)
{
    const QString folder = makeTempFolder(QStringLiteral("editor-labels"));
    // Makes an empty file, enough to carry a tag. EXPECT is used because ASSERT cannot return from
    // a lambda that returns a value.
    auto playlist = [&](const QString &name) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    };
    const QString red = playlist(QStringLiteral("Red.xpls"));
    const QString plain = playlist(QStringLiteral("Plain.xpls"));
    // A non-zero result means that the label could not be written, and the test has nothing to
    // show then.
    if (platform::FileLabels::setLabelNumberOfFile(red, 6))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";

    AnsweringOperator user{QStringLiteral("OK")};
    ScheduleWindowController editor;
    editor.showWindow();
    // Whatever showing the window set going must end before the list is replaced.
    ASSERT_TRUE(spinUntil([&] { return !editor.isRefreshing() && !editor.isInspecting(); }, std::chrono::seconds(20)));
    setEntries(editor, {followingEntry(red), followingEntry(plain)});
    editor.reloadTable();

    // Looked up by identifier, so the test does not depend on the order of the columns.
    const int column = int(ScheduleTableModel::columnIdentifiers().indexOf(QStringLiteral("filename")));
    auto colour = [&](int row) { return editor.playlistArrayController()->index(row, column).data(Qt::ForegroundRole); };
    // The colour table is indexed by label number, with 0 for no label.
    EXPECT_EQ(colour(0).value<QColor>(), tools::finderLabelColorsTable()[6].toQColor());
    // No label: the table's own colour.
    const QVariant none = colour(1);
    EXPECT_TRUE(!none.isValid() || none.value<QColor>() == tools::finderLabelColorsTable()[0].toQColor());
    // The editor is a local here, so its workers are waited for before it is destroyed.
    EXPECT_TRUE(spinUntil([&] { return !editor.isRefreshing() && !editor.isInspecting(); }, std::chrono::seconds(20)));
}
