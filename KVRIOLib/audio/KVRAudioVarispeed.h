#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// Changes the playback rate of planar 32-bit float audio, pitch with it, as
// tape does: at rate r, n input frames become n / r output frames. Output
// frame j reads the input at position j * r, between samples by four-point
// cubic (Catmull-Rom) interpolation, so that whole-number positions give the
// input samples themselves and a straight line stays straight.
//
// Works both ways round: a producer pushes what it has and takes what can
// come out (the pull mode of the engine), or a consumer asks how much input
// a number of output frames needs, pushes that and takes them (a device that
// pulls). Positions are fixed-point, so the result does not depend on how
// the audio is cut into blocks.
//
// setRate() may come from any thread; it applies from the next push or pull.
// Everything else is for one thread at a time.
class KVRAudioVarispeed
{
public:
    static constexpr double kMinimumRate = 0.25;
    static constexpr double kMaximumRate = 4.0;

    explicit KVRAudioVarispeed(uint32_t channels);

    // Kept within kMinimumRate...kMaximumRate.
    void setRate(double rate);
    double rate() const;

    // Input frames still to push before `outputFrames` more can be taken.
    uint32_t inputFramesNeeded(uint32_t outputFrames) const;
    // Appends `frames` frames, one pointer per channel.
    void push(const float *const *planes, uint32_t frames);
    // Output frames that can be taken now.
    uint32_t availableOutputFrames() const;
    // Writes up to `frames` output frames, one pointer per channel; returns
    // how many it wrote.
    uint32_t pull(float *const *planes, uint32_t frames);

    // Forgets the audio pushed (after a jump in time).
    void reset();

private:
    static constexpr int kFractionBits = 32;
    // Frames of input the output frames from `position` on need.
    uint64_t lastFrameNeeded(uint32_t outputFrames, uint64_t step) const;

    const uint32_t m_channels;
    std::atomic<uint64_t> m_step;    // rate, fixed-point
    uint64_t m_position = 0;         // next output's input position, fixed-point, in m_history
    bool m_primed = false;           // the first push came
    std::vector<std::vector<float>> m_history; // per channel: input not yet passed, one frame before it
};
