#pragma once

#include "KVRIOLib/Utilities/AttributedString.h"
#include "KVRIOLib/Utilities/Color.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>

namespace tools {

// One line of the schedule as the editor holds it: a playlist file, either
// timed (a start of its own) or following the entry before it, with what
// the editor last computed of it (duration, start, the gap or overlap with
// the entry before, the state of its files).
//
// Threads: an entry has no lock of its own. While it is in the editor's
// list, the list's lock guards it (ScheduleWindowController::
// playlistInfoArrayLock); otherwise it belongs to whoever made it.
class PlaylistInfo
{
public:
    // What the last refresh found (status()).
    enum Status : int32_t {
        StatusOK = 0,              // the playlist file is there, no clip missing
        StatusMissingPlaylist = 1, // the playlist file is missing
        StatusMissingClip = 2,     // at least one clip is missing
        StatusClipCut = 3,         // a clip is cut (nothing assigns it yet)
    };

    // Keys of settingsDictionary(), with their value types.
    static inline const QString kURLKey = QStringLiteral("URL");                       // QString, the path
    static inline const QString kDurationKey = QStringLiteral("Duration");             // double, seconds
    static inline const QString kStartDateTimeKey = QStringLiteral("Start Date Time"); // QDateTime
    static inline const QString kOffsetKey = QStringLiteral("Offset");                 // double, seconds
    static inline const QString kLoopKey = QStringLiteral("Loop");                     // bool
    static inline const QString kTimedKey = QStringLiteral("Timed");                   // bool

    // An empty entry: no URL and no start, duration and offset 0, neither
    // timed nor looping, status 0, black text.
    PlaylistInfo();
    // An entry read from one line of the file (without its terminator);
    // the caller checks wrong() afterwards.
    explicit PlaylistInfo(const QString &line);
    // An entry read from a settings dictionary (readSettingsFromDictionary).
    explicit PlaylistInfo(const QVariantMap &settings);

    // A copy is a new entry with the same URL, duration, start, offset, text
    // colour, loop, timed and status; it is never wrong and does not know
    // whether the entry before it loops.
    PlaylistInfo(const PlaylistInfo &other);
    PlaylistInfo &operator=(const PlaylistInfo &other);

    // Reads one line: fewer than four fields make the entry wrong and set
    // nothing else. Otherwise the path, the loop flag and whether it is
    // timed; a timed line whose date or time cannot be read makes the entry
    // wrong and leaves its start as it was.
    void readSettingsFromString(const QString &line);

    // The six keys above. A missing start is an invalid QDateTime.
    QVariantMap settingsDictionary() const;
    // Reads back the keys settingsDictionary writes. A key that is absent,
    // or whose value has another type, leaves its member unchanged.
    void readSettingsFromDictionary(const QVariantMap &settings);

    QUrl url() const { return m_url; }
    void setURL(const QUrl &url) { m_url = url; }
    // Seconds, as the editor last computed it; 0 until then.
    double duration() const { return m_duration; }
    void setDuration(double duration) { m_duration = duration; }
    // A timed entry's own start, or a following entry's computed one.
    QDateTime startDateTime() const { return m_startDateTime; }
    void setStartDateTime(const QDateTime &startDateTime) { m_startDateTime = startDateTime; }
    // Whole seconds: the end of the entry before minus this one's start
    // (positive overlaps, negative is a gap).
    double offset() const { return m_offset; }
    void setOffset(double offset) { m_offset = offset; }
    Color textColor() const { return m_textColor; }
    void setTextColor(const Color &color) { m_textColor = color; }
    // The playlist loops until the next timed entry.
    bool loop() const { return m_loop; }
    void setLoop(bool loop) { m_loop = loop; }
    bool timed() const { return m_timed; }
    void setTimed(bool timed) { m_timed = timed; }
    int32_t status() const { return m_status; }
    void setStatus(int32_t status) { m_status = status; }
    bool previousLooped() const { return m_previousLooped; }
    void setPreviousLooped(bool previousLooped) { m_previousLooped = previousLooped; }
    // The entry was read from a line that is not valid.
    bool wrong() const { return m_wrong; }

    // startDateTime() plus duration() seconds.
    QDateTime endDateTime() const;

    // The resource name of a status's icon: "playlistOK", "missingPlaylist",
    // "missingClip", "clipCut", or "empty" for any other value.
    static QString statusIconName(int32_t status);
    // A new image of statusIconName(status()).
    QImage statusIcon() const;

    // duration() as "HH:MM:SS" (CTimeFormatter::stringForObjectValue).
    QString durationString() const;
    // An overlap of more than 0.9 s: black "-" and its hours form; a gap of
    // more than 0.9 s after an entry that does not loop: red "+" and the
    // same form; otherwise light gray "HH:MM:SS" of the offset.
    AttributedString offsetString() const;

    // The file's name as the file system shows it; empty without a URL.
    QString filename() const;
    // filename() in the colour of the file's label (gFinderLabelColorsArray
    // at finderLabel()); that colour also becomes textColor().
    AttributedString attributedFilename();
    // The file's label index, 0 to 7: 0 without a path or without a colour
    // tag.
    int32_t finderLabel() const;

    // The file URL of the path, with symbolic links in it resolved; the
    // path's own URL when it cannot be resolved.
    static QUrl urlWithPathWhileResolvingAlias(const QString &path);

private:
    QUrl m_url;
    double m_duration = 0;
    QDateTime m_startDateTime;
    double m_offset = 0;
    Color m_textColor;
    bool m_loop = false;
    bool m_timed = false;
    bool m_wrong = false;
    int32_t m_status = StatusOK;
    bool m_previousLooped = false;
};

} // namespace tools
