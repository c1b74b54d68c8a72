/*
 * Shared layout constants, in window pixels, for the knob well, printed scale, band, status lamp,
 * push-button and knob parts, so every shading file agrees on where each part sits.
 */
#pragma once

namespace lunavire::artwork
{
// Geometry, in window coordinates.
constexpr float wellX = 258.5f, wellY = 321.5f;
constexpr float wellRadius = 84.0f;
constexpr float wellDepth = 6.0f;
constexpr float dotRadius = 97.0f;
constexpr float bandTop = 40.0f, bandBottom = 120.0f, bandHeight = 3.0f;
constexpr float lampX = 486.0f, lampY = 80.0f, lampRadius = 9.0f, bezelRadius = 12.5f;
constexpr float buttonX = 267.0f, buttonY = 528.0f, capHalf = 22.0f, capCorner = 7.0f;
// The opening is 1.6 wider per side than the cap (23.6 against 22); Button.cpp shades that gap
// dark.
constexpr float holeHalf = 23.6f, holeCorner = 8.4f;
constexpr float knobRadius = 70.0f, knobTop = 6.0f, capRadius = 24.0f;
constexpr float indicatorDistance = 56.0f, indicatorRadius = 5.0f;
} // namespace lunavire::artwork
