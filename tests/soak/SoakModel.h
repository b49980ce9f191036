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
// anything else. A pause takes effect when the picture repeats; a resume
// when the frame after the held one shows.

#include <algorithm>
#include <cstdint>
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

// A clip of the fixtures: its number, length in frames and whether each
// field carries its own number (top 2k, bottom 2k + 1 on frame k).
struct Clip
{
    const char *file;
    int number;
    int frames;
    bool fields;
};

struct Item
{
    const Clip *clip;
    int in = 0;  // first frame played
    int out = 0; // one past the last frame played

    Picture pictureOf(int frame) const
    {
        return clip->fields ? Picture{clip->number, 2 * frame, 2 * frame + 1, clip->number}
                            : Picture{clip->number, frame, frame, clip->number};
    }
};

// The sound level of a clip's frame n (in the middle of an output frame
// that shows it), as 24-bit samples.
inline int32_t levelOfFrame(int frame)
{
    return 64 * (frame + 1) * 256;
}

class Model
{
public:
    enum class Kind { Stopped, Playing, Paused };

    // Allowance for an action to show on air, in output frames.
    static constexpr int kLatency = 60;
    // How far ahead the player may have queued the items that follow, in
    // frames played: the read-ahead (10 s) and an action's allowance.
    static constexpr int kReadAhead = 300 + kLatency;

    Model(std::vector<Item> items, bool chain, bool loop) : m_items(std::move(items)), m_chain(chain), m_loop(loop)
    {
        m_settings.push_back({-1, chain, loop});
    }

    std::vector<Item> &items() { return m_items; }
    // The frames at which items came on air, for the report of a difference.
    std::vector<std::string> starts;
    bool chain() const { return m_chain; }
    bool loop() const { return m_loop; }
    Kind kind() const { return m_kind; }
    int item() const { return m_item; }
    int frame() const { return m_frame; }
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

    // Frames the item on air has left after the current one (or -1).
    int framesToEnd() const
    {
        return m_kind == Kind::Stopped ? -1 : m_items.at(std::size_t(m_item)).out - 1 - m_frame;
    }
    // Frames played of the item on air.
    int framesIntoItem() const { return m_kind == Kind::Stopped ? -1 : m_frame - m_items.at(std::size_t(m_item)).in; }

    void setChain(bool chain, int at)
    {
        m_chain = chain;
        m_settings.push_back({m_content, m_chain, m_loop});
    }
    void setLoop(bool loop, int at)
    {
        m_loop = loop;
        m_settings.push_back({m_content, m_chain, m_loop});
    }

    // ---- the rules of the playlist ----

    // The item that follows index i at its end under the settings (-1: none).
    int followerOf(int i, bool chain, bool loop) const
    {
        if (!chain)
            return loop ? i : -1;
        if (i + 1 < int(m_items.size()))
            return i + 1;
        return loop ? 0 : -1;
    }
    // Skip forward: the next item, past the end the first when looping.
    int forcedNext(int i) const { return i + 1 < int(m_items.size()) ? i + 1 : (m_loop ? 0 : -1); }
    // Skip back: the item before, before the start the last when looping.
    int forcedPrevious(int i) const { return i > 0 ? i - 1 : (m_loop ? int(m_items.size()) - 1 : -1); }

    // Whether the first frame of `item` may show within an action's
    // allowance without the action: the picture held now, or one the item on
    // air (and, at its end, its followers) is about to play. A play of such
    // an item cannot be told from the state before it going on, so the
    // operator leaves it for another moment.
    bool mistakableStart(int item) const
    {
        const Item &target = m_items.at(std::size_t(item));
        const Picture first = target.pictureOf(target.in);
        if (m_kind == Kind::Stopped)
            return false;
        if (first == current())
            return true;
        if (m_kind != Kind::Playing)
            return false;
        const Item &onAir = m_items.at(std::size_t(m_item));
        int left = kLatency;
        for (int frame = m_frame + 1; frame < onAir.out && left > 0; ++frame, --left) {
            if (onAir.pictureOf(frame) == first)
                return true;
        }
        for (int next : followers()) {
            if (next < 0)
                continue;
            const Item &follower = m_items.at(std::size_t(next));
            for (int frame = follower.in; frame < follower.out && frame < follower.in + left; ++frame) {
                if (follower.pictureOf(frame) == first)
                    return true;
            }
        }
        return false;
    }

    // ---- actions (at the output frame about to be stepped) ----

    void play(int item, int at)
    {
        m_pending = Pending{Pending::Play, at, item};
        m_forcedContent = m_content;
    }
    void pause(int at) { m_pending = Pending{Pending::Pause, at, -1}; }
    void resume(int at) { m_pending = Pending{Pending::Resume, at, -1}; }
    void stop(int at)
    {
        m_pending = Pending{Pending::Stop, at, -1};
        m_stopFrameTaken = false;
    }

    // ---- the output ----

    // Takes the next output frame (its picture, and the sound level in its
    // middle); empty when it may follow, else what was expected.
    std::string take(int at, const Picture &seen, int32_t level)
    {
        const std::string why = accept(at, seen, level);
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
    };
    struct Settings
    {
        int at;
        bool chain;
        bool loop;
    };

    Picture current() const
    {
        return m_kind == Kind::Stopped ? Picture{} : m_items.at(std::size_t(m_item)).pictureOf(m_frame);
    }

    std::string soundOf(const Picture &seen, int32_t level, bool advancing, int frame) const
    {
        if (seen == Picture{} || !advancing) {
            if (level != 0)
                return "silence on a " + std::string(seen == Picture{} ? "black" : "held") + " frame, heard level "
                    + std::to_string(double(level) / (64 * 256) - 1);
            return {};
        }
        if (level != levelOfFrame(frame))
            return "the sound of frame " + std::to_string(frame) + ", heard frame "
                + std::to_string(double(level) / (64 * 256) - 1);
        return {};
    }

    // The followers the item on air may have at its end. The player asks for
    // the item after it as soon as the read-ahead may take it: any time
    // from the last play the operator forced, or from a read-ahead's length
    // of frames played before this end, whichever is later. Every setting
    // in force since then may have decided it.
    std::set<int> followers() const
    {
        const int from = std::max(m_forcedContent, m_content - kReadAhead);
        std::set<int> answer{followerOf(m_item, m_chain, m_loop)};
        for (auto it = m_settings.rbegin(); it != m_settings.rend(); ++it) {
            answer.insert(followerOf(m_item, it->chain, it->loop));
            if (it->at <= from)
                break;
        }
        return answer;
    }

    // Whether `seen` is the natural next frame of the state; moves the state
    // on when it is.
    bool advance(const Picture &seen, int32_t level, int at, std::string *sound)
    {
        switch (m_kind) {
        case Kind::Stopped:
            if (seen.clip != 0)
                return false;
            *sound = soundOf(seen, level, false, 0);
            return true;
        case Kind::Paused:
            if (seen != current())
                return false;
            *sound = soundOf(seen, level, false, 0);
            ++m_holdRun;
            m_longestHold = std::max(m_longestHold, m_holdRun);
            return true;
        case Kind::Playing: {
            // Followers that start on the same picture differ only in their
            // out point: the frames after their start tell which one it is.
            const int assumed = m_item;
            const std::vector<int> alternatives = m_alternatives;
            for (std::size_t i = 0; i <= alternatives.size(); ++i) {
                m_item = i == 0 ? assumed : alternatives.at(i - 1);
                if (!advancePlaying(seen, level, at, sound))
                    continue;
                if (i > 0)
                    starts.push_back("frame " + std::to_string(at) + ": item " + std::to_string(m_item)
                                     + " on air, not item " + std::to_string(assumed) + " (the same first frame)");
                // Those whose out point has passed are ruled out.
                if (m_kind != Kind::Playing)
                    m_alternatives.clear();
                std::erase_if(m_alternatives, [&](int other) {
                    return other == m_item || m_items.at(std::size_t(other)).out <= m_frame;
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
        const Item &item = m_items.at(std::size_t(m_item));
        // A frame late from its reader: the picture on air holds, silent,
        // and the frames go on from the next one, none lost.
        if (seen == m_last && seen == current() && m_lateRun < kLatency) {
            ++m_lateRun;
            ++m_lateFrames;
            m_longestLate = std::max(m_longestLate, m_lateRun);
            *sound = soundOf(seen, level, false, 0);
            return true;
        }
        m_lateRun = 0;
        if (m_frame + 1 < item.out) {
            if (seen != item.pictureOf(m_frame + 1))
                return false;
            ++m_frame;
            ++m_content;
            *sound = soundOf(seen, level, true, m_frame);
            return true;
        }
        const std::set<int> candidates = followers();
        const auto startsWith = [&](int next) {
            return next >= 0 && seen == m_items.at(std::size_t(next)).pictureOf(m_items.at(std::size_t(next)).in);
        };
        for (int next : candidates) {
            if (next < 0 && seen == Picture{}) {
                m_kind = Kind::Stopped;
                *sound = soundOf(seen, level, false, 0);
                return true;
            }
            if (startsWith(next)) {
                startItem(next, at);
                for (int other : candidates) {
                    if (other != next && startsWith(other))
                        m_alternatives.push_back(other);
                }
                *sound = soundOf(seen, level, true, m_frame);
                return true;
            }
        }
        return false;
    }

    void startItem(int item, int at)
    {
        starts.push_back("frame " + std::to_string(at) + ": item " + std::to_string(item) + " on air");
        m_kind = Kind::Playing;
        m_item = item;
        m_frame = m_items.at(std::size_t(item)).in;
        m_alternatives.clear();
        ++m_content;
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
                if (seen == target.pictureOf(target.in)) {
                    startItem(p.item, at);
                    sound = soundOf(seen, level, true, m_frame);
                    done = true;
                }
                m_expected = "the first frame of item " + std::to_string(p.item) + " ("
                    + describe(target.pictureOf(target.in)) + ")";
                break;
            }
            case Pending::Pause:
                if (m_kind == Kind::Playing && seen == m_last && seen == current()) {
                    m_kind = Kind::Paused;
                    sound = soundOf(seen, level, false, 0);
                    done = true;
                } else if (m_kind != Kind::Playing) {
                    m_pending.reset(); // nothing to pause
                    return accept(at, seen, level);
                }
                m_expected = "the picture held (paused)";
                break;
            case Pending::Resume:
                if (m_kind == Kind::Paused) {
                    const Item &item = m_items.at(std::size_t(m_item));
                    if (m_frame + 1 < item.out && seen == item.pictureOf(m_frame + 1)) {
                        m_kind = Kind::Playing;
                        ++m_frame;
                        ++m_content;
                        sound = soundOf(seen, level, true, m_frame);
                        done = true;
                    }
                } else {
                    done = true; // nothing to resume
                    m_pending.reset();
                    return accept(at, seen, level);
                }
                m_expected = "the frame after the held one";
                break;
            case Pending::Stop:
                // The GPU engine's stop falls within a frame: its last picture
                // goes out silent, or with black in its bottom field. One such
                // frame a stop is counted and printed until it is mended.
                if (m_kind != Kind::Stopped && seen.clip != 0 && !m_stopFrameTaken) {
                    const Item &item = m_items.at(std::size_t(m_item));
                    const bool next = m_kind == Kind::Playing && m_frame + 1 < item.out;
                    const auto sameTop = [&](const Picture &p) { return seen.clip == p.clip && seen.top == p.top; };
                    const bool silent = level == 0 && next && seen == item.pictureOf(m_frame + 1);
                    const bool torn = seen.bottomClip == 0 && (sameTop(current()) || (next && sameTop(item.pictureOf(m_frame + 1))));
                    if (silent || torn) {
                        if (!sameTop(current())) {
                            ++m_frame;
                            ++m_content;
                        }
                        ++(silent ? m_silentAtStop : m_tornAtStop);
                        m_stopFrameTaken = true;
                        m_expected = "black (stopped)";
                        return {};
                    }
                }
                if (seen == Picture{}) {
                    m_kind = Kind::Stopped;
                    sound = soundOf(seen, level, false, 0);
                    done = true;
                }
                m_expected = "black (stopped)";
                break;
            }
            if (done) {
                m_longestWait = std::max(m_longestWait, at - p.at);
                m_pending.reset();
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
                return soundOf(seen, level, false, 0);
            }
            return m_expected + ", or " + describe(current()) + " going on, or the picture before held";
        }
        const Picture before = current();
        if (advance(seen, level, at, &sound)) {
            if (m_kind != Kind::Paused)
                m_holdRun = 0;
            return sound;
        }
        if (m_kind == Kind::Playing) {
            const Item &item = m_items.at(std::size_t(m_item));
            if (m_frame + 1 < item.out)
                m_expected = describe(item.pictureOf(m_frame + 1));
            else {
                m_expected.clear();
                for (int next : followers())
                    m_expected += (m_expected.empty() ? "" : " or ")
                        + (next < 0 ? std::string("black (the end)")
                                    : "item " + std::to_string(next) + "'s first frame ("
                                          + describe(m_items.at(std::size_t(next)).pictureOf(m_items.at(std::size_t(next)).in)) + ")");
            }
        } else {
            m_expected = describe(before);
        }
        return m_expected;
    }

    std::vector<Item> m_items;
    bool m_chain = true;
    bool m_loop = true;
    Kind m_kind = Kind::Stopped;
    int m_item = -1;
    int m_frame = -1;
    int m_content = 0;       // frames of items played so far (holds not counted)
    int m_forcedContent = 0; // m_content at the last play the operator forced
    // Other items that may be the one on air: followers that started on the
    // same picture as m_item.
    std::vector<int> m_alternatives;
    std::optional<Pending> m_pending;
    std::vector<Settings> m_settings;
    Picture m_last;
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
};

} // namespace soak
