// The sample-rate measurement: words counted by polling the receiver card for 20 BIOS ticks,
// turned into stereo frames a second and named by the nearest standard rate.
#pragma once

#include <cstdint>

constexpr uint16_t MeasureTicks = 20;
// Ticks a second as the program's data holds it (not the timer's nominal 18.2065).
constexpr double TicksPerSecond = 18.199944050255;

// Status polls allowed while waiting for one word (about 0.2 s at 1 us a poll; the slowest
// source sends a word every 0.5 ms), words one drain may take, and passes allowed while
// waiting for the tick edge (at least 1 us each; a tick is 55 ms).
constexpr uint32_t RatePollLimit = 200000;
constexpr uint32_t RateDrainLimit = 65536;
constexpr uint32_t TickEdgePollLimit = 2000000;

// What MeasureSampleRate returns when there was nothing to measure (no stream, or a timer
// that does not tick); it has then written one line saying so.
constexpr int32_t NoSampleRate = 0;

// Words counted by the last measurement (0 when it could not count).
extern int32_t RateWordCount;

// Measures the incoming rate, prints its two or three lines and returns the rate to use in
// frames a second, or NoSampleRate. Called while the card is disarmed.
int32_t MeasureSampleRate();

// From a word count: the measured rate, its classification and deviation, the "Sample time"
// and "Deviation" lines; returns the rate to use.
int32_t ReportSampleRate(int32_t wordCount);
