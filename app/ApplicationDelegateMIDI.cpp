// MIDI of ApplicationDelegate (see ApplicationDelegate.h): enabling, the
// choice of source and destination, learning, the routing of received notes
// to the playlist windows and the global controls, and sending.
#include "app/ApplicationDelegate.h"

#include "app/KVRMIDIController.h"
#include "app/PreferencesWindowController.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "platform/Document.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistWindowControllerInterface.h"

namespace {

const QString kSourceNameKey = QStringLiteral("MIDISourceName");
const QString kDestinationNameKey = QStringLiteral("MIDIDestinationName");
const QString kAllDocumentsKey = QStringLiteral("sendMIDIEventsToAllOpenDocuments");
const QString kSourcePortName = QStringLiteral("Source");
const QString kDestinationPortName = QStringLiteral("Destination");

constexpr int32_t kAnyPart = -1;

struct GlobalControl
{
    const char *channelKey;
    const char *noteKey;
    int32_t controlIndex;
    int32_t controlPartIndex; // kAnyPart: every part of the control
    // One of the three actions.
    void (PlaylistWindowControllerInterface::*transport)();
    bool (PlaylistDocument::*documentValue)() const;
    void (PlaylistDocument::*setDocumentValue)(bool);
};

// In the order a received note is compared with them: the first whose
// channel and note both match acts.
const GlobalControl kGlobalControls[] = {
    {"MIDIChannelStopButton", "MIDINoteStopButton", 1, 0,
     &PlaylistWindowControllerInterface::stopPlaybackButtonPushed, nullptr, nullptr},
    {"MIDIChannelPauseButton", "MIDINotePauseButton", 1, 2, &PlaylistWindowControllerInterface::pauseButtonPushed,
     nullptr, nullptr},
    {"MIDIChannelPlayButton", "MIDINotePlayButton", 1, 1, &PlaylistWindowControllerInterface::playButtonPushed,
     nullptr, nullptr},
    {"MIDIChannelSkipToNextButton", "MIDINoteSkipToNextButton", 1, 3,
     &PlaylistWindowControllerInterface::skipToNextButtonPushed, nullptr, nullptr},
    {"MIDIChannelSkipToPreviousButton", "MIDINoteSkipToPreviousButton", 1, 4,
     &PlaylistWindowControllerInterface::skipToPreviousButtonPushed, nullptr, nullptr},
    {"MIDIChannelLoopButton", "MIDINoteLoopButton", 2, kAnyPart, nullptr, &PlaylistDocument::loop,
     &PlaylistDocument::setLoop},
    {"MIDIChannelChainButton", "MIDINoteChainButton", 3, kAnyPart, nullptr, &PlaylistDocument::chain,
     &PlaylistDocument::setChain},
    {"MIDIChannelCueButton", "MIDINoteCueButton", 4, kAnyPart, nullptr, &PlaylistDocument::cueMode,
     &PlaylistDocument::setCueMode},
    // The alpha key: no window or document action.
    {"MIDIChannelAlphaKeyButton", "MIDINoteAlphaKeyButton", 5, kAnyPart, nullptr, nullptr, nullptr},
};

} // namespace

void ApplicationDelegate::setMIDIEnabled(bool enabled)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!enabled) {
        if (!m_midiController)
            return;
        // The client takes its ports with it: the connections held here are
        // dead and are made again at the next selection.
        m_midiSourceConnection.reset();
        m_midiDestinationConnection.reset();
        m_midiController.reset();
        return;
    }
    if (m_midiController)
        return;
    // A failure is logged by the controller; the selections below then find
    // no controller and do nothing.
    m_midiController = KVRMIDIController::initWithClientName(kApplicationDisplayName, this);
    midiDeviceListDidChange();
    platform::Defaults &defaults = platform::Defaults::standard();
    selectMIDISourceWithName(defaults.stringForKey(kSourceNameKey));
    selectMIDIDestinationWithName(defaults.stringForKey(kDestinationNameKey));
}

void ApplicationDelegate::selectMIDISourceWithName(const QString &name)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Closed even when the new name matches nothing: the operator asked to
    // leave the old source.
    if (m_midiController && m_midiSourceConnection)
        m_midiController->closeConnection(m_midiSourceConnection);
    m_midiSourceConnection.reset();
    if (m_midiController)
        m_midiSourceConnection = m_midiController->connectionToSourceWithName(name, kSourcePortName);
}

void ApplicationDelegate::selectMIDIDestinationWithName(const QString &name)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_midiController && m_midiDestinationConnection)
        m_midiController->closeConnection(m_midiDestinationConnection);
    m_midiDestinationConnection.reset();
    if (m_midiController)
        m_midiDestinationConnection = m_midiController->connectionToDestinationWithName(name, kDestinationPortName);
}

void ApplicationDelegate::midiDeviceListDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_preferencesWindowController)
        m_preferencesWindowController->updateMIDIDevicePopUpButtons();
}

void ApplicationDelegate::startLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_midiLearningWindowController = window;
}

void ApplicationDelegate::stopLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (window == m_midiLearningWindowController)
        m_midiLearningWindowController = nullptr;
}

std::shared_ptr<PlaylistWindowControllerInterface> ApplicationDelegate::openMIDILearningWindow()
{
    if (!m_midiLearningWindowController || !m_vanteloDocumentController)
        return nullptr;
    // The pointer is not owned: it is used only while its window is still
    // one of an open document's, so a window gone without ending its
    // learning is forgotten rather than called.
    for (const auto &document : m_vanteloDocumentController->documents()) {
        for (const auto &controller : document->windowControllers()) {
            if (controller.get() == m_midiLearningWindowController)
                return std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(controller);
        }
    }
    m_midiLearningWindowController = nullptr;
    return nullptr;
}

void ApplicationDelegate::receivedMIDINote(const KVRMIDINote &note)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::Defaults &defaults = platform::Defaults::standard();
    const bool allDocuments = defaults.boolForKey(kAllDocumentsKey);
    const int32_t channel = note.channel();
    const int32_t key = note.note();

    if (const auto learning = openMIDILearningWindow()) {
        learning->receivedMIDINote(key, channel);
        return;
    }

    // A clip whose trigger this is.
    if (allDocuments) {
        for (const auto &window : allWindowControllers()) {
            if (window->receivedMIDINote(key, channel))
                return;
        }
    } else if (const auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController())) {
        if (front->receivedMIDINote(key, channel))
            return;
    }

    // The global controls.
    const GlobalControl *control = nullptr;
    for (const GlobalControl &entry : kGlobalControls) {
        const qint64 storedChannel = defaults.integerForKey(QLatin1String(entry.channelKey));
        const qint64 storedNote = defaults.integerForKey(QLatin1String(entry.noteKey));
        // Nothing learned reads 0 and 0: a stray note 0 on channel 0 must not
        // stop or change what is on air.
        if (storedChannel == 0 && storedNote == 0)
            continue;
        if (storedChannel == channel && storedNote == key) {
            control = &entry;
            break;
        }
    }
    if (!control)
        return;

    if (!control->transport && !control->setDocumentValue) {
        // The alpha key of the first player, whatever the all-documents setting.
        if (PlaybackController *player = videoPlayer())
            player->setAlphaKeyState(!player->alphaKeyState());
        return;
    }

    QList<std::shared_ptr<PlaylistDocument>> documents;
    if (allDocuments) {
        if (m_vanteloDocumentController) {
            for (const auto &document : m_vanteloDocumentController->documents()) {
                if (auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(document))
                    documents.append(std::move(playlist));
            }
        }
    } else if (const auto front = frontWindowController()) {
        if (auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(front->document()))
            documents.append(std::move(playlist));
    }

    if (control->transport) {
        QList<std::shared_ptr<PlaylistWindowControllerInterface>> windows;
        if (allDocuments) {
            for (const auto &document : std::as_const(documents)) {
                if (auto window = document->playlistWindowController())
                    windows.append(std::move(window));
            }
        } else if (auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController())) {
            windows.append(std::move(front));
        }
        for (const auto &window : std::as_const(windows))
            (window.get()->*control->transport)();
        return;
    }
    // Each document inverts its own value: documents that differed still do.
    for (const auto &document : std::as_const(documents))
        ((*document).*control->setDocumentValue)(!((*document).*control->documentValue)());
}

void ApplicationDelegate::setMIDINote(int32_t note, int32_t channel, int32_t controlIndex, int32_t controlPartIndex)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    for (const GlobalControl &entry : kGlobalControls) {
        if (entry.controlIndex != controlIndex)
            continue;
        if (entry.controlPartIndex != kAnyPart && entry.controlPartIndex != controlPartIndex)
            continue;
        platform::Defaults &defaults = platform::Defaults::standard();
        defaults.setValue(QLatin1String(entry.channelKey), channel);
        defaults.setValue(QLatin1String(entry.noteKey), note);
        return;
    }
}

void ApplicationDelegate::sendMIDINote(int32_t note, int32_t channel)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_midiController)
        return;
    m_midiController->sendNoteToAllConnectedDestinations(KVRMIDINote::initWithChannel(channel, note, 0));
}

void ApplicationDelegate::closeMIDIConnections()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_midiController) {
        m_midiController->closeConnection(m_midiSourceConnection);
        m_midiController->closeConnection(m_midiDestinationConnection);
    }
    m_midiSourceConnection.reset();
    m_midiDestinationConnection.reset();
    m_midiController.reset();
    m_midiLearningWindowController = nullptr;
}
