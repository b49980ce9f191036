#pragma once

#include "KVRIOLib/graphics/KVRCGItemDelegate.h"
#include "KVRIOLib/graphics/KVRCondition.h"
#include "KVRIOLib/graphics/KVRCGItemSelection.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "platform/Document.h"
#include "platform/DocumentType.h"
#include "platform/FileWrapper.h"
#include "platform/IndexSet.h"
#include "platform/ObjectSpecifier.h"
#include "platform/ObservableList.h"
#include "platform/Observer.h"
#include "platform/XmlElement.h"
#include "platform/XmlSchema.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class KVRCGItem;
class KVRCGProjectDocument;
class KVRCGRendererInterface;
class KVRCGSource;
class KVRCGTextItem;
class QTimer;

// Reports of a project to its owner. No implementer in this system yet; the
// project sends nothing while none is set.
class KVRCGProjectDelegate
{
public:
    virtual ~KVRCGProjectDelegate() = default;
    virtual void CGProjectDocumentPlaybackStatusChangedTo(KVRCGProjectDocument &document, int32_t status) = 0;
    virtual void CGProjectDocumentLoadingStatusChangedTo(KVRCGProjectDocument &document, uint64_t status) = 0;
    virtual void CGProjectDocumentStartConditionValueChangedTo(KVRCGProjectDocument &document, bool met) = 0;
    virtual void CGProjectDocumentStopConditionValueChangedTo(KVRCGProjectDocument &document, bool met) = 0;
    virtual void CGProjectDocumentDidFinishedPlaying(KVRCGProjectDocument &document) = 0;
    virtual void CGProjectDocumentContentDidChanged(KVRCGProjectDocument &document) = 0;
};

// The hook of a remote-control publisher.
class KVRCGProjectChangesDelegate
{
public:
    virtual ~KVRCGProjectChangesDelegate() = default;
    virtual void projectDidChange(KVRCGProjectDocument &document, const QVariantMap &changes) = 0;
    virtual void projectDidChangeForPublishedItem(KVRCGProjectDocument &document, const QVariantMap &changes,
                                                  const std::shared_ptr<KVRCGItem> &item) = 0;
    virtual void projectDidAddPublishedItem(KVRCGProjectDocument &document, const std::shared_ptr<KVRCGItem> &item) = 0;
    virtual void projectDidRemovePublishedItem(KVRCGProjectDocument &document,
                                               const std::shared_ptr<KVRCGItem> &item) = 0;
    virtual void projectDidRevert(KVRCGProjectDocument &document) = 0;
    // First step of the project's release: the document is going, only its
    // address is left to compare.
    virtual void projectWillDealloc(KVRCGProjectDocument *document) = 0;
};

// What the scripting commands ask of whoever plays the project.
class KVRDocumentRemoteControlDelegate
{
public:
    virtual ~KVRDocumentRemoteControlDelegate() = default;
    virtual void startProject(KVRCGProjectDocument &document) = 0;
    virtual void pauseProject(KVRCGProjectDocument &document) = 0;
    virtual void manualStopProject(KVRCGProjectDocument &document) = 0;
};

// One graphics project: an ordered list of graphic items (z order, the
// first drawn first, the last in front), its selection, the undo of list
// changes and of item property changes (one undo action per group holding
// the first old value of each changed property), its link to the
// compositor, its format and preview, the errors of its items, the start
// and stop conditions they offer, its closed-caption item, the content
// sources of its tickers, its playback state and its published items.
//
// Make it with std::make_shared (items refer to it through weak pointers).
//
// Threads: edits, selection, undo, naming, conditions and sources on the
// main thread. The list queries (items, itemWithUniqueID, itemAtIndex,
// indexesOfItems) may be asked on any thread: every list operation takes the
// recursive items lock, and snapshots never share the document's buffer.
// The compositor calls from its own threads: the time (see Playback), the
// preview (its own lock) and the closed-caption item (the document's lock).
// Lock order: items, then the not-ready list.
//
// Lifetimes: items are shared by the list, undo closures and the
// selection; an item's project and delegate are cleared when it is removed
// and at release. The three delegates are not owned; their owner clears
// them before it goes.
class KVRCGProjectDocument : public platform::Document,
                             public KVRCGProjectInterface,
                             public KVRCGItemDelegate,
                             private platform::Observer
{
public:
    using ItemPtr = std::shared_ptr<KVRCGItem>;
    using ItemList = QList<ItemPtr>;

    static inline const QString kUntitledTitle = QStringLiteral("Untitled Project");
    static inline const QString kUnsavedFilePath = QStringLiteral("Unsaved Document");
    static inline const QString kMultiplePropertiesActionName = QStringLiteral("Change Multiple Items Properties");
    static inline const QString kDisplayNameWithStarKey = QStringLiteral("displayNameWithStartIfUnsaved");

    // --- Package ----------------------------------------------------------------
    //
    // A project is a folder: "project.xml" and, when it collects its media,
    // "Assets" with a copy of each media file (a folder of copies for media
    // made of several files). Reading validates the XML against our own
    // schema (CGProject.xsd, a resource of this library) whatever schema the
    // file names.
    static inline const QString kDocumentType = QStringLiteral("XMLCGProject");
    // The package's extension.
    static inline const QString kPackageExtension = QStringLiteral("cgproject");
    static inline const QString kProjectFileName = QStringLiteral("project.xml");
    static inline const QString kAssetsFolderName = QStringLiteral("Assets");
    // Errors of the project's own reading and writing: -181 for a file that
    // cannot be read as a project, -4 for a type it does not write.
    static inline const QString kOSStatusErrorDomain = QStringLiteral("OSStatus");
    static constexpr int kErrorReadProject = -181;
    static constexpr int kErrorUnsupportedType = -4;
    // The type for the document controller: a writable package.
    static platform::DocumentType documentType();
    // The schema, compiled once; null (with a console line) only when the
    // resource is missing or broken.
    static const platform::XmlSchema &projectSchema();
    // The text of CGProject.xsd.
    static QByteArray projectSchemaData();

    KVRCGProjectDocument();
    ~KVRCGProjectDocument() override;

    // --- Naming ---------------------------------------------------------------

    QString title() const;
    void setTitle(const QString &title);
    QString uniqueID() const;
    QDateTime creationDate() const { return m_creationDate; }
    QDateTime lastModificationDateWhenOpeningDocument() const { return m_lastModificationDateWhenOpeningDocument; }

    // The name without its path extension.
    void setDisplayName(const QString &name) override;
    // The name a save gives the file, without its path extension; the
    // display name until one is set.
    void setLastComponentOfFileName(const QString &name);
    QString lastComponentOfFileName() const;
    QString displayNameWithoutExtension() const;
    // The name without extension, with "*" while there are unsaved changes.
    QString displayNameWithStartIfUnsaved() const;
    void updateChangeCount(ChangeType type) override;
    QString description() const;
    // The file's path, or "Unsaved Document".
    QString filePath() const;
    uint64_t fileSize() const { return 0; }

    QVariant valueForKey(const QString &key) const override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // --- Stored settings ------------------------------------------------------

    // Copy media files into the package when saved.
    bool collectsAssets() const { return m_collectsAssets.load(); }
    void setCollectsAssets(bool collects);
    // 0 stop at the end (or wait for the start condition), 1 loop.
    uint64_t endBehavior() const { return m_endBehavior.load(); }
    void setEndBehavior(uint64_t behavior);
    // Stored only: nothing reads it yet.
    bool isClosedCaptionEnabled() const { return m_isClosedCaptionEnabled.load(); }
    void setIsClosedCaptionEnabled(bool enabled);
    QString statusString() const;
    // The package's "Assets" folder (empty for a new project) and the map of
    // each asset's unique ID to its entry there; the package writer fills
    // them.
    std::shared_ptr<platform::FileWrapper> documentFileWrapper() const;
    QHash<QString, QString> assetIDToAssetKey() const;
    // Published items by uniqueID (the key spelled as the file spells it).
    QHash<QString, ItemPtr> pubishedItems() const;

    // --- The item list --------------------------------------------------------

    // None does nothing.
    void addItem(const ItemPtr &item);
    void insertItem(const ItemPtr &item, qsizetype index);
    // The items in reverse order at index .. index + count - 1: the first
    // of the array ends up in front of the others.
    void insertItems(const ItemList &items, qsizetype index, bool forReorderingAction = false);
    // The items take the positions of the indexes in ascending order.
    void insertItems(const ItemList &items, const platform::IndexSet &indexes, bool forReorderingAction = false);
    void removeItems(const ItemList &items);
    void removeItemsAtIndexes(const platform::IndexSet &indexes, bool forReorderingAction = false);
    void replaceItem(const ItemPtr &item, const ItemPtr &withItem);
    void replaceItems(const ItemList &items, const ItemList &withItems);
    // In one undo group; then selects those positions.
    void replaceItemsAtIndexes(const platform::IndexSet &indexes, const ItemList &withItems);

    platform::IndexSet indexesOfItems(const ItemList &items) const;
    // A snapshot.
    ItemList items() const;
    ItemPtr itemWithUniqueID(const QString &uniqueID) const;
    // Counted from the front: 0 is the last of the list; none beyond.
    ItemPtr itemAtIndex(qsizetype index) const;
    // Items whose isReadyForPlayback is false.
    ItemList notReadyForPlaybackItems() const;

    // --- Selection ------------------------------------------------------------

    const KVRCGItemSelection &itemsArrayController() const { return m_arrayController; }
    platform::IndexSet selectionIndexes() const { return m_arrayController.selectionIndexes(); }
    void setSelectionIndexes(const platform::IndexSet &indexes);
    ItemList selectedItems() const { return m_arrayController.selectedObjects(); }
    void setSelectedItems(const ItemList &items);
    // Positions in the list, ascending.
    platform::IndexSet selectedItemsIndexes() const;
    void setSelectedItemsIndexes(const platform::IndexSet &indexes);
    void selectItem(const ItemPtr &item, bool keepPreviousSelection);
    void deselectItem(const ItemPtr &item);
    void selectAll();
    void selectNone();
    void selectPrevious();
    void selectNext();
    void deleteSelectedItems();

    // --- Undo -----------------------------------------------------------------

    using PropertiesPerGraphic = std::map<ItemPtr, QVariantMap>;
    // Sets each item's values by key path; undoing it records the redo.
    void setGraphicProperties(const std::shared_ptr<PropertiesPerGraphic> &properties);
    void clearUndoStack();
    void setPreviewNeedsRedraw();

    // --- Format -----------------------------------------------------------------

    // Registers its undo (with the current format) even for the same format.
    void setDisplayMode(const KVRDisplayMode::Ptr &mode);
    void setOutputDisplayMode(const KVRDisplayMode::Ptr &mode);
    // True without an output format; else whether the two formats are equal
    // (size, display width, rate and field dominance). Observers are told
    // when either format changes.
    bool displayModeMatchOutputDisplayMode() const;
    // The project format's; zero without a format.
    QRectF safeAreaRect() const;
    QRectF titleAreaRect() const;
    // The output format becomes the renderer's again and every movie item
    // is reset (the compositor's output or audio format changed).
    void resetProjectsForNewOutputSettings();

    // --- Preview ----------------------------------------------------------------

    // The image and its encoded data share one lock: the compositor writes
    // them on its rendering queue, the main thread and the package writer
    // read them.
    QImage previewImage() const;
    void setPreviewImage(const QImage &image);
    QByteArray previewData() const;

    // --- Errors and warnings ----------------------------------------------------

    // Rebuilds both lists from the items (in list order, one text of each
    // kind per item at most) under the items lock. Main thread: it is queued
    // there whenever an item's error or warning text changes.
    void updateErrorsAndWarnings();
    QStringList itemsErrors() const;
    void setItemsErrors(const QStringList &errors);
    QStringList itemsWarnings() const;
    void setItemsWarnings(const QStringList &warnings);
    bool hasErrors() const { return !itemsErrors().isEmpty(); }
    bool hasWarnings() const { return !itemsWarnings().isEmpty(); }
    // The texts joined with "\n".
    QString errorsString() const;
    QString warningsString() const;
    // The format mismatch, the errors and the warnings, in one console text
    // headed with the project's name; nothing when there is none of them.
    void logErrorsAndWarnings() const;

    // --- Conditions ---------------------------------------------------------------

    // The none condition leads both lists; a new project selects it. The
    // lists announce indexed insertions and removals under
    // "possibleStartConditions" and "possibleStopConditions".
    QList<KVRCondition::Ptr> possibleStartConditions() const;
    void setPossibleStartConditions(const QList<KVRCondition::Ptr> &conditions);
    QList<KVRCondition::Ptr> possibleStopConditions() const;
    void setPossibleStopConditions(const QList<KVRCondition::Ptr> &conditions);
    // Appended, as one insertion.
    void addPossibleStartConditions(const QList<KVRCondition::Ptr> &conditions);
    void addPossibleStopConditions(const QList<KVRCondition::Ptr> &conditions);
    // When the selected condition goes, the first of the list (the none
    // condition) is selected before the removal is announced.
    void removePossibleStartConditions(const QList<KVRCondition::Ptr> &conditions);
    void removePossibleStopConditions(const QList<KVRCondition::Ptr> &conditions);
    KVRCondition::Ptr selectedStartCondition() const;
    // The same condition does nothing; otherwise undoable.
    void setSelectedStartCondition(const KVRCondition::Ptr &condition);
    KVRCondition::Ptr selectedStopCondition() const;
    void setSelectedStopCondition(const KVRCondition::Ptr &condition);

    // --- Closed captions --------------------------------------------------------

    // Under the document's lock (the rendering queue reads it). The same
    // item does nothing; otherwise undoable.
    void setClosedCaptionItem(const std::shared_ptr<KVRCGMovieItem> &item);

    // --- Sources ------------------------------------------------------------------

    // The content sources of the project's dynamic tickers; no undo. Each
    // source listed refers back to the project.
    void addSource(const std::shared_ptr<KVRCGSource> &source);
    void insertSources(const QList<std::shared_ptr<KVRCGSource>> &sources, const platform::IndexSet &indexes);
    // Every position holding that very object.
    void removeSource(const std::shared_ptr<KVRCGSource> &source);
    void removeAllSources();
    void removeSourcesAtIndexes(const platform::IndexSet &indexes);
    QList<std::shared_ptr<KVRCGSource>> sources() const;
    // Where scripting finds the source; nothing until the project is
    // scriptable.
    virtual std::optional<platform::ObjectSpecifier> objectSpecifierForSource(const KVRCGSource &source) const;

    // --- Inline images ------------------------------------------------------------

    //
    // Smiles are items (as a rule image items) that text items show in place
    // of their alias (the smile's displayName). The project keeps them in a
    // list and in a table by alias, and enters each in the process-wide
    // table (KVRCGSmileTable) that the text layout reads. Every change
    // rebuilds the text items whose text holds an alias concerned and
    // registers its reversal with the undo manager. Main thread; the list
    // and this project's table are read elsewhere under their lock.
    // Aliases leave the process-wide table only while it still maps them to
    // this project's smile, so that a project going or losing a smile never
    // takes another project's entry with it.

    // This project's smiles: alias to smile, and their list.
    QHash<QString, ItemPtr> smilesDict() const;
    ItemList smilesArray() const;
    // The process-wide table of every open project: a copy.
    static QHash<QString, ItemPtr> globalSmilesDict();
    // The smile takes this project and goes to the end of the list.
    void addSmile(const ItemPtr &smile);
    // The smiles take the positions of the indexes in ascending order; a
    // count or position that does not fit changes nothing.
    virtual void insertSmilesArray(const ItemList &smiles, const platform::IndexSet &indexes);
    // A smile not in the list (by identity) changes nothing and registers
    // no undo.
    void removeSmile(const ItemPtr &smile);
    // Removed smiles keep their project reference (undo puts them back).
    virtual void removeSmilesArrayAtIndexes(const platform::IndexSet &indexes);
    // Nothing when the old smile is not in the list.
    void replaceSmile(const ItemPtr &smile, const ItemPtr &withSmile);
    // Removes and inserts at the same positions, and registers the
    // replacement by the smiles that were there.
    void replaceSmilesArrayAtIndexes(const platform::IndexSet &indexes, const ItemList &smiles);
    // Renames the smile in both tables and rebuilds the text items that
    // hold the old or the new alias.
    void setAlias(const QString &alias, const ItemPtr &smile);
    // The text items (any kind of them) whose text holds at least one of
    // the strings (plain, case-sensitive), each once, in list order.
    QList<std::shared_ptr<KVRCGTextItem>> textFieldsContainingStrings(const QStringList &strings) const;
    // Rebuilds the text items that hold the smiles' aliases.
    void reloadTextFieldsForSmiles(const ItemList &smiles);

    // --- Reading and writing the package ------------------------------------
    //
    // Main thread (the document framework's). Reading takes only regular
    // files and folders inside the package: a symbolic link, a FIFO or a
    // device there is left out with a console line, never opened.

    platform::Error readFromURL(const QUrl &url, const QString &type) override;
    // A wrapper that is not a folder, or a package without "project.xml"
    // (or "xml"), fails with the framework's plain read error
    // (Document::ErrorReadFailed), not one of the project's own.
    platform::Error readFromFileWrapper(const std::shared_ptr<platform::FileWrapper> &wrapper,
                                        const QString &type) override;
    platform::Error readFromData(const QByteArray &data, const QString &type) override;
    // Applies a validated root element, with undo registration disabled.
    platform::Error updateWithXMLElement(const platform::XmlElement &root);
    platform::Result<QByteArray> dataOfType(const QString &type) const override;
    platform::Result<std::shared_ptr<platform::FileWrapper>> fileWrapperOfType(const QString &type) const override;
    // Save As takes a new unique ID first.
    platform::Error writeToURL(const QUrl &url, const QString &type, SaveOperation operation,
                               const QUrl &originalContentsURL) override;
    QStringList writableTypes() const override { return {kDocumentType}; }
    bool autosavesInPlace() const override { return false; }
    // The CGProject element: items under the items lock, smiles under the
    // smiles lock.
    platform::XmlElement XMLElement() const;
    // A new item of the element's kind (the shared item registry); none for
    // a name it does not know.
    static ItemPtr itemFromXMLElement(const platform::XmlElement &element,
                                      const std::shared_ptr<KVRCGProjectDocument> &project,
                                      platform::Error *outError = nullptr);
    // Then every asset item whose collected copy exists points at it (undo
    // registration disabled).
    void setFileURL(const QUrl &url) override;
    // Media bytes of the items and the smiles.
    uint64_t assetsBytesCount() const;
    // Nothing: an entry no item refers to is left out at the next save.
    void removeFileWrapperForItem(const ItemPtr &) {}
    // The package's file changed on disk: CGProjectDocumentContentDidChanged
    // goes to the delegate on the main queue when its modification date
    // (whole seconds) differs from the one kept when it was read.
    void presentedItemDidChange() override;

    // --- Editor commands --------------------------------------------------------
    //
    // Main thread; each is undoable through the document's undo handling.

    // The modifier keys the alignment commands read (Command is Ctrl,
    // Option is Alt); QGuiApplication::keyboardModifiers() unless set. An
    // empty function restores it. Process-wide, main thread.
    static void setKeyboardModifiersProvider(std::function<Qt::KeyboardModifiers()> provider);
    // Align an edge or the centre of every selected item (frame changes of
    // one undo group). The reference: without Ctrl, the title area for one
    // item or the items' own extreme (their integer average for a centre);
    // with Ctrl the title area, with Ctrl+Alt the safe area, with
    // Ctrl+Alt+Shift the frame (display width for horizontal edges). A
    // centre with Ctrl moves the selection as a block centred on the frame.
    // Values are cut toward zero, except the block move's.
    void alignLeft();
    void alignCenter();
    void alignRight();
    void alignTop();
    void alignMiddle();
    void alignBottom();

    // The items to the position (counted in the list, back first): the
    // target is the smaller of the position and the count, less one for
    // every given item below the position; the given items keep their order
    // among themselves (the first in front) and stay selected. One undo
    // ("Reorder Items") restores the order. Items not in the project are
    // left out; none of them in it does nothing. The list changes in one
    // hold of the items lock, which is released before the undo manager,
    // observers and the selection hear of it.
    void bringItems(const ItemList &items, uint64_t position);
    void bringSelectedItemsAtPosition(uint64_t position);
    void bringToFrontAction();
    void bringForwardAction();
    void sendBackwardAction();
    void sendToBackAction();
    // Every selected item at its natural size around its centre.
    void revertToItemsNaturalSize();
    // Every selected item on the format's frame: origin 0, the width (not
    // the display width) and the height.
    void resizeSelectedItemsToProjectSize();

    // --- Script commands --------------------------------------------------------
    //
    // Main thread. Scripts reach a project only while the user default
    // "AppleScriptControlEnabled" is on (not a factory default: off until
    // set); otherwise every command does nothing and answers nothing.

    static inline const QString kScriptControlDefaultsKey = QStringLiteral("AppleScriptControlEnabled");
    bool acceptsAppleScriptEvents() const;
    // A console line with the display name, then the remote-control
    // delegate (when one is set) starts, pauses or stops the project.
    void handlePlayScriptCommand();
    void handlePauseScriptCommand();
    void handleStopScriptCommand();
    // The project leaves the shared document controller's list (its windows
    // stay). With unsaved changes it stays, and the error says so: a script
    // never throws an operator's edits away.
    platform::Error handleCloseScriptCommand();
    // A new element for a script, not yet in the project: the class
    // "KVRCGItem" (a generic graphic) and "KVRShapeItem" both make a shape
    // item; any other class makes nothing. The key, contents and properties
    // are the caller's to apply.
    ItemPtr newScriptingObjectOfClass(const QString &className, const QString &key, const QVariant &contentsValue,
                                      const QVariantMap &properties);

    // --- Revert ---------------------------------------------------------------

    // Empties the project (items, smiles, not-ready list, errors) with the
    // changes delegate set aside, reads the file again, then tells the
    // changes delegate.
    platform::Error revertToContentsOfURL(const QUrl &url, const QString &type) override;

    // --- Compositor link ------------------------------------------------------

    void setCGCompositionRenderer(const std::shared_ptr<KVRCGRendererInterface> &renderer);
    std::shared_ptr<KVRCGRendererInterface> CGRenderer() const override;
    KVRDisplayMode::Ptr outputDisplayMode() const;

    // --- Playback (status, time, end, loading) --------------------------------
    //
    // The compositor advances the time from the thread on which it changes
    // its own (updateCurrentTimeForTime): the current time, the time stamp
    // and the status are atomics. Everything observers see (elapsed, the
    // status text, the loading message, the status changes of
    // handleProjectEnd) is delivered later on the main queue, with the values
    // as they are when it runs.

    static constexpr double kStayForeverDuration = 9999999999.0;

    // The steps of a status change: the status and the requested status, the
    // status text, the delegate at once (caller's thread), every item, the
    // duration when entering or leaving Stopping, and time 0 when entering
    // Stopped or Waiting. The current status again does nothing.
    void setPlaybackStatus(int32_t status);
    int32_t requestedPlaybackStatus() const { return m_requestedPlaybackStatus.load(); }
    void setRequestedPlaybackStatus(int32_t status);
    // Follow "playbackStatus"; their setters do nothing.
    bool canPlay() const;
    bool canPause() const;
    bool canStop() const;
    void setCanPlay(bool) {}
    void setCanPause(bool) {}
    void setCanStop(bool) {}
    void stopItems();

    double startTime() const { return m_startTime.load(); }
    // The start time and the time stamp take the value; the time becomes 0.
    void setStartTime(double seconds);
    // Plain: no scrubbing, no report.
    void setCurrentTime(double seconds);
    // Stores the time, scrubs the movie items when asked, tells the delegate
    // at once (caller's thread) when playing or stopping past the duration,
    // and publishes "elapsed" on the main queue.
    void setCurrentTime(double seconds, bool scrubInMovies);
    // The time as last published on the main thread.
    double elapsed() const { return m_elapsed.load(); }
    void setElapsed(double seconds);
    double duration() const { return m_duration.load(); }
    void setDuration(double seconds);
    // Time over duration; 0 for a duration of 0 or one that stays forever.
    double elapsedInPercent() const;
    // The fraction held within 0..1; scrubs to it.
    void setElapsedInPercent(double fraction);
    // Duration minus the time within the current pass; 0 without a duration.
    double remainingTime() const;
    bool stayForever() const { return duration() >= kStayForeverDuration; }

    // At the end: loop (or a met start condition other than none) restarts
    // at once; otherwise the status becomes Waiting (a start condition is
    // selected) or Stopped on the main queue, at time 0.
    void handleProjectEnd();
    // Stopping, with the requested status 0 (stop) or the one before; items
    // of a project that stays forever hold until their delay has passed.
    void fadeOut(bool stop);

    uint64_t loadingStatus() const { return m_loadingStatus.load(); }
    // A changed value reaches the delegate set now, on the main queue.
    void setLoadingStatus(uint64_t status);
    // "Loaded" for 2, "Loading" for 1, "" otherwise.
    static QString stringFromLoadingStatus(uint64_t status);
    // "Loading" while loading; the status text while playing; "" otherwise.
    QString stringFromCurrentStatus() const;
    void setStatusString(const QString &status);

    // --- Published items and representations ----------------------------------
    //
    // The changes delegate hears of published items inside the table's lock,
    // on the caller's thread: it must not publish or withdraw from another
    // thread while it is told (that would wait on the lock it is told under).

    // Replaces the table with a copy.
    void setPubishedItems(const QHash<QString, ItemPtr> &items);
    // Publishing the same item again tells the delegate again.
    void addPublishedItem(const ItemPtr &item);
    void removePublishedItem(const ItemPtr &item);
    virtual void publicationStateDidChangeForItem(const ItemPtr &item, bool previousValue, bool newValue);
    void displayNameDidChangeForPublishedItem(const ItemPtr &, const QString &, const QString &) {}
    QHash<QString, ItemPtr> publishedItems() const { return pubishedItems(); }
    ItemPtr publishedItemWithUniqueID(const QString &uniqueID) const;
    // In the table's own key order; none past the count.
    ItemPtr publishedItemWithIndex(qsizetype index) const;

    // "path", "elapsed", "duration", "remaining" with their formatted texts;
    // the format's name, size and rate, and the display name, only with a
    // format; "status" and "uniqueID".
    QVariantMap dictionaryRepresentation() const;
    // "path", "status", "loop" (0 or 1) and "elapsed".
    QVariantMap cacheDictionaryRepresentation() const;
    // Switches looping on when "loop" reads true; never off.
    void applyCacheDictionary(const QVariantMap &dictionary);
    // -1 for a project that stays forever.
    double durationForDictionaryRep() const;
    double remainingTimeForDictionaryRep() const;
    bool isLoopEnabled() const { return endBehavior() == 1; }
    void setIsLoopEnabled(bool enabled) { setEndBehavior(enabled ? 1 : 0); }

    // Whether a menu command (by its action name) is available: Save always,
    // also for an unchanged project; any other command as the document
    // framework answers it.
    bool validateUserInterfaceItem(const QString &action) const override;

    // --- Delegates (not owned) ------------------------------------------------

    KVRCGProjectDelegate *delegate() const { return m_delegate; }
    void setDelegate(KVRCGProjectDelegate *delegate) { m_delegate = delegate; }
    KVRCGProjectChangesDelegate *projectChangesDelegate() const { return m_projectChangesDelegate; }
    void setProjectChangesDelegate(KVRCGProjectChangesDelegate *delegate) { m_projectChangesDelegate = delegate; }
    KVRDocumentRemoteControlDelegate *remoteControlDelegate() const { return m_remoteControlDelegate; }
    void setRemoteControlDelegate(KVRDocumentRemoteControlDelegate *delegate) { m_remoteControlDelegate = delegate; }

    // --- The project interface ------------------------------------------------

    double currentTime() const override;
    int32_t playbackStatus() const override;
    KVRDisplayMode::Ptr displayMode() const override;
    void addDisplayModeObserver(platform::Observer &observer, const void *context = nullptr) override;
    void removeDisplayModeObserver(platform::Observer &observer, const void *context = nullptr) override;
    KVRDisplayMode::Ptr displayModeForMovies() const override;
    platform::AudioStreamBasicDescription rendererAudioFormat() const override;
    QUrl assetURLForItem(const KVRCGAssetItem &item) const override;
    std::optional<KVRUniqueIDSpecifier> objectSpecifierForGraphic(const KVRCGItem &item) const override;
    bool isPreviewDirty() const override;
    void setIsPreviewDirty(bool dirty) override;
    QSizeF displaySize() const override;
    void setPreviewData(const QByteArray &jpegData) override;
    void updateCurrentTimeForTime(double seconds, bool scrubInMovies) override;
    std::shared_ptr<KVRCGMovieItem> closedCaptionItem() const override;

    // A condition's report (main queue): the delegate hears of the selected
    // start or stop condition only.
    void condition(const KVRCondition::Ptr &condition, bool changedTo) override;

    // The item delegate: readiness for playback.
    void item(const ItemPtr &item, bool readyForPlaybackValueChangedTo) override;

protected:
    // Hooks filled by later work, called in the order of the list changes
    // and the undo grouping; the bodies here keep the model consistent.
    // The greatest end of the items' out transitions, or 0.
    virtual void updateProjectDuration();
    virtual void addPossibleConditionsOfItem(const ItemPtr &item);
    virtual void removePossibleConditionsOfItem(const ItemPtr &item);
    // Makes sure the asset item's media is an entry of "Assets": the entry
    // its asset already has, else a new one named after the file (" 2",
    // " 3" ... before the extension on a clash).
    virtual void addOrUpdateFileWrapperWithItem(const ItemPtr &item);
    // The status text on the main queue, then "status" to the changes
    // delegate.
    virtual void updateStatusString();

private:
    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;
    void observeUndoManagerCheckpoint();
    void startObservingItems(const ItemList &items);
    void stopObservingItems(const ItemList &items);
    void itemPropertyChanged(const ItemPtr &item, const QString &keyPath, const QVariant &oldValue,
                             const QVariant &newValue);
    void rearrangeLocked();
    void attachItem(const ItemPtr &item);
    void detachItem(const ItemPtr &item);
    bool undoRegistersNow() const;
    void setUniqueIDValue(const QString &uniqueID);
    // Records the asset's current identity as an entry's.
    void keepAssetEntry(const KVRCGAssetItem &asset, const QString &wrapperID);
    // The package's modification date as the framework measures it.
    QDateTime packageModificationDate() const;

    mutable std::recursive_mutex m_itemsLock;
    mutable std::mutex m_notReadyLock;
    mutable std::mutex m_valuesLock; // object-valued properties

    QString m_title;
    QString m_uniqueID;
    QDateTime m_creationDate;
    QDateTime m_lastModificationDateWhenOpeningDocument;
    KVRDisplayMode::Ptr m_displayMode;
    KVRDisplayMode::Ptr m_outputDisplayMode;
    KVRCGItemSelection m_arrayController;
    ItemList m_items;
    ItemList m_notReadyForPlaybackItems;
    KVRCGProjectDelegate *m_delegate = nullptr;
    KVRCGProjectChangesDelegate *m_projectChangesDelegate = nullptr;
    std::shared_ptr<KVRCGRendererInterface> m_CGRenderer;
    QSet<ItemPtr> m_undoGroupInsertedItems;
    std::shared_ptr<PropertiesPerGraphic> m_undoGroupOldPropertiesPerGraphic;
    QString m_undoGroupPresentablePropertyName;
    bool m_undoGroupHasChangesToMultipleProperties = false;
    QImage m_previewImage;
    QByteArray m_previewData;
    std::atomic<bool> m_collectsAssets{false};
    std::atomic<double> m_startTime{0};
    std::atomic<double> m_currentTime{0};
    std::atomic<double> m_duration{0};
    std::atomic<double> m_elapsed{0};
    std::atomic<uint64_t> m_endBehavior{0};
    std::atomic<double> m_timeStamp{0};
    std::atomic<bool> m_isPreviewDirty{false};
    QStringList m_itemsErrors;
    QStringList m_itemsWarnings;
    std::atomic<uint64_t> m_loadingStatus{0};
    std::atomic<int32_t> m_playbackStatus{0};
    std::atomic<int32_t> m_requestedPlaybackStatus{0};
    QString m_statusString;
    KVRDocumentRemoteControlDelegate *m_remoteControlDelegate = nullptr;
    mutable std::recursive_mutex m_publishedItemsLock;
    QHash<QString, ItemPtr> m_publishedItems;
    std::atomic<bool> m_isClosedCaptionEnabled{false};
    mutable std::recursive_mutex m_documentLock; // the closed-caption item
    std::shared_ptr<KVRCGMovieItem> m_closedCaptionItem;
    mutable std::mutex m_previewLock; // preview image and data
    QList<std::shared_ptr<KVRCGSource>> m_sources;
    platform::ObservableList<KVRCondition::Ptr> m_possibleStartConditions{*this,
                                                                        QStringLiteral("possibleStartConditions")};
    platform::ObservableList<KVRCondition::Ptr> m_possibleStopConditions{*this,
                                                                       QStringLiteral("possibleStopConditions")};
    KVRCondition::Ptr m_selectedStartCondition;
    KVRCondition::Ptr m_selectedStopCondition;
    mutable std::recursive_mutex m_smilesLock;
    QHash<QString, ItemPtr> m_smilesDict;
    ItemList m_smilesArray;

    QTimer *m_previewRedrawTimer = nullptr;
    QMetaObject::Connection m_checkpointConnection;
    QString m_lastComponentOfFileName;
    std::shared_ptr<platform::FileWrapper> m_fileWrapper; // "Assets"
    QHash<QString, QString> m_assetIDToAssetKey;
    QDateTime m_lastReportedContentChangeDate; // presentedItemDidChange
    // Items being pointed at their collected copies, with the entry they
    // keep (main thread).
    QHash<const KVRCGItem *, QString> m_repointedWrapperIDs;
};
