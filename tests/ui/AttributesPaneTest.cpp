// The inspector's Attributes pane on items of a real playlist document, with
// a recording player and recorded shell services for the logo list: the
// pop-ups, the field order, the volume, the panel height, the logo list's
// observation, and the decibel slider.
#include <gtest/gtest.h>

#include "DisplayFocus.h"
#include "TestSupport.h"
#include "platform/NotificationCenter.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "ui/AttributesClipInspectorViewController.h"
#include "ui/ClipInspectorWindowController.h"
#include "ui/FloatSlider.h"
#include "ui/KVRVolumeSlider.h"
#include "ui/KeyboardAwarePanel.h"
#include "ui/PopUpButtonAdditions.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace vantelo::test;

namespace {

// The operator picks the entry of that title.
void choose(QComboBox *popUp, const QString &title)
{
    // The assertion returns only from this helper, not from the test that called it: with a title
    // not in the list the test records the failure and goes on with the pop-up unchanged.
    const int index = popUp->findText(title);
    ASSERT_GE(index, 0) << title.toStdString();
    popUp->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt keeps for the user's own picks, so the
    // signal is emitted by hand. It comes even when the entry was already current, as the tests
    // that choose the same entry twice need.
    emit popUp->activated(index);
}

// A separator counts as an entry with an empty title, so it shows up as "" in the lists the tests
// compare with.
QStringList titles(const QComboBox *popUp)
{
    QStringList list;
    for (int i = 0; i < popUp->count(); ++i)
        list.append(popUp->itemText(i));
    return list;
}

// Wires an inspector to a real document, a recording player and recorded window services. Tests
// put values on clips, hand the clips to the inspector with setClipsArray, operate the pane's
// controls, then look at the clips and at the document's change count.
class AttributesPaneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player.torvexaEnabled = true;
        services.setVideoPlayer(&player);
        // Two files, so that the logo pop-up has entries after its separator. The answer has to be
        // in place before the pane reads the list.
        windowServices.logoFilenamesAnswer = {QStringLiteral("Station.png"), QStringLiteral("Sports.png")};
        document = std::make_shared<PlaylistDocument>();
        inspector.setCurrentDocument(document.get());
        pane = dynamic_cast<AttributesClipInspectorViewController *>(inspector.attributesClipInspectorViewController());
        // A fatal failure in SetUp keeps the test body from running, so the tests use pane without
        // checking it for null.
        ASSERT_TRUE(pane);
        inspector.window();
        ASSERT_EQ(inspector.currentPanelViewController(), pane);
    }

    // Items of the document, then nothing unsaved.
    QList<std::shared_ptr<PlaylistItem>> clips(int count)
    {
        // Each call adds to the same document, so a test that calls it twice has the earlier clips
        // in there too; only the new ones are returned. The names run from "A", so clips(3) makes
        // A, B and C, ten seconds long each.
        QList<std::shared_ptr<PlaylistItem>> items;
        for (int i = 0; i < count; ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setDisplayName(QString(QChar(char16_t(u'A' + i))));
            item->setDurationInSeconds(10);
            item->setValidationStatus(PlaylistItem::ValidationStatusValid);
            items.append(item);
        }
        document->addClips(items);
        // Adding clips is a change of its own. It is cleared here so that a mark found later comes
        // from the step under test.
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        return items;
    }

    // Marked exactly once since it was last cleared: one step back clears it.
    bool markedOnce()
    {
        // Works on the change count: after one mark a single Undone brings it back to unedited and
        // the answer is true; after two marks the document is still edited and the answer is
        // false. The count is cleared at the end, so a second call in a row without a change
        // between gives false.
        if (!document->isDocumentEdited())
            return false;
        document->updateChangeCount(platform::Document::ChangeType::Undone);
        const bool once = !document->isDocumentEdited();
        document->updateChangeCount(platform::Document::ChangeType::Cleared);
        return once;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    RecordingPlaylistWindowServices windowServices;
    std::shared_ptr<PlaylistDocument> document;
    // Declared after the document, whose plain pointer it is given in SetUp, so it is destroyed
    // first.
    ClipInspectorWindowController inspector;
    AttributesClipInspectorViewController *pane = nullptr;
};

} // namespace

TEST_F(AttributesPaneTest, ModePopUpsShowMultipleValuesAndSetEveryClip)
{
    struct Case
    {
        const char *what;
        QComboBox *popUp;
        // The setters and getters of PlaylistItem are held as functions so that one body can run
        // for both pop-ups. The values in shown go to the three clips in turn and must not all be
        // equal, or "Multiple Values" would not appear.
        std::function<void(PlaylistItem &, int)> set;
        std::function<int(const PlaylistItem &)> get;
        QList<int> shown;
        const char *choice;
        // The value expected on the clips is the entry's tag, not its place in the list:
        // "Letterbox" is the third resize mode but carries 1.
        int chosen;
        bool recomputesStartTimes;
    };
    const Case cases[] = {
        {"playback mode", pane->playbackModePopUpButton(), &PlaylistItem::setPlaybackMode,
         &PlaylistItem::playbackMode, {0, 0, 4}, "Loop", 4, true},
        {"resize mode", pane->resizeModePopUpButton(), &PlaylistItem::setResizeMode, &PlaylistItem::resizeMode,
         {0, 0, 2}, "Letterbox", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto items = clips(3);
        for (int i = 0; i < 3; ++i)
            c.set(*items[i], c.shown[i]);
        inspector.setClipsArray(items);
        EXPECT_EQ(c.popUp->currentText(), AttributesClipInspectorViewController::kMultipleValuesTitle);
        EXPECT_FALSE(document->isDocumentEdited()) << "showing values changes nothing";

        // A start time that clips of ten seconds would not get by calculation. If it is still 999
        // after the choice, nothing recomputed the start times: expected for the resize mode, not
        // for the playback mode.
        items[1]->setRelativeStartTimeInSeconds(999);
        choose(c.popUp, QLatin1String(c.choice));
        for (const auto &item : items)
            EXPECT_EQ(c.get(*item), c.chosen);
        // The "Multiple Values" entry is there only while the clips differ; once a choice has made
        // them equal it has to be gone from the list.
        EXPECT_EQ(c.popUp->findText(AttributesClipInspectorViewController::kMultipleValuesTitle), -1);
        EXPECT_EQ(c.popUp->currentText(), QLatin1String(c.choice));
        EXPECT_TRUE(markedOnce());
        EXPECT_EQ(items[1]->relativeStartTimeInSeconds() != 999, c.recomputesStartTimes);

        // The same choice again is not applied again; after a refresh it is.
        choose(c.popUp, QLatin1String(c.choice));
        // markedOnce left the document cleared, so any mark here could only come from the repeated
        // choice.
        EXPECT_FALSE(document->isDocumentEdited());
        inspector.setClipsArray(items);
        // The clips already have this value, and the choice still counts as a change: showing the
        // clips anew makes the pane forget what was last applied.
        choose(c.popUp, QLatin1String(c.choice));
        EXPECT_TRUE(markedOnce());
    }

    // Choosing "Multiple Values" itself applies the first real entry.
    const auto items = clips(2);
    // The other clip keeps its initial mode, so the two differ and the "Multiple Values" entry
    // exists to be chosen.
    items[1]->setPlaybackMode(PlaylistItem::PlaybackModeStop);
    inspector.setClipsArray(items);
    choose(pane->playbackModePopUpButton(), AttributesClipInspectorViewController::kMultipleValuesTitle);
    EXPECT_EQ(pane->playbackModePopUpButton()->currentText(), QStringLiteral("Normal"));
    for (const auto &item : items)
        EXPECT_EQ(item->playbackMode(), PlaylistItem::PlaybackModeNormal);
}

TEST_F(AttributesPaneTest, PopUpEntriesCarryTheirTags)
{
    inspector.setClipsArray(clips(1));
    const auto tags = [](const QComboBox *popUp) {
        QList<int> list;
        for (int i = 0; i < popUp->count(); ++i)
            list.append(popUp->itemData(i, PopUpButtonAdditions::kTagRole).toInt());
        return list;
    };
    EXPECT_EQ(titles(pane->playbackModePopUpButton()),
              (QStringList{"Normal", "Stop At End", "Hold Last Frame", "Play Next Clip", "Loop"}));
    EXPECT_EQ(tags(pane->playbackModePopUpButton()), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(titles(pane->resizeModePopUpButton()), (QStringList{"Fill", "Pan & Scan", "Letterbox"}));
    // Tags and places differ here: the second entry carries 2 and the third 1. Code that took the
    // index for the resize mode would swap "Pan & Scan" and "Letterbox".
    EXPECT_EQ(tags(pane->resizeModePopUpButton()), (QList<int>{0, 2, 1}));
    // "None", "Default", a separator, then the logo folder's files in order.
    EXPECT_EQ(titles(pane->logoOverlayPopUpButton()), (QStringList{"None", "Default", "", "Station.png", "Sports.png"}));
}

TEST_F(AttributesPaneTest, LogoPopUpShowsAndSetsTheClipsLogo)
{
    const auto items = clips(2);
    items[0]->setLogoIsEnabled(true);
    items[0]->setLogoFilename(QStringLiteral("Station.png"));
    items[1]->setLogoIsEnabled(true); // the default logo
    inspector.setClipsArray(items);
    // Both enabled: the same choice of whether, so no "Multiple Values".
    EXPECT_EQ(pane->logoOverlayPopUpButton()->currentText(), QStringLiteral("Station.png"));
    EXPECT_TRUE(pane->logoOverlayPopUpButton()->isEnabled());

    choose(pane->logoOverlayPopUpButton(), QStringLiteral("Sports.png"));
    for (const auto &item : items) {
        EXPECT_TRUE(item->logoIsEnabled());
        EXPECT_EQ(item->logoFilename(), QStringLiteral("Sports.png"));
    }
    EXPECT_TRUE(markedOnce());
    choose(pane->logoOverlayPopUpButton(), QStringLiteral("Default"));
    // A clip's logo is held in two values: "Default" is enabled with an empty file name, "None" is
    // disabled with an empty file name, and a named file is enabled with that name.
    EXPECT_TRUE(items[1]->logoIsEnabled());
    EXPECT_TRUE(items[1]->logoFilename().isEmpty());
    choose(pane->logoOverlayPopUpButton(), QStringLiteral("None"));
    for (const auto &item : items) {
        EXPECT_FALSE(item->logoIsEnabled());
        EXPECT_TRUE(item->logoFilename().isEmpty());
    }

    // One with the logo off and a file, one on without: they differ in both.
    items[0]->setLogoFilename(QStringLiteral("Station.png"));
    items[1]->setLogoIsEnabled(true);
    inspector.setClipsArray(items);
    EXPECT_EQ(pane->logoOverlayPopUpButton()->currentText(), AttributesClipInspectorViewController::kMultipleValuesTitle);
    // The file name is still set on this clip, but with its logo off the pop-up shows "None": the
    // enabled flag decides before the name does.
    inspector.setClipsArray({items[0]});
    EXPECT_EQ(pane->logoOverlayPopUpButton()->currentText(), QStringLiteral("None"));

    // Without a document in the inspector the clips still change; nothing is marked.
    inspector.setCurrentDocument(nullptr);
    document->updateChangeCount(platform::Document::ChangeType::Cleared);
    choose(pane->logoOverlayPopUpButton(), QStringLiteral("Default"));
    EXPECT_TRUE(items[0]->logoIsEnabled());
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(AttributesPaneTest, WithoutTheResizeEngineTheLogoIsNeitherShownNorChanged)
{
    // Switched off before setClipsArray, since it is the refresh that is expected to disable the
    // pop-up and show the title for this state.
    player.torvexaEnabled = false;
    const auto items = clips(1);
    items[0]->setLogoIsEnabled(true);
    items[0]->setLogoFilename(QStringLiteral("Station.png"));
    inspector.setClipsArray(items);
    QComboBox *logo = pane->logoOverlayPopUpButton();
    EXPECT_FALSE(logo->isEnabled());
    EXPECT_EQ(logo->currentIndex(), 0);
    EXPECT_EQ(logo->currentText(), AttributesClipInspectorViewController::kTorvexaDisabledTitle);

    // A disabled pop-up takes no clicks, but choose emits the signal regardless, so this reaches
    // the pane's own handling, which has to leave the clips alone. "None" must still be in the
    // list for choose to find it.
    choose(logo, QStringLiteral("None"));
    EXPECT_TRUE(items[0]->logoIsEnabled());
    EXPECT_EQ(items[0]->logoFilename(), QStringLiteral("Station.png"));
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(AttributesPaneTest, FieldOrderCheckBoxIsMixedWhileClipsDiffer)
{
    const auto items = clips(2);
    items[1]->setReverseFieldOrder(true);
    inspector.setClipsArray(items);
    QCheckBox *box = pane->reverseFieldOrderCheckBox();
    EXPECT_TRUE(box->isTristate());
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);

    const struct
    {
        // The state put on the box and the field order every clip should then have. The partial
        // state comes after a Checked one, so the clips hold true and its result of false is a
        // visible change.
        Qt::CheckState state;
        bool reverse;
    } choices[] = {{Qt::Checked, true}, {Qt::Unchecked, false}, {Qt::Checked, true}, {Qt::PartiallyChecked, false}};
    for (const auto &choice : choices) {
        box->setCheckState(choice.state);
        // Called directly in place of a click. markedOnce below also shows that setting the state
        // and calling this together leave a single mark.
        pane->reverseFieldOrderCheckBoxDidChange();
        for (const auto &item : items)
            EXPECT_EQ(item->reverseFieldOrder(), choice.reverse) << int(choice.state);
        EXPECT_TRUE(markedOnce());
    }
    // Clips that agree: a plain two-state box.
    inspector.setClipsArray(items);
    EXPECT_FALSE(box->isTristate());
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
}

TEST_F(AttributesPaneTest, VolumeInDecibelsAndGain)
{
    const auto items = clips(2);
    inspector.setClipsArray({items[0]});
    QLineEdit *field = pane->audioVolumeDBField();
    // The pane keeps the gain on the volume slider's position.
    KVRVolumeSlider *slider = pane->audioVolumeSlider();
    EXPECT_DOUBLE_EQ(QLocale().toDouble(field->text()), 0.0) << field->text().toStdString();
    EXPECT_DOUBLE_EQ(slider->position(), 1.0);
    EXPECT_NEAR(slider->doubleValue(), 0.0, 1e-6);

    inspector.setClipsArray(items);
    const struct
    {
        // The text typed and the gain expected from it, which is 10 to the power of dB/20: -6
        // gives 0.50119 and +3 gives 1.41254. For 20 the formula gives 10, which the slider cuts
        // to its top of 2.0.
        const char *typed;
        double gain;
    } typed[] = {
        {"-6", 0.50119},
        {"-120", 1e-6}, // the slider takes it: its range reaches down to silence
        {"+3", 1.41254},
        {"20", 2.0},    // beyond the slider's range: its top
    };
    for (const auto &t : typed) {
        SCOPED_TRACE(t.typed);
        field->setText(QLatin1String(t.typed));
        pane->audioVolumeDBFieldAction();
        // Relative to the gain: -120 dB must not pass as silence.
        const double tolerance = t.gain * 1e-4;
        // For -120 dB the tolerance is 1e-10 around 1e-6, so a gain of 0 fails the check.
        EXPECT_NEAR(slider->position(), t.gain, tolerance);
        for (const auto &item : items)
            EXPECT_NEAR(item->audioVolume(), t.gain, tolerance);
        EXPECT_EQ(field->text(), QLatin1String(t.typed)) << "the field keeps what was typed";
        EXPECT_TRUE(markedOnce());
    }

    // Not a number: nothing changes and the field shows the volume again.
    field->setText(QStringLiteral("loud"));
    pane->audioVolumeDBFieldAction();
    // The gain is still the 2.0 left by the last typed value, which in decibels is about 6.02;
    // that is what the field has to show in place of the text.
    EXPECT_NEAR(items[0]->audioVolume(), 2.0, 1e-9);
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_NEAR(QLocale().toDouble(field->text()), 6.0, 0.1);

    // The user's locale and the C form.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // With German as the default locale "-6,5" is read with the comma as decimal sign and "-6.5"
    // in the C form. Both have to give a gain of about 0.473.
    for (const char *text : {"-6,5", "-6.5"}) {
        field->setText(QLatin1String(text));
        pane->audioVolumeDBFieldAction();
        EXPECT_NEAR(items[1]->audioVolume(), std::pow(10.0, -6.5 / 20), 1e-6) << text;
        EXPECT_TRUE(markedOnce());
    }
    // The default locale belongs to the whole process: the checks below read the field through
    // QLocale(), and later tests would see German too.
    QLocale::setDefault(previous);

    // The slider moved: the field shows its decibels, every clip takes its gain.
    slider->setPosition(0.5);
    EXPECT_NEAR(QLocale().toDouble(field->text()), -6.0, 0.05);
    for (const auto &item : items)
        EXPECT_DOUBLE_EQ(item->audioVolume(), 0.5);
    EXPECT_TRUE(markedOnce());

    // Typed and confirmed with Return: applied once; leaving the field
    // afterwards without an edit applies nothing.
    field->setText(QString());
    QTest::keyClicks(field, QStringLiteral("-12"));
    QTest::keyClick(field, Qt::Key_Return);
    for (const auto &item : items)
        EXPECT_NEAR(item->audioVolume(), std::pow(10.0, -12.0 / 20), 1e-6);
    EXPECT_TRUE(markedOnce());
    // Sent straight to the field, so the test does not depend on a window having the focus. The
    // mark from Return was cleared by markedOnce, so a second application would show.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field, &focusOut);
    EXPECT_FALSE(document->isDocumentEdited());

    // Different volumes: the field is disabled, the slider is not.
    items[1]->setAudioVolume(0.25);
    inspector.setClipsArray(items);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(AttributesPaneTest, RefreshingSetsThePanelHeightAndMarksNothing)
{
    KeyboardAwarePanel *panel = inspector.window();
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    const auto items = clips(3);
    items[2]->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    // One clip, a mixed selection, then none. The empty one has to come last, because the checks
    // after the loop look at what it leaves on screen.
    for (const QList<std::shared_ptr<PlaylistItem>> &selection :
         {QList<std::shared_ptr<PlaylistItem>>{items[0]}, items, QList<std::shared_ptr<PlaylistItem>>{}}) {
        // Set back to 500 in every round, so each selection has to bring the height about anew
        // rather than find it left by the round before.
        panel->resize(panel->width(), 500);
        const QRect resized = serverGeometry(panel->winId());
        ASSERT_EQ(resized.height(), 500);
        inspector.setClipsArray(selection);
        // Read from the display (Qt's own geometry follows the server's
        // configure events, which a busy display sends late).
        const QRect refreshed = serverGeometry(panel->winId());
        EXPECT_EQ(refreshed.height(), AttributesClipInspectorViewController::kWindowHeight);
        EXPECT_EQ(refreshed.topLeft(), resized.topLeft());
        EXPECT_EQ(refreshed.width(), resized.width());
        EXPECT_FALSE(document->isDocumentEdited());
    }
    EXPECT_EQ(pane->selectionValidationLabel()->text(), QStringLiteral("No Selection"));
    // Asked relative to the panel: the content itself must be hidden, whatever the state of the
    // windows above it.
    EXPECT_FALSE(pane->contentView()->isVisibleTo(panel));
}

TEST_F(AttributesPaneTest, LogoListChangeRebuildsThePopUpOnce)
{
    inspector.setClipsArray(clips(1));
    // Repeated refreshes must not add further observers: with one more for each, the single
    // notification below would rebuild the list several times.
    for (int i = 0; i < 10; ++i)
        inspector.updateContents();
    QComboBox *logo = pane->logoOverlayPopUpButton();
    int rebuilds = 0;
    // Counts only removals that start at the first row and take at least two, as emptying the five
    // entries does with rows 0 to 4. Taking out a single entry at the top is not a rebuild.
    QObject::connect(logo->model(), &QAbstractItemModel::rowsRemoved, logo,
                     [&](const QModelIndex &, int first, int last) { rebuilds += first == 0 && last >= 1; });

    windowServices.logoFilenamesAnswer = {QStringLiteral("New.png")};
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("LogoFilenamesDidChange"));
    // Checked right after the post, without running the event loop, so the rebuild has to happen
    // within the notification itself.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(titles(logo), (QStringList{"None", "Default", "", "New.png"}));
    EXPECT_EQ(logo->currentText(), QStringLiteral("None")) << "the clip's choice is shown again";

    // A pane that has gone observes nothing.
    inspector.setPaneViewController(ClipInspectorWindowController::AttributesPane, nullptr);
    // Nothing is compared afterwards; the step is there to run whatever is still registered once
    // the pane has been taken from the inspector.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("LogoFilenamesDidChange"));
}

TEST_F(AttributesPaneTest, ScreenshotsWithOneClipAndWithAMixedSelection)
{
    const auto items = clips(2);
    items[0]->setLogoIsEnabled(true);
    // Together with the logo on the first clip, these make the two clips differ in every attribute
    // the pane shows as mixed here: logo, playback mode, volume and field order.
    items[1]->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
    items[1]->setAudioVolume(0.5);
    items[1]->setReverseFieldOrder(true);
    QWidget *panel = inspector.window();
    inspector.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    for (const auto &[selection, file] :
         {std::pair{QList<std::shared_ptr<PlaylistItem>>{items[0]}, "AttributesPane-one-clip.png"},
          std::pair{items, "AttributesPane-mixed.png"}}) {
        inspector.setClipsArray(selection);
        ASSERT_TRUE(drainPostedEvents()); // the pane's layout, before the picture is taken
        // The picture is only saved, not compared with another, so the test fails when it cannot
        // be written and not when the pane looks different.
        EXPECT_TRUE(panel->grab().toImage().save(artefactPath(QLatin1String(file)))) << file;
    }
}

TEST(KVRVolumeSlider, SpeaksDecibelsOverItsPosition)
{
    KVRVolumeSlider slider(Qt::Horizontal);
    slider.setRange(0.0, 2.0);
    const struct
    {
        // The slider's decibels are not the plain 20·log10 of its position: above zero they are
        // scaled by 0.25 and below by 0.5 before the conversion. So 6.0 lies at 10^0.075, about
        // 1.189, and -6.0 at 10^-0.15, about 0.708. At -99 the position is exactly 0, and lower
        // values read back as -99.
        double set;
        double position;
        double reads;
    } cases[] = {
        {6.0, std::pow(10.0, 0.075), 6.0},
        {0.5, std::pow(10.0, 0.5 * 0.25 / 20), 0.5},
        {0.0, 1.0, 0.0},
        {-6.0, std::pow(10.0, -6.0 * 0.5 / 20), -6.0},
        {-99.0, 0.0, -99.0},
        {-150.0, 0.0, -99.0},
    };
    for (const auto &c : cases) {
        slider.setDoubleValue(c.set);
        EXPECT_NEAR(slider.position(), c.position, 1e-9) << c.set;
        EXPECT_NEAR(slider.doubleValue(), c.reads, 1e-4) << c.set;
    }

    // A slider given no range of its own still goes above unity.
    KVRVolumeSlider plain;
    KVRVolumeSlider vertical(Qt::Vertical);
    // Covers both ways of making a slider without setRange: the range must already be 0 to 2, or
    // 6.0 at position 1.189 would not fit above unity.
    for (KVRVolumeSlider *made : {&plain, &vertical}) {
        EXPECT_EQ(made->minValue(), 0.0);
        EXPECT_EQ(made->maxValue(), 2.0);
        made->setDoubleValue(6.0);
        EXPECT_NEAR(made->position(), std::pow(10.0, 0.075), 1e-9);
        EXPECT_NEAR(made->doubleValue(), 6.0, 1e-4);
    }
}

TEST(AttributesClipInspectorViewController, DecibelsFromGain)
{
    const struct
    {
        // Here the conversion is the plain 20·log10, with a floor: a gain of 1e-6 would be -120 dB
        // and a gain of 0 has no logarithm, and both give -99.
        double gain;
        double decibels;
    } cases[] = {{1.0, 0.0}, {0.5, -6.0206}, {2.0, 6.0206}, {0.0, -99.0}, {1e-6, -99.0}};
    for (const auto &c : cases)
        EXPECT_NEAR(AttributesClipInspectorViewController::getDecibelValueFromValue(c.gain), c.decibels, 1e-4)
            << c.gain;
}
