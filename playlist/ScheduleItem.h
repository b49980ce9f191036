#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

class PlaylistDocument;

// One line of the schedule file: a playlist to play, either at a fixed local
// date and time (a timed line) or when the line before it ends (an untimed
// line).
//
// A line is made by parsing its text and is never refused: a line that
// cannot be played (too few fields, a playlist that is missing or shorter
// than 30 seconds, a start that cannot be read) is invalid, says why in its
// tool-tip, and is skipped by the scheduler.
//
//     2026-12-12<TAB>10:00:00<TAB>/Playlists/Morning.xpls<TAB>0
//     <TAB><TAB>/Playlists/Filler.xpls<TAB>1
//
// Threads: a line is parsed on the schedule's loading queue (which asks the
// scheduler's playlist-duration cache); afterwards it belongs to the main
// thread, where the scheduler sets isOpen, isPlaying and playlistDocument and
// the schedule window reads the display operations.
class ScheduleItem
{
public:
    // A playlist shorter than this cannot be scheduled (seconds).
    static constexpr double kMinimumPlaylistDurationInSeconds = 30;

    static inline const QString kTooShortToolTip = QStringLiteral("Playlist is too short (< 30 seconds)");
    static inline const QString kMissingClipsToolTip = QStringLiteral("Playlist contains missing clips");
    static inline const QString kMissingPlaylistToolTip = QStringLiteral("Playlist doesn't exist");
    static inline const QString kInvalidStartToolTip = QStringLiteral("Start date or time cannot be read");

    // Parses one line of the file (without its terminator); indexInSchedule
    // is its zero-based line number. Never fails.
    ScheduleItem(const QString &line, int32_t indexInSchedule);

    // The playlist file's name without its extension.
    QString displayName() const { return m_displayName; }
    QString playlistPath() const { return m_playlistPath; }
    // A new path reads the new file's label.
    void setPlaylistPath(const QString &path);
    // The playlist file's colour label number (platform/FileLabels), read
    // with the file when the line is parsed: the window paints from it and
    // never waits on the disk.
    int32_t finderLabelIndex() const { return m_finderLabelIndex; }
    // Why the line is invalid, or a warning; empty when neither.
    QString errorToolTip() const { return m_errorToolTip; }
    void setErrorToolTip(const QString &toolTip) { m_errorToolTip = toolTip; }
    // The start of a timed line (local time); invalid for an untimed line.
    QDateTime startDateTime() const { return m_startDateTime; }
    void setStartDateTime(const QDateTime &date) { m_startDateTime = date; }
    bool isTimed() const { return m_startDateTime.isValid(); }
    bool containsLoopingClip() const { return m_containsLoopingClip; }
    void setContainsLoopingClip(bool contains) { m_containsLoopingClip = contains; }
    bool shouldLoop() const { return m_shouldLoop; }
    void setShouldLoop(bool loop) { m_shouldLoop = loop; }
    // The line plays without end (its playlist loops or holds a looping clip).
    bool playsWithoutEnd() const { return m_shouldLoop || m_containsLoopingClip; }
    bool isValid() const { return m_isValid; }
    void setIsValid(bool valid) { m_isValid = valid; }
    // A playlist document is open for the line (the scheduler sets it).
    bool isOpen() const { return m_isOpen; }
    void setIsOpen(bool open) { m_isOpen = open; }
    // The line was found playing when the schedule started.
    bool isPlaying() const { return m_isPlaying; }
    void setIsPlaying(bool playing) { m_isPlaying = playing; }
    // The whole playlist's duration in seconds.
    double durationInSeconds() const { return m_durationInSeconds; }
    void setDurationInSeconds(double seconds) { m_durationInSeconds = seconds; }
    int32_t indexInSchedule() const { return m_indexInSchedule; }
    void setIndexInSchedule(int32_t index);
    // indexInSchedule + 1, for display.
    int32_t oneBaseIndexInSchedule() const { return m_oneBasedIndexInSchedule; }
    // Items of the playlist whose media file is missing.
    int32_t missingClipsCount() const { return m_missingClipsCount; }
    void setMissingClipsCount(int32_t count) { m_missingClipsCount = count; }
    // The document opened for the line; null when none.
    std::shared_ptr<PlaylistDocument> playlistDocument() const { return m_playlistDocument; }
    void setPlaylistDocument(const std::shared_ptr<PlaylistDocument> &document) { m_playlistDocument = document; }

    // Whether the scheduler's current line comes after this one (false when
    // there is no scheduler or no current line). Main thread.
    bool isElapsed() const;

    // --- Display (main thread) ---------------------------------------------

    // "NewCheckmark" (valid), "SmallCaution" (valid with missing clips) or
    // "NewCross" (invalid), at half opacity for an elapsed line.
    QImage statusImage() const;
    // The playlist file's label colour, darkened, when the user default
    // "fileNameColorDisplay" is on and the file has one; otherwise gray for
    // an elapsed line and black for the others. From the label as parsed.
    QColor textColor() const;
    // The image of the playlist file's label as parsed; null without one.
    QImage finderLabelImage() const;
    // "<name> (non-timed)" or "<name> (<start date and time>)"; the
    // technical log uses it.
    QString description() const;

private:
    void parse(const QString &line);

    QString m_displayName;
    QString m_playlistPath;
    QString m_errorToolTip;
    QDateTime m_startDateTime;
    bool m_containsLoopingClip = false;
    bool m_shouldLoop = false;
    bool m_isValid = false;
    bool m_isOpen = false;
    bool m_isPlaying = false;
    double m_durationInSeconds = 0;
    int32_t m_indexInSchedule = 0;
    int32_t m_oneBasedIndexInSchedule = 1;
    int32_t m_missingClipsCount = 0;
    int32_t m_finderLabelIndex = 0;
    std::shared_ptr<PlaylistDocument> m_playlistDocument;
};
