#pragma once

#include <cstdint>
#include <vector>

// The matrix mixer of the audio engine: I input channels to O output
// channels, planar 32-bit float, at one sample rate.
//
// Its levels are an (I + 1) x (O + 1) array, row by row: row r < I belongs to
// input channel r, its cell O being that input channel's volume and its cell
// o the cross-point level to output channel o; row I holds the output
// channels' volumes, and its last cell is the master volume. Input channel r
// reaches output channel o with the product of its volume, the cross-point,
// the output channel's volume and the master volume. All levels start at 0:
// nothing is heard until the owner routes it.
//
// Not thread-safe: its owner renders and changes levels from one queue.
class KVRAudioMixer
{
public:
    KVRAudioMixer(uint32_t inputChannels, uint32_t outputChannels);

    // The matrix dimensions.
    uint32_t inputChannelCount() const { return m_inputChannels; }
    uint32_t outputChannelCount() const { return m_outputChannels; }

    const std::vector<float> &levels() const { return m_levels; }
    // False, changing nothing, unless the array has (I + 1) x (O + 1) cells.
    bool setLevels(std::vector<float> levels);

    // Mixes `frames` frames. inputs[r] holds input channel r (null: silent);
    // outputs[o] receives output channel o, overwritten. Input and output
    // memory must not overlap.
    void render(const float *const *inputs, float *const *outputs, uint32_t frames) const;

private:
    // One path with a level other than 0.
    struct Route {
        uint32_t input;
        uint32_t output;
        float gain;
    };

    uint32_t m_inputChannels;
    uint32_t m_outputChannels;
    std::vector<float> m_levels;
    std::vector<Route> m_routes; // from m_levels, in input order
};
