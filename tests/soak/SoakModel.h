#pragma once

// What an operator's playlist must put on air, frame by frame, written from
// the rules of the playlist and the transport alone (no product code): the
// items with their in and out points, the document's chain and loop, and
// the operator's actions. The output is fed in one frame at a time; the
// model says whether that frame may follow, and why not when it may not.
//
// An action takes effect within a few frames (those already queued for the
// output still go out): until the frame it asks for shows, the frames of
// the state before it may go on, or the picture on air may hold; never
// anything else. A pause takes effect when the picture repeats (unless the
// item's next frame follows within the action's allowance: that repeat was
// a frame late from its reader, and the pause is still to come); a resume
// when the frame after the held one shows.
//
// A held picture is silent; a frame that plays carries its sound. So the
// sound tells a frame shown twice by the rate conversion of a 25 fps clip
// from a held one, and the frames of a sound file (black, its samples
// counting up) from black. A still's frames cannot be told from a hold.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace soak {

// One picture of the output as its codes read back (clip 0 black).
struct Picture
{
    int clip = 0; // of the top field
    int top = -1;
    int bottom = -1;
    int bottomClip = 0;
    bool operator==(const Picture &) const = default;
};

inline std::string describe(const Picture &p)
{
    if (p == Picture{})
        return "black";
    if (p.clip < 0)
        return "another picture";
    const std::string bottom = p.bottomClip == p.clip ? (p.bottom == p.top ? std::string() : "/" + std::to_string(p.bottom))
        : p.bottomClip == 0                          ? "/black"
                                                     : "/clip " + std::to_string(p.bottomClip) + " " + std::to_string(p.bottom);
    return "clip " + std::to_string(p.clip) + " frame " + std::to_string(p.top) + bottom;
}

// The output's frame duration, in 1/30000 s.
constexpr int64_t kOutputFrame = 1001;
constexpr int64_t kTimeScale = 30000;
constexpr int64_t kSampleRate = 48000;

enum class Media { Movie, Still, Sound };

// A clip of the fixtures: its number, length in frames (a still: frames of
// the item's duration; a sound file: samples), whether each field carries
// its own number (top 2k, bottom 2k + 1 on frame k) and its frame duration
// in 1/30000 s.
struct Clip
{
    const char *file;
    int number;
    int frames;
    bool fields;
    int64_t frameDuration = kOutputFrame;
    Media media = Media::Movie;
};

// The clip frames a movie of another rate shows on the output's frames,
// from `in` to `out`: each frame pulled adds (output duration − its own
// duration) to a shift that starts at 0 with the item; a shift of a whole
// clip frame drops the next frame (and one more while a whole frame is
// left), a shift of minus a whole output frame shows the frame once more,
// the repeat adding an output duration back, until the shift is above
// minus one output frame.
inline std::vector<int> rateConverted(int in, int out, int64_t duration)
{
    std::vector<int> shown;
    int64_t shift = 0;
    bool drop = false;
    bool repeat = false;
    int repeated = -1;
    int next = in;
    while (true) {
        if (drop) {
            if (next < out) {
                ++next;
                shift -= duration;
                drop = false;
                if (shift >= duration && next < out) {
                    ++next;
                    shift -= duration;
                }
            }
        } else if (repeat) {
            shift += kOutputFrame;
            repeat = shift <= -kOutputFrame;
            shown.push_back(repeated);
            continue;
        }
        if (next >= out)
            break;
        const int frame = next++;
        if (duration != kOutputFrame) {
            shift += kOutputFrame - duration;
            if (shift >= duration) {
                drop = true;
            } else if (shift <= -kOutputFrame) {
                repeat = true;
                repeated = frame;
            }
        }
        shown.push_back(frame);
    }
    return shown;
}

struct Item
{
    const Clip *clip;
    int in = 0;  // first frame played (a sound file: first sample)
    int out = 0; // one past the last frame played (a still: frames of its duration)
    bool logo = false;
    // What happens at its end: 0 the document's chain and loop, 1 stop,
    // 2 hold its last frame, 3 go on with the next item, 4 loop.
    int mode = 0;
    std::vector<int> shown = {}; // a movie's or still's clip frame per output frame

    void prepare()
    {
        if (clip->media == Media::Still)
            shown.assign(std::size_t(out), 0);
        else if (clip->media == Media::Movie)
            shown = rateConverted(in, out, clip->frameDuration);
    }

    Picture pictureOf(int frame) const
    {
        return clip->fields ? Picture{clip->number, 2 * frame, 2 * frame + 1, clip->number}
                            : Picture{clip->number, frame, frame, clip->number};
    }
    // The picture of the item's output frame `step` (from 0).
    Picture pictureAt(int step) const
    {
        return clip->media == Media::Sound ? Picture{} : pictureOf(shown.at(std::size_t(step)));
    }
    // Whether the item has an output frame `step`, `before` samples into it.
    bool hasStep(int step, int64_t before) const
    {
        return clip->media == Media::Sound ? in + before < clip->frames : step < int(shown.size());
    }
    // The item's output frames, as far as they are known.
    int length(int64_t before, int step) const
    {
        if (clip->media != Media::Sound)
            return int(shown.size());
        return step + int((clip->frames - in - before + 1600) / 1601);
    }
    // The level in the middle of the item's output frame `step`, which
    // starts `before` samples into the item and has `size` samples. The
    // sound runs at its own pace, whatever the picture does.
    int32_t levelAt(int step, int64_t before, int64_t size) const;
};

// The sound level of a clip's frame n (in the middle of an output frame
// that shows it), as 24-bit samples.
inline int32_t levelOfFrame(int frame)
{
    return 64 * (frame + 1) * 256;
}

inline int32_t Item::levelAt(int step, int64_t before, int64_t size) const
{
    switch (clip->media) {
    case Media::Still:
        return 0;
    case Media::Sound: {
        // A ramp: sample s is s; after its end, silence.
        const int64_t sample = in + before + size / 2;
        return sample < clip->frames ? int32_t(sample) : 0;
    }
    case Media::Movie:
        break;
    }
    if (clip->frameDuration == kOutputFrame)
        return levelOfFrame(shown.at(std::size_t(step)));
    const int64_t perFrame = kSampleRate * clip->frameDuration / kTimeScale;
    return levelOfFrame(int((in * perFrame + before + size / 2) / perFrame));
}

class Model
{
public:
    // Holding: the last picture held after the item's end, or after a stop
    // on an item that holds its last frame. Cued: an item played in cue
    // mode shows its first frame and waits for a resume.
    enum class Kind { Stopped, Playing, Paused, Holding, Cued };

    // Allowance for an action to show on air, in output frames.
    static constexpr int kLatency = 60;
    // How far ahead the player may have queued the items that follow, in
    // frames played: the read-ahead (10 s) and an action's allowance.
    static constexpr int kReadAhead = 300 + kLatency;

    // `logos`: whether the engine draws the items' logos (else no frame may
    // carry one).
    Model(std::vector<Item> items, bool chain, bool loop, bool logos = false, bool cue = false)
        : m_items(std::move(items)), m_chain(chain), m_loop(loop), m_cue(cue), m_logos(logos)
    {
        for (Item &item : m_items) {
            item.prepare();
            m_order.push_back(int(m_order.size()));
        }
        m_settings.push_back({-1, chain, loop, cue, std::make_shared<const std::vector<int>>(m_order), false});
    }

    // The rows of the playlist as they stand (the operator's edits change
    // them; an item keeps its identity, the index in items(), for good).
    const std::vector<Item> &items() const { return m_items; }
    const std::vector<int> &rows() const { return m_order; }
    int rowCount() const { return int(m_order.size()); }
    // The frames at which items came on air, for the report of a difference.
    std::vector<std::string> starts;
    bool chain() const { return m_chain; }
    bool loop() const { return m_loop; }
    bool cue() const { return m_cue; }
    Kind kind() const { return m_kind; }
    // The row of the item on air (-1: none, or removed from the list).
    int item() const { return rowOf(m_item); }
    int frame() const { return m_kind == Kind::Stopped ? -1 : m_step; }
    int lastFrameHolds() const { return m_lastFrameHolds; }
    const Item &itemOnAir() const { return m_items.at(std::size_t(m_item)); }
    bool pending() const { return m_pending.has_value(); }
    // Whether the item on air is not yet known for sure (see m_alternatives).
    bool uncertain() const { return !m_alternatives.empty(); }
    int longestWait() const { return m_longestWait; }
    int longestHold() const { return m_longestHold; }
    // Frames held while playing because a picture came late, and the
    // longest run of them.
    int lateFrames() const { return m_lateFrames; }
    // Stops whose last picture went out silent, or with a black bottom field.
    int silentAtStop() const { return m_silentAtStop; }
    int tornAtStop() const { return m_tornAtStop; }
    int longestLate() const { return m_longestLate; }
    // Frames that carried the logo, and the frames played of each clip
    // (by its number; a sound file's are clip 0's).
    int logoFrames() const { return m_logoFrames; }
    const std::map<int, int> &framesOfClips() const { return m_framesOfClips; }

    // Frames the item on air has left after the current one (or -1).
    int framesToEnd() const
    {
        return m_kind == Kind::Stopped ? -1 : itemOnAir().length(m_before, m_step) - 1 - m_step;
    }
    // Frames played of the item on air.
    int framesIntoItem() const { return m_kind == Kind::Stopped ? -1 : m_step; }

    void setChain(bool chain, int at)
    {
        m_chain = chain;
        keepSettings();
    }
    void setLoop(bool loop, int at)
    {
        m_loop = loop;
        keepSettings();
    }
    // Cue mode switched on through the window switches loop and chain off
    // first (an item cued waits for the operator, whatever the list says).
    void setCue(bool cue, int at)
    {
        m_cue = cue;
        if (cue) {
            m_loop = false;
            m_chain = false;
        }
        keepSettings();
    }
    // ---- edits of the list (of rows not on air) ----
    void removeRow(int row)
    {
        m_order.erase(m_order.begin() + row);
        keepSettings();
    }
    // A copy of the item of row `from` (as a paste makes it) before row
    // `row` (at the end for the row count).
    void insertCopy(int row, int of)
    {
        m_items.push_back(m_items.at(std::size_t(of)));
        m_order.insert(m_order.begin() + row, int(m_items.size()) - 1);
        keepSettings();
    }

    // ---- the rules of the playlist ----

    // The item that follows item i at its end under the settings and the
    // rows then (-1: none). An item no longer in the list is followed by
    // the first. A playlist the scheduler drives goes on after an item
    // that follows the document's settings even when it does not chain.
    int followerOf(int i, bool chain, bool loop, const std::vector<int> &order, bool scheduled = false) const
    {
        const auto at = std::find(order.begin(), order.end(), i);
        if (at == order.end())
            return order.empty() ? -1 : order.front();
        const int row = int(at - order.begin());
        switch (m_items.at(std::size_t(i)).mode) {
        case 1:
        case 2:
            return -1;
        case 3:
            chain = true;
            break;
        case 4:
            return i;
        default:
            chain = chain || scheduled;
            break;
        }
        if (!chain)
            return loop ? i : -1;
        if (row + 1 < int(order.size()))
            return order.at(std::size_t(row + 1));
        return loop ? order.front() : -1;
    }
    // Whether item i holds its last frame at its end (and at a stop) under
    // the settings: chained, when nothing follows it and it is in mode 2
    // or the document cues; else in mode 2, or cueing without looping in
    // the modes that follow the document.
    bool holdsLastFrame(int i, bool chain, bool loop, bool cue, const std::vector<int> &order, bool scheduled = false) const
    {
        const int mode = m_items.at(std::size_t(i)).mode;
        if (chain)
            return followerOf(i, chain, loop, order, scheduled) < 0 && (mode == 2 || cue);
        if (mode == 2)
            return true;
        if (mode == 3 || mode == 4)
            return false;
        return cue && !loop;
    }
    // Whether a stop of the item on air may hold its picture, or may go
    // black (the settings in force since it was queued decided).
    bool mayHoldAtStop() const { return m_kind != Kind::Stopped && endings().holdAtStop; }
    bool mayGoBlackAtStop() const { return m_kind == Kind::Stopped || endings().blackAtStop; }
    // Skip forward: the next item, past the end the first when looping.
    // (Rows; from a row not in the list, the first or the last.)
    int forcedNext(int i) const
    {
        return i < 0 ? 0 : i + 1 < rowCount() ? i + 1 : (m_loop ? 0 : -1);
    }
    // Skip back: the item before, before the start the last when looping.
    int forcedPrevious(int i) const
    {
        return i < 0 ? rowCount() - 1 : i > 0 ? i - 1 : (m_loop ? rowCount() - 1 : -1);
    }

    // ---- actions (at the output frame about to be stepped) ----

    // Whether the first frame of the item of `row` may come anyway within an
    // action's allowance (the item on air or what follows it shows that
    // picture): a play of it could not be told from the frames going on.
    bool playIsAmbiguous(int row) const
    {
        if (m_kind == Kind::Stopped)
            return false;
        const Picture first = m_items.at(std::size_t(m_order.at(std::size_t(row)))).pictureAt(0);
        const Item &onAir = itemOnAir();
        int step = m_step;
        for (; step <= m_step + kLatency && onAir.hasStep(step, 0) && step < onAir.length(0, 0); ++step) {
            if (onAir.pictureAt(step) == first)
                return true;
        }
        if (step > m_step + kLatency)
            return false;
        for (int next : followers()) {
            if (next >= 0 && m_items.at(std::size_t(next)).pictureAt(0) == first)
                return true;
        }
        return false;
    }

    // A play request: `cue` holds the item's first frame until a resume.
    void play(int row, int at, bool cue = false)
    {
        m_pending = Pending{Pending::Play, at, m_order.at(std::size_t(row)), cue, m_content};
    }
    void pause(int at) { m_pending = Pending{Pending::Pause, at, -1}; }
    void resume(int at) { m_pending = Pending{Pending::Resume, at, -1}; }
    void stop(int at)
    {
        m_pending = Pending{Pending::Stop, at, -1};
        m_stopFrameTaken = false;
    }

    // ---- a second playlist, started by the scheduler ----

    // At its time the scheduler starts another playlist from its first item,
    // not cued, whatever plays, is paused or holds: a play of that item.
    // From its first frame on the rows and the settings are the new
    // playlist's: it chains, loops as its schedule line says, cues as its
    // file says, and the scheduler drives it (see followerOf) until the
    // operator stops it.
    void startScheduledPlaylist(std::vector<Item> items, bool loop, bool cue, int at)
    {
        std::vector<int> order;
        for (Item &item : items) {
            item.prepare();
            order.push_back(int(m_items.size()));
            m_items.push_back(std::move(item));
        }
        m_pending = Pending{Pending::Play, at, order.front(), false, m_content};
        m_switch = Switch{std::move(order), loop, cue};
    }
    // Whether the scheduled playlist's rows are the operator's (its first
    // frame has shown).
    bool switched() const { return m_switched; }
    bool scheduled() const { return m_scheduled; }
    // The operator's stop of a playlist the scheduler drives: it no longer
    // drives it.
    void setScheduled(bool scheduled, int at)
    {
        m_scheduled = scheduled;
        keepSettings();
    }

    // ---- the output ----

    // Takes the next output frame: its picture, the sound level in its
    // middle, its count of samples and the red colour difference where a
    // logo shows (clearly positive under one, about 0 without). Empty when
    // it may follow, else what was expected.
    std::string take(int at, const Picture &seen, int32_t level, int64_t samples = 1601, int red = 0)
    {
        m_size = samples;
        m_shown = Shown::Black;
        std::string why = accept(at, seen, level);
        if (why.empty()) {
            const bool logo = red > 10;
            // An item that started on the same frame as the one assumed and
            // differs in its logo: the logo tells.
            if (m_shown == Shown::OfItem && m_logos && logo != itemOnAir().logo) {
                for (int other : m_alternatives) {
                    if (m_items.at(std::size_t(other)).logo == logo) {
                        starts.push_back("frame " + std::to_string(at) + ": " + nameOf(other) + " on air, not "
                                         + nameOf(m_item) + " (the same first frame, its logo)");
                        std::erase(m_alternatives, other);
                        m_item = other;
                        break;
                    }
                }
            }
            if (!logo && std::abs(red) > 2)
                why = "a frame with the logo or without it, not a red difference of " + std::to_string(red);
            else if (logo != expectedLogo())
                why = std::string(logo ? "no logo" : "the logo") + " on " + shownText() + ", "
                    + (logo ? "the logo seen" : "no logo seen");
            m_lastLogo = logo;
            m_logoFrames += logo ? 1 : 0;
        }
        m_last = seen;
        return why;
    }

    std::string expectation() const { return m_expected; }

private:
    struct Pending
    {
        enum Kind { Play, Pause, Resume, Stop } kind;
        int at;
        int item;
        bool cue = false;
        // A play: m_content at the request. The items after the one played
        // are asked for from then on; the item on air keeps the followers
        // it had until the one played shows.
        int content = 0;
    };
    struct Settings
    {
        int at;
        bool chain;
        bool loop;
        bool cue;
        std::shared_ptr<const std::vector<int>> order;
        bool scheduled;
    };
    struct Endings
    {
        std::set<int> followers; // -1: none
        bool hold = false;       // with none, the last frame may hold
        bool black = false;      // or go black
        bool holdAtStop = false;
        bool blackAtStop = false;
    };
    // What the frame taken turned out to be.
    enum class Shown { Black, Held, OfItem };

    bool expectedLogo() const
    {
        switch (m_shown) {
        case Shown::Black:
            return false;
        case Shown::Held:
            return m_lastLogo;
        case Shown::OfItem:
            return m_logos && itemOnAir().logo;
        }
        return false;
    }
    std::string shownText() const
    {
        switch (m_shown) {
        case Shown::Black:
            return "a black frame";
        case Shown::Held:
            return "a held frame";
        case Shown::OfItem:
            return "a frame of " + nameOf(m_item) + (itemOnAir().logo ? " (logo on)" : " (logo off)");
        }
        return {};
    }

    Picture current() const { return m_kind == Kind::Stopped ? Picture{} : itemOnAir().pictureAt(m_step); }

    static std::string levelText(const Item &item, int32_t level)
    {
        if (item.clip->media == Media::Sound)
            return "sample " + std::to_string(level);
        return "frame " + std::to_string(double(level) / (64 * 256) - 1);
    }

    // A frame that shows no item moving on: black or a held picture, silent.
    std::string silence(const Picture &seen, int32_t level) const
    {
        if (level != 0)
            return "silence on a " + std::string(seen == Picture{} ? "black" : "held") + " frame, heard level "
                + std::to_string(level);
        return {};
    }
    // The sound of the item's frame `step`.
    std::string soundOf(const Item &item, int step, int64_t before, int32_t level) const
    {
        const int32_t wanted = item.levelAt(step, before, m_size);
        if (level != wanted)
            return "the sound of " + levelText(item, wanted) + ", heard " + levelText(item, level);
        return {};
    }
    // Whether `seen` with `level` is the item's frame `step`, picture and
    // sound (a still's or a held frame's silence counts).
    bool isStep(const Item &item, int step, int64_t before, const Picture &seen, int32_t level) const
    {
        return item.hasStep(step, before) && seen == item.pictureAt(step)
            && level == item.levelAt(step, before, m_size);
    }
    // Whether `seen` is a held picture of the item on air: the same picture,
    // silent. On a still, the frame after is the same too: it plays on
    // while it has frames.
    bool isHeld(const Picture &seen, int32_t level) const
    {
        return seen == m_last && seen == current() && level == 0
            && !(itemOnAir().clip->media == Media::Still && itemOnAir().hasStep(m_step + 1, 0));
    }

    // The followers the item on air may have at its end. The player asks for
    // the item after it as soon as the read-ahead may take it: any time
    // from the last play the operator forced, or from a read-ahead's length
    // of frames played before this end, whichever is later. Every setting
    // in force since then may have decided it.
    Endings endings() const
    {
        const int from = std::max(m_forcedContent, m_content - kReadAhead);
        Endings answer;
        for (auto it = m_settings.rbegin(); it != m_settings.rend(); ++it) {
            const int follower = followerOf(m_item, it->chain, it->loop, *it->order, it->scheduled);
            const bool hold = holdsLastFrame(m_item, it->chain, it->loop, it->cue, *it->order, it->scheduled);
            answer.followers.insert(follower);
            (hold ? answer.holdAtStop : answer.blackAtStop) = true;
            if (follower < 0)
                (hold ? answer.hold : answer.black) = true;
            if (it->at <= from)
                break;
        }
        return answer;
    }
    std::set<int> followers() const { return endings().followers; }

    void stepOn()
    {
        ++m_framesOfClips[itemOnAir().clip->number];
        m_before += m_stepSize;
        m_stepSize = m_size;
        ++m_step;
        ++m_content;
        m_shown = Shown::OfItem;
    }

    // Whether `seen` is the natural next frame of the state; moves the state
    // on when it is.
    bool advance(const Picture &seen, int32_t level, int at, std::string *sound)
    {
        switch (m_kind) {
        case Kind::Stopped:
            if (seen.clip != 0)
                return false;
            *sound = silence(seen, level);
            m_shown = Shown::Black;
            return true;
        case Kind::Paused:
        case Kind::Holding:
        case Kind::Cued:
            if (m_kind == Kind::Holding && m_holdFromStopAt >= 0 && at - m_holdFromStopAt < 2 * kLatency
                && seen == Picture{} && level == 0) {
                // Taken for the hold of a stop that could also go black:
                // it went black.
                m_kind = Kind::Stopped;
                m_shown = Shown::Black;
                return true;
            }
            if (m_kind == Kind::Holding && m_holdMayGoBlack && at - m_holdAt < kLatency && seen == Picture{}
                && level == 0) {
                // Taken for the hold at the item's end, the picture was late
                // at the end: black comes, as it might.
                --m_lastFrameHolds;
                m_holdMayGoBlack = false;
                m_followersAfterHold.clear();
                m_kind = Kind::Stopped;
                m_shown = Shown::Black;
                return true;
            }
            if (m_kind == Kind::Holding && at - m_holdAt < kLatency) {
                // Taken for the hold at the item's end, the picture was late
                // at the join: the follower comes.
                for (int next : m_followersAfterHold) {
                    if (startsWith(m_items.at(std::size_t(next)), seen, level)) {
                        --m_lastFrameHolds;
                        starts.push_back("frame " + std::to_string(at) + ": " + nameOf(next)
                                         + " on air (what was taken for the hold before it was the last picture late)");
                        startItem(next, at);
                        *sound = soundOf(itemOnAir(), 0, 0, level);
                        return true;
                    }
                }
            }
            if (seen != current()) {
                // The repeat taken for the pause was a frame late from its
                // reader: the item goes on, and the pause has yet to come.
                if (m_kind != Kind::Paused || at - m_pauseAction >= kLatency)
                    return false;
                const Item &item = itemOnAir();
                const int64_t before = m_before + m_stepSize;
                if (!isStep(item, m_step + 1, before, seen, level))
                    return false;
                m_kind = Kind::Playing;
                stepOn();
                ++m_lateFrames;
                m_holdRun = 0;
                if (!m_pending)
                    m_pending = Pending{Pending::Pause, m_pauseAction, -1};
                return true;
            }
            *sound = silence(seen, level);
            m_shown = Shown::Held;
            ++m_holdRun;
            m_longestHold = std::max(m_longestHold, m_holdRun);
            return true;
        case Kind::Playing: {
            // Followers that start on the same picture and sound differ only
            // in their out point (or their logo): the frames after their
            // start tell which one it is.
            const int assumed = m_item;
            const std::vector<int> alternatives = m_alternatives;
            for (std::size_t i = 0; i <= alternatives.size(); ++i) {
                m_item = i == 0 ? assumed : alternatives.at(i - 1);
                if (!advancePlaying(seen, level, at, sound))
                    continue;
                if (i > 0)
                    starts.push_back("frame " + std::to_string(at) + ": " + nameOf(m_item) + " on air, not "
                                     + nameOf(assumed) + " (the same first frame)");
                if (m_kind != Kind::Playing)
                    m_alternatives.clear();
                // Those that have ended are ruled out.
                std::erase_if(m_alternatives, [&](int other) {
                    return other == m_item || !m_items.at(std::size_t(other)).hasStep(m_step, m_before);
                });
                return true;
            }
            m_item = assumed;
            return false;
        }
        }
        return false;
    }

    bool advancePlaying(const Picture &seen, int32_t level, int at, std::string *sound)
    {
        {
            const Item &item = itemOnAir();
            const int64_t before = m_before + m_stepSize;
            if (isStep(item, m_step + 1, before, seen, level)) {
                m_lateRun = 0;
                stepOn();
                return true;
            }
            if (!item.hasStep(m_step + 1, before) && atEnd(seen, level, at, sound)) {
                m_lateRun = 0;
                return true;
            }
            // A follower that starts on the picture before (a still followed
            // by itself): what was taken for its first frames was that
            // picture held late, and another follower comes.
            if (m_step < kLatency) {
                for (int other : m_heldBefore) {
                    if (startsWith(m_items.at(std::size_t(other)), seen, level)) {
                        starts.push_back("frame " + std::to_string(at) + ": " + nameOf(other) + " on air, not "
                                         + nameOf(m_item) + " (its first frames were the picture before held)");
                        startItem(other, at);
                        *sound = soundOf(itemOnAir(), 0, 0, level);
                        return true;
                    }
                }
            }
            // A still followed by a still (or by itself) where the end could
            // also go black: what was taken for the follower's first frames
            // were the first still held late, and the end came.
            if (m_ambiguousBlack && m_step < kLatency && seen == Picture{} && level == 0) {
                m_kind = Kind::Stopped;
                m_shown = Shown::Black;
                m_ambiguousBlack = false;
                return true;
            }
            // A frame late from its reader: the picture on air holds, silent,
            // and the frames go on from the next one, none lost.
            if (isHeld(seen, level) && m_lateRun < kLatency) {
                ++m_lateRun;
                ++m_lateFrames;
                m_longestLate = std::max(m_longestLate, m_lateRun);
                m_shown = Shown::Held;
                return true;
            }
            m_lateRun = 0;
            if (item.hasStep(m_step + 1, before)) {
                if (seen != item.pictureAt(m_step + 1))
                    return false;
                stepOn();
                *sound = soundOf(item, m_step, m_before, level);
                return true;
            }
            return false;
        }
    }

    // Whether `seen` is what may come after the item's last frame: its
    // picture held when it holds its last frame, black when nothing
    // follows, or a follower's first frame.
    bool atEnd(const Picture &seen, int32_t level, int at, std::string *sound)
    {
        const Endings ends = endings();
        if (ends.hold && seen == current() && level == 0) {
            m_kind = Kind::Holding;
            ++m_lastFrameHolds;
            m_shown = Shown::Held;
            // The held picture may be the last one late at a join instead:
            // a follower may still come.
            m_followersAfterHold.clear();
            for (int next : ends.followers) {
                if (next >= 0)
                    m_followersAfterHold.push_back(next);
            }
            m_holdAt = at;
            m_holdMayGoBlack = ends.black;
            return true;
        }
        for (int next : ends.followers) {
            if (next < 0 && ends.black && seen == Picture{} && level == 0) {
                m_kind = Kind::Stopped;
                m_shown = Shown::Black;
                return true;
            }
            if (next < 0)
                continue;
            const Item &follower = m_items.at(std::size_t(next));
            if (startsWith(follower, seen, level)) {
                const bool ambiguous = ends.black && seen == current();
                const bool heldBefore = seen == current() && level == 0;
                startItem(next, at);
                m_ambiguousBlack = ambiguous;
                for (int other : ends.followers) {
                    if (other < 0 || other == next)
                        continue;
                    if (startsWith(m_items.at(std::size_t(other)), seen, level))
                        m_alternatives.push_back(other);
                    else if (heldBefore)
                        m_heldBefore.push_back(other);
                }
                *sound = soundOf(itemOnAir(), 0, 0, level);
                return true;
            }
        }
        return false;
    }

    // Whether `seen` with `level` is the first frame of `candidate` (a sound
    // file's first frame is black: its sound tells it).
    bool startsWith(const Item &candidate, const Picture &seen, int32_t level) const
    {
        return seen == candidate.pictureAt(0)
            && (candidate.clip->media != Media::Sound || level == candidate.levelAt(0, 0, m_size));
    }

    void startItem(int item, int at)
    {
        starts.push_back("frame " + std::to_string(at) + ": " + nameOf(item) + " on air");
        m_holdFromStopAt = -1;
        m_ambiguousBlack = false;
        m_alternatives.clear();
        m_heldBefore.clear();
        m_followersAfterHold.clear();
        m_holdMayGoBlack = false;
        m_kind = Kind::Playing;
        m_item = item;
        ++m_framesOfClips[itemOnAir().clip->number];
        m_step = 0;
        m_before = 0;
        m_stepSize = m_size;
        ++m_content;
        m_shown = Shown::OfItem;
    }

    std::string accept(int at, const Picture &seen, int32_t level)
    {
        m_expected.clear();
        std::string sound;
        if (m_pending) {
            const Pending p = *m_pending;
            bool done = false;
            switch (p.kind) {
            case Pending::Play: {
                const Item &target = m_items.at(std::size_t(p.item));
                // A sound file's first frame is black: its sound tells it.
                if (seen == target.pictureAt(0)
                    && (target.clip->media != Media::Sound || level == target.levelAt(0, 0, m_size)
                        || (p.cue && level == 0))) {
                    if (m_switch && p.item == m_switch->order.front())
                        takeScheduledPlaylist(at);
                    startItem(p.item, at);
                    m_forcedContent = p.content;
                    if (p.cue) {
                        // Cued: the first frame shows, with its sound or
                        // silent, and holds.
                        m_kind = Kind::Cued;
                        m_cuedSilent = level == 0;
                        if (level != 0)
                            sound = soundOf(itemOnAir(), 0, 0, level);
                    } else {
                        sound = soundOf(itemOnAir(), 0, 0, level);
                    }
                    done = true;
                }
                m_expected = "the first frame of " + nameOf(p.item) + " ("
                    + describe(target.pictureAt(0)) + ")";
                break;
            }
            case Pending::Pause:
                if (m_kind == Kind::Playing && seen == m_last && seen == current() && level == 0) {
                    m_kind = Kind::Paused;
                    m_pauseAction = p.at;
                    m_shown = Shown::Held;
                    done = true;
                } else if (m_kind != Kind::Playing) {
                    m_pending.reset(); // nothing to pause
                    return accept(at, seen, level);
                }
                m_expected = "the picture held (paused)";
                break;
            case Pending::Resume:
                if (m_kind == Kind::Paused || m_kind == Kind::Cued) {
                    const Item &item = itemOnAir();
                    const int64_t before = m_before + m_stepSize;
                    if (m_kind == Kind::Cued && m_cuedSilent && item.clip->media != Media::Still
                        && seen == item.pictureAt(0) && level != 0) {
                        // The cued first frame went out silent: it plays
                        // again with its sound.
                        m_kind = Kind::Playing;
                        m_before = 0;
                        m_stepSize = m_size;
                        m_shown = Shown::OfItem;
                        sound = soundOf(item, 0, 0, level);
                        done = true;
                    } else if (item.hasStep(m_step + 1, before) && seen == item.pictureAt(m_step + 1)
                               && (level != 0 || item.levelAt(m_step + 1, before, m_size) == 0)) {
                        m_kind = Kind::Playing;
                        stepOn();
                        sound = soundOf(item, m_step, m_before, level);
                        done = true;
                    }
                } else {
                    m_pending.reset(); // nothing to resume
                    return accept(at, seen, level);
                }
                m_expected = "the frame after the held one";
                break;
            case Pending::Stop:
                // The GPU engine's stop falls within a frame: its last picture
                // goes out silent, or with black in its bottom field. One such
                // frame a stop is counted and printed until it is mended.
                if (m_kind != Kind::Stopped && seen.clip != 0 && !m_stopFrameTaken) {
                    const Item &item = itemOnAir();
                    const int64_t before = m_before + m_stepSize;
                    const bool next = m_kind == Kind::Playing && item.hasStep(m_step + 1, before);
                    const auto sameTop = [&](const Picture &p) { return seen.clip == p.clip && seen.top == p.top; };
                    const bool silent = level == 0 && next && seen == item.pictureAt(m_step + 1);
                    const bool torn = seen.bottomClip == 0
                        && (sameTop(current()) || (next && sameTop(item.pictureAt(m_step + 1))));
                    if ((silent || torn) && item.clip->media != Media::Still) {
                        if (!sameTop(current()))
                            stepOn();
                        ++(silent ? m_silentAtStop : m_tornAtStop);
                        m_stopFrameTaken = true;
                        m_shown = Shown::OfItem;
                        m_expected = "black (stopped)";
                        return {};
                    }
                }
                if (seen == Picture{} && level == 0 && mayGoBlackAtStop()) {
                    m_kind = Kind::Stopped;
                    m_shown = Shown::Black;
                    done = true;
                } else if (mayHoldAtStop() && !mayGoBlackAtStop() && seen == m_last && seen == current() && level == 0) {
                    // The item holds its last frame: the picture on air stays.
                    m_kind = Kind::Holding;
                    m_shown = Shown::Held;
                    done = true;
                }
                if (mayHoldAtStop() && mayGoBlackAtStop() && m_kind != Kind::Stopped && seen == current()
                    && level == 0 && at - p.at >= kLatency / 2) {
                    // Either may come: a picture still held half the
                    // allowance after the stop is the hold (until black
                    // shows after all).
                    m_kind = Kind::Holding;
                    m_holdFromStopAt = p.at;
                    m_shown = Shown::Held;
                    done = true;
                }
                m_expected = mayHoldAtStop() ? (mayGoBlackAtStop() ? "black or the picture held (stopped)"
                                                                   : "the picture held (stopped on an item that holds its last frame)")
                                             : "black (stopped)";
                break;
            }
            if (done) {
                m_longestWait = std::max(m_longestWait, at - p.at);
                m_pending.reset();
                m_followersAfterHold.clear();
                m_holdMayGoBlack = false;
                m_holdRun = 0;
                return sound;
            }
            // Not yet: the state before goes on, or the picture holds.
            if (at - p.at >= kLatency)
                return m_expected + " within " + std::to_string(kLatency) + " frames of the action";
            if (advance(seen, level, at, &sound))
                return sound;
            if (seen == m_last) {
                ++m_holdRun;
                m_longestHold = std::max(m_longestHold, m_holdRun);
                m_shown = seen == Picture{} ? Shown::Black : Shown::Held;
                return silence(seen, level);
            }
            return m_expected + ", or " + describe(current()) + " going on, or the picture before held";
        }
        const Picture before = current();
        if (advance(seen, level, at, &sound)) {
            if (m_kind != Kind::Paused && m_kind != Kind::Holding && m_kind != Kind::Cued)
                m_holdRun = 0;
            return sound;
        }
        if (m_kind == Kind::Playing) {
            const Item &item = itemOnAir();
            const int64_t samples = m_before + m_stepSize;
            if (item.hasStep(m_step + 1, samples)) {
                m_expected = describe(item.pictureAt(m_step + 1)) + " with the sound of "
                    + levelText(item, item.levelAt(m_step + 1, samples, m_size));
            } else {
                m_expected.clear();
                for (int next : followers())
                    m_expected += (m_expected.empty() ? "" : " or ")
                        + (next < 0 ? std::string("black (the end)")
                                    : nameOf(next) + "'s first frame ("
                                          + describe(m_items.at(std::size_t(next)).pictureAt(0)) + ")");
            }
        } else {
            m_expected = describe(before);
        }
        return m_expected;
    }

    void takeScheduledPlaylist(int at)
    {
        starts.push_back("frame " + std::to_string(at) + ": the scheduled playlist on air");
        m_order = m_switch->order;
        m_chain = true;
        m_loop = m_switch->loop;
        m_cue = m_switch->cue;
        m_scheduled = true;
        m_switched = true;
        m_switch.reset();
        keepSettings();
        // Its own settings alone decide what follows its items.
        m_forcedContent = m_content;
    }

    void keepSettings()
    {
        m_settings.push_back(
            {m_content, m_chain, m_loop, m_cue, std::make_shared<const std::vector<int>>(m_order), m_scheduled});
    }
    int rowOf(int id) const
    {
        const auto at = std::find(m_order.begin(), m_order.end(), id);
        return id < 0 || at == m_order.end() ? -1 : int(at - m_order.begin());
    }
    std::string nameOf(int id) const
    {
        const int row = rowOf(id);
        return row >= 0 ? "item " + std::to_string(row) : "item #" + std::to_string(id) + " (removed)";
    }

    std::vector<Item> m_items; // every item the list held, by identity
    std::vector<int> m_order;  // the rows: identities
    bool m_chain = true;
    bool m_loop = true;
    bool m_cue = false;
    bool m_scheduled = false;
    bool m_switched = false;
    // The scheduled playlist while its start is pending: its rows and
    // settings.
    struct Switch
    {
        std::vector<int> order;
        bool loop;
        bool cue;
    };
    std::optional<Switch> m_switch;
    bool m_logos = false;
    bool m_cuedSilent = false;
    int m_holdFromStopAt = -1;
    bool m_ambiguousBlack = false;
    // Followers that may still come after the item on air: it started on
    // the picture before, silent, which may have been that picture held.
    std::vector<int> m_heldBefore;
    // Followers that may still come after the hold at the item's end (from
    // m_holdAt): it may have been the last picture late at a join.
    std::vector<int> m_followersAfterHold;
    int m_holdAt = -1;
    bool m_holdMayGoBlack = false; // and black may come after it instead
    // Other items that may be the one on air: followers that started on the
    // same picture and sound as m_item.
    std::vector<int> m_alternatives;
    Kind m_kind = Kind::Stopped;
    int m_item = -1;
    int m_step = -1;          // the item's output frame on air (from 0)
    int64_t m_before = 0;     // the item's samples before that frame
    int64_t m_stepSize = 0;   // and that frame's
    int64_t m_size = 0;       // samples of the frame being taken
    int m_content = 0;       // frames of items played so far (holds not counted)
    int m_forcedContent = 0; // m_content at the last play the operator forced
    std::optional<Pending> m_pending;
    std::vector<Settings> m_settings;
    Picture m_last;
    bool m_lastLogo = false;
    Shown m_shown = Shown::Black;
    std::string m_expected;
    int m_holdRun = 0;
    int m_longestWait = 0;
    int m_longestHold = 0;
    int m_lateRun = 0;
    int m_silentAtStop = 0;
    int m_tornAtStop = 0;
    bool m_stopFrameTaken = false;
    int m_lateFrames = 0;
    int m_longestLate = 0;
    int m_logoFrames = 0;
    int m_pauseAction = 0; // the frame of the pause that made the state Paused
    int m_lastFrameHolds = 0;
    std::map<int, int> m_framesOfClips;
};

} // namespace soak
