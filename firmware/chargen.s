; Character generator ROMs, built from the glyph table in glyphs.inc, one
; layout per model (assemble with one of -D LAYOUT_2PLUS, LAYOUT_2E,
; LAYOUT_2ENH, LAYOUT_BASE64A):
;
; Apple ][+ (2 KB): 256 characters of 8 bytes, the leftmost pixel in bit 6,
;   a lit pixel a 1 bit. The video hardware uses only the low six bits of the
;   code ($00-$1F "@" to "_", $20-$3F space to "?"); it inverts and flashes
;   by itself, so every group of 64 holds the same upper-case glyphs.
; Apple IIe and //e (4 KB, two identical 2 KB pages): the leftmost pixel in
;   bit 0, a lit pixel a 0 bit. $00-$3F and the alternate set $40-$7F are
;   stored as ink = 1 and so show inverse: upper case and symbols, then the
;   alternate set: inverse upper case and inverse lower case on the IIe, our
;   line-drawing set and inverse lower case on the //e. $80-$FF are the
;   normal characters: upper case, symbols, upper case, lower case.
; Base 64A (4 KB, two identical 2 KB pages): a lit pixel a 1 bit, the seven
;   columns in bits 1, 3, 4, 5, 6, 7, 2 from left to right; upper case and
;   symbols in every group of 64, except lower case at $E0-$FF.

        .setcpu "6502"

; A row string of glyphs.inc as seven bits, column 0 in bit 6.
.macro  row name, str
        .ident(name) = ((.strat(str,0)='#')<<6)|((.strat(str,1)='#')<<5)|((.strat(str,2)='#')<<4)|((.strat(str,3)='#')<<3)|((.strat(str,4)='#')<<2)|((.strat(str,5)='#')<<1)|(.strat(str,6)='#')
.endmacro

.macro  glyph code, r0, r1, r2, r3, r4, r5, r6, r7
        row     .sprintf("G%02X_0", code), r0
        row     .sprintf("G%02X_1", code), r1
        row     .sprintf("G%02X_2", code), r2
        row     .sprintf("G%02X_3", code), r3
        row     .sprintf("G%02X_4", code), r4
        row     .sprintf("G%02X_5", code), r5
        row     .sprintf("G%02X_6", code), r6
        row     .sprintf("G%02X_7", code), r7
.endmacro

.macro  line index, r0, r1, r2, r3, r4, r5, r6, r7
        row     .sprintf("L%02d_0", index), r0
        row     .sprintf("L%02d_1", index), r1
        row     .sprintf("L%02d_2", index), r2
        row     .sprintf("L%02d_3", index), r3
        row     .sprintf("L%02d_4", index), r4
        row     .sprintf("L%02d_5", index), r5
        row     .sprintf("L%02d_6", index), r6
        row     .sprintf("L%02d_7", index), r7
.endmacro

        .include "glyphs.inc"

; DEL ($7F) has no glyph of its own: a checkerboard.
.repeat 8, rr
        .ident(.sprintf("G7F_%d", rr)) = $2A >> (rr & 1)
.endrepeat

; Glyph code of the upper-case/symbol set for the low six bits of x:
; $00-$1F "@" to "_", $20-$3F space to "?".
.macro  upper value
        gcode .set (value & $3F) + ((value & $20) ^ $20) * 2
.endmacro

; Column 0 in bit 0 instead of bit 6.
.define REV7(v) ((((v)>>6)&1)|(((v)>>4)&2)|(((v)>>2)&4)|((v)&8)|(((v)<<2)&16)|(((v)<<4)&32)|(((v)<<6)&64))
; Column 0..6 in bits 1, 3, 4, 5, 6, 7, 2.
.define B64A(v) (((((v)>>6)&1)<<1)|((((v)>>5)&1)<<3)|((((v)>>4)&1)<<4)|((((v)>>3)&1)<<5)|((((v)>>2)&1)<<6)|((((v)>>1)&1)<<7)|(((v)&1)<<2))

; One character: the eight rows of glyph CODE (or line-drawing glyph CODE
; when LINES is 1), each through the layout's transformation.
.macro  char glyphcode, lines, xform
  .repeat 8, rr
    .if lines
      bits .set .ident(.sprintf("L%02d_%d", glyphcode, rr))
    .else
      bits .set .ident(.sprintf("G%02X_%d", glyphcode, rr))
    .endif
    .if xform = 0
        .byte   bits                    ; ][+ order
    .elseif xform = 1
        .byte   REV7(bits)              ; IIe order, ink = 1 (inverse)
    .elseif xform = 2
        .byte   REV7(bits) ^ $7F        ; IIe order, ink = 0 (normal)
    .else
        .byte   B64A(bits)
    .endif
  .endrepeat
.endmacro

        .segment "CHARS"

.if .defined(LAYOUT_2PLUS)

.repeat 256, c
        upper   c
        char    gcode, 0, 0
.endrepeat

.elseif .defined(LAYOUT_2E) .or .defined(LAYOUT_2ENH)

.repeat 2
.repeat 256, c
  .if c < $40
        upper   c
        char    gcode, 0, 1          ; inverse
  .elseif c < $60
    .if .defined(LAYOUT_2ENH)
        char    c - $40, 1, 2           ; line drawing
    .else
        char    c, 0, 1                 ; inverse upper case
    .endif
  .elseif c < $80
        char    c, 0, 1                 ; inverse lower case
  .elseif c < $E0
        upper   c
        char    gcode, 0, 2
  .else
        char    c - $80, 0, 2           ; lower case
  .endif
.endrepeat
.endrepeat

.elseif .defined(LAYOUT_BASE64A)

.repeat 2
.repeat 256, c
  .if c >= $E0
        char    c - $80, 0, 3
  .else
        upper   c
        char    gcode, 0, 3
  .endif
.endrepeat
.endrepeat

.else
        .error  "no character ROM layout chosen"
.endif
