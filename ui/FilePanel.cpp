#include "ui/FilePanel.h"

#include "platform/Dispatch.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPointer>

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
}
