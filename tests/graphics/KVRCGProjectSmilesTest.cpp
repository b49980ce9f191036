// Inline images (smiles) of a graphics project: image items on PNG files
// written here, shown by real text items of the project in place of their
// aliases. Each edit and its undo and redo rebuild exactly the text items
// that hold an alias concerned; the process-wide table keeps the entry of
// the project that entered an alias last, and a project going or losing a
// smile never takes another project's entry with it.

#include "GraphicsTestSupport.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRCGSmileTable.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRTextComponent.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>

#include <functional>
#include <map>

using namespace vantelo::test;

namespace {

using ItemPtr = KVRCGProjectDocument::ItemPtr;
using ItemList = KVRCGProjectDocument::ItemList;
using TextPtr = std::shared_ptr<KVRCGTextItem>;
using platform::IndexSet;

// Limits shown() to the aliases these tests use, so entries other code may leave in the
// process-wide table cannot upset a comparison. A test with a new alias must add it here, or its
// global entry goes unnoticed.
const QStringList kAliases = {QStringLiteral(":star:"), QStringLiteral(":sun:"), QStringLiteral(":moon:"),
                              QStringLiteral(":logo:")};

// What the project and its texts show at one moment: the smile list, both
// tables (the process-wide one for the aliases used here), and per text
// item each component shown as an image, as "alias=smile".
struct Shown
{
    // Labels, not aliases, in the order of smilesArray(). Two smiles sharing an alias, such as
    // "star" and "stranger", thus stay distinguishable.
    QStringList list;
    QMap<QString, QString> own;
    QMap<QString, QString> global;
    // Keyed by the text's display name. A text without any image has no key, so an empty map means
    // that no text shows an image.
    QMap<QString, QStringList> images;
    friend bool operator==(const Shown &, const Shown &) = default;
};

// Googletest picks this up to print both sides of a failed EXPECT_EQ on Shown.
std::ostream &operator<<(std::ostream &out, const Shown &shown)
{
    out << "list " << shown.list.join(',').toStdString() << "; own";
    for (auto it = shown.own.cbegin(); it != shown.own.cend(); ++it)
        out << ' ' << it.key().toStdString() << '=' << it.value().toStdString();
    out << "; global";
    for (auto it = shown.global.cbegin(); it != shown.global.cend(); ++it)
        out << ' ' << it.key().toStdString() << '=' << it.value().toStdString();
    out << "; images";
    for (auto it = shown.images.cbegin(); it != shown.images.cend(); ++it)
        out << ' ' << it.key().toStdString() << '[' << it.value().join(',').toStdString() << ']';
    return out;
}

// Holds one project with its texts, and names every smile by a label so that states can be
// compared as strings. Snapshots go through settle() first, because a new layout counts as shown
// once its sub-items are ready.
class ProjectSmilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs without
        // its fonts or a writable folder.
        ASSERT_TRUE(registerDejaVuFonts());
        ASSERT_TRUE(m_folder.isValid());
        // Item defaults are static and shared by the whole process. They are cleared before the
        // font is set and again in TearDown, so no test inherits another's values.
        KVRCGItem::resetItemsDefaults();
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans Bold"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
        document = std::make_shared<KVRCGProjectDocument>();
    }
    void TearDown() override
    {
        // Drops the fixture's reference to the project while the texts in m_texts are still held;
        // those go later, with the fixture's members.
        document.reset();
        KVRCGItem::resetItemsDefaults();
    }

    // An image item on a PNG of its own, named by the label.
    ItemPtr smile(const QString &alias, const QString &label, QColor color = Qt::red)
    {
        // The item is returned without being added to any project; the caller decides that. The
        // PNG is named after the label, so a repeated label overwrites the earlier file.
        QImage image(24, 12, QImage::Format_ARGB32);
        image.fill(color);
        const QString path = m_folder.filePath(label + QStringLiteral(".png"));
        // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot be used in a
        // function that returns a value.
        EXPECT_TRUE(image.save(path, "PNG"));
        auto item = KVRCGItem::createWithFrame<KVRCGImageItem>(QRectF(0, 0, 24, 12));
        item->setImagePath(path);
        // The display name is what serves as the alias once the item is added as a smile: adding
        // the item named ":star:" yields the entry ":star:".
        item->setDisplayName(alias);
        // Insert replaces an existing value, so a new item allocated at the address of a destroyed
        // one gets its own label, not the stale one.
        m_labels.insert(item.get(), label);
        return item;
    }

    TextPtr text(const QString &name, const QString &content)
    {
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 900, 100));
        item->setText(content);
        item->setDisplayName(name);
        document->addItem(item);
        // Creation order in m_texts is the order of the names rebuiltSince() returns, and
        // index-based access relies on it too.
        m_texts.append(item);
        return item;
    }

    // "-" stands for no item and "?" for an item that smile() did not make, so an unexpected entry
    // shows up in the failure output.
    QString label(const ItemPtr &item) const { return item ? m_labels.value(item.get(), QStringLiteral("?")) : "-"; }

    // Every pending layout gets its textures, as uploads would bring them.
    void settle()
    {
        for (const auto &each : std::as_const(m_texts)) {
            for (const auto &subItem : each->tempSubItems())
                subItem->setIsReadyForPlayback(true);
        }
    }

    // The sub-items each text shows now: a build replaces all of them.
    std::map<KVRCGTextItem *, QList<KVRCGTextItem::SubItemPtr>> layouts()
    {
        // Pending layouts must be settled before the snapshot; otherwise one finishing afterwards
        // would be mistaken for a rebuild caused by the edit.
        settle();
        std::map<KVRCGTextItem *, QList<KVRCGTextItem::SubItemPtr>> result;
        for (const auto &each : std::as_const(m_texts))
            result[each.get()] = each->subItems();
        return result;
    }

    // The text items whose layout was rebuilt since the snapshot.
    QStringList rebuiltSince(const std::map<KVRCGTextItem *, QList<KVRCGTextItem::SubItemPtr>> &before)
    {
        const auto now = layouts();
        QStringList names;
        for (const auto &each : std::as_const(m_texts)) {
            // Sub-items are compared as pointers, so a rebuild that yields identical text still
            // counts. The lookup with at() throws for a text created after the snapshot, so create
            // all texts first.
            if (now.at(each.get()) != before.at(each.get()))
                names.append(each->displayName());
        }
        return names;
    }

    Shown shown()
    {
        settle();
        Shown result;
        for (const auto &each : document->smilesArray())
            result.list.append(label(each));
        const auto own = document->smilesDict();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            result.own.insert(it.key(), label(it.value()));
        const auto global = KVRCGProjectDocument::globalSmilesDict();
        for (const QString &alias : kAliases) {
            // Without this check a missing alias would appear as "-" instead of being absent, and
            // would no longer equal the expected maps.
            if (global.contains(alias))
                result.global.insert(alias, label(global.value(alias)));
        }
        for (const auto &each : std::as_const(m_texts)) {
            QStringList images;
            for (const auto &subItem : each->subItems()) {
                // Components without a linked item are plain text and are skipped. With just
                // ":star:" registered, ":star: and :sun:" gives the single entry ":star:=star".
                if (const auto linked = subItem->linkedItem())
                    images.append(subItem->textComponent()->string() + QLatin1Char('=') + label(linked));
            }
            if (!images.isEmpty())
                result.images.insert(each->displayName(), images);
        }
        return result;
    }

    platform::UndoManager &undo() { return document->undoManager(); }

    ScopedLocale m_locale{"en_US.UTF-8"};
    // Members are destroyed in reverse order of declaration, so the folder with the PNG files
    // outlives the texts and the project below it.
    QTemporaryDir m_folder;
    // Raw pointers used purely as keys; they do not keep the items alive.
    QHash<const KVRCGItem *, QString> m_labels;
    QList<TextPtr> m_texts;
    std::shared_ptr<KVRCGProjectDocument> document;
};

} // namespace

// Runs a table of edits in sequence, each starting from the state the previous one left. Every
// undoable edit is checked three times: when made, undone and redone, the same texts must be
// rebuilt and the whole shown state must match.
TEST_F(ProjectSmilesTest, EachEditUndoAndRedoRebuildsExactlyTheTextsHoldingTheAliasesConcerned)
{
    text(QStringLiteral("T1"), QStringLiteral("Sky :star: bright"));
    // Holds both aliases, so it has to react to a change of either one, while T2 holds none and
    // must never be rebuilt.
    text(QStringLiteral("T2"), QStringLiteral("No alias here"));
    text(QStringLiteral("T3"), QStringLiteral("Warm :sun: day"));
    text(QStringLiteral("T4"), QStringLiteral(":star: and :sun:"));
    const ItemPtr star = smile(QStringLiteral(":star:"), QStringLiteral("star"));
    const ItemPtr moon = smile(QStringLiteral(":moon:"), QStringLiteral("moon"), Qt::blue);
    const ItemPtr sun = smile(QStringLiteral(":sun:"), QStringLiteral("sun"), Qt::yellow);
    // Has the alias of the first smile but never joins the list. Removing it must leave T1 and T4
    // alone although they contain ":star:".
    const ItemPtr stranger = smile(QStringLiteral(":star:"), QStringLiteral("stranger"));

    struct Step
    {
        const char *name;
        std::function<void()> edit;
        // Names in creation order; the same list is expected for the edit, its undo and its redo.
        QStringList rebuilt;
        Shown after;
        bool registersUndo = true;
    };
    // Renaming concerns the old and the new alias: T1 loses its image, T3 gains one and T4 swaps
    // ":star:" for ":sun:", so three texts are rebuilt. In the replacement both smiles are called
    // ":sun:" by then, so T3 and T4 change image while the alias stays.
    const Step steps[] = {
        {"add :star:",
         [&] { document->addSmile(star); },
         {"T1", "T4"},
         {{"star"},
          {{":star:", "star"}},
          {{":star:", "star"}},
          {{"T1", {":star:=star"}}, {"T4", {":star:=star"}}}}},
        {"rename :star: to :sun:",
         [&] { document->setAlias(QStringLiteral(":sun:"), star); },
         {"T1", "T3", "T4"},
         {{"star"}, {{":sun:", "star"}}, {{":sun:", "star"}}, {{"T3", {":sun:=star"}}, {"T4", {":sun:=star"}}}}},
        // No text holds ":moon:": nothing is rebuilt.
        {"add :moon:",
         [&] { document->addSmile(moon); },
         {},
         {{"star", "moon"},
          {{":sun:", "star"}, {":moon:", "moon"}},
          {{":sun:", "star"}, {":moon:", "moon"}},
          {{"T3", {":sun:=star"}}, {"T4", {":sun:=star"}}}}},
        {"replace the first smile",
         [&] { document->replaceSmile(star, sun); },
         {"T3", "T4"},
         {{"sun", "moon"},
          {{":sun:", "sun"}, {":moon:", "moon"}},
          {{":sun:", "sun"}, {":moon:", "moon"}},
          {{"T3", {":sun:=sun"}}, {"T4", {":sun:=sun"}}}}},
        {"remove :sun:",
         [&] { document->removeSmile(sun); },
         {"T3", "T4"},
         {{"moon"}, {{":moon:", "moon"}}, {{":moon:", "moon"}}, {}}},
        {"remove a smile not in the list",
         [&] { document->removeSmile(stranger); },
         {},
         {{"moon"}, {{":moon:", "moon"}}, {{":moon:", "moon"}}, {}},
         false},
    };

    // The set-up's own undo group closes with its event.
    QCoreApplication::processEvents();
    // Creating the texts used the project too; with the stack cleared, the undo calls below meet
    // nothing but the steps' own groups.
    document->clearUndoStack();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const Shown before = shown();
        const int undoSteps = undo().undoCount();

        auto layout = layouts();
        // An explicit group closes the edit at once, without waiting for the event loop, and makes
        // it a single undo step however many changes it registers.
        undo().beginUndoGrouping();
        step.edit();
        undo().endUndoGrouping();
        EXPECT_EQ(rebuiltSince(layout), step.rebuilt);
        EXPECT_EQ(shown(), step.after);
        if (!step.registersUndo) {
            EXPECT_EQ(undo().undoCount(), undoSteps) << "nothing to undo";
            continue;
        }
        // Fatal on purpose: with no step of its own, undo() would revert an earlier edit and every
        // later comparison would be meaningless.
        ASSERT_EQ(undo().undoCount(), undoSteps + 1);

        // A fresh snapshot is needed because the edit has already replaced sub-items; against the
        // old one, the edit's rebuild would be counted as the undo's.
        layout = layouts();
        ASSERT_TRUE(undo().undo());
        EXPECT_EQ(rebuiltSince(layout), step.rebuilt) << "undo";
        EXPECT_EQ(shown(), before) << "undo";

        layout = layouts();
        // Redo also restores the state the next step's expectations build on.
        ASSERT_TRUE(undo().redo());
        EXPECT_EQ(rebuiltSince(layout), step.rebuilt) << "redo";
        EXPECT_EQ(shown(), step.after) << "redo";
    }

    // Removed smiles keep their project; the text shows the alias as text.
    EXPECT_EQ(sun->CGProject().get(), static_cast<KVRCGProjectInterface *>(document.get()));
    QString shownText;
    // Index 2 is T3, the third text created. A layout may split the text into several sub-items,
    // so their strings are joined before comparing.
    for (const auto &subItem : m_texts.at(2)->subItems())
        shownText += subItem->textComponent()->string();
    EXPECT_EQ(shownText, QStringLiteral("Warm :sun: day"));
}

TEST_F(ProjectSmilesTest, TextSearchIsPlainCaseSensitiveOneEntryPerTextInListOrder)
{
    const TextPtr a = text(QStringLiteral("A"), QStringLiteral(":Sun: and :moon:"));
    auto notText = smile(QStringLiteral(":sun:"), QStringLiteral("sun"));
    document->addItem(notText); // an image item holding the alias as its name is no text
    const TextPtr b = text(QStringLiteral("B"), QStringLiteral("[.*] :sun: :sun: :moon:"));
    // Contains none of the strings searched for, so it belongs in no result.
    const TextPtr c = text(QStringLiteral("C"), QStringLiteral("plain"));

    struct Case
    {
        QStringList strings;
        QList<TextPtr> found;
    };
    // ":sun:" misses A, which has ":Sun:", and finds B once despite two occurrences. Searching for
    // ":sun:" and ":moon:" finds A through the second string and B through both, still with one
    // entry each. An empty list of strings finds nothing.
    const Case cases[] = {
        {{QStringLiteral(":sun:")}, {b}},
        {{QStringLiteral(":sun:"), QStringLiteral(":moon:")}, {a, b}},
        {{QStringLiteral("[.*]")}, {b}},
        {{QStringLiteral(":SUN:"), QStringLiteral("none")}, {}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.strings.join(' ').toStdString());
        EXPECT_EQ(document->textFieldsContainingStrings(c.strings), c.found);
    }
}

// Two projects each with a smile ":logo:": the table holds the later one.
// Whatever the earlier project does with its own, the later one's entry
// stays and its texts keep their image; the later one going or losing its
// smile leaves no entry.
TEST_F(ProjectSmilesTest, AnAliasLeavesTheProcessWideTableOnlyWithTheProjectThatHoldsIt)
{
    // The two ways an entry can go: the whole project is destroyed, or it lives on and drops the
    // smile.
    enum class Edit { Release, RemoveSmile };
    struct Case
    {
        const char *name;
        bool laterFirst;
        Edit edit;
    };
    const Case cases[] = {{"earlier released", false, Edit::Release},
                          {"earlier removes its smile", false, Edit::RemoveSmile},
                          {"later released", true, Edit::Release},
                          {"later removes its smile", true, Edit::RemoveSmile}};
    const QString alias = QStringLiteral(":logo:");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto earlier = std::make_shared<KVRCGProjectDocument>();
        auto later = std::make_shared<KVRCGProjectDocument>();
        // These locals keep both images alive throughout the case, so a null lookup below cannot
        // come from the image itself having been destroyed.
        const ItemPtr earlierLogo = smile(alias, QStringLiteral("earlier"));
        const ItemPtr laterLogo = smile(alias, QStringLiteral("later"), Qt::green);
        earlier->addSmile(earlierLogo);
        // The order of the two calls matters: adding the same alias again makes the table point to
        // this project's smile.
        later->addSmile(laterLogo);
        auto laterText = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 900, 100));
        laterText->setText(QStringLiteral("By :logo:"));
        later->addItem(laterText);
        ASSERT_EQ(KVRCGSmileTable::shared().smile(alias), laterLogo);

        // A reference, so that reset() empties the original pointer. A copy would leave the second
        // owner in place and the project would not be destroyed.
        auto &acting = c.laterFirst ? later : earlier;
        const ItemPtr actingLogo = c.laterFirst ? laterLogo : earlierLogo;
        if (c.edit == Edit::Release)
            acting.reset();
        else
            acting->removeSmile(actingLogo);

        if (c.laterFirst) {
            // The earlier project still has its own ":logo:" here, yet the table does not fall
            // back to it; the alias simply has no entry.
            EXPECT_EQ(KVRCGSmileTable::shared().smile(alias), nullptr);
        } else {
            EXPECT_EQ(KVRCGSmileTable::shared().smile(alias), laterLogo);
            // Forces a new lookup of the alias. Without it the text could pass by still showing
            // the layout built before the other project acted.
            laterText->rebuildTextField();
            for (const auto &subItem : laterText->tempSubItems())
                subItem->setIsReadyForPlayback(true);
            bool shown = false;
            // One match is enough, as "By " is ordinary text and has no linked image.
            for (const auto &subItem : laterText->subItems())
                shown = shown || subItem->linkedItem() == laterLogo;
            EXPECT_TRUE(shown) << "the later project's text keeps its image";
        }
        // One of the two may be empty already, and resetting it again does nothing. With both gone
        // the shared table must hold no ":logo:", which also gives the next case a clean start.
        earlier.reset();
        later.reset();
        EXPECT_EQ(KVRCGSmileTable::shared().smile(alias), nullptr);
    }
}

// The list holds one smile, so index 0 is the sole one that can be replaced or removed, and
// insertion can go no further than index 1.
TEST_F(ProjectSmilesTest, AReplacementOrInsertionThatDoesNotFitChangesNothing)
{
    const ItemPtr star = smile(QStringLiteral(":star:"), QStringLiteral("star"));
    const ItemPtr moon = smile(QStringLiteral(":moon:"), QStringLiteral("moon"));
    document->addSmile(star);
    const Shown before = shown();
    const int undoSteps = undo().undoCount();
    // Capture starts after the valid addSmile(), so the lines counted below come from the five
    // refused calls.
    StderrCapture console;

    // Inserting one item into a list of one gives positions 0 and 1; position 2 would leave a gap.
    document->insertSmilesArray({moon}, IndexSet{2});
    // Two items for one index: the counts of items and indexes must agree, for insertion here and
    // for replacement two calls below.
    document->insertSmilesArray({moon, moon}, IndexSet{0});
    document->replaceSmilesArrayAtIndexes(IndexSet{1}, {moon});
    document->replaceSmilesArrayAtIndexes(IndexSet{0}, {moon, moon});
    document->removeSmilesArrayAtIndexes(IndexSet{3});

    EXPECT_EQ(console.lines().size(), 5) << "each refusal is noted";
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(undo().undoCount(), undoSteps);
    // A refused smile must not reach the process-wide table either, or texts could show an image
    // that no project lists.
    EXPECT_EQ(KVRCGSmileTable::shared().smile(QStringLiteral(":moon:")), nullptr);
}
