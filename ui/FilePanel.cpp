#include "ui/FilePanel.h"

#include "platform/Dispatch.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {

FilePanel::Presenter &presenter()
{
    static FilePanel::Presenter function;
    return function;
}

// The dialog of an open panel that may choose files and folders together.
// Qt's own dialog takes folders only in its folder mode, where files cannot
// be chosen; in its file modes the Open button enters a selected folder.
// Here the Open button takes what is selected, folders included, as it
// stands; a double click still enters a folder.
class FilesAndFoldersDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    bool takesFolders = false;
    QStringList chosen; // what the Open button took, when it took folders

    void accept() override
    {
        if (takesFolders) {
            const QStringList files = selectedFiles();
            const bool allExist = !files.isEmpty() && std::all_of(files.cbegin(), files.cend(), [](const QString &file) {
                return QFileInfo::exists(file);
            });
            const bool holdsFolder = std::any_of(files.cbegin(), files.cend(),
                                                 [](const QString &file) { return QFileInfo(file).isDir(); });
            if (allExist && holdsFolder) {
                chosen = files;
                QFileDialog::done(QDialog::Accepted);
                return;
            }
        }
        QFileDialog::accept();
    }
};

} // namespace

void FilePanel::fitDetailColumns(QFileDialog *dialog)
{
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view)
        return;
    QHeaderView *header = view->header();
    const QFontMetrics metrics(view->font());
    // An item view's text keeps a margin either side, and a space more
    // keeps the column from looking full.
    const int padding = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1)
                        + metrics.horizontalAdvance(QLatin1Char(' '));
    // The model writes sizes and dates in the system's locale; the widest
    // of each, with wide digits.
    int sizeWidth = 0;
    for (const QLocale &locale : {QLocale::system(), QLocale()}) {
        for (qint64 unit = 1024; unit <= (qint64(1) << 50); unit *= 1024)
            sizeWidth = std::max(sizeWidth, metrics.horizontalAdvance(locale.formattedDataSize(qint64(1023.88 * unit))));
    }
    int dateWidth = 0;
    const QDateTime wideDate(QDate(2088, 12, 28), QTime(20, 58, 58));
    for (const QLocale &locale : {QLocale::system(), QLocale()})
        dateWidth = std::max(dateWidth, metrics.horizontalAdvance(locale.toString(wideDate, QLocale::ShortFormat)));
    const auto widen = [header](int column, int width) {
        if (column < header->count())
            header->resizeSection(column, std::max({header->sectionSize(column), header->sectionSizeHint(column), width}));
    };
    widen(1, sizeWidth + padding);
    widen(3, dateWidth + padding);
    // Types are named by the desktop's file types, as long as their names
    // are: the column takes the longest of the folder shown, once its rows
    // are read.
    widen(2, static_cast<const QAbstractItemView *>(view)->sizeHintForColumn(2));
    if (auto *model = qobject_cast<QFileSystemModel *>(view->model());
        model && !view->property("vanteloFitsKinds").toBool()) {
        view->setProperty("vanteloFitsKinds", true);
        QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [dialog] {
            if (dialog->isVisible())
                fitDetailColumns(dialog);
        });
    }
    // The dialog grows by what the columns took, so that names keep theirs.
    int columns = 0;
    for (int column = 0; column < header->count(); ++column)
        columns += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
    const int missing = columns - view->viewport()->width();
    if (missing <= 0)
        return;
    int width = dialog->width() + missing;
    if (const QScreen *screen = dialog->screen())
        width = std::min(width, screen->availableGeometry().width());
    dialog->resize(width, dialog->height());
}

void FilePanel::beginSheet(const Request &request, Completion completion)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (presenter())
        presenter()(request, std::move(completion));
    else
        presentDialog(request, std::move(completion));
}

FilePanel::Presenter FilePanel::setPresenter(Presenter function)
{
    Presenter previous = std::move(presenter());
    presenter() = std::move(function);
    return previous;
}

void FilePanel::presentDialog(const Request &request, Completion completion)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    auto *dialog = new FilesAndFoldersDialog(request.window);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowModality(request.window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (!request.directory.isEmpty())
        dialog->setDirectory(request.directory);
    if (request.kind == Kind::Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        // Nothing is written to the chosen path: an existing file is named,
        // never replaced, so there is nothing to ask.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        if (!request.proposedName.isEmpty())
            dialog->selectFile(request.proposedName);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        if (!request.canChooseFiles) {
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
        } else {
            dialog->setFileMode(request.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                                : QFileDialog::ExistingFile);
            dialog->takesFolders = request.canChooseDirectories;
        }
    }
    if (request.configure)
        request.configure(dialog);
    // configure may have put the dialog back to the desktop's own.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);

    QPointer<QWidget> accessory = request.accessoryView;
    QPointer<QWidget> accessoryParent = accessory ? accessory->parentWidget() : nullptr;
    if (accessory) {
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        accessory->show();
    }

    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, accessory, accessoryParent, completion = std::move(completion)](int result) {
                         QList<QUrl> urls;
                         if (result == QDialog::Accepted) {
                             const QStringList files =
                                 dialog->chosen.isEmpty() ? dialog->selectedFiles() : dialog->chosen;
                             for (const QString &file : files)
                                 urls.append(QUrl::fromLocalFile(file));
                         }
                         // The accessory goes back to its owner before the
                         // dialog, its parent meanwhile, is deleted.
                         if (accessory) {
                             if (dialog->layout())
                                 dialog->layout()->removeWidget(accessory);
                             accessory->hide();
                             accessory->setParent(accessoryParent);
                         }
                         dialog->deleteLater();
                         if (completion)
                             completion(result == QDialog::Accepted && !urls.isEmpty(), urls);
                     });
    dialog->open();
    // Shown, the dialog is laid out: the view's width is known.
    fitDetailColumns(dialog);
}
