/*
 * Flattens the level matrix into a list of audible paths whenever levels are set, so that a render
 * multiplies once per sample and skips paths with no gain. Rendering clears the outputs and then
 * adds path by path, so inputs that share an output sum, with no limit applied to the result.
 */
#include "KVRIOLib/audio/KVRAudioMixer.h"

#include <cstring>

KVRAudioMixer::KVRAudioMixer(uint32_t inputChannels, uint32_t outputChannels)
    : m_inputChannels(inputChannels), m_outputChannels(outputChannels),
      m_levels(size_t(inputChannels + 1) * (outputChannels + 1), 0.0f)
{
}

bool KVRAudioMixer::setLevels(std::vector<float> levels)
{
    const size_t columns = size_t(m_outputChannels) + 1;
    if (levels.size() != (size_t(m_inputChannels) + 1) * columns)
        return false;
    m_levels = std::move(levels);
    m_routes.clear();
    const float master = m_levels.back();
    for (uint32_t r = 0; r < m_inputChannels; ++r) {
        const float inputVolume = m_levels[r * columns + m_outputChannels];
        for (uint32_t o = 0; o < m_outputChannels; ++o) {
            const float outputVolume = m_levels[m_inputChannels * columns + o];
            // Cross-point 1, input volume 0.5, output volume 0.8 and master 0.5 give a gain of
            // 0.2; a zero in any factor drops the path.
            const float gain = m_levels[r * columns + o] * inputVolume * outputVolume * master;
            if (gain != 0.0f)
                m_routes.push_back({r, o, gain});
        }
    }
    return true;
}

void KVRAudioMixer::render(const float *const *inputs, float *const *outputs, uint32_t frames) const
{
    // Clearing comes first because the routes only add; an output without a route stays silent.
    for (uint32_t o = 0; o < m_outputChannels; ++o)
        std::memset(outputs[o], 0, size_t(frames) * sizeof(float));
    for (const Route &route : m_routes) {
        const float *__restrict in = inputs[route.input];
        float *__restrict out = outputs[route.output];
        if (!in)
            continue;
        const float gain = route.gain;
        for (uint32_t t = 0; t < frames; ++t)
            out[t] += gain * in[t];
    }
}
