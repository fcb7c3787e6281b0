// The 6502 sources of the tone programs that the sound and recording tests build with cc65:
// the speaker clicked at a fixed period, and a tone on the Mockingboard's first chip.
#pragma once

#include <string>

namespace testutil {

// Clicks the speaker every 4 + 2 x 100 + 3 cycles, forever: 2470.3 Hz at 1.0227 MHz.
inline const std::string speakerClickLoop = R"(
speaker:
        lda $C030
        .repeat 100
        nop
        .endrep
        jmp speaker
)";

// A boot sector (one sector loaded at $0800) that clicks the speaker as above.
inline const std::string speakerToneBootSector =
    "        .org $0800\n        .byte 1\n" + speakerClickLoop;

// The first 6522 of a Mockingboard in slot 4 and its ports set for the chip: port A all
// outputs (the data bus), PB0-PB2 the chip's BC1, BDIR and /RESET.
inline const std::string mockingboardPorts = R"(
VIA     = $C400
VORB    = VIA
VORA    = VIA + 1
VDDRB   = VIA + 2
VDDRA   = VIA + 3
VT1CL   = VIA + 4
)";
inline const std::string mockingboardSetPorts = R"(
        lda #$FF
        sta VDDRA
        lda #$07
        sta VDDRB
)";

// Resets the first chip through PB2.
inline const std::string mockingboardResetChip = R"(
        lda #$00        ; /RESET low
        sta VORB
        lda #$04        ; inactive
        sta VORB
)";

// Writes the registers of a tone of period $40 (998.7 Hz) on channel A of the first chip
// (the left side): each register number latched, then its value written through port A;
// then goes to `after`.
inline std::string mockingboardToneWrites(const std::string& after) {
    return R"(
        ldy #0
next:   lda regs,y
        bmi )" +
           after + R"(
        sta VORA
        lda #$07        ; latch the register number
        sta VORB
        lda #$04
        sta VORB
        lda values,y
        sta VORA
        lda #$06        ; write
        sta VORB
        lda #$04
        sta VORB
        iny
        bne next
)";
}

// The registers and values that mockingboardToneWrites writes.
inline const std::string mockingboardToneData = R"(
regs:   .byte 0, 1, 7, 8, $FF
values: .byte $40, $00, $3E, $0F
)";

}  // namespace testutil
