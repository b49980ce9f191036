/*
 * Resamples by moving a fixed-point read position through a per-channel history of input. Pushing
 * appends to the history; pulling interpolates at the position, advances it by the rate and then
 * discards the input that was passed. The position counts from the front of the history, so both
 * must shift together, and it never falls below 1, which leaves a left neighbour to read. The rate
 * is atomic and a pull loads it once, so a change never lands within a block.
 */
#include "KVRIOLib/audio/KVRAudioVarispeed.h"

#include <algorithm>
#include <cmath>

namespace {

// A rate or position of 1.0, with 32 bits of fraction.
constexpr uint64_t kOne = uint64_t(1) << 32;

uint64_t stepForRate(double rate)
{
    // std::clamp would let a NaN through to the integer conversion.
    if (std::isnan(rate))
        rate = 1.0;
    rate = std::clamp(rate, KVRAudioVarispeed::kMinimumRate, KVRAudioVarispeed::kMaximumRate);
    return uint64_t(std::llround(rate * double(kOne)));
}

} // namespace

KVRAudioVarispeed::KVRAudioVarispeed(uint32_t channels)
    : m_channels(channels), m_step(kOne), m_history(channels)
{
    reset();
}

void KVRAudioVarispeed::setRate(double rate)
{
    m_step.store(stepForRate(rate));
}

double KVRAudioVarispeed::rate() const
{
    return double(m_step.load()) / double(kOne);
}

void KVRAudioVarispeed::reset()
{
    // The first push puts a copy of its first frame before it, so that the
    // first output frame, at the first input frame, has a neighbour on the left.
    for (auto &channel : m_history)
        channel.clear();
    m_primed = false;
    m_position = kOne;
}

uint64_t KVRAudioVarispeed::lastFrameNeeded(uint32_t outputFrames, uint64_t step) const
{
    if (outputFrames == 0)
        return 0;
    // Frame i (the integer part) needs frames i - 1 to i + 2.
    return ((m_position + uint64_t(outputFrames - 1) * step) >> kFractionBits) + 3;
}

uint32_t KVRAudioVarispeed::inputFramesNeeded(uint32_t outputFrames) const
{
    // Before the first push, the copy it will add counts as present. Four output frames at rate 2
    // then end at position 1 + 3 * 2 = 7 and need 10 frames of history, so 9 must be pushed.
    const uint64_t size = m_history.empty() ? 0 : m_history.front().size() + (m_primed ? 0 : 1);
    const uint64_t needed = lastFrameNeeded(outputFrames, m_step.load());
    return needed > size ? uint32_t(needed - size) : 0;
}

void KVRAudioVarispeed::push(const float *const *planes, uint32_t frames)
{
    if (frames == 0)
        return;
    for (uint32_t c = 0; c < m_channels; ++c) {
        if (!m_primed)
            m_history[c].push_back(planes[c][0]);
        m_history[c].insert(m_history[c].end(), planes[c], planes[c] + frames);
    }
    // Set after the loop, so that every channel gets its leading copy.
    m_primed = true;
}

uint32_t KVRAudioVarispeed::availableOutputFrames() const
{
    const uint64_t size = m_history.empty() ? 0 : m_history.front().size();
    // With fewer than three frames the unsigned subtraction below would wrap round.
    if (size < 3)
        return 0;
    const uint64_t last = (size - 3) << kFractionBits; // the furthest position with its neighbours
    if (last < m_position)
        return 0;
    return uint32_t(std::min<uint64_t>((last - m_position) / m_step.load() + 1, UINT32_MAX));
}

uint32_t KVRAudioVarispeed::pull(float *const *planes, uint32_t frames)
{
    const uint64_t step = m_step.load();
    const uint64_t size = m_history.empty() ? 0 : m_history.front().size();
    uint32_t n = 0;
    for (; n < frames; ++n) {
        const uint64_t i = m_position >> kFractionBits;
        // Frame i + 2 must exist; otherwise the pull ends early and returns a short count.
        if (i + 3 > size)
            break;
        const float t = float(double(m_position & (kOne - 1)) / double(kOne));
        for (uint32_t c = 0; c < m_channels; ++c) {
            const float *s = m_history[c].data() + i - 1;
            // For samples 0, 1, 2, 3 and t = 0.5 the squared and cubic terms cancel, leaving 1 +
            // 0.5 * 0.5 * 2 = 1.5; at t = 0 the result is p1 itself.
            const float p0 = s[0], p1 = s[1], p2 = s[2], p3 = s[3];
            planes[c][n] = p1
                + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
        }
        m_position += step;
    }
    // Keep the frame before the next position and everything after it.
    const uint64_t consumed = (m_position >> kFractionBits) - 1;
    // With four frames held at rate 4, one output frame moves the position from 1 to 5; four
    // frames are dropped and the position returns to 1, its fraction untouched.
    if (consumed > 0) {
        const uint64_t drop = std::min<uint64_t>(consumed, size);
        for (auto &channel : m_history)
            channel.erase(channel.begin(), channel.begin() + std::ptrdiff_t(drop));
        m_position -= drop << kFractionBits;
    }
    return n;
}
