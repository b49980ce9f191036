// The playlist window's keyboard map, its speed area (speed slider, jog and
// shuttle, read-out) and the jumps to five seconds before a clip's end.
#include "ui/PlaylistWindowController.h"

#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/AsRunLogService.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/AnimatedSliderAppDelegate.h"
#include "ui/FloatSlider.h"
#include "ui/MIDIAssignableButton.h"
#include "ui/RateSlider.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVariantAnimation>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QString kMovieSpeedKey = QStringLiteral("MovieSpeed");
const QString kShowJogShuttleKey = QStringLiteral("ShowJogShuttle");
constexpr float kNormalSpeedRawValue = RateSlider::kNormalSpeedMark;

// The speed slider's raw value is ln(rate x 10000), in single precision.
constexpr float kRateScale = 10000.0f;
// The speeds the slider spans: the speed steps reach 0.1 to 3.3.
constexpr float kSlowestRate = 0.1f;
constexpr float kFastestRate = 3.3f;
// The jog and shuttle slider: rates either way, back to 0 when let go.
constexpr double kShuttleRange = 3.3;
// How long the grab button stays highlighted after "g".
constexpr int kCaptureHighlightMs = 100;
constexpr int kSpeedViewAnimationMs = 250;

float rawValueForRate(float rate)
{
    return std::log(rate * kRateScale);
}

// The letter of a key pressed without Shift ("u" for Ctrl+U), or none: with
// Shift its characters would be a capital, which no rule names.
char letterOf(const QKeyEvent *event)
{
    const int key = event->key();
    // Ctrl and Alt are not looked at here, so keyDown has to test them itself before it acts on a
    // letter. Digits, arrows and other keys give 0, which matches no case there.
    if ((event->modifiers() & Qt::ShiftModifier) || key < Qt::Key_A || key > Qt::Key_Z)
        return 0;
    // Qt numbers Key_A to Key_Z without gaps, so U lies 20 past A and gives 'a' + 20, that is 'u'.
    return char('a' + (key - Qt::Key_A));
}

} // namespace

// --- Set-up ----------------------------------------------------------------------------------

void PlaylistWindowController::setUpSpeedArea()
{
    // The starting values go in before the signals are connected, so neither handler runs for
    // them; that is why speedValueChanged is called by hand below to fill the read-out. The
    // sliders must exist by now, so buildWindow has to run first.
    m_speedSlider->setRange(rawValueForRate(kSlowestRate), rawValueForRate(kFastestRate));
    m_speedSlider->setDoubleValue(kNormalSpeedRawValue);
    m_jogShuttleSlider->setRange(-kShuttleRange, kShuttleRange);
    m_jogShuttleSlider->setDoubleValue(0);
    connect(m_speedSlider, &FloatSlider::doubleValueChanged, this, [this] { speedValueChanged(m_speedSlider); });
    connect(m_jogShuttleSlider, &FloatSlider::doubleValueChanged, this,
            [this] { jogShuttleValueChanged(m_jogShuttleSlider); });
    // Let go, the shuttle springs back to standstill.
    connect(m_jogShuttleSlider, &QSlider::sliderReleased, this,
            [this] { m_joggleAnimatedSliderAppDelegate->animateToFloatValue(0.0f); });
    m_speedView->setFixedHeight(kSpeedViewHeight);
    speedValueChanged(this);
    // A window opened while the application shows the speed areas shows its
    // own at once.
    if (platform::Defaults::standard().boolForKey(kShowJogShuttleKey)) {
        // No animation here: the stored speed goes on the slider and the area stands at full
        // height from the start. The flag is set as showJogShuttle sets it, so a later call there
        // does not grow the area a second time.
        restoreMovieSpeedFromPreferences();
        m_speedAreaShown = true;
        m_speedView->show();
    }
}

// --- The key map --------------------------------------------------------------------------------

bool PlaylistWindowController::keyDown(QKeyEvent *event)
{
    // Returns true when the key is used up and false when this map has no use for it. The steps
    // run in a fixed order and the first match returns, so a letter without a rule falls through
    // to the last switch.
    DISPATCH_ASSERT_MAIN_QUEUE();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Qt reports the Command key as ControlModifier on macOS, and the Ctrl key elsewhere.
    const bool command = modifiers & Qt::ControlModifier;
    const bool option = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const char letter = letterOf(event);
    PlaybackController *player = videoPlayer();
    const auto document = playlistDocument();

    // 1. The lock works while locked.
    if (command && letter == 'u') {
        // setChecked does not emit clicked, the signal the lock button's slot is connected to, so
        // the slot is called by hand. The button is flipped first because a real click also
        // changes the state before clicked arrives.
        m_lockButton->setChecked(!m_lockButton->isChecked());
        lockUnlockButtonPushed();
        return true;
    }

    // 2. A locked player takes no other key.
    if (!shouldAllowPlaybackControls())
        return true;

    // 3. Option with a letter.
    if (option) {
        // Shift makes the letter 0, which ends in default, while Ctrl held as well makes no
        // difference here. A letter named below is used up even without a document or player to
        // act on.
        switch (letter) {
        case 'a':
            addClips(this);
            return true;
        case 'k':
            // Refused (dropped) while the output cannot key.
            if (m_alphaKeyButton->isEnabled() && player)
                player->setAlphaKeyState(!player->alphaKeyState());
            return true;
        case 'q':
            if (document)
                document->setCueMode(!document->cueMode());
            return true;
        case 'l':
            if (document)
                document->setLoop(!document->loop());
            return true;
        case 'c':
            if (document)
                document->setChain(!document->chain());
            return true;
        case 'o':
            addOfflineClip(this);
            return true;
        default:
            break;
        }
    }

    // 4. A letter alone.
    if (!command && !option && !shift) {
        switch (letter) {
        case 'k':
            pauseButtonPushed();
            return true;
        case 's':
            // Logged as the transport's Stop is, also when nothing then stops.
            if (AsRunLogService *asRunLog = AsRunLogService::shared(); asRunLog && document)
                asRunLog->writeStringToAsRunLog(QStringLiteral("MANUAL STOP"), document->displayName(), false, false);
            stopPlaybackButtonPushed();
            return true;
        case 'g':
            // setDown changes only the look and emits no clicked signal, so the grab itself is a
            // separate call.
            m_captureButton->setDown(true);
            captureCurrentFrame(this);
            // With this as the timer's context, the callback is dropped if the controller is
            // destroyed before the time is up.
            QTimer::singleShot(kCaptureHighlightMs, this, [this] { clearCaptureButton(); });
            return true;
        default:
            break;
        }
    }

    // 5. By key.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool right = event->key() == Qt::Key_Right;
        // The tests go from the most to the least specific combination. Were the Option test
        // first, it would also catch Option with Ctrl, and the jumps to a clip's end could not be
        // reached. Ctrl with Shift counts as Ctrl and steps the speed.
        if (option && command) {
            if (right) {
                goFiveSecondsBeforeEndOfCurrentClip();
                return true;
            }
            if (!m_isPlayerDelegate)
                return false;
            goFiveSecondsBeforeEndOfPreviousClip();
            return true;
        }
        if (option) {
            if (!m_isPlayerDelegate)
                return false;
            if (right)
                skipToNextButtonPushed();
            else
                skipToPreviousButtonPushed();
            return true;
        }
        if (shift && !command) {
            if (!m_isPlayerDelegate || !player)
                return false;
            player->setCurrentPositionInSeconds(player->currentPositionInSeconds() + (right ? 1.0 : -1.0));
            return true;
        }
        if (command) {
            stepSpeed(right);
            return true;
        }
        if (!m_isPlayerDelegate || !player || player->status() == KVREnginePlaybackStatusClosed)
            return false;
        if (right)
            player->stepForward();
        else
            player->stepBackward();
        return true;
    }
    case Qt::Key_Space: {
        // Space starts the selection, as a double click does, when there is no player to toggle or
        // when Option is held with a row selected. Option without a selection acts like plain
        // Space.
        if (!m_isPlayerDelegate || (option && selectedRow() >= 0) || !player) {
            doubleClick(m_window);
            return true;
        }
        const KVREnginePlaybackStatus status = player->status();
        const bool paused = status == KVREnginePlaybackStatusPaused || status == KVREnginePlaybackStatusHoldFirstFrame;
        // In cue mode an idle player cues the selected clip instead of playing it. Otherwise a
        // player with no clip, or one holding its last frame, has nothing to resume and so starts
        // anew. In any other state nothing happens, but the key is still used up.
        if (document && document->cueMode()) {
            if (status == KVREnginePlaybackStatusPlaying)
                player->pause();
            else if (paused)
                player->resume();
            else
                cueSelectedClip(this);
        } else if (!m_currentlyPlayingClip || status == KVREnginePlaybackStatusHoldLastFrame) {
            doubleClick(m_window);
        } else if (status == KVREnginePlaybackStatusPlaying) {
            player->pause();
        } else if (paused) {
            player->resume();
        }
        return true;
    }
    case Qt::Key_Escape:
        m_tableView->clearSelection();
        return true;
    default:
        return false;
    }
}

// True leaves the key to the widget instead of the key map. Modifiers are not tested, so
// Shift+Down, which extends the selection, stays with the table too, while Space and Left or Right
// do not.
bool PlaylistWindowController::widgetKeepsKey(const QWidget *widget, const QKeyEvent *event) const
{
    // The table moves its selection and deletes its rows itself, also
    // while the player is locked.
    if (widget != m_tableView)
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return true;
    default:
        return false;
    }
}

// --- Five seconds before the end ---------------------------------------------------------------

namespace {

// Plays the item five seconds before its end (from its start when shorter).
void playFiveSecondsBeforeEnd(PlaybackController &player, PlaylistDocument &document,
                              const std::shared_ptr<PlaylistItem> &item)
{
    // A clip of 12 seconds starts at 7; one of 3 seconds would give -2, which the lower bound
    // turns into 0.
    player.playItem(item, std::max(0.0, item->durationInSeconds() - 5.0), document.cueMode(),
                    document.shouldHoldLastFrameForItem(item));
}

} // namespace

// The starting point is the playing item, else the selected row, else the first valid item; the
// clip played is the one before it. Without such a clip, playback is left as it is.
void PlaylistWindowController::goFiveSecondsBeforeEndOfPreviousClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    PlaybackController *player = videoPlayer();
    if (!document || !player || document->playlistItemsCount() == 0)
        return;
    std::shared_ptr<PlaylistItem> reference = player->currentlyPlayingItem();
    if (!reference) {
        const int64_t row = selectedRow();
        reference = row >= 0 ? document->playlistItemAtIndex(row) : document->firstValidItem();
    }
    if (!reference)
        return;
    const std::shared_ptr<PlaylistItem> target = document->forcedPreviousValidItemBeforeItem(reference);
    if (target)
        playFiveSecondsBeforeEnd(*player, *document, target);
}

void PlaylistWindowController::goFiveSecondsBeforeEndOfCurrentClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocument();
    PlaybackController *player = videoPlayer();
    if (!document || !player || document->playlistItemsCount() == 0)
        return;
    std::shared_ptr<PlaylistItem> target;
    if (const std::shared_ptr<PlaylistItem> current = player->currentlyPlayingItem()) {
        // With less than five seconds left the jump goes to the next clip, so repeated presses
        // walk through the playlist. In a clip of 60 seconds, a press at 20 plays from 55; another
        // at 56 finds 4 seconds left and moves on.
        target = current->durationInSeconds() - player->currentPositionInSeconds() < 5.0
                     ? document->forcedNextValidItemAfterItem(current)
                     : current;
    } else {
        // With nothing playing, the selected or first valid clip is itself the target, not its
        // neighbour as in the jump to the previous clip.
        const int64_t row = selectedRow();
        target = row >= 0 ? document->playlistItemAtIndex(row) : document->firstValidItem();
    }
    if (target)
        playFiveSecondsBeforeEnd(*player, *document, target);
}

// --- Speed -----------------------------------------------------------------------------------------

float PlaylistWindowController::steppedSpeed(float rate, bool up)
{
    // The rate is brought to a whole tenth before the step, so uneven speeds from the slider fall
    // into line: 1.04 going up becomes 1.0 and then 1.1.
    float tenth = std::round(rate * 10.0f) / 10.0f; // halves away from zero
    // The limit is applied before the step, which keeps the result within the slider's span: 3.3
    // going up is cut to 3.2 and comes out as 3.3 again, and 0.1 going down stays at 0.1 likewise.
    if (up && tenth > 3.2f)
        tenth = 3.2f;
    if (!up && tenth < 0.2f)
        tenth = 0.2f;
    return up ? tenth + 0.1f : tenth - 0.1f;
}

void PlaylistWindowController::stepSpeed(bool up)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const float rate = steppedSpeed(m_speedSlider->floatValue(), up);
    const QSignalBlocker quiet(m_speedSlider); // the read-out shows the step's rate itself
    m_speedSlider->setDoubleValue(rawValueForRate(rate));
    m_speedField->setText(QString::asprintf("Speed: %0.02f", double(rate)));
    if (PlaybackController *player = videoPlayer())
        player->setMovieRate(rate);
}

void PlaylistWindowController::speedValueChanged(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_speedField->setText(QString::asprintf("Speed: %0.02f", double(m_speedSlider->floatValue())));
}

void PlaylistWindowController::updateSpeedSliderInterface()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QSignalBlocker quiet(m_speedSlider);
    // The slider is written in raw values but floatValue reads back a rate, so the rate has to be
    // converted before it is set again. Signals are blocked, hence the explicit refresh of the
    // read-out.
    m_speedSlider->setDoubleValue(rawValueForRate(m_speedSlider->floatValue()));
    speedValueChanged(this);
}

void PlaylistWindowController::jogShuttleValueChanged(const void *)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    if (m_isPlayerDelegate && player && player->status() == KVREnginePlaybackStatusPlaying) {
        const float shuttle = m_jogShuttleSlider->floatValue();
        // At 0 the player gets the speed slider's rate, not standstill: with the slider at 1.2, a
        // shuttle drawn to -1.5 plays backward at 1.5, and once it is back at 0 playback goes on
        // at 1.2.
        player->setMovieRate(shuttle != 0.0f ? shuttle : m_speedSlider->floatValue());
    }
    m_jogShuttleSlider->update();
}

void PlaylistWindowController::restoreMovieSpeedFromPreferences()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const float stored = float(platform::Defaults::standard().doubleForKey(kMovieSpeedKey));
    const QSignalBlocker quiet(m_speedSlider);
    // No stored speed (or none usable): normal speed.
    const float raw = stored > 0.0f ? rawValueForRate(stored) : kNormalSpeedRawValue;
    m_speedSlider->setDoubleValue(raw);
    // The slider is asked for its rate, since that is what will be used. Anything strictly between
    // 0.8 and 1.3 snaps to the normal mark, so a stored 1.2 comes back as normal speed while 0.5
    // is kept.
    const float rate = m_speedSlider->floatValue();
    if (rate > 0.8f && rate < 1.3f)
        m_speedSlider->setDoubleValue(kNormalSpeedRawValue);
    speedValueChanged(this);
}

void PlaylistWindowController::setReturningStandardMovieRateToFalse()
{
    speedValueChanged(this);
}

void PlaylistWindowController::setReturningJoggleToZeroToFalse() {}
void PlaylistWindowController::userStartedDraggingSlider(const void *) {}
void PlaylistWindowController::userStoppedDraggingSlider(const void *) {}

// --- Showing and hiding the speed area ----------------------------------------------------------

QAbstractAnimation *PlaylistWindowController::speedViewAnimation() const
{
    // The animation deletes itself when it stops, so the pointer is good only while it runs.
    return m_speedViewAnimation.data();
}

namespace {

// Grows or shrinks the speed area; the table above gives or takes its
// height through the window's layout.
QAbstractAnimation *animateSpeedView(QWidget *speedView, bool show, QObject *parent)
{
    auto *animation = new QVariantAnimation(parent);
    animation->setDuration(kSpeedViewAnimationMs);
    animation->setStartValue(show ? 0 : PlaylistWindowController::kSpeedViewHeight);
    animation->setEndValue(show ? PlaylistWindowController::kSpeedViewHeight : 0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, speedView,
                     [speedView](const QVariant &height) { speedView->setFixedHeight(height.toInt()); });
    if (show) {
        // The height must be 0 before show, or the area would flash at full height before the
        // first animation step.
        speedView->setFixedHeight(0);
        speedView->show();
    } else {
        // Qt emits finished when an animation reaches its end, not when stop cuts it short, so an
        // interrupted hide does not hide the area under a new show. The full height is put back
        // for a later show without animation.
        QObject::connect(animation, &QAbstractAnimation::finished, speedView, [speedView] {
            speedView->hide();
            speedView->setFixedHeight(PlaylistWindowController::kSpeedViewHeight);
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

} // namespace

void PlaylistWindowController::showJogShuttle()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The speed is restored and handed to a playing player on every call, even when the area is
    // already open; only the animation is skipped then.
    restoreMovieSpeedFromPreferences();
    PlaybackController *player = videoPlayer();
    if (m_isPlayerDelegate && player && player->status() == KVREnginePlaybackStatusPlaying)
        player->setMovieRate(m_speedSlider->floatValue());
    if (m_speedAreaShown)
        return;
    m_speedAreaShown = true;
    // A hide still under way would go on shrinking the same widget, so it is stopped before the
    // new animation starts.
    if (m_speedViewAnimation)
        m_speedViewAnimation->stop();
    m_speedViewAnimation = animateSpeedView(m_speedView, true, this);
}

void PlaylistWindowController::hideJogShuttle()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    if (m_isPlayerDelegate && player) {
        if (player->status() == KVREnginePlaybackStatusPlaying) {
            // Playback returns to normal speed, and slider and read-out follow without a signal.
            // The stored speed is not written, so the next showJogShuttle brings it back.
            player->setMovieRate(1.0);
            const QSignalBlocker quiet(m_speedSlider);
            m_speedSlider->setDoubleValue(kNormalSpeedRawValue);
            speedValueChanged(this);
        } else {
            player->setMovieRate(0.0);
        }
    }
    if (!m_speedAreaShown)
        return;
    m_speedAreaShown = false;
    if (m_speedViewAnimation)
        m_speedViewAnimation->stop();
    m_speedViewAnimation = animateSpeedView(m_speedView, false, this);
}
