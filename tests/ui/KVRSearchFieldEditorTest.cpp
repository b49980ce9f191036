#include <gtest/gtest.h>

#include "ui/KVRSearchFieldEditor.h"
#include "ui/KVRSearchFieldEditorDelegate.h"
#include "ui/NSKeyView.h"

#include <QAction>
#include <QKeyEvent>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

class RecordingFindDelegate : public KVRSearchFieldEditorDelegate
{
public:
    void performFindPanelAction(int tag) override { tags.push_back(tag); }

    std::vector<int> tags;
};

// Receives the key presses its children leave unanswered, as a window's
// menu and shortcuts would.
class KeyRecordingWindow : public QWidget
{
public:
    QList<QKeyCombination> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // The presses of the modifier keys themselves are not of interest.
        const int key = event->key();
        if (key != Qt::Key_Control && key != Qt::Key_Shift && key != Qt::Key_Alt && key != Qt::Key_Meta)
            keys << event->keyCombination();
        event->accept();
    }
};

// A window with the search field, a plain field and a key view. The display
// is shared with other test programs, which may hold the active window at any
// moment: keys go to the widgets themselves, and focus is read as the
// window's focus widget.
class SearchFieldWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&window);
        field = new KVRSearchFieldEditor(&window);
        other = new QLineEdit(&window);
        keyView = new NSKeyView(&window);
        keyView->setMinimumSize(40, 40);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(keyView);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        field->setFocus();
    }

    static QKeySequence sequenceOf(QKeySequence::StandardKey key)
    {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(key);
        return bindings.isEmpty() ? QKeySequence() : bindings.first();
    }

    // Whether a window shortcut may take the key before the field sees it
    // (the field did not claim it).
    bool windowMayTake(const QKeySequence &sequence)
    {
        const QKeyCombination combination = sequence[0];
        QKeyEvent override(QEvent::ShortcutOverride, combination.key(), combination.keyboardModifiers());
        override.ignore();
        QCoreApplication::sendEvent(field, &override);
        return !override.isAccepted();
    }

    KeyRecordingWindow window;
    KVRSearchFieldEditor *field = nullptr;
    QLineEdit *other = nullptr;
    NSKeyView *keyView = nullptr;
    RecordingFindDelegate delegate;
};

} // namespace

TEST_F(SearchFieldWindow, FindKeysReachTheDelegateWithTheirTagAndOtherKeysEditTheText)
{
    field->setFindActionDelegate(&delegate);
    QTest::keyClicks(field, QStringLiteral("intro"));
    EXPECT_EQ(field->text(), QStringLiteral("intro"));

    struct Case
    {
        QKeySequence::StandardKey key;
        int tag;
    };
    const Case cases[] = {
        {QKeySequence::Find, KVRSearchFieldEditor::ShowFindPanel},
        {QKeySequence::FindNext, KVRSearchFieldEditor::Next},
        {QKeySequence::FindPrevious, KVRSearchFieldEditor::Previous},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const QKeySequence sequence = sequenceOf(c.key);
        ASSERT_FALSE(sequence.isEmpty());
        delegate.tags.clear();
        EXPECT_FALSE(windowMayTake(sequence));
        QTest::keySequence(field, sequence);
        EXPECT_EQ(delegate.tags, std::vector<int>{c.tag});
        EXPECT_EQ(field->text(), QStringLiteral("intro"));
    }
    EXPECT_TRUE(window.keys.isEmpty());

    // Editing keys stay the field's.
    delegate.tags.clear();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("s"));
    EXPECT_EQ(field->text(), QStringLiteral("intrs"));
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keyClick(field, Qt::Key_Delete);
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(delegate.tags.empty());
}

TEST_F(SearchFieldWindow, WithoutADelegateTheFindKeyTakesItsOrdinaryRoad)
{
    EXPECT_EQ(field->findActionDelegate(), nullptr);
    const QKeySequence find = sequenceOf(QKeySequence::Find);
    ASSERT_FALSE(find.isEmpty());
    EXPECT_TRUE(windowMayTake(find));
    QTest::keySequence(field, find);
    EXPECT_EQ(window.keys, QList<QKeyCombination>{find[0]});

    // A plain field beside it never hands the key to the search's delegate.
    field->setFindActionDelegate(&delegate);
    window.keys.clear();
    QTest::keySequence(other, find);
    EXPECT_EQ(window.keys, QList<QKeyCombination>{find[0]});
    EXPECT_TRUE(delegate.tags.empty());
}

TEST_F(SearchFieldWindow, TheFieldsMenuEnablesTheFindItemsAndSendsTheirTags)
{
    field->setFindActionDelegate(&delegate);
    field->setText(QStringLiteral("intro"));
    std::unique_ptr<QMenu> menu(field->createContextMenu());
    QList<QAction *> findItems;
    for (QAction *action : menu->actions()) {
        if (action->data().toInt() >= KVRSearchFieldEditor::ShowFindPanel && !action->isSeparator())
            findItems << action;
    }
    ASSERT_EQ(findItems.size(), 3);
    // The line edit's own items are there too, asked of the line edit.
    EXPECT_GT(menu->actions().size(), 4);
    for (QAction *action : findItems) {
        EXPECT_TRUE(action->isEnabled()) << qPrintable(action->text());
        action->trigger();
    }
    EXPECT_EQ(delegate.tags, (std::vector<int>{1, 2, 3}));
}

TEST_F(SearchFieldWindow, AKeyViewTakesTheFocusByClickAndByTab)
{
    EXPECT_EQ(keyView->focusPolicy(), Qt::StrongFocus);
    QTest::mouseClick(keyView, Qt::LeftButton);
    EXPECT_EQ(window.focusWidget(), keyView);

    other->setFocus();
    ASSERT_EQ(window.focusWidget(), other);
    QTest::keyClick(other, Qt::Key_Tab);
    EXPECT_EQ(window.focusWidget(), keyView);
}
