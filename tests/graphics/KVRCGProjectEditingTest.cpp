// The editor's stacking and size commands on a project's selected items.

#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "platform/UndoManager.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ItemPtr = std::shared_ptr<KVRCGItem>;

class ProjectEditingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_shared<KVRCGProjectDocument>();
        for (const char *name : {"A", "B", "C", "D", "E"}) {
            auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(10, 10, 20, 20));
            item->setDisplayName(QString::fromLatin1(name));
            document->addItem(item);
        }
        document->undoManager().removeAllActions();
    }

    QString order() const
    {
        QString names;
        for (const auto &item : document->items())
            names += item->displayName();
        return names;
    }

    ItemPtr named(QChar name) const
    {
        for (const auto &item : document->items()) {
            if (item->displayName() == QString(name))
                return item;
        }
        return nullptr;
    }

    QList<ItemPtr> named(const QString &names) const
    {
        QList<ItemPtr> found;
        for (QChar name : names)
            found << named(name);
        return found;
    }

    std::shared_ptr<KVRCGProjectDocument> document;
};

TEST_F(ProjectEditingTest, StackingCommandsMoveTheSelectionByTheTargetRuleAndUndoInOneStep)
{
    struct Case
    {
        const char *name;
        QString selected;
        std::function<void(KVRCGProjectDocument &)> command;
        QString after;
    };
    const Case cases[] = {
        {"two to the front", QStringLiteral("BD"), &KVRCGProjectDocument::bringToFrontAction, QStringLiteral("ACEBD")},
        {"the front item to the front", QStringLiteral("E"), &KVRCGProjectDocument::bringToFrontAction,
         QStringLiteral("ABCDE")},
        {"one forward", QStringLiteral("B"), &KVRCGProjectDocument::bringForwardAction, QStringLiteral("ACBDE")},
        {"two forward", QStringLiteral("BD"), &KVRCGProjectDocument::bringForwardAction, QStringLiteral("ACEBD")},
        {"one backward", QStringLiteral("C"), &KVRCGProjectDocument::sendBackwardAction, QStringLiteral("ACBDE")},
        {"two backward", QStringLiteral("CE"), &KVRCGProjectDocument::sendBackwardAction, QStringLiteral("ACEBD")},
        {"the back item backward", QStringLiteral("A"), &KVRCGProjectDocument::sendBackwardAction,
         QStringLiteral("ABCDE")},
        {"one to the back", QStringLiteral("D"), &KVRCGProjectDocument::sendToBackAction, QStringLiteral("DABCE")},
        {"two to the back", QStringLiteral("BD"), &KVRCGProjectDocument::sendToBackAction, QStringLiteral("BDACE")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        document->setSelectedItems(named(c.selected));
        platform::UndoManager &undo = document->undoManager();
        undo.beginUndoGrouping();
        c.command(*document);
        undo.endUndoGrouping();
        EXPECT_EQ(order(), c.after);
        QStringList selected;
        for (const auto &item : document->selectedItems())
            selected << item->displayName();
        selected.sort();
        EXPECT_EQ(selected.join(QString()), c.selected) << "the moved items stay selected";
        EXPECT_EQ(undo.undoActionName(), QStringLiteral("Reorder Items"));
        undo.undo();
        EXPECT_EQ(order(), QStringLiteral("ABCDE")) << "one undo restores the order";
        undo.removeAllActions();
    }
}

TEST_F(ProjectEditingTest, NothingMovesWithoutASelectionOrForItemsOutsideTheProject)
{
    document->setSelectedItems({});
    for (auto command : {&KVRCGProjectDocument::bringToFrontAction, &KVRCGProjectDocument::bringForwardAction,
                         &KVRCGProjectDocument::sendBackwardAction, &KVRCGProjectDocument::sendToBackAction}) {
        (document.get()->*command)();
        EXPECT_EQ(order(), QStringLiteral("ABCDE"));
    }
    document->bringItems({KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 1, 1))}, 0);
    EXPECT_EQ(order(), QStringLiteral("ABCDE"));
    EXPECT_FALSE(document->undoManager().canUndo());
}

TEST_F(ProjectEditingTest, ProjectSizeUsesTheWidthNotTheDisplayWidth)
{
    document->setDisplayMode(KVRDisplayMode::displayModeWithName(QStringLiteral("PAL Anamorphic")));
    document->setSelectedItems(named(QStringLiteral("BC")));
    document->resizeSelectedItemsToProjectSize();
    EXPECT_EQ(named(QChar('B'))->frame(), QRectF(0, 0, 720, 576));
    EXPECT_EQ(named(QChar('C'))->frame(), QRectF(0, 0, 720, 576));
    EXPECT_EQ(named(QChar('A'))->frame(), QRectF(10, 10, 20, 20));
}

} // namespace
