#pragma once
// The HART data-link timing, in microseconds. Every figure is a whole number of character
// times: 11 bits per character at 1200 bit/s is 9166.7 us, which the link rounds to 9170.
// The listener, the sender and the driver all take their waits from here.

namespace tarvel::communication_server::hart_modem::timing {

inline constexpr int kCharacterMicros = 9170;
/// The cleaner's quiet time: half a character.
inline constexpr int kCleanerQuietMicros = kCharacterMicros / 2;  // 4585
/// Two characters of silence end a frame.
inline constexpr int kGapMicros = 2 * kCharacterMicros;  // 18340
/// How long the sender keeps the line when it has nothing to send.
inline constexpr int kHoldMicros = 2 * kCharacterMicros;  // 18340
/// RT1: how long a master waits for an answer, or for the line to fall quiet, before it may send.
inline constexpr int kRt1PrimaryMicros = 33 * kCharacterMicros;    // 302610
inline constexpr int kRt1SecondaryMicros = 41 * kCharacterMicros;  // 375970
/// RT1 less the gap that ended the noise it follows.
inline constexpr int kRt1MinusGapPrimaryMicros = 31 * kCharacterMicros;    // 284270
inline constexpr int kRt1MinusGapSecondaryMicros = 39 * kCharacterMicros;  // 357630
/// Twice RT1: after a request seen on a line with a device in burst mode.
inline constexpr int k2Rt1PrimaryMicros = 66 * kCharacterMicros;    // 605220
inline constexpr int k2Rt1SecondaryMicros = 82 * kCharacterMicros;  // 751940
/// RT2: the turn a master keeps after its own answer; also the difference of the two RT1.
inline constexpr int kRt2Micros = 8 * kCharacterMicros;  // 73360

static_assert(kCleanerQuietMicros == 4585 && kRt1PrimaryMicros == 302610 && kRt1SecondaryMicros == 375970 &&
              kRt2Micros == kRt1SecondaryMicros - kRt1PrimaryMicros);

}  // namespace tarvel::communication_server::hart_modem::timing
