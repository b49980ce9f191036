#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QFileDialog;
class QWidget;

// An open or save panel shown as a sheet of a window: the file dialog drawn
// by Qt (never the desktop's own, which cannot carry an accessory or a
// filter), window-modal and opened without blocking; the answer comes
// through a completion.
//
// Windows ask through beginSheet and never build a dialog themselves: the
// default presenter shows the dialog, tests install one that answers for the
// operator (the platform::Alert pattern).
//
// A save panel never asks whether to replace an existing file: the callers
// write nothing to the chosen path, they only name a file with it.
//
// Threads: main thread only, like every dialog; the completion runs there,
// once, after beginSheet has returned.
class FilePanel
{
public:
    enum class Kind { Open, Save };

    struct Request
    {
        Kind kind = Kind::Open;
        QWidget *window = nullptr;     // the window the sheet belongs to
        QString directory;             // where the panel starts; empty: where it last was
        QString proposedName;          // save panels: the name proposed
        bool canChooseFiles = true;    // open panels
        bool canChooseDirectories = false;
        bool allowsMultipleSelection = false;
        bool canCreateDirectories = true;
        // Shown below the panel's own fields while it is open and handed back
        // to its parent (hidden) when it ends; the caller reads its fields in
        // the completion.
        QWidget *accessoryView = nullptr;
        // Adjusts the real dialog before it opens (an entry filter); test
        // presenters ignore it.
        std::function<void(QFileDialog *dialog)> configure;
    };

    // accepted false: the operator cancelled (urls empty). Otherwise the
    // chosen files and folders as local file URLs, at least one.
    using Completion = std::function<void(bool accepted, const QList<QUrl> &urls)>;
    // Shows the request and calls the completion once, when it is answered.
    using Presenter = std::function<void(const Request &request, Completion completion)>;

    static void beginSheet(const Request &request, Completion completion);

    // Installs the presenter of the process (an empty function restores the
    // dialog); answers the one it replaces.
    static Presenter setPresenter(Presenter presenter);

    // The default presenter: the dialog itself.
    static void presentDialog(const Request &request, Completion completion);

    // Widens the Size and Date Modified columns of the dialog's detail view
    // to the longest texts they show in this locale (Qt sizes them for
    // shorter samples of its own and cuts the texts), the Type column to the
    // longest type in the folder shown (again each time a folder is read),
    // and the dialog with them. The dialog must be Qt's own, and shown (laid
    // out).
    static void fitDetailColumns(QFileDialog *dialog);
};
