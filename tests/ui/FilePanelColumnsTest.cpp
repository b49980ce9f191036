// The program's open panel as drawn by Qt, on a real folder: its detail
// view shows a file's size, type and date whole.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/FilePanel.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

using namespace vantelo::test;

namespace {

TEST(FilePanelColumns, TheDetailViewShowsSizesTypesAndDatesWhole)
{
    const QString folder = makeTempFolder(QStringLiteral("panel-columns"));
    // Over a thousand KiB (the widest sizes), changed on a date of wide
    // digits.
    QFile file(folder + QStringLiteral("/Evening News Titles.mov"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(1023 * 1024 + 1000));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2028, 12, 28), QTime(20, 58)), QFileDevice::FileModificationTime));
    file.close();
    // Files whose types have long names.
    for (const QString &name : {QStringLiteral("Station Logo.svg"), QStringLiteral("Schedule.xlsx")}) {
        QFile other(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.close();
    }

    FilePanel::Request request;
    request.directory = folder;
    bool answered = false;
    FilePanel::beginSheet(request, [&](bool, const QList<QUrl> &) { answered = true; });
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *shown = qobject_cast<QFileDialog *>(widget); shown && shown->isVisible())
                dialog = shown;
        return dialog != nullptr;
    }));
    ASSERT_EQ(dialog->viewMode(), QFileDialog::Detail);
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_TRUE(view);
    ASSERT_TRUE(spinUntil([&] { return view->model()->rowCount(view->rootIndex()) == 3; }));

    // Each column at least as wide as its title and every text in it need.
    QHeaderView *header = view->header();
    for (const int column : {1, 2, 3}) {
        SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        // Widened once the folder is read: a moment after the rows appear.
        const int needed = static_cast<const QAbstractItemView *>(view)->sizeHintForColumn(column);
        EXPECT_TRUE(spinUntil([&] { return header->sectionSize(column) >= needed; }))
            << header->sectionSize(column) << " < " << needed;
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
    }
    // The name keeps room: the columns fit in the view as it opens.
    int columns = 0;
    for (int column = 0; column < header->count(); ++column)
        columns += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
    EXPECT_LE(columns, view->viewport()->width());

    dialog->reject();
    EXPECT_TRUE(spinUntil([&] { return answered; }));
}

} // namespace
