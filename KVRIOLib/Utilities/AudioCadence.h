#pragma once

#include <cstdint>

// How many audio sample frames belong to each video frame.
//
// Computed in exact integers from the frame duration as a rational
// (value / timeScale seconds): floating point drifts at 30000/1001 and can
// give a count one too high at 24000/1001, which would overrun buffers sized
// for the largest frame (2002 samples at 48 kHz).
//
//   offset(n)  = floor(n * sampleRate * value / timeScale)
//   samples(n) = offset(n + 1) - offset(n)
//
// At 30000/1001 the counts run 1601, 1602, 1601, 1602, 1602 from frame 0; at
// 24000/1001 every frame has 2002; at 25 every frame has 1920.
//
// An output numbers its frames from 1: the frame it sends first carries the
// samples of frame 1, so at 30000/1001 an output's counts run 1602, 1601,
// 1602, 1602, 1601 from its first frame. Outputs and the engines that fill
// them take their counts from samplesForOutputFrame, so that both agree.
namespace AudioCadence {

inline constexpr int64_t kDefaultSampleRate = 48000;

// Sample offset of the start of video frame n (n may be negative).
// Returns 0 for a time scale or frame duration that is not positive.
int64_t sampleOffsetForFrame(int64_t frameNumber, int64_t frameDurationValue, int64_t timeScale,
                             int64_t sampleRate = kDefaultSampleRate);

// Samples of video frame n: offset(n + 1) - offset(n).
int64_t samplesForFrame(int64_t frameNumber, int64_t frameDurationValue, int64_t timeScale,
                        int64_t sampleRate = kDefaultSampleRate);

// The frame number of an output's frame at index i (0 for the first frame it
// sends after a start).
inline constexpr int64_t kFirstOutputFrameNumber = 1;

// Samples of the output frame at index i: samplesForFrame(i + 1). The
// samples of the first n frames are the sum of these counts,
// offset(n + 1) - offset(1).
int64_t samplesForOutputFrame(int64_t outputFrameIndex, int64_t frameDurationValue, int64_t timeScale,
                              int64_t sampleRate = kDefaultSampleRate);

} // namespace AudioCadence
